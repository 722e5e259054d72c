// I/O control codes, error codes and buffer layouts that cross the Os
// boundary. The layouts are the Windows ones byte for byte (32-bit build of
// the tool: pointers inside structures are 4 bytes), given as offsets so that
// both the device code and the simulated drivers read and write them through
// common/ByteOrder.h instead of relying on compiler packing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp::win {

// ---------------------------------------------------------------------------
// System error codes (GetLastError values).
// ---------------------------------------------------------------------------
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNotReady = 21;
inline constexpr uint32_t kErrorCrc = 23;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorLockViolation = 33;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorSemTimeout = 121;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceDisabled = 1058;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr uint32_t kErrorServiceExists = 1073;
inline constexpr uint32_t kErrorIoDevice = 1117;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;
inline constexpr uint32_t kErrorCancelled = 1223;
inline constexpr uint32_t kErrorNoSuchDevice = 433;
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kErrorElevationRequired = 740;

// CreateFile access and share flags.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileShareRead = 1;
inline constexpr uint32_t kFileShareWrite = 2;

// WaitForSingleObject results.
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// CONFIGRET values of the configuration manager calls.
inline constexpr uint32_t kCrSuccess = 0x00;
inline constexpr uint32_t kCrInvalidDevNode = 0x05;
inline constexpr uint32_t kCrNoSuchDevNode = 0x0D;
inline constexpr uint32_t kCrBufferSmall = 0x1A;
inline constexpr uint32_t kCrNoSuchValue = 0x25;

// Device registry properties (CM_DRP_*).
inline constexpr uint32_t kCmDrpDeviceDesc = 0x01;
inline constexpr uint32_t kCmDrpHardwareId = 0x02;
inline constexpr uint32_t kCmDrpLocationInformation = 0x0E;

// Device interface classes the tool enumerates.
inline constexpr const char* kGuidDevInterfaceDisk = "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";
inline constexpr const char* kGuidDevInterfaceUsbDevice = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

// Storage bus types (STORAGE_BUS_TYPE).
inline constexpr uint32_t kBusTypeUnknown = 0;
inline constexpr uint32_t kBusTypeScsi = 1;
inline constexpr uint32_t kBusTypeAta = 3;
inline constexpr uint32_t kBusTypeUsb = 7;
inline constexpr uint32_t kBusTypeRaid = 8;
inline constexpr uint32_t kBusTypeSata = 11;
inline constexpr uint32_t kBusTypeNvme = 17;

// ---------------------------------------------------------------------------
// I/O control codes.
// ---------------------------------------------------------------------------
inline constexpr uint32_t kFsctlLockVolume = 0x00090018;
inline constexpr uint32_t kFsctlUnlockVolume = 0x0009001C;
inline constexpr uint32_t kFsctlDismountVolume = 0x00090020;
inline constexpr uint32_t kFsctlIsVolumeMounted = 0x00090028;
inline constexpr uint32_t kIoctlStorageQueryProperty = 0x002D1400;
inline constexpr uint32_t kIoctlStorageGetDeviceNumber = 0x002D1080;
inline constexpr uint32_t kIoctlStorageProtocolCommand = 0x002DD3C0;
inline constexpr uint32_t kIoctlStorageFirmwareGetInfo = 0x002D1C00;
inline constexpr uint32_t kIoctlStorageFirmwareDownload = 0x002DDC04;
inline constexpr uint32_t kIoctlStorageFirmwareActivate = 0x002DDC08;
inline constexpr uint32_t kIoctlScsiGetAddress = 0x00041018;
inline constexpr uint32_t kIoctlScsiPassThroughDirect = 0x0004D014;
inline constexpr uint32_t kIoctlScsiMiniport = 0x0004D008;
inline constexpr uint32_t kIoctlVolumeGetVolumeDiskExtents = 0x00560000;

// USB host controller and hub requests. The root hub name and the node
// information share one code; the handle (host controller or hub) tells them
// apart.
inline constexpr uint32_t kIoctlGetHcdDriverkeyName = 0x00220424;
inline constexpr uint32_t kIoctlUsbGetRootHubName = 0x00220408;
inline constexpr uint32_t kIoctlUsbGetNodeInformation = 0x00220408;
inline constexpr uint32_t kIoctlUsbGetNodeConnectionInformation = 0x0022040C;
inline constexpr uint32_t kIoctlUsbGetDescriptorFromNodeConnection = 0x00220410;
inline constexpr uint32_t kIoctlUsbGetNodeConnectionName = 0x00220414;

// PCI check driver ("\\??\PciCheckDev").
inline constexpr uint32_t kIoctlPciCheckRefresh = 0x00221400;
inline constexpr uint32_t kIoctlPciCheckDeviceCount = 0x00221404;
inline constexpr uint32_t kIoctlPciCheckBoardId = 0x00221408;
inline constexpr uint32_t kIoctlPciCheckDeviceTable = 0x00221412;
inline constexpr uint32_t kIoctlPciCheckTesterDisable = 0x0022141C;
inline constexpr uint32_t kIoctlPciCheckTesterEnable = 0x00221420;
inline constexpr uint32_t kIoctlPciCheckBoardInfo = 0x00221810;
inline constexpr size_t kPciCheckDeviceTableBytes = 1024;
inline constexpr size_t kPciCheckDeviceEntryBytes = 32;
inline constexpr size_t kPciCheckBoardInfoBytes = 1512;
inline constexpr size_t kPciCheckBoardRecordBytes = 504;
// Board record: dword 0 kept by the mapping, dword 1 nonzero = present,
// dword 3 slot link mask (bit s-1 for slot s), slot s record of 20 bytes at
// 244 + 20*s whose dword 1 is the slot's location word.
inline constexpr size_t kBoardRecordLinkMaskOffset = 12;
inline constexpr size_t kBoardRecordSlotBase = 244;
inline constexpr size_t kBoardRecordSlotBytes = 20;
inline constexpr int kBoardRecordMaxSlot = 12;

// Control codes of the storage miniports, carried in SRB_IO_CONTROL.
inline constexpr uint32_t kMiniportNvmePassThrough = 0xE0002000u;
inline constexpr uint32_t kMiniportLocation = 0xE0001C00u;
inline constexpr uint32_t kMiniportWake = 0xE0001C14u;
inline constexpr uint32_t kMiniportPciIdentity = 0xE0001C28u;
inline constexpr char kSignatureNvmeMini[8] = {'N', 'v', 'm', 'e', 'M', 'i', 'n', 'i'};
inline constexpr char kSignatureKvrCtrl[8] = {'K', 'v', 'r', 'C', 't', 'r', 'l', ' '};

// ---------------------------------------------------------------------------
// SCSI_PASS_THROUGH_DIRECT (32-bit layout) with the sense buffer behind it.
// The data buffer travels beside the request (the `direct` span of
// Os::deviceIoControl); the 4-byte DataBuffer field is carried as written.
// ---------------------------------------------------------------------------
namespace sptd {
inline constexpr size_t kLength = 0;     // u16 = 44
inline constexpr size_t kScsiStatus = 2; // u8
inline constexpr size_t kPathId = 3;     // u8
inline constexpr size_t kTargetId = 4;   // u8
inline constexpr size_t kLun = 5;        // u8
inline constexpr size_t kCdbLength = 6;  // u8
inline constexpr size_t kSenseInfoLength = 7;
inline constexpr size_t kDataIn = 8; // u8: 0 out, 1 in, 2 unspecified
inline constexpr size_t kDataTransferLength = 12;
inline constexpr size_t kTimeOutValue = 16;
inline constexpr size_t kDataBuffer = 20; // 32-bit pointer
inline constexpr size_t kSenseInfoOffset = 24;
inline constexpr size_t kCdb = 28; // 16 bytes
inline constexpr uint16_t kStructLength = 44;
inline constexpr size_t kSense = 48; // 32 bytes
inline constexpr size_t kSenseBytes = 32;
inline constexpr size_t kBufferBytes = 80;
inline constexpr uint8_t kDataOut = 0;
inline constexpr uint8_t kDataInFlag = 1;
inline constexpr uint8_t kDataUnspecified = 2;
} // namespace sptd

// SCSI status and sense keys as the simulated targets answer them.
inline constexpr uint8_t kScsiStatusGood = 0x00;
inline constexpr uint8_t kScsiStatusCheckCondition = 0x02;
inline constexpr uint8_t kSenseNotReady = 0x02;
inline constexpr uint8_t kSenseMediumError = 0x03;
inline constexpr uint8_t kSenseHardwareError = 0x04;
inline constexpr uint8_t kSenseIllegalRequest = 0x05;
inline constexpr uint8_t kSenseAbortedCommand = 0x0B;

// ---------------------------------------------------------------------------
// NVMe request block: SRB_IO_CONTROL header, then the NVMe pass-through
// fields, then the data. Allocated as 153 + data bytes; the data starts at
// 152.
// ---------------------------------------------------------------------------
namespace nvmeblk {
inline constexpr size_t kHeaderLength = 0; // u32 = 28
inline constexpr size_t kSignature = 4;    // 8 bytes
inline constexpr size_t kTimeout = 12;
inline constexpr size_t kControlCode = 16;
inline constexpr size_t kReturnCode = 20;
inline constexpr size_t kLength = 24;         // data + metadata + 125
inline constexpr size_t kVendorSpecific = 28; // 6 x u32
inline constexpr size_t kSubmission = 52;     // 64 bytes
inline constexpr size_t kCompletion = 116;    // 16 bytes; dword 3 (status) at 128
inline constexpr size_t kCompletionDw3 = 128;
inline constexpr size_t kDirection = 132;
inline constexpr size_t kQueue = 136;
inline constexpr size_t kDataBufferLength = 140;
inline constexpr size_t kMetadataLength = 144;
inline constexpr size_t kReturnBufferLength = 148;
inline constexpr size_t kData = 152;
inline constexpr size_t kAllocExtra = 153; // block size = 153 + data
inline constexpr uint32_t kSrbIoControlLength = 28;
inline constexpr uint32_t kLengthExtra = 125;
inline constexpr uint32_t kDirNone = 0;
inline constexpr uint32_t kDirToDevice = 1;
inline constexpr uint32_t kDirFromDevice = 2;
inline constexpr uint32_t kDirBoth = 3;
inline constexpr uint32_t kQueueAdmin = 0;
inline constexpr uint32_t kQueueIo = 1;
} // namespace nvmeblk

// NVMe submission entry fields (offsets inside the 64 bytes).
namespace sqe {
inline constexpr size_t kOpcode = 0;
inline constexpr size_t kNsid = 4;
inline constexpr size_t kCdw10 = 40;
inline constexpr size_t kCdw11 = 44;
inline constexpr size_t kCdw12 = 48;
inline constexpr size_t kCdw13 = 52;
inline constexpr size_t kCdw14 = 56;
inline constexpr size_t kCdw15 = 60;
inline constexpr size_t kBytes = 64;
} // namespace sqe
inline constexpr size_t kNvmeCompletionBytes = 16;

// ---------------------------------------------------------------------------
// IOCTL_STORAGE_QUERY_PROPERTY.
// ---------------------------------------------------------------------------
namespace query {
inline constexpr size_t kPropertyId = 0;
inline constexpr size_t kQueryType = 4;
inline constexpr size_t kStandardQueryBytes = 12;
// Protocol-specific query: STORAGE_PROTOCOL_SPECIFIC_DATA at 8, data at 48.
inline constexpr size_t kProtocolType = 8;
inline constexpr size_t kDataType = 12;
inline constexpr size_t kRequestValue = 16;
inline constexpr size_t kRequestSubValue = 20;
inline constexpr size_t kProtocolDataOffset = 24; // = 40, relative to byte 8
inline constexpr size_t kProtocolDataLength = 28;
inline constexpr size_t kData = 48;
inline constexpr size_t kProtocolHeaderBytes = 52; // buffer = data + 52
inline constexpr uint32_t kProtocolDataOffsetValue = 40;
inline constexpr uint32_t kStorageDeviceProperty = 0;
inline constexpr uint32_t kStorageAdapterProtocolSpecificProperty = 49;
inline constexpr uint32_t kStorageDeviceProtocolSpecificProperty = 50;
inline constexpr uint32_t kPropertyStandardQuery = 0;
inline constexpr uint32_t kProtocolTypeNvme = 3;
inline constexpr uint32_t kNvmeDataTypeIdentify = 1;
inline constexpr uint32_t kNvmeDataTypeLogPage = 2;
} // namespace query

// STORAGE_DEVICE_DESCRIPTOR (the answer to the standard device query).
namespace devdesc {
inline constexpr size_t kVersion = 0;
inline constexpr size_t kSize = 4;
inline constexpr size_t kDeviceType = 8;
inline constexpr size_t kRemovableMedia = 10;
inline constexpr size_t kVendorIdOffset = 12;
inline constexpr size_t kProductIdOffset = 16;
inline constexpr size_t kProductRevisionOffset = 20;
inline constexpr size_t kSerialNumberOffset = 24;
inline constexpr size_t kBusType = 28;
inline constexpr size_t kRawPropertiesLength = 32;
inline constexpr size_t kRawDeviceProperties = 36;
inline constexpr size_t kAnswerBytes = 1060;
} // namespace devdesc

// SCSI_ADDRESS (8 bytes).
namespace scsiaddr {
inline constexpr size_t kLength = 0;
inline constexpr size_t kPortNumber = 4;
inline constexpr size_t kPathId = 5;
inline constexpr size_t kTargetId = 6;
inline constexpr size_t kLun = 7;
inline constexpr size_t kBytes = 8;
} // namespace scsiaddr

// STORAGE_DEVICE_NUMBER (12 bytes).
namespace devnum {
inline constexpr size_t kDeviceType = 0; // 7 = FILE_DEVICE_DISK
inline constexpr size_t kDeviceNumber = 4;
inline constexpr size_t kPartitionNumber = 8;
inline constexpr size_t kBytes = 12;
inline constexpr uint32_t kFileDeviceDisk = 7;
} // namespace devnum

// VOLUME_DISK_EXTENTS with room for one extent (32 bytes).
namespace extents {
inline constexpr size_t kNumberOfDiskExtents = 0;
inline constexpr size_t kDiskNumber = 8;
inline constexpr size_t kStartingOffset = 16;
inline constexpr size_t kExtentLength = 24;
inline constexpr size_t kBytes = 32;
} // namespace extents

// ---------------------------------------------------------------------------
// IOCTL_STORAGE_PROTOCOL_COMMAND: 80-byte header, 64-byte command at 80,
// error info (the NVMe completion) at 144, data at 208; buffer = data + 212.
// ---------------------------------------------------------------------------
namespace protocmd {
inline constexpr size_t kVersion = 0;
inline constexpr size_t kLength = 4;
inline constexpr size_t kProtocolType = 8;
inline constexpr size_t kFlags = 12;
inline constexpr size_t kReturnStatus = 16;
inline constexpr size_t kErrorCode = 20;
inline constexpr size_t kCommandLength = 24;
inline constexpr size_t kErrorInfoLength = 28;
inline constexpr size_t kDataToDeviceTransferLength = 32;
inline constexpr size_t kDataFromDeviceTransferLength = 36;
inline constexpr size_t kTimeOutValue = 40;
inline constexpr size_t kErrorInfoOffset = 44;
inline constexpr size_t kDataToDeviceBufferOffset = 48;
inline constexpr size_t kDataFromDeviceBufferOffset = 52;
inline constexpr size_t kCommandSpecific = 56;
inline constexpr size_t kFixedProtocolReturnData = 64;
inline constexpr size_t kCommand = 80;
inline constexpr size_t kErrorInfo = 144;
inline constexpr size_t kData = 208;
inline constexpr size_t kHeaderBytes = 212; // buffer = data + 212
inline constexpr uint32_t kVersionValue = 1;
inline constexpr uint32_t kLengthValue = 84;
inline constexpr uint32_t kFlagAdapterRequest = 0x80000000u;
inline constexpr uint32_t kCommandSpecificAdmin = 1;
inline constexpr uint32_t kCommandSpecificIo = 2;
// ReturnStatus values.
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusError = 1;
inline constexpr uint32_t kStatusInvalidRequest = 2;
inline constexpr uint32_t kStatusNoDevice = 3;
inline constexpr uint32_t kStatusBusy = 4;
inline constexpr uint32_t kStatusDataOverrun = 5;
inline constexpr uint32_t kStatusNotSupported = 7;
} // namespace protocmd

// Firmware requests of the inbox driver.
namespace fw {
inline constexpr size_t kVersion = 0;
inline constexpr size_t kSize = 4;
inline constexpr size_t kFlags = 8;
inline constexpr size_t kSlot = 12;
inline constexpr size_t kOffset = 16;     // download: u64
inline constexpr size_t kBufferSize = 24; // download: u64
inline constexpr size_t kImage = 32;      // download: image bytes
inline constexpr size_t kQueryBytes = 16;
inline constexpr size_t kInfoAnswerBytes = 248;
inline constexpr size_t kActivateBytes = 16;
inline constexpr uint32_t kQueryVersion = 16;
inline constexpr uint32_t kDownloadVersion = 40;
inline constexpr uint32_t kFlagController = 1;
// STORAGE_HW_FIRMWARE_INFO answer.
inline constexpr size_t kInfoSupportUpgrade = 8;
inline constexpr size_t kInfoSlotCount = 9;
inline constexpr size_t kInfoActiveSlot = 10;
inline constexpr size_t kInfoPendingActivateSlot = 11;
inline constexpr size_t kInfoImagePayloadAlignment = 16;
inline constexpr size_t kInfoImagePayloadMaxSize = 20;
} // namespace fw

// ---------------------------------------------------------------------------
// USB host controller and hub request buffers (packed layouts). Names are
// UTF-16 without terminator counting in ActualLength the whole structure.
// ---------------------------------------------------------------------------
namespace usb {
// USB_HCD_DRIVERKEY_NAME / USB_ROOT_HUB_NAME: ActualLength, then WCHAR[].
inline constexpr size_t kNameActualLength = 0;
inline constexpr size_t kNameText = 4;
// USB_NODE_INFORMATION (76 bytes).
inline constexpr size_t kNodeType = 0;            // 0 = hub
inline constexpr size_t kHubDescriptorLength = 4; // bDescriptorLength
inline constexpr size_t kHubDescriptorType = 5;   // 29h
inline constexpr size_t kHubNumberOfPorts = 6;
inline constexpr size_t kHubCharacteristics = 7; // u16
inline constexpr size_t kHubIsBusPowered = 75;
inline constexpr size_t kNodeInformationBytes = 76;
// USB_NODE_CONNECTION_INFORMATION (387 bytes packed; the tool passes 388).
inline constexpr size_t kConnectionIndex = 0;
inline constexpr size_t kDeviceDescriptor = 4; // 18 bytes
inline constexpr size_t kDdIdVendor = 4 + 8;
inline constexpr size_t kDdIdProduct = 4 + 10;
inline constexpr size_t kDdBcdDevice = 4 + 12;
inline constexpr size_t kDdIManufacturer = 4 + 14;
inline constexpr size_t kDdIProduct = 4 + 15;
inline constexpr size_t kDdISerialNumber = 4 + 16;
inline constexpr size_t kCurrentConfigurationValue = 22;
inline constexpr size_t kLowSpeed = 23;
inline constexpr size_t kDeviceIsHub = 24;
inline constexpr size_t kDeviceAddress = 25;     // u16
inline constexpr size_t kNumberOfOpenPipes = 27; // u32
inline constexpr size_t kConnectionStatus = 31;  // u32
inline constexpr size_t kPipeList = 35;
inline constexpr size_t kConnectionInformationBytes = 387;
inline constexpr size_t kConnectionInformationToolBytes = 388;
inline constexpr uint32_t kNoDeviceConnected = 0;
inline constexpr uint32_t kDeviceConnected = 1;
// USB_DESCRIPTOR_REQUEST: ConnectionIndex, setup packet, data at 12.
inline constexpr size_t kDrConnectionIndex = 0;
inline constexpr size_t kDrBmRequest = 4;
inline constexpr size_t kDrBRequest = 5;
inline constexpr size_t kDrWValue = 6;
inline constexpr size_t kDrWIndex = 8;
inline constexpr size_t kDrWLength = 10;
inline constexpr size_t kDrData = 12;
inline constexpr uint8_t kStringDescriptorType = 3;
inline constexpr uint8_t kRequestGetDescriptor = 6;
// USB_NODE_CONNECTION_NAME: ConnectionIndex, ActualLength, WCHAR[] at 8.
inline constexpr size_t kCnConnectionIndex = 0;
inline constexpr size_t kCnActualLength = 4;
inline constexpr size_t kCnNodeName = 8;
} // namespace usb

// ---------------------------------------------------------------------------
// Tester socket buffer protocol (WRITE BUFFER / READ BUFFER, mode FFh).
// Buffer id 0: a 1024-byte command buffer; id 1: argument or data; id 2:
// NVMe status.
// ---------------------------------------------------------------------------
namespace gpio {
inline constexpr uint8_t kBufferMode = 0xFF;
inline constexpr uint8_t kBufferCommand = 0;
inline constexpr uint8_t kBufferData = 1;
inline constexpr uint8_t kBufferStatus = 2;
inline constexpr size_t kCommandBufferBytes = 1024;
inline constexpr size_t kCommandNvme = 0;     // 64-byte NVMe command (zero for GPIO)
inline constexpr size_t kCommandTimeout = 64; // u32
inline constexpr size_t kCommandCode = 68;    // GPIO code, or 0 admin / 1 I/O
inline constexpr size_t kArgMark = 0;         // "GPIO"
inline constexpr size_t kArgValue = 4;        // u16
inline constexpr size_t kAnswerMark = 0;      // "GPIO"
inline constexpr size_t kPortLocation = 4;    // code 6
inline constexpr size_t kPortMark = 8;        // "PORT"
inline constexpr size_t kPortWord = 12;
inline constexpr size_t kSocketText = 13; // code 7: 30 bytes
inline constexpr size_t kSocketTextBytes = 30;
inline constexpr size_t kSocketField0 = 33;
inline constexpr size_t kSocketField1 = 41;
inline constexpr size_t kStatusMark = 0;       // "NVMe"
inline constexpr size_t kStatusFlags = 4;      // bit 0: completed
inline constexpr size_t kStatusCompletion = 8; // 16 bytes
inline constexpr uint8_t kCodePower = 2;
inline constexpr uint8_t kCodeProbe = 4;
inline constexpr uint8_t kCodePrePowerOff = 5;
inline constexpr uint8_t kCodePortInfo = 6;
inline constexpr uint8_t kCodeSocketInfo = 7;
} // namespace gpio

// SCSI operation codes the simulated targets understand.
namespace scsiop {
inline constexpr uint8_t kTestUnitReady = 0x00;
inline constexpr uint8_t kInquiry = 0x12;
inline constexpr uint8_t kReadCapacity10 = 0x25;
inline constexpr uint8_t kRead10 = 0x28;
inline constexpr uint8_t kWrite10 = 0x2A;
inline constexpr uint8_t kWriteBuffer = 0x3B;
inline constexpr uint8_t kReadBuffer = 0x3C;
inline constexpr uint8_t kRead16 = 0x88;
inline constexpr uint8_t kWrite16 = 0x8A;
inline constexpr uint8_t kServiceActionIn16 = 0x9E; // READ CAPACITY(16) with 10h
inline constexpr uint8_t kSecurityProtocolIn = 0xA2;
inline constexpr uint8_t kSecurityProtocolOut = 0xB5;
inline constexpr uint8_t kTesterVendor = 0xF0;
inline constexpr size_t kInquiryBytes = 56;
} // namespace scsiop

// PCIe tester controller commands (CDB byte 1 of F0h).
namespace tester {
inline constexpr uint8_t kReadBoardModel = 0x04;
inline constexpr uint8_t kSetPortPower = 0x40;
inline constexpr uint8_t kSetPortResult = 0x43;
inline constexpr size_t kBoardModelBytes = 512;
inline constexpr size_t kBoardModelOffset = 430;
} // namespace tester

} // namespace mp::win
