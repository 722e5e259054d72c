// The twelve ports: the port map, the port sets, the result codes and the
// per-port record. Plain data; what each port's panel shows is the view
// model's (workflow/PortPanels.h).
#pragma once

#include "platform/Os.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mp {

class KV5190DL;

constexpr int kPorts = 12;
constexpr uint64_t kNoCardSectorLimit = 2048; // at most this many sectors: a bridge without a drive

// Result codes of a port.
namespace portresult {
constexpr uint32_t Pass = 0;
constexpr uint32_t TimeOut = 0xFFFF;
constexpr uint32_t FailNoCode = 0xFFFE;
constexpr uint32_t DebugNoAnswer = 0xFFFFFFFF;
constexpr uint32_t DebugFailed = 0xFFFFFFFE;
} // namespace portresult

// Modes of a port record.
namespace portmode {
constexpr int32_t InitialCard = 128;
constexpr int32_t ReadRdt = 64;
constexpr int32_t SnChanger = 8;
constexpr int32_t DownloadSpi = 1;
constexpr int32_t EraseSystemBlock = 2;
constexpr int32_t DumpSystemBlock = 4;
} // namespace portmode

struct PortMapEntry {
    std::array<uint32_t, 3> slot{}; // owned by the tester-board mapping
    int32_t deviceNumber = 255;     // 255: no device
    uint32_t resultCode = 0;
    KV5190DL* controller = nullptr;
};

// 12-bit port masks, bit n for port n.
using PortMask = uint16_t;
constexpr PortMask kAllPorts = 0x0FFF;
inline bool hasPort(PortMask m, int p) {
    return p >= 0 && p < kPorts && (m >> p) & 1;
}
inline int lowestPort(PortMask m) {
    for (int p = 0; p < kPorts; ++p)
        if (hasPort(m, p)) return p;
    return -1;
}

struct PortSets {
    PortMask PresentPorts = 0;
    PortMask SelectedPorts = 0;
    PortMask FocusedPort = 0;
    PortMask RunningPorts = 0;
    PortMask RdtReadPorts = 0;
};

// A device of at most kNoCardSectorLimit sectors: a bridge or socket without
// a usable drive.
bool isNoCard(uint64_t capacitySectors);

// Blocks of the per-port buffers, allocated once at start-up and handed to
// the records as spans. A block that could not be allocated stays empty and
// its records get an empty span.
class PortBufferPool {
public:
    static constexpr size_t kFlashUidBytes = 1024;
    static constexpr size_t kBadBlockBytes = 512 * 1024;
    explicit PortBufferPool(size_t rdtResultBytes);
    std::span<uint8_t> rdtResult(int port);
    std::span<uint8_t> flashUid(int port);
    std::span<uint8_t> badBlock(int port);

private:
    static std::span<uint8_t> slice(std::vector<uint8_t>& block, size_t per, int port);
    size_t rdtBytes_;
    std::vector<uint8_t> rdt_, uid_, bad_;
};

struct ImageBuffer {
    std::vector<uint8_t> data; // released when the sequence ends
    uint32_t length = 0;
};

// The per-port parameter and result record (the original's _INIT_DISK_PARA):
// filled by Start, worked on by the port's worker, read back by the finish.
// It holds no pointer into any window: the front ends learn of a port's
// progress through the run's view interface.
struct InitDiskPara {
    ImageBuffer MpIsp, MpIsp2, IspPackage, BootIsp, MpInfoFile, DriveSettingTable, SpiImage, EFuseKey;
    std::span<uint8_t> RdtResult; // pool memory, not owned
    uint32_t RdtResultLength = 0;
    std::span<uint8_t> FlashUid;
    std::span<uint8_t> BadBlock;
    std::string ModelName, FirmwareRevision, SerialNumber, Psid, Ppid, Msid, ErrorText, DetailText,
        FinalStatus, VolumeLabel;
    std::array<uint8_t, 112> SnChangerRecord{};
    std::array<uint8_t, 8> Eui64{};
    int32_t PortIndex = 0;
    int32_t NamespacePercentage = 0;
    int32_t FileSystem = 0;
    int32_t BadReferenceMode = 0;
    int32_t SpareBlockCount = 0;
    int32_t MpIspVariant = 0;
    uint32_t ResultCode = 0;
    int64_t CopyCompareSectors = 0; // can exceed 32 bits on drives above 2 TiB
    int32_t CopyComparePattern = 0;
    PortMapEntry* MapEntry = nullptr; // not owned
    int32_t Mode = 0;
    uint32_t KeyRevocationMap = 0;
    uint8_t Started = 0, DoRdt = 0, QcProcedure = 0, AutoSaveRdt = 0, KeepRdt = 0, CheckRdt = 0,
            CopyCompare = 0, CleanCopyCompare = 0, CheckFlashId = 0, MsidPsidEnabled = 0,
            SlcNamespacePercentage = 0, Format = 0, RemoteStart = 0, LoadMpIspOrSecondWritten = 0,
            ClearSmart = 0, ProgramEFuse = 0, ProductionFlag = 0, ProgramSignFwKey = 0, ProgramFwAesFlag = 0,
            KeyRevocation = 0;
    SystemTime StartTime{}, EndTime{};
    char DriveLetter = 0;
    std::array<uint8_t, 2048> DriveInfo{};
    std::array<uint8_t, 9> LineStatus{};

    // Clears every field but the port's attachments (buffers, map entry).
    void clear();
};

// Everything the main window keeps per port, with the buffers allocated once.
class PortModel {
public:
    explicit PortModel(size_t rdtResultBytes);
    PortModel(const PortModel&) = delete;
    PortModel& operator=(const PortModel&) = delete;

    std::array<PortMapEntry, kPorts> map{};
    PortSets sets;
    std::array<InitDiskPara, kPorts> records{};

    // Port has a device: its map entry holds an attached controller.
    bool hasDevice(int port) const;
    bool isUsable(int port) const;

private:
    PortBufferPool pool_;
};

} // namespace mp
