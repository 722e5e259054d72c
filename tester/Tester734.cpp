/*
 * Builds and sends the vendor SCSI requests of one tester controller. Probe stores the device and
 * its SCSI address, then decides from the INQUIRY vendor and product prefixes whether the device
 * is a tester. The other calls need that stored device and return empty or false without it. Each
 * request starts from testerRequest, and the caller adds its own CDB bytes and buffer before
 * ExecuteSrb. Only a Completed status counts as success.
 */
#include "tester/Tester734.h"

#include "device/ScsiRequest.h"
#include "platform/WinIoctl.h"
#include "tester/SlotMap.h"

#include <vector>

namespace mp {

namespace {

constexpr uint8_t kCdbLength = 16;

// Shared CDB header: byte 0 is the vendor opcode and byte 1 the operation. Target and LUN come
// from the fields Probe filled, so Probe has to run first.
ScsiRequest testerRequest(const Tester734& t, uint8_t operation) {
    ScsiRequest r;
    r.command = srbcmd::ExecuteScsi;
    r.target = uint8_t(t.targetId);
    r.lun = uint8_t(t.lun);
    r.senseLength = kSenseLength;
    r.cdbLength = kCdbLength;
    r.cdb[0] = win::scsiop::kTesterVendor;
    r.cdb[1] = operation;
    return r;
}

bool startsWith(const std::string& s, std::string_view prefix) {
    // compare clamps the length at the string's end, so a string shorter than the prefix compares
    // unequal and the result is false.
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

bool Tester734::Probe(StorageDevice& d) {
    device = &d;
    portNumber = d.portNumber();
    targetId = d.targetId();
    lun = d.lun();
    const InquiryData inq = d.InquiryFields();
    isTester = startsWith(inq.vendor, "KVRPCIE") && startsWith(inq.product, "TESTER");
    return isTester;
}

std::optional<std::string> Tester734::ReadBoardModel() {
    if (!device) return std::nullopt;
    std::vector<uint8_t> data(win::tester::kBoardModelBytes, 0);
    ScsiRequest r = testerRequest(*this, win::tester::kReadBoardModel);
    r.cdb[11] = 1;
    r.flags = srbflag::DataIn;
    r.dataLength = uint32_t(data.size());
    r.data = data.data();
    device->ExecuteSrb(r);
    if (r.status != srbstatus::Completed) return std::nullopt;
    // The model is always cut to five characters at a fixed offset of the returned buffer,
    // whatever the board wrote there.
    const char* model = reinterpret_cast<const char*>(&data[win::tester::kBoardModelOffset]);
    return std::string(model, 5);
}

bool Tester734::send(uint8_t operation, uint8_t code, uint8_t value) {
    if (!device) return false;
    ScsiRequest r = testerRequest(*this, operation);
    r.cdb[2] = code;
    r.cdb[3] = value;
    device->ExecuteSrb(r);
    return r.status == srbstatus::Completed;
}

bool Tester734::SetPortPower(int port, bool on) {
    const auto code = testerPortCode(port);
    if (!code) return false;
    return send(win::tester::kSetPortPower, *code, on ? 1 : 0);
}

bool Tester734::SetPortResult(int port, uint8_t value) {
    const auto code = testerPortCode(port);
    if (!code) return false;
    return send(win::tester::kSetPortResult, *code, value);
}

} // namespace mp
