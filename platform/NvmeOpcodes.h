// The NVMe opcodes the tool sends and the controller maker's vendor command
// set, named once for both sides of the wire: the controller classes that
// build the commands and the emulated firmware that answers them. A command
// that drifts on one side only would pass every test of that side alone.
//
// Header only: the emulated firmware links nothing of the device layer.
#pragma once

#include <cstdint>

namespace mp::nvmeop {

// --- Admin commands -----------------------------------------------------------
constexpr uint8_t GetLogPage = 0x02;
constexpr uint8_t Identify = 0x06;
constexpr uint8_t NamespaceManagement = 0x0D;
constexpr uint8_t FirmwareCommit = 0x10;
constexpr uint8_t FirmwareImageDownload = 0x11;
constexpr uint8_t DeviceSelfTest = 0x14;
constexpr uint8_t NamespaceAttachment = 0x15;
constexpr uint8_t FormatNvm = 0x80;
constexpr uint8_t SecuritySend = 0x81;
constexpr uint8_t SecurityReceive = 0x82;

// --- I/O commands ----------------------------------------------------------------
constexpr uint8_t Flush = 0x00;
constexpr uint8_t Write = 0x01;
constexpr uint8_t Read = 0x02;

// Opcodes from here up belong to the vendor (admin queue, I/O queue).
constexpr uint8_t FirstVendorAdmin = 0xC0;
constexpr uint8_t FirstVendorIo = 0x80;

// --- Vendor commands: the opcode's two low bits give the data direction ---------
constexpr uint8_t VendorNoData = 0xC0;
constexpr uint8_t VendorWrite = 0xC1;
constexpr uint8_t VendorRead = 0xC2;
constexpr uint8_t VendorFlag = 0xF0; // no data; the production flag only

constexpr bool isVendor(uint8_t opcode) {
    return opcode == VendorNoData || opcode == VendorWrite || opcode == VendorRead || opcode == VendorFlag;
}

} // namespace mp::nvmeop

// Vendor sub-opcodes, carried in CDW12. Most commands are told apart by the
// low byte alone and keep a parameter in the bytes above it; the rest are
// matched on the whole dword.
namespace mp::vendorsub {

constexpr uint32_t Mask = 0xFF;    // the low byte that names most commands
constexpr uint32_t ParamShift = 8; // where a command's parameter starts

constexpr uint32_t of(uint32_t cdw12) {
    return cdw12 & Mask;
}

// C0h, no data.
constexpr uint32_t ResetCpu = 0x01;         // CDW13 = 1: into ROM mode
constexpr uint32_t EraseSystemBlock = 0x03; // erase mode in bits 8..15
constexpr uint32_t WriteIndexBlock = 0x04;
constexpr uint32_t ProgramEFuse = 0x0C;
constexpr uint32_t ClearSmart = 0x0E;
constexpr uint32_t SetSlcPercentage = 0x13; // percentage in CDW10
constexpr uint32_t RevokeKey = 0x30;        // key number in bits 8..
constexpr uint32_t SecurityFlag = 0x12;     // the group of the three flags below
constexpr uint32_t ProgramSignFwCheckFlag = 0x0312;
constexpr uint32_t ProgramFwAesFlag = 0x0412;
constexpr uint32_t ProgramKeyManifestEnable = 0x0512;

// F0h, no data.
constexpr uint32_t WriteProductionFlag = 0x101C;

// C2h, controller to host.
constexpr uint32_t ReadFlashId = 0x40;
constexpr uint32_t ReadFlashUid = 0x42;
constexpr uint32_t ReadFlashPage = 0x4E; // read mode in bits 8..15
constexpr uint32_t ReadParvexMpInfo = 0x58;
constexpr uint32_t ReadDriveInfo = 0x87;
constexpr uint32_t ReadDebugInfo = 0x88;
constexpr uint32_t DoPretest = 0x90;
constexpr uint32_t ReadRdt = 0xB7;
constexpr uint32_t ReadLockStatus = 0xF0;

// C1h, host to controller.
constexpr uint32_t WriteMemory = 0x80;
constexpr uint32_t WriteFlashPage = 0x83; // write mode in bits 8..15
constexpr uint32_t DownloadEFuseKey = 0x85;
constexpr uint32_t DownloadMpIsp = 0x80000088;
constexpr uint32_t ProgramSpi = 0x94;
constexpr uint32_t DownloadBootIsp = 0x95;
constexpr uint32_t DownloadIspChunk = 0x96;
constexpr uint32_t WriteMpInfo = 0x97;
constexpr uint32_t WritePsidMsid = 0xCC;
constexpr uint32_t WriteUnlockResponse = 0xF1;
constexpr uint32_t WritePsidMsidV2 = 0x7FE;

// CDW13 of DownloadMpIsp: the offset in 512-byte units, this bit on the last
// piece.
constexpr uint32_t MpIspLastPiece = 0x80000000;

} // namespace mp::vendorsub

// Completion status the vendor commands may answer with on success.
namespace mp::nvmestatus {
constexpr uint8_t VendorSuccessType = 7;
constexpr uint8_t VendorSuccessCode = 0xC0;
} // namespace mp::nvmestatus
