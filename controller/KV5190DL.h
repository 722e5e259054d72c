// The DL generations that read the drive's identity when they attach, up to
// the KV5190DL the application drives.
#pragma once

#include "controller/KV5100.h"

#include <array>
#include <cstdint>
#include <string>

namespace mp {

class KV5130DL : public KV5100DL {
public:
    KV5130DL();
    bool Attach(StorageDevice* device) override;

    uint32_t testerPortInfo() const { return testerPortInfo_; }
    uint32_t portLocation() const { return portLocation_; }
    void SetTesterPortInfo(uint32_t v) { testerPortInfo_ = v; }
    std::string idSerialText() const;
    std::string idFirmwareText() const;
    std::string idModelText() const;

protected:
    // Recogniser shared by the DL generations from KV5130DL on: the status
    // block's model id at `offset` must be this class's id or `altId`.
    bool attachWithIdentity(StorageDevice* device, size_t offset, std::string_view altId);

    uint32_t testerPortInfo_ = 0;
    uint32_t portLocation_ = 0;
    std::array<char, 20> idSerial_{};
    std::array<char, 8> idFirmware_{};
    std::array<char, 40> idModel_{};
};

class KV5150DL : public KV5130DL {
public:
    KV5150DL();
};

class KV5170DL : public KV5150DL {
public:
    KV5170DL();
};

class KV5190DL : public KV5170DL {
public:
    KV5190DL();
    bool Attach(StorageDevice* device) override;

    std::string_view altModelId() const { return {altModelId_.data(), altModelIdLength_}; }

private:
    uint32_t altModelIdLength_ = 6;
    std::array<char, 52> altModelId_{};
};

} // namespace mp
