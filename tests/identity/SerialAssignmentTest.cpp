/*
 * Tests assignSerials. It combines per-port inputs (started flag, drive serial, external identity)
 * with the serial mode, source, run kind and MSID/PSID/PPID switches. From these it produces
 * per-port identities, the next serialBegin, and a flag saying whether that value should be saved.
 * run() builds a base input with Begin AA00000098 and mask AA######## and marks the listed ports
 * as started.
 */
#include "identity/SerialAssignment.h"

#include <gtest/gtest.h>

namespace mp {
namespace {

SerialAssignmentInput run(SerialMode mode, std::initializer_list<int> started) {
    SerialAssignmentInput in;
    in.mode = mode;
    in.serialBegin = "AA00000098";
    in.mask = "AA########";
    for (int p : started) {
        in.ports[size_t(p)].started = true;
        // The drive serial is padded to 20 characters: one digit plus 14 spaces, or two digits
        // plus 13 spaces.
        in.ports[size_t(p)].driveSerial = "DRIVE" + std::to_string(p) + std::string(p < 10 ? 14 : 13, ' ');
    }
    return in;
}

// Collects serials in port order, skipping ports that got no assignment.
std::vector<std::string> serials(const SerialAssignment& a) {
    std::vector<std::string> out;
    for (const auto& p : a.ports)
        if (p) out.push_back(p->serial);
    return out;
}

TEST(SerialAssignment, UpdateSnCountsUpInPortOrder) {
    SerialAssignment a = assignSerials(run(SerialMode::UpdateSn, {7, 0, 3}));
    // Ports 0, 3 and 7 receive 98, 99 and 100 in port order, whatever order the list gives. Begin
    // then moves to 101 and is marked for saving.
    EXPECT_EQ(serials(a), (std::vector<std::string>{"AA00000098", "AA00000099", "AA00000100"}));
    EXPECT_EQ(a.ports[3]->serial, "AA00000099");
    EXPECT_FALSE(a.ports[1]);
    EXPECT_EQ(a.serialBegin, "AA00000101");
    EXPECT_TRUE(a.saveSerialBegin);
}

TEST(SerialAssignment, NoIncreaseAndKeepSn) {
    // NoIncrease gives every started port the same Begin and leaves Begin unsaved.
    SerialAssignment same = assignSerials(run(SerialMode::NoIncrease, {0, 1, 11}));
    EXPECT_EQ(serials(same), (std::vector<std::string>(3, "AA00000098")));
    EXPECT_EQ(same.serialBegin, "AA00000098");
    EXPECT_FALSE(same.saveSerialBegin);

    SerialAssignment keep = assignSerials(run(SerialMode::KeepSn, {2, 10}));
    EXPECT_EQ(keep.ports[2]->serial, "DRIVE2              ");
    EXPECT_EQ(keep.ports[10]->serial, "DRIVE10             ");
    // In KeepSn each port keeps its drive serial, and serialBegin ends as the serial of the last
    // started port.
    EXPECT_EQ(keep.serialBegin, "DRIVE10             ");
    EXPECT_FALSE(keep.saveSerialBegin);

    // With no started ports, Begin comes back unchanged.
    SerialAssignment none = assignSerials(run(SerialMode::UpdateSn, {}));
    EXPECT_TRUE(serials(none).empty());
    EXPECT_EQ(none.serialBegin, "AA00000098");
}

TEST(SerialAssignment, MaintenanceTakesDriveSerialAndSavesNothing) {
    SerialAssignmentInput in = run(SerialMode::UpdateSn, {4, 5});
    // A maintenance run keeps each drive's own serial and writes no MSID, even with PSID enabled.
    in.kind = SerialRunKind::Maintenance;
    in.enablePsid = true;
    in.msid = "M";
    SerialAssignment a = assignSerials(in);
    EXPECT_EQ(a.ports[4]->serial, in.ports[4].driveSerial);
    EXPECT_EQ(a.ports[5]->serial, in.ports[5].driveSerial);
    EXPECT_EQ(a.ports[4]->msid, "");
    EXPECT_EQ(a.serialBegin, in.ports[5].driveSerial);
    EXPECT_FALSE(a.saveSerialBegin);
}

TEST(SerialAssignment, MsidAndPsid) {
    SerialAssignmentInput in = run(SerialMode::UpdateSn, {0});
    in.msid = "0123456789ABCDEF";
    in.psid = std::string(32, 'P');
    // Without enablePsid, no MSID is given out.
    EXPECT_EQ(assignSerials(in).ports[0]->msid, "");
    in.enablePsid = true;
    SerialAssignment a = assignSerials(in);
    EXPECT_EQ(a.ports[0]->msid, in.msid);
    EXPECT_EQ(a.ports[0]->psid, in.psid);
}

TEST(SerialAssignment, ExternalIdentitiesLeaveTheRangeAlone) {
    SerialAssignmentInput in = run(SerialMode::UpdateSn, {1, 2});
    in.enablePsid = true;
    in.msid = "MSID";
    in.psid = "PSIDTEXT";
    // The external identity fields are serial, MSID, PSID and PPID, in that order, as the later
    // checks use them.
    in.ports[1].external = PortIdentity{"BC-SERIAL-1", "", "BC-PSID-1", "PPID-1"};
    in.ports[2].external = PortIdentity{"BC-SERIAL-2", "", "BC-PSID-2", "PPID-2"};

    // From a barcode, the serial, PSID and PPID come from the external identity, while the MSID
    // comes from the settings. The range is not advanced.
    in.source = SerialSource::Barcode;
    EXPECT_EQ(assignSerials(in).ports[1]->ppid, ""); // EnablePPID off: no PPID
    in.enablePpid = true;
    SerialAssignment bc = assignSerials(in);
    EXPECT_EQ(bc.ports[1]->serial, "BC-SERIAL-1");
    EXPECT_EQ(bc.ports[1]->ppid, "PPID-1");
    EXPECT_EQ(bc.ports[1]->psid, "BC-PSID-1");
    EXPECT_EQ(bc.ports[1]->msid, "MSID");
    EXPECT_EQ(bc.serialBegin, "AA00000098");

    // A customer record supplies only the serial; the PSID still comes from the settings.
    in.source = SerialSource::CustomerRecord;
    SerialAssignment cust = assignSerials(in);
    EXPECT_EQ(cust.ports[2]->serial, "BC-SERIAL-2");
    EXPECT_EQ(cust.ports[2]->psid, "PSIDTEXT");
    EXPECT_EQ(cust.serialBegin, "AA00000098");

    // The serial changer takes serial, MSID and PSID all from the external identity and saves no
    // Begin.
    in.kind = SerialRunKind::SerialChanger;
    in.ports[2].external = PortIdentity{"NEW-SN", "NEW-MSID", "NEW-PSID", ""};
    SerialAssignment ch = assignSerials(in);
    EXPECT_EQ(ch.ports[2]->serial, "NEW-SN");
    EXPECT_EQ(ch.ports[2]->msid, "NEW-MSID");
    EXPECT_EQ(ch.ports[2]->psid, "NEW-PSID");
    EXPECT_EQ(ch.serialBegin, "AA00000098");
    EXPECT_FALSE(ch.saveSerialBegin);
}

} // namespace
} // namespace mp
