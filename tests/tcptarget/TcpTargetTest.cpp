// nvme_tcp_target held against a host written from the NVMe/TCP
// specification (TcpHost.h): the fabrics set-up a kernel host goes through,
// data both ways (in the capsule, with R2T and H2CData, with C2HData), what
// goes to the drive as it came, and the refusals.
#include "TcpHost.h"

#include "common/ByteOrder.h"
#include "tools/tcptarget/TargetServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace mp::tcpt::test {
namespace {

const std::string kNqn = "nqn.2024-01.io.mptool.sim:drive0";

// A drive that answers Identify, a vendor read and write, and I/O, and
// records what reached it.
class FakeDrive : public sim::SimDrive {
public:
    sim::NvmeAnswer admin(std::span<const uint8_t, 64> sqe, std::span<uint8_t> data) override {
        std::lock_guard lock(m);
        opcodes.push_back(sqe[0]);
        const uint32_t cdw10 = getLe32(&sqe[40]), cdw12 = getLe32(&sqe[48]);
        if (sqe[0] == 0x06 && cdw10 == 1 && data.size() == 4096) {
            std::memcpy(&data[4], "FAKESERIAL0000000001", 20);
            putLe16(&data[78], 1);
            return ok();
        }
        if (sqe[0] == 0x06 && cdw10 == 0 && data.size() == 4096) {
            putLe64(&data[0], 2048);
            const uint8_t eui[8] = {0x00, 0x12, 0xAB, 0, 0, 0, 0, 7};
            std::memcpy(&data[120], eui, 8);
            return ok();
        }
        if (sqe[0] == 0xC2) {
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = uint8_t(i * 7 + cdw12);
            return ok();
        }
        if (sqe[0] == 0xC1) {
            written.assign(data.begin(), data.end());
            return ok();
        }
        if (sqe[0] == 0xC0 && cdw12 == 0xDEAD) return std::nullopt; // never completes
        return failed(0x01);
    }
    sim::NvmeAnswer io(std::span<const uint8_t, 64> sqe, std::span<uint8_t> data) override {
        std::lock_guard lock(m);
        if (sqe[0] == 0x01) user.assign(data.begin(), data.end());
        if (sqe[0] == 0x02) std::copy_n(user.begin(), std::min(user.size(), data.size()), data.begin());
        return ok();
    }
    bool readUser(uint64_t, uint32_t, std::span<uint8_t>) override { return false; }
    bool writeUser(uint64_t, uint32_t, std::span<const uint8_t>) override { return false; }
    uint32_t blockBytes() const override { return 512; }
    uint64_t capacityBlocks() const override { return 2048; }
    sim::DriveIdentity identity() const override { return {}; }
    void powerOff() override {}
    void powerOn() override {}
    bool present() const override { return true; }

    std::mutex m;
    std::vector<uint8_t> opcodes, written, user;

private:
    static sim::NvmeAnswer ok() { return sim::NvmeCompletion{}; }
    static sim::NvmeAnswer failed(uint8_t code) {
        sim::NvmeCompletion c{};
        putLe32(&c[12], uint32_t(code) << 17);
        return c;
    }
};

// The target on a free port, serving one drive, on a thread of its own.
class TargetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::unique_ptr<Subsystem>> subs;
        subs.push_back(std::make_unique<Subsystem>(kNqn, drive));
        server = std::make_unique<TargetServer>(std::move(subs));
        std::string error;
        ASSERT_TRUE(server->listen("127.0.0.1", 0, error)) << error;
        thread = std::thread([this] { server->serve(); });
    }
    void TearDown() override {
        server->stop();
        thread.join();
    }
    // An admin queue connected and its controller enabled.
    std::unique_ptr<TcpHost> admin() {
        auto h = std::make_unique<TcpHost>(server->port());
        EXPECT_TRUE(h->initialize());
        const auto c = h->command(connectSqe(0), connectData(kNqn, 0xFFFF));
        EXPECT_TRUE(c && c->status == 0);
        EXPECT_TRUE(h->command(propertySqe(true, 0x14, false, 0x00460001)));
        return h;
    }

    FakeDrive drive;
    std::unique_ptr<TargetServer> server;
    std::thread thread;
};

TEST_F(TargetFixture, SetsUpAControllerAsAFabricsHostDoes) {
    TcpHost h(server->port());
    ASSERT_TRUE(h.connected());
    const auto ic = h.initialize();
    ASSERT_TRUE(ic);
    EXPECT_EQ((*ic)[pdu::kType], pdu::kIcResp);
    EXPECT_EQ(getLe32(&(*ic)[pdu::kPlen]), 128u);
    EXPECT_EQ((*ic)[pdu::kIcAlignment], 0) << "CPDA";
    EXPECT_EQ((*ic)[pdu::kIcDigest], 0);
    EXPECT_GE(getLe32(&(*ic)[pdu::kIcLimit]), 4096u) << "MAXH2CDATA";

    EXPECT_EQ(h.command(sqeOf(0x06, 0, 1), {}, 4096)->status, kStatusSequenceError) << "before Connect";
    const auto connected = h.command(connectSqe(0), connectData(kNqn, 0xFFFF));
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->status, 0);
    EXPECT_EQ(connected->dword0, 1u) << "the drive's own controller id";

    const auto cap = h.command(propertySqe(false, 0x00, true));
    const uint64_t capValue = uint64_t(cap->dword1) << 32 | cap->dword0;
    EXPECT_EQ(capValue & 0xFFFF, kQueueEntries - 1u) << "MQES";
    EXPECT_TRUE(capValue >> 37 & 1) << "the NVM command set";
    EXPECT_EQ(h.command(propertySqe(false, 0x08, false))->dword0, kVersion);
    EXPECT_EQ(h.command(sqeOf(0x18))->status, kStatusSequenceError) << "not enabled yet";
    EXPECT_EQ(h.command(propertySqe(true, 0x14, false, 0x00460001))->status, 0);
    EXPECT_EQ(h.command(propertySqe(false, 0x14, false))->dword0, 0x00460001u) << "CC reads back";
    EXPECT_EQ(h.command(propertySqe(false, 0x1C, false))->dword0 & 1, 1u) << "CSTS.RDY";

    // Identify Controller: the drive's answer with the fields a fabrics host checks.
    const auto id = h.command(sqeOf(0x06, 0, 1), {}, 4096);
    ASSERT_TRUE(id && id->status == 0 && id->data.size() == 4096);
    EXPECT_EQ(std::string(id->data.begin() + 4, id->data.begin() + 24), "FAKESERIAL0000000001");
    EXPECT_EQ(getLe16(&id->data[78]), 1u) << "CNTLID as Connect gave it";
    EXPECT_NE(getLe16(&id->data[320]), 0u) << "KAS";
    EXPECT_EQ(getLe32(&id->data[536]) & 3, 1u) << "SGLS";
    EXPECT_GE(getLe32(&id->data[1792]), 4u) << "IOCCSZ";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&id->data[768])), kNqn);
    EXPECT_TRUE(id->data[261] & 2) << "the effects log is offered";

    const auto effects = h.command(sqeOf(0x02, 0, 0x05 | (1023u << 16)), {}, 4096);
    ASSERT_TRUE(effects && effects->status == 0);
    EXPECT_EQ(getLe32(&effects->data[4 * 0xC0]) & 0x0D, 0x0Du) << "a vendor command changes the namespaces";
    EXPECT_EQ(getLe32(&effects->data[4 * 0xC2]), 1u);

    // Namespace descriptors built from the drive's Identify Namespace.
    const auto nids = h.command(sqeOf(0x06, 1, 3), {}, 4096);
    ASSERT_TRUE(nids && nids->status == 0);
    EXPECT_EQ(nids->data[0], 1) << "EUI-64 first";
    EXPECT_EQ(nids->data[1], 8);
    EXPECT_EQ(nids->data[4 + 7], 7);

    EXPECT_EQ(h.command(sqeOf(0x09, 0, 0x07, 0x00030003))->dword0, 0x00030003u) << "queue count";
    // An asynchronous event request is held: the next command is answered, it is not.
    const uint16_t event = h.post(sqeOf(0x0C));
    const auto keepAlive = h.command(sqeOf(0x18));
    ASSERT_TRUE(keepAlive);
    EXPECT_EQ(keepAlive->status, 0);
    EXPECT_NE(keepAlive->cid, event);
}

TEST_F(TargetFixture, CarriesDataBothWaysAndHandsCommandsToTheDrive) {
    auto h = admin();
    // A vendor read through C2HData.
    const auto read = h->command(sqeOf(0xC2, 0, 512, 0, 0x40), {}, 2048);
    ASSERT_TRUE(read && read->status == 0);
    ASSERT_EQ(read->data.size(), 2048u);
    EXPECT_EQ(read->data[3], uint8_t(3 * 7 + 0x40));

    // A vendor write above the in-capsule size: the target asks with R2T.
    std::vector<uint8_t> image(20000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i ^ (i >> 8));
    const auto wrote = h->command(sqeOf(0xC1, 0, uint32_t(image.size() / 4)), image);
    ASSERT_TRUE(wrote);
    EXPECT_EQ(wrote->status, 0);
    EXPECT_EQ(drive.written, image);
    // And one that fits the capsule.
    const std::vector<uint8_t> small(512, 0x5A);
    ASSERT_EQ(h->command(sqeOf(0xC1, 0, 128), small)->status, 0);
    EXPECT_EQ(drive.written, small);
    // The drive's own status comes back as it answered.
    EXPECT_EQ(h->command(sqeOf(0xC0, 0, 0, 0, 0x33))->status, 0x01);

    // An I/O queue joins the controller it names.
    TcpHost io(server->port());
    ASSERT_TRUE(io.initialize());
    EXPECT_EQ(io.command(connectSqe(1), connectData(kNqn, 7))->status, kStatusConnectInvalidParameters);
    TcpHost io2(server->port());
    ASSERT_TRUE(io2.initialize());
    ASSERT_EQ(io2.command(connectSqe(1), connectData(kNqn, 1))->status, 0);
    const std::vector<uint8_t> block(4096, 0xA5);
    ASSERT_EQ(io2.command(sqeOf(0x01, 1, 0, 0, 7), block)->status, 0);
    const auto back = io2.command(sqeOf(0x02, 1, 0, 0, 7), {}, 4096);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, block);
    EXPECT_EQ(back->qid, 1);
}

TEST_F(TargetFixture, RefusesWhatIsNotItsOwnAndEndsBrokenConnections) {
    TcpHost h(server->port());
    ASSERT_TRUE(h.initialize());
    const auto unknown = h.command(connectSqe(0), connectData("nqn.2024-01.io.mptool.sim:other", 0xFFFF));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, kStatusConnectInvalidParameters);
    EXPECT_EQ(unknown->dword0, (1u << 16) | 256u) << "the subsystem NQN in the data";

    // Digests are not offered: the host is told so and the connection ends.
    TcpHost digest(server->port());
    const auto refused = digest.initialize(1);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)[pdu::kType], pdu::kC2HTermReq);
    EXPECT_FALSE(digest.readPdu());

    // A PDU whose lengths disagree.
    auto a = admin();
    std::vector<uint8_t> bad(pdu::kCapsuleCmdHeader, 0);
    bad[pdu::kType] = pdu::kCapsuleCmd;
    bad[pdu::kHlen] = uint8_t(pdu::kCapsuleCmdHeader);
    putLe32(&bad[pdu::kPlen], 16);
    a->sendRaw(bad);
    const auto term = a->readPdu();
    ASSERT_TRUE(term);
    EXPECT_EQ((*term)[pdu::kType], pdu::kC2HTermReq);
    EXPECT_FALSE(a->readPdu()) << "the connection ended";

    // A command the drive never completes gets no completion, and the
    // queue goes on.
    auto b = admin();
    b->setTimeout(300);
    EXPECT_FALSE(b->command(sqeOf(0xC0, 0, 0, 0, 0xDEAD)));
    b->setTimeout(2000);
    EXPECT_EQ(b->command(sqeOf(0x18))->status, 0);
}

TEST_F(TargetFixture, ANewAdminConnectReplacesTheOldAssociation) {
    auto first = admin();
    auto second = admin();
    EXPECT_EQ(second->command(sqeOf(0x18))->status, 0);
    const auto stale = first->command(sqeOf(0x18));
    EXPECT_TRUE(!stale || stale->status == kStatusSequenceError);
    EXPECT_FALSE(first->readPdu()) << "the superseded queue is closed";
}

} // namespace
} // namespace mp::tcpt::test
