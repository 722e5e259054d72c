#include "identity/SerialAssignment.h"

#include "identity/SerialRules.h"

namespace mp {

namespace {

// Production runs hand MSID and PSID to every port when the station enables
// them; other runs leave them empty.
void addTcgIdentity(const SerialAssignmentInput& in, PortIdentity& id, std::string_view barcodePsid) {
    if (in.kind != SerialRunKind::Production || !in.enablePsid) {
        id.msid.clear();
        id.psid.clear();
        return;
    }
    id.msid = in.msid;
    id.psid = in.source == SerialSource::Barcode ? std::string(barcodePsid) : in.psid;
}

} // namespace

SerialAssignment assignSerials(const SerialAssignmentInput& in) {
    SerialAssignment out;
    std::string running = in.serialBegin;
    for (int port = 0; port < kSerialPorts; ++port) {
        const SerialPortInput& p = in.ports[size_t(port)];
        if (!p.started) continue;
        PortIdentity id;
        if (in.kind == SerialRunKind::SerialChanger) {
            id = p.external.value_or(PortIdentity{});
        } else if (in.kind == SerialRunKind::Maintenance) {
            running = p.driveSerial;
            id.serial = running;
        } else if (in.source != SerialSource::Range) {
            const PortIdentity ext = p.external.value_or(PortIdentity{});
            id.serial = ext.serial;
            // The barcode copy may still hold PPIDs of an earlier entry; the
            // station setting decides whether a PPID goes to the drive.
            if (in.source == SerialSource::Barcode && in.enablePpid) id.ppid = ext.ppid;
            addTcgIdentity(in, id, ext.psid);
        } else {
            if (in.mode == SerialMode::KeepSn) running = p.driveSerial;
            id.serial = running;
            if (in.mode == SerialMode::UpdateSn) incrementSerial(running, in.mask);
            addTcgIdentity(in, id, {});
        }
        out.ports[size_t(port)] = std::move(id);
    }
    out.serialBegin = running;
    out.saveSerialBegin = in.kind == SerialRunKind::Production && in.mode == SerialMode::UpdateSn;
    return out;
}

} // namespace mp
