#include "controller/KV5190DL.h"

#include "common/ByteOrder.h"
#include "device/Gpio.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mp {

namespace {
std::string fieldText(const char* p, size_t n) {
    return std::string(p, strnlen(p, n));
}
} // namespace

KV5130DL::KV5130DL() {
    setModelId("KV5130");
}

std::string KV5130DL::idSerialText() const {
    return fieldText(idSerial_.data(), idSerial_.size());
}
std::string KV5130DL::idFirmwareText() const {
    return fieldText(idFirmware_.data(), idFirmware_.size());
}
std::string KV5130DL::idModelText() const {
    return fieldText(idModel_.data(), idModel_.size());
}

bool KV5130DL::Attach(StorageDevice* device) {
    return attachWithIdentity(device, flashid::ModelIdOld, {});
}

bool KV5130DL::attachWithIdentity(StorageDevice* device, size_t offset, std::string_view altId) {
    attached_ = false;
    device_ = device;
    // Nothing of a previous binding may leak into this one's port mapping.
    testerPortInfo_ = 0;
    portLocation_ = 0;
    if (device && openForAttach(*device)) {
        std::vector<uint8_t> status(flashid::Bytes, 0);
        const bool read = ReadFlashId(status, flashid::Bytes, 0).ok();
        const bool socket = (device->kindBits() & kind::TesterSocket) != 0;
        if (!read && socket) {
            // A socket whose drive does not answer still occupies its object,
            // with no identity.
            attached_ = true;
            takeDeviceName();
            clearIdentity();
            idSerial_.fill(0);
            idFirmware_.fill(0);
            idModel_.fill(0);
        } else if (read && (modelIdAt(status, offset, modelId()) || modelIdAt(status, offset, altId))) {
            attached_ = true;
            takeDeviceName();
            std::vector<uint8_t> id(4096, 0);
            std::span<uint8_t, 4096> idSpan(id.data(), 4096);
            // A drive that will not identify still attaches; its identity
            // copies then stay empty.
            (void)IdentifyNamespace(idSpan, 1);
            std::fill(id.begin(), id.end(), uint8_t(0));
            (void)IdentifyController(idSpan);
            std::memcpy(idSerial_.data(), &id[4], 20);
            std::memcpy(idFirmware_.data(), &id[64], 8);
            std::memcpy(idModel_.data(), &id[24], 40);
            std::array<uint8_t, 4> v{};
            portLocation_ =
                KvrCtrlRequest(v, 4, kvrctrl::Location) ? miniportLocationWord(getLe32(v.data())) : 0;
        }
        if (socket) testerPortInfo_ = ReadTesterPortWord(*device).value_or(0);
        device->Close();
    }
    finishAttach();
    return attached_;
}

KV5150DL::KV5150DL() {
    setModelId("KV5150");
}

KV5170DL::KV5170DL() {
    setModelId("KV5170");
}

KV5190DL::KV5190DL() {
    setModelId("KV5190");
    altModelId_.fill(0);
    std::memcpy(altModelId_.data(), "KV5140", 6);
    altModelIdLength_ = 6;
}

bool KV5190DL::Attach(StorageDevice* device) {
    return attachWithIdentity(device, flashid::ModelId5190, altModelId());
}

} // namespace mp
