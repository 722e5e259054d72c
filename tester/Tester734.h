// One PCIe tester controller: a USB SCSI target answering INQUIRY as
// "KVRPCIE" / "TESTER" that powers the slots of its board and shows each
// slot's result, through the vendor command F0h.
#pragma once

#include "device/StorageDevice.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mp {

// Board kinds.
inline constexpr int32_t kBoardKindKV733 = 1; // one 8-port controller
inline constexpr int32_t kBoardKindKV734 = 2; // 4-port controllers

class Tester734 {
public:
    // TesterProbe: takes the device and its SCSI address; a tester when
    // INQUIRY names "KVRPCIE" / "TESTER".
    bool Probe(StorageDevice& device);
    // Holds a found board (the board search sets the port count and kind).
    bool registered() const { return device != nullptr && portCount > 0; }
    void Clear() { *this = Tester734{}; }
    void Register(int32_t ports, int32_t kind) {
        portCount = ports;
        boardKind = kind;
    }

    // F0 04 (byte 11 = 01), 512 bytes in; the model is bytes 430..434.
    std::optional<std::string> ReadBoardModel();
    // F0 40 code on / F0 43 code value. A port outside 0..8 is refused
    // without sending anything.
    bool SetPortPower(int port, bool on);
    bool SetPortResult(int port, uint8_t value);

    StorageDevice* device = nullptr;
    bool isTester = false;
    int32_t portNumber = 0, targetId = 0, lun = 0;
    int32_t portCount = 0;
    int32_t boardKind = 0;

private:
    bool send(uint8_t operation, uint8_t code, uint8_t value);
};

// The board search's slots hold this kind; it adds nothing.
class Tester734A : public Tester734 {};

} // namespace mp
