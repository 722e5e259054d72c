/*
 * Tests how an NVMe request block is packed and sent over three transports: the maker's miniport
 * (full block through the SCSI port), the inbox driver (query-property, protocol-command and
 * firmware-download structures) and a tester socket (pass-through with a status page). Pure
 * builders are checked byte by byte, and SendNvmeRequest is run against a FakeStation to see which
 * I/O controls go out, what error comes back and that every handle it opened is closed again.
 */
#include "device/NvmeRequest.h"
#include "device/NvmeTransport.h"
#include "device/StorageDevice.h"
#include "tests/device/FakeStation.h"

#include <gtest/gtest.h>

#include <functional>

namespace mp {
namespace {

// Creates a block with room for len data bytes and the given opcode, and records a test failure if
// creation fails.
NvmeRequestBlock makeBlock(uint32_t len, uint8_t op) {
    auto b = NvmeRequestBlock::create(len);
    EXPECT_TRUE(b);
    b->setOpcode(op);
    return std::move(*b);
}

TEST(NvmeRequestBlock, MiniportHeaderByDirection) {
    struct Case {
        uint8_t op;
        bool control;
        uint32_t dir, send, ret;
    } cases[] = {
        {0xC1, false, 1, 153 + 512, 153},
        {0xC2, false, 2, 153, 153 + 512},
        {0xC0, false, 0, 153, 153},
        {0x00, true, 3, 153 + 512, 153 + 512},
    };
    for (const auto& c : cases) {
        auto b = makeBlock(512, c.op);
        if (c.control) {
            b.setSignature(nvmeblk::KvrCtrlSignature);
            b.setControlCode(0xE0001C00);
        }
        const auto s = prepareMiniportHeader(b, 0, true, 30);
        EXPECT_EQ(b.u32(nvmeblk::Direction), c.dir) << int(c.op);
        EXPECT_EQ(s.sendBytes, c.send);
        EXPECT_EQ(s.returnBytes, c.ret);
        EXPECT_EQ(b.u32(nvmeblk::HeaderLength), 28u);
        EXPECT_EQ(b.u32(nvmeblk::Length), 512u + 125);
        EXPECT_EQ(b.u32(nvmeblk::Timeout), 30u);
        EXPECT_EQ(b.u32(nvmeblk::DataBufLen), 512u);
        EXPECT_EQ(b.u32(nvmeblk::ReturnBufLen), c.ret);
        EXPECT_EQ(b.u32(nvmeblk::ControlCode), c.control ? 0xE0001C00u : 0xE0002000u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.bytes().data() + 4), 8),
                  c.control ? "KvrCtrl " : "NvmeMini");
    }
}

TEST(NvmeRequestBlock, CompletionStatusFields) {
    auto b = makeBlock(0, 0xC0);
    // The completion status word sits at byte 130, packed as code << 1 | type << 9, so 0xC0 and 7
    // read back unchanged.
    putLe16(b.bytes().data() + 130, uint16_t((0xC0 << 1) | (7 << 9)));
    EXPECT_EQ(b.statusCode(), 0xC0);
    EXPECT_EQ(b.statusType(), 7);
}

TEST(InboxMapping, QueryPropertyForLogsAndIdentify) {
    struct Case {
        uint8_t op;
        uint32_t nsid, cdw10, cdw12;
        uint32_t property, dataType, value, subValue;
    } cases[] = {
        {0x02, 1, 0x00FF0002, 0, 50, 2, 2, 1},             // SMART log: device property, NSID
        {0x02, 0xFFFFFFFF, 0x00FF00C6, 7, 49, 2, 0xC6, 7}, // vendor log: adapter property, CDW12
        {0x06, 0, 1, 0, 49, 1, 1, 0},
        {0x06, 1, 0, 0, 50, 1, 0, 1},
    };
    for (const auto& c : cases) {
        auto b = makeBlock(1024, c.op);
        b.setNsid(c.nsid);
        b.setCdw(10, c.cdw10);
        b.setCdw(12, c.cdw12);
        auto q = buildQueryProperty(b);
        ASSERT_TRUE(q);
        // The query buffer is a 52-byte header followed by the full data length, and the header
        // gives the data offset 40 and length 1024.
        ASSERT_EQ(q->size(), 1024u + 52);
        const uint8_t* p = q->data();
        EXPECT_EQ(getLe32(p + 0), c.property) << int(c.op);
        EXPECT_EQ(getLe32(p + 8), 3u);
        EXPECT_EQ(getLe32(p + 12), c.dataType);
        EXPECT_EQ(getLe32(p + 16), c.value);
        EXPECT_EQ(getLe32(p + 20), c.subValue);
        EXPECT_EQ(getLe32(p + 24), 40u);
        EXPECT_EQ(getLe32(p + 28), 1024u);
    }
}

TEST(InboxMapping, ProtocolCommandLayout) {
    auto b = makeBlock(512, 0xC1);
    b.setCdw(12, 0x97);
    b.data()[0] = 0xAB;
    // With the admin flag set, the command type at byte 56 is 1, which InboxPath shows as 2 for an
    // I/O command. The timeout 9 goes to byte 40, the command starts at byte 80 with CDW12 at +48,
    // and data starts at byte 208.
    auto p = buildProtocolCommand(b, true, 9);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 512u + 212);
    const uint8_t* q = p->data();
    EXPECT_EQ(getLe32(q + 0), 1u);
    EXPECT_EQ(getLe32(q + 4), 84u);
    EXPECT_EQ(getLe32(q + 8), 3u);
    EXPECT_EQ(getLe32(q + 12), 0x80000000u);
    EXPECT_EQ(getLe32(q + 24), 64u);
    EXPECT_EQ(getLe32(q + 28), 64u);
    EXPECT_EQ(getLe32(q + 32), 512u);
    EXPECT_EQ(getLe32(q + 36), 0u);
    EXPECT_EQ(getLe32(q + 40), 9u);
    EXPECT_EQ(getLe32(q + 44), 144u);
    EXPECT_EQ(getLe32(q + 48), 208u);
    EXPECT_EQ(getLe32(q + 52), 0u);
    EXPECT_EQ(getLe32(q + 56), 1u);
    EXPECT_EQ(q[80], 0xC1);
    EXPECT_EQ(getLe32(q + 80 + 48), 0x97u);
    EXPECT_EQ(q[208], 0xAB);
}

TEST(InboxMapping, FirmwareDownloadLayout) {
    auto b = makeBlock(1024, 0x11);
    b.setCdw(11, 0x100);
    auto p = buildFirmwareDownload(b);
    ASSERT_TRUE(p);
    EXPECT_EQ(getLe32(p->data() + 0), 40u);
    // 1064 is the 40-byte header plus 1024 data bytes.
    EXPECT_EQ(getLe32(p->data() + 4), 1064u);
    EXPECT_EQ(getLe32(p->data() + 8), 1u);
    EXPECT_EQ((*p)[12], 1);
    // CDW11 gives the offset in 4-byte units, so 0x100 becomes byte offset 0x400.
    EXPECT_EQ(getLe64(p->data() + 16), 0x400u);
    EXPECT_EQ(getLe64(p->data() + 24), 1024u);
}

class InboxPath : public ::testing::Test {
protected:
    void SetUp() override {
        os.drives.push_back({});
        dev = std::make_unique<StorageDevice>(os);
        // The drive is opened once to confirm it exists and then closed, so each request must open
        // and close its own handle.
        ASSERT_TRUE(dev->OpenPhysicalDrive(0));
        dev->Close();
        dev->SetKind(kind::PhysicalDrive | kind::InboxNvme);
    }
    test::FakeStation os;
    std::unique_ptr<StorageDevice> dev;
};

TEST_F(InboxPath, IoReadRefusedVendorIoGoesAsProtocolCommand) {
    auto read = makeBlock(512, 0x02);
    // An NVMe read sent as an I/O command is refused before any handle is opened. Vendor I/O
    // opcode 0xC2 instead goes out as a protocol command.
    EXPECT_FALSE(SendNvmeRequest(*dev, read, 0, false, true));
    EXPECT_TRUE(os.calls.empty());
    auto vendor = makeBlock(512, 0xC2);
    SendNvmeRequest(*dev, vendor, 0, false, true);
    const auto calls = os.callsOf(win::kIoctlStorageProtocolCommand);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(getLe32(&calls[0].in[56]), 2u); // I/O command
    EXPECT_EQ(os.openHandles, 0);
}

TEST_F(InboxPath, UnknownAdminOpcodeRefusedBeforeSending) {
    // Admin opcode 0x09 has no inbox mapping, so it fails without any OS call.
    auto b = makeBlock(0, 0x09);
    EXPECT_FALSE(SendNvmeRequest(*dev, b, 0, true, true));
    EXPECT_TRUE(os.calls.empty());
}

TEST(SocketStatus, NeedsMarkAndDoneBit) {
    auto b = makeBlock(0, 0xC0);
    std::vector<uint8_t> st(1024, 0);
    // The status page is taken only when it starts with "NVMe" and has byte 4 set to 1. The
    // completion is then copied from byte 8, so byte 22 lands at completion byte 14. A 10-byte
    // page is rejected.
    EXPECT_FALSE(takeSocketStatus(b, st));
    std::memcpy(st.data(), "NVMe", 4);
    EXPECT_FALSE(takeSocketStatus(b, st));
    st[4] = 1;
    st[8 + 14] = 0x80;
    EXPECT_TRUE(takeSocketStatus(b, st));
    EXPECT_EQ(b.completion()[14], 0x80);
    EXPECT_FALSE(takeSocketStatus(b, std::span(st).first(10)));
}

TEST(MiniportPath, ControlRequestSendsFullBlockBothWays) {
    test::FakeStation os;
    os.drives.push_back({});
    StorageDevice d(os);
    ASSERT_TRUE(d.OpenPhysicalDrive(0));
    ASSERT_TRUE(d.QueryAddress());
    d.Close();
    // The control request goes to the SCSI port path found by QueryAddress as the full 153-byte
    // block, direction 3 at byte 132, and the device is closed afterwards.
    EXPECT_TRUE(MiniportControl(d, 0xE0001C14));
    const auto calls = os.callsOf(win::kIoctlScsiMiniport);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, "\\\\.\\Scsi1:");
    EXPECT_EQ(calls[0].in.size(), 153u);
    EXPECT_EQ(calls[0].outSize, 153u);
    EXPECT_EQ(getLe32(&calls[0].in[132]), 3u);
    EXPECT_FALSE(d.IsOpen());
}

// A request that never reached the drive says why in the system's words, so
// the controller layer can keep it apart from a drive that answered "no".
TEST(TransportErrors, FailedDeliveryCarriesTheSystemError) {
    const auto failWith = [](uint32_t error) {
        return [error](test::FakeStation& os) {
            os.passThrough = [error](std::span<uint8_t>, std::span<uint8_t>, IoctlResult& r) {
                r = {false, 0, error};
                return true;
            };
        };
    };
    // The miniport cases fail at opening the port or at the miniport I/O control. An inbox refusal
    // reports not-supported without sending anything. For a socket, a failed transfer passes its
    // system error through, while a socket whose default fake replies never carry the "NVMe" mark
    // gives kErrorIoDevice.
    const uint32_t miniport = kind::PhysicalDrive | kind::MiniportNvme;
    const uint32_t socket = kind::PhysicalDrive | kind::TesterSocket;
    struct Case {
        const char* name;
        uint32_t kind;
        uint8_t opcode;
        std::function<void(test::FakeStation&)> arrange;
        uint32_t error; // 0: delivered
    } cases[] = {
        {"miniport delivers", miniport, 0xC2, [](test::FakeStation&) {}, 0},
        {"port will not open", miniport, 0xC2, [](test::FakeStation& os) { os.drives[0].gone = true; },
         win::kErrorFileNotFound},
        {"miniport times out", miniport, 0xC2,
         [](test::FakeStation& os) { os.drives[0].miniportError = win::kErrorSemTimeout; },
         win::kErrorSemTimeout},
        {"inbox refuses the opcode", kind::PhysicalDrive | kind::InboxNvme, 0x09, [](test::FakeStation&) {},
         win::kErrorNotSupported},
        {"socket transfer fails", socket, 0xC2, failWith(win::kErrorDeviceNotConnected),
         win::kErrorDeviceNotConnected},
        {"socket never marks the command done", socket, 0xC0, [](test::FakeStation&) {}, win::kErrorIoDevice},
    };
    for (const auto& c : cases) {
        test::FakeStation os;
        os.drives.push_back({});
        StorageDevice d(os);
        ASSERT_TRUE(d.OpenPhysicalDrive(0));
        ASSERT_TRUE(d.QueryAddress());
        d.Close();
        d.SetKind(c.kind);
        c.arrange(os);
        auto b = makeBlock(512, c.opcode);
        const TransportResult r = SendNvmeRequest(d, b, 0, true, true);
        EXPECT_EQ(r.delivered, c.error == 0) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        // Every path must release the handle it opened, whether it succeeds or fails.
        EXPECT_EQ(os.openHandles, 0) << c.name;
    }
}

TEST(TransportErrors, AnEarlierFailureIsNotTheNextRequestsError) {
    test::FakeStation os;
    os.drives.push_back({});
    StorageDevice d(os);
    ASSERT_TRUE(d.OpenPhysicalDrive(0));
    d.Close();
    d.SetKind(kind::PhysicalDrive | kind::TesterSocket);
    os.passThrough = [](std::span<uint8_t>, std::span<uint8_t>, IoctlResult& r) {
        r = {false, 0, win::kErrorSemTimeout};
        return true;
    };
    auto b = makeBlock(0, 0xC0);
    EXPECT_EQ(SendNvmeRequest(d, b, 0, true, true).error, win::kErrorSemTimeout);
    // Now the socket answers every transfer with a check condition: no
    // system error this time.
    os.passThrough = [](std::span<uint8_t> sptd, std::span<uint8_t>, IoctlResult& r) {
        sptd[win::sptd::kScsiStatus] = win::kScsiStatusCheckCondition;
        r = {true, uint32_t(sptd.size()), 0};
        return true;
    };
    // The second transfer completes at the system level but with a check condition. It must report
    // kErrorIoDevice, not the timeout left over from the first request.
    EXPECT_EQ(SendNvmeRequest(d, b, 0, true, true).error, win::kErrorIoDevice);
}

} // namespace
} // namespace mp
