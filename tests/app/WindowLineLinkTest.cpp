// The main window's line-controller link on a simulated station: a start
// from the line controller runs with its serials and reports every finish
// tick; a power-on request while power is on answers with the drives'
// identities; a close request closes the window.
#include "WindowFixture.h"
#include "common/IniFile.h"
#include "tools/mkstation/StationGenerator.h"
#include "workflow/LineLink.h"

#include <QLabel>
#include <QPushButton>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace mp::test {
namespace {

namespace fs = std::filesystem;
using namespace linelink;

const std::string& stationTemplate() {
    // Static, so the station is generated once per test process and every test copies that same
    // folder.
    static TempDir dir;
    static const bool made = [] {
        station::StationOptions o;
        // Three drives: one in Rom and two in Isp, which is why the window later reports
        // PresentPorts 0x0007.
        o.states = {station::DriveState::Rom, station::DriveState::Isp, station::DriveState::Isp};
        o.signingLibrary = APP_TESTS_SIGNING_LIBRARY;
        return station::generateStation(dir.str(), o).ok;
    }();
    // Checked on every call, so each test that uses a failed template fails as well.
    EXPECT_TRUE(made);
    static const std::string path = dir.str();
    return path;
}

void editIni(const std::string& path, const std::string& section, const std::string& key,
             const std::string& value) {
    IniFile ini(path);
    ini.writeString(section, key, value);
    // ASSERT here returns only from this helper. The calling SetUp goes on after a failed save.
    ASSERT_TRUE(ini.saveAs(path));
}

class WindowLineLinkTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // overwrite_existing lets the station's files replace any the base SetUp left in the
        // folder.
        fs::copy(stationTemplate(), dir.str(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // A time scale of 0 is set in the rig file.
        editIni(dir.str() + "Sim/Rig.ini", "Station", "TimeScalePercent", "0");
        editIni(dir.str() + "System.ini", "INITIAL", "InitCardCmdTimeOut", "3600");
        editIni(dir.str() + "System.ini", "INITIAL", "VendorName", "Borvitz");
        // The earlier runtime folder is saved first so TearDown can restore it. The test then uses
        // its own folder, owner-only through mode 0700.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime = old;
        ::chmod(runtime.str().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    }
    void TearDown() override {
        WindowTest::TearDown();
        // An earlier value that was empty is treated as no value, and the variable is unset.
        if (oldRuntime.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
    }
    void openWindow() {
        // No setStation here: the window builds its station from the copied System.ini and Sim
        // folder. The wait is 15 s instead of 5 s for that reason.
        form = std::make_unique<TMainForm>();
        form->show();
        ASSERT_TRUE(
            waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }, 15000));
        ASSERT_TRUE(p().lineLink);
        std::string error;
        // The client joins whatever path the window's link reports. Without this no request can be
        // sent and nothing is received.
        ASSERT_TRUE(link.connect(p().lineLink->path(), error)) << error;
    }
    // Keeps the window's events going while it waits, and gathers what the
    // window sends meanwhile.
    bool waitWhileReceiving(const std::function<bool()>& done, int timeoutMs) {
        return waitFor(
            [&] {
                // Drains every queued message before testing done, so a message sent together with
                // the state change is already in got when the wait ends.
                while (auto m = link.receive(1)) {
                    // Counts each "power is off" that arrives while the window still reports
                    // powering.
                    if (m->type == kPowerIsOff) saidOffWhilePowering += form->powering() ? 1 : 0;
                    got.push_back(std::move(*m));
                }
                return done();
            },
            timeoutMs);
    }
    // Searches from the newest message back. The pointer is valid only until got changes, for
    // example through clear or push_back.
    const Message* lastOf(uint32_t type) const {
        for (auto it = got.rbegin(); it != got.rend(); ++it)
            if (it->type == type) return &*it;
        return nullptr;
    }

    TempDir runtime;
    std::string oldRuntime;
    Client link;
    std::vector<Message> got;
    int saidOffWhilePowering = 0; // "power is off" heard before the step ended
};

TEST_F(WindowLineLinkTest, ARemoteStartRunsWithTheSentSerialsThenThePowerOnAnswersWithTheIdentities) {
    openWindow();
    // 0x0007 is ports 0, 1 and 2: the template's three drives.
    ASSERT_EQ(form->PresentPorts(), 0x0007);
    // The line controller's station starts with the drives switched off;
    // its power-on request brings them back with their identities.
    ASSERT_TRUE(
        waitWhileReceiving([this] { return !form->powering() && p().BTN_PowerON->isEnabled(); }, 15000));
    ASSERT_TRUE(link.send({kPowerOn, {}}));
    ASSERT_TRUE(waitWhileReceiving(
        [this] { return !form->powering() && p().BTN_Start->isEnabled() && lastOf(kIdentityTable); }, 15000));
    ASSERT_EQ(form->PresentPorts(), 0x0007);
    // Cleared so that lastOf later finds only the replies to the start.
    got.clear();

    // One 64-byte entry per port. Entry 0 carries the first serial at byte 0 and entry 2 the
    // second at byte 128. In entry 1, bytes 0–3 and 14–17 are set to 0xFF, and the checks below
    // show that port then does not run.
    std::vector<uint8_t> block(1024, 0);
    std::memcpy(&block[0], "LINE0000000000000001", 20);
    std::fill(block.begin() + 64, block.begin() + 68, 0xFF); // port 2 masked
    std::fill(block.begin() + 78, block.begin() + 82, 0xFF);
    std::memcpy(&block[128], "LINE0000000000000003", 20);
    ASSERT_TRUE(link.send({kStartKeepEui, block}));
    ASSERT_TRUE(waitWhileReceiving([this] { return form->running(); }, 5000));
    ASSERT_TRUE(waitWhileReceiving([this] { return !form->running(); }, 60000));
    EXPECT_TRUE(messages.empty()) << messages.front().second;

    EXPECT_TRUE(p().ports[0].LB_Device->text().endsWith("SN:LINE0000000000000001"))
        << p().ports[0].LB_Device->text().toStdString();
    EXPECT_TRUE(p().ports[2].LB_Device->text().endsWith("SN:LINE0000000000000003"))
        << p().ports[2].LB_Device->text().toStdString();
    EXPECT_TRUE(p().ports[1].LB_DeviceStatus->text().isEmpty()) << "the masked port did not run";

    const Message* status = lastOf(kPortStatus);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->data.size(), 1024u);
    // Bytes 0 and 18 must be 100 and the nine bytes between them zero, the middle ones belonging
    // to the masked port.
    EXPECT_EQ(status->data[0], 100);
    EXPECT_EQ(status->data[18], 100);
    EXPECT_TRUE(
        std::all_of(status->data.begin() + 9, status->data.begin() + 18, [](uint8_t b) { return b == 0; }));

    // Power is on: the request rescans and answers with message 7.
    got.clear();
    ASSERT_TRUE(link.send({kPowerOn, {}}));
    ASSERT_TRUE(waitWhileReceiving([this] { return lastOf(kIdentityTable) != nullptr; }, 15000));
    // 64-byte entries again: entry 0 begins with the serial from the start, entry 2 has a non-zero
    // byte 28, and every entry from index 3 on is zero because only three drives exist.
    const std::vector<uint8_t>& ids = lastOf(kIdentityTable)->data;
    ASSERT_EQ(ids.size(), 1024u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ids[0]), 20), "LINE0000000000000001");
    EXPECT_NE(ids[64 + 28], 0) << "port 2's drive is there, with its model name";
    EXPECT_TRUE(std::all_of(ids.begin() + 3 * 64, ids.end(), [](uint8_t b) { return b == 0; }));

    // A power-off request is answered once the drives are off, not when
    // the step begins.
    got.clear();
    // Reset so that only this power-off request is counted.
    saidOffWhilePowering = 0;
    ASSERT_TRUE(link.send({kPowerOff, {}}));
    ASSERT_TRUE(waitWhileReceiving([this] { return lastOf(kPowerIsOff) != nullptr; }, 15000));
    // Zero means every "power is off" came after powering() turned false.
    EXPECT_EQ(saidOffWhilePowering, 0);
    EXPECT_TRUE(p().BTN_PowerON->isEnabled());

    // After the close request the window is expected to hide within waitFor's default 5 s.
    ASSERT_TRUE(link.send({kClose, {}}));
    EXPECT_TRUE(waitFor([this] { return !form->isVisible(); }));
}

} // namespace
} // namespace mp::test
