// "Auto" on the Parameter page: the focused drive's flash id is searched in
// the flash database and the matches fill CMB_AutoFlash.
#include "WindowFixture.h"
#include "platform/OsFactory.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <atomic>

namespace mp::test {
namespace {

// The simulated drive's default flash id, as the search writes it.
constexpr const char* kSimId = "98,3C,98,B3,76,72";

// A record line: the id bytes and the 63 further values a record needs.
std::string record(const std::string& id) {
    std::string r = id;
    for (int i = 0; i < 63; ++i)
        r += ",0";
    return r;
}

class FlashSearchTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        writeFile("System.ini", "[INITIAL]\r\nIniName=A\r\n");
        writeFile("Config/A.ini", "[OPTION]\r\nParvexFile=\"Px_A.bin\"\r\nParvexFile_FE=\"Px_FE.bin\"\r\n");
        // Both KIOXIA BiCS5 parts below share this firmware folder.
        for (const char* f :
             {"ISP5190DL_core0.bin", "ISP5190DL_core1.bin", "ISP5190DL_RDT_core0.bin",
              "ISP5190DL_RDT_core1.bin", "BootISP5190.bin", "Parvex/PX/Px_A.bin", "Parvex/PX/Px_FE.bin"})
            writeFile(std::string(kFw) + f, "x");
    }

    void writeDb(const std::string& body) {
        writeFile("FlashDB/Flash90.Set", "[KV5190DL-DataBase-R0613]\r\n" + body);
    }

    void startStation() {
        writeFile("Sim/Rig.ini", "[Station]\nFixture=none\nDrives=D1\n\n[D1]\nState=mpisp\n");
        form = std::make_unique<TMainForm>();
        form->show();
        ASSERT_TRUE(
            waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }, 15000));
        ASSERT_EQ(form->FocusedPort(), 1);
    }

    void search() {
        form->BTN_AutoFlashClick();
        ASSERT_TRUE(waitFor([this] { return !p().readingFlashId(); }));
    }

    QComboBox* flashList() { return p().get<QComboBox>("CMB_AutoFlash"); }
    std::vector<std::string> listed() {
        std::vector<std::string> v;
        for (int i = 0; i < flashList()->count(); ++i)
            v.push_back(flashList()->itemText(i).toStdString());
        return v;
    }

    static constexpr const char* kFw = "firmware/KIOXIA/BiCS5/";
};

TEST_F(FlashSearchTest, DriveFlashIdIsSearchedInTheDatabase) {
    startStation();
    struct Case {
        const char* name;
        std::string db; // empty: no database file
        std::vector<std::string> parts;
        MsgKind kind;
        std::string message;
    };
    const std::string other = record("2C,A4,64,32,AA,04");
    const Case cases[] = {
        {"one of several parts matches",
         "A0=MICRON_B27B\r\nA1=KIOXIA_BiCS5_512GB\r\nA2=[END]\r\nA3=KIOXIA_BiCS5_2TB\r\n"
         "MICRON_B27B=" +
             other + "\r\nKIOXIA_BiCS5_512GB=" + record(kSimId) + "\r\nKIOXIA_BiCS5_2TB=" + record(kSimId) +
             "\r\n",
         {"KIOXIA_BiCS5_512GB"},
         MsgKind::Information,
         "1 flash(es) match, Please select your flash!"},
        {"released and beta entries in list order",
         "A0=KIOXIA_BiCS5_1TB\r\nA1=\r\nB1=KIOXIA_BiCS5_512GB\r\nKIOXIA_BiCS5_1TB=" + record(kSimId) +
             "\r\nKIOXIA_BiCS5_512GB=" + record(kSimId) + "\r\n",
         {"KIOXIA_BiCS5_1TB", "KIOXIA_BiCS5_512GB"},
         MsgKind::Information,
         "2 flash(es) match, Please select your flash!"},
        {"an id in lower case is not found",
         "A0=KIOXIA_BiCS5_512GB\r\nKIOXIA_BiCS5_512GB=98,3c,98,b3,76,72" + record("") + "\r\n",
         {},
         MsgKind::Warning,
         "No Flash found! Please Check Flash ID or Flash Database!"},
        {"no database", "", {}, MsgKind::Warning, "No Flash found! Please Check Flash ID or Flash Database!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.db.empty())
            deleteFile(dir.str() + "FlashDB/Flash90.Set");
        else
            writeDb(c.db);
        flashList()->hidePopup();
        ++p().ignoreChanges;
        flashList()->clear();
        flashList()->addItem("LEFT_FROM_BEFORE");
        --p().ignoreChanges;
        messages.clear();
        const std::string partBefore = p().flash.selection().partName;
        search();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, c.kind);
        EXPECT_EQ(messages[0].second, c.message);
        EXPECT_EQ(listed(), c.parts);
        // Nothing is chosen and nothing looked up until the operator picks.
        EXPECT_EQ(flashList()->currentIndex(), -1);
        EXPECT_EQ(p().flash.selection().partName, partBefore);
        if (!c.parts.empty()) {
            EXPECT_TRUE(flashList()->view()->isVisible());
            flashList()->setCurrentIndex(int(c.parts.size()) - 1);
            EXPECT_TRUE(p().flash.valid());
            EXPECT_EQ(p().flash.selection().partName, c.parts.back());
        }
    }
}

// The simulated station of the program folder, counting its scans.
class CountingStation : public Station {
public:
    CountingStation() : Station(openOs(), kMinRdtResultBytes) {}
    std::atomic<int> scans{0};

protected:
    ScanOutcome scanDevices(bool clearStatus, const ScanSettings& settings,
                            const PanelViewState& view) override {
        ++scans;
        return Station::scanDevices(clearStatus, settings, view);
    }

private:
    static std::unique_ptr<Os> openOs() {
        std::string error;
        return createOs(error);
    }
};

TEST_F(FlashSearchTest, DriveThatStopsAnsweringNeitherBlocksNorChangesTheList) {
    writeDb("A0=KIOXIA_BiCS5_512GB\r\nKIOXIA_BiCS5_512GB=" + record(kSimId) + "\r\n");
    writeFile("System.ini", "[INITIAL]\r\nIniName=A\r\nCmdDefaultTimeOut=2\r\n");
    // The drive answers the start-up scan (three flash-id reads) and then
    // stops answering: the read of "Auto" fails after its 2 s time-out, a
    // tenth of which passes in real time.
    writeFile("Sim/Rig.ini", "[Station]\nFixture=none\nTimeScalePercent=10\nDrives=D1\n\n[D1]\nState=mpisp\n"
                             "FwFault1=C2/40 #4 x0 noanswer\n");
    form = std::make_unique<TMainForm>();
    auto owned = std::make_unique<CountingStation>();
    CountingStation* station = owned.get();
    form->setStation(std::move(owned));
    form->show();
    ASSERT_TRUE(waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }));
    ASSERT_EQ(form->PresentPorts(), 1);
    ++p().ignoreChanges;
    flashList()->addItem("KEPT");
    --p().ignoreChanges;
    const int scansBefore = station->scans;

    QElapsedTimer t;
    t.start();
    form->BTN_AutoFlashClick();
    EXPECT_LT(t.elapsed(), 200);
    EXPECT_TRUE(p().readingFlashId());
    form->BTN_AutoFlashClick(); // a second press while the read is out asks nothing more
    // A rescan asked for meanwhile waits for the read instead of rebinding
    // the drive under it.
    form->SBT_ScanDeviceClick();
    EXPECT_FALSE(form->scanning());
    EXPECT_EQ(station->scans, scansBefore);
    ASSERT_TRUE(waitFor([&] { return station->scans == scansBefore + 1 && !form->scanning(); }));
    EXPECT_FALSE(p().readingFlashId());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(flashList()->count(), 1);
    EXPECT_EQ(flashList()->currentText(), "KEPT");
}

// Choosing a part checks, with ParvexV2, that the firmware folder holds the
// file of the front-end row and of the main row; a row whose file is missing
// asks for one from that folder.
TEST_F(FlashSearchTest, ChosenPartNeedsTheParvexFilesOfBothRows) {
    writeDb("A0=KIOXIA_BiCS5_512GB\r\nA1=KIOXIA_BiCS6_512GB\r\nKIOXIA_BiCS5_512GB=" + record(kSimId) +
            "\r\nKIOXIA_BiCS6_512GB=" + record(kSimId) + "\r\n");
    struct Case {
        const char* name;
        bool parvexV2;
        const char* part;
        std::vector<const char*> present; // Parvex files in the folder
        int asked;                        // file choices offered
    };
    const Case cases[] = {
        {"both files there", true, "KIOXIA_BiCS5_512GB", {"Px_A.bin", "Px_FE.bin"}, 0},
        {"front-end file missing", true, "KIOXIA_BiCS5_512GB", {"Px_A.bin"}, 1},
        {"both missing", true, "KIOXIA_BiCS5_512GB", {}, 2},
        {"no ParvexV2", false, "KIOXIA_BiCS5_512GB", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("System.ini", std::string("[INITIAL]\r\nIniName=A\r\n[FUNCTION]\r\nParvexV2=") +
                                    (c.parvexV2 ? "1" : "0") + "\r\n");
        for (const char* f : {"Px_A.bin", "Px_FE.bin"})
            deleteFile(dir.str() + kFw + "Parvex/PX/" + f);
        for (const char* f : c.present)
            writeFile(std::string(kFw) + "Parvex/PX/" + f, "x");
        start();
        messages.clear();
        int asked = 0;
        p().chooseFile = [&](QWidget*, const QString& folder, const QString& filter) {
            ++asked;
            EXPECT_TRUE(folder.endsWith("Parvex/PX/")) << folder.toStdString();
            EXPECT_EQ(filter, "bin (*.bin)");
            return QString(); // the operator cancels
        };
        flashList()->addItem(c.part);
        flashList()->setCurrentIndex(flashList()->count() - 1);
        EXPECT_TRUE(p().flash.valid());
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(asked, c.asked);
        // A cancelled choice leaves the names the configuration gave them.
        EXPECT_EQ(p().get<QLineEdit>("EDT_LoadParvex")->text(), "Px_A.bin");
        EXPECT_EQ(p().get<QLineEdit>("EDT_LoadParvex_FE")->text(), "Px_FE.bin");
        form.reset();
    }
}

TEST_F(FlashSearchTest, FailedLookupIsNotFollowedByTheParvexCheck) {
    // BiCS6 of KIOXIA has a family but no firmware folder on this station.
    writeDb("A0=KIOXIA_BiCS6_512GB\r\nKIOXIA_BiCS6_512GB=" + record(kSimId) + "\r\n");
    for (const char* f : {"Px_A.bin", "Px_FE.bin"})
        deleteFile(dir.str() + kFw + "Parvex/PX/" + f);
    start();
    flashList()->addItem("KIOXIA_BiCS6_512GB");
    flashList()->setCurrentIndex(flashList()->count() - 1);
    EXPECT_FALSE(p().flash.valid());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, MsgKind::Error);
    EXPECT_EQ(messages[0].second,
              "Target flash \"BiCS6\" FW bin folder \"firmware\\KIOXIA\\BiCS6\\\" not found !!");
}

} // namespace
} // namespace mp::test
