/*
 * Holds three descriptor texts in INI form, for the controller identify data, the namespace
 * identify data and the SMART log, and writes one of them to a folder on request.
 * builtinDescriptorName and builtinDescriptorText map the same enum values to a fixed file name
 * and a text. writeBuiltinDescriptor joins them: it resolves the name against the folder, turns
 * each line ending into CR LF and writes the result atomically.
 */
#include "diag/BuiltinDescriptors.h"

#include "common/FileUtil.h"
#include "common/Paths.h"

namespace mp {

namespace {

// Descriptor of the 4096-byte controller identify data. [Setting] gives the unit size in bytes and
// the total unit count. Each [Item_k] names a field by its first unit, its number of units and a
// description, and ItemStringMode=1 marks text fields. Where ItemBitEnable=1, BitItemNum lists the
// widths of the field's bit fields, ending in NULL, which add up to the field's size: 1+1+1+13 =
// 16 for the two-byte OACS. BitItemMethod gives an entry per bit field.
constexpr std::string_view kController = R"([Setting]
UnitSize=1
TotalUnitNum=4096

[Item_0]
ItemUnitOffset=0
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte0-1: PCI Vendor ID(VID)

[Item_1]
ItemUnitOffset=2
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte2-3: PCI Subsystem Vendor ID(SSVID)

[Item_2]
ItemUnitOffset=4
ItemUnitNum=20
ItemBitEnable=0
ItemStringMode=1
ItemDesc=Byte4-23: Serial Number(SN)

[Item_3]
ItemUnitOffset=24
ItemUnitNum=40
ItemBitEnable=0
ItemStringMode=1
ItemDesc=Byte24-63: Model Number(MN)

[Item_4]
ItemUnitOffset=64
ItemUnitNum=8
ItemBitEnable=0
ItemStringMode=1
ItemDesc=Byte64-71: Firmware Revision(FR)

[Item_5]
ItemUnitOffset=72
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte72: Recommended Arbitration Burst(RAB)

[Item_6]
ItemUnitOffset=73
ItemUnitNum=3
ItemBitEnable=0
ItemDesc=Byte73-75: IEEE OUI Identifier(IEEE)

[Item_7]
ItemUnitOffset=76
ItemUnitNum=1
ItemBitEnable=1
ItemDesc=Byte76: Multi-Interface Capabilities(MIC)
BitItemNum=1,7,NULL
BitItemMethod=1,0,NULL
BitItem0_1=Controller supports multiple physical PCIe interfaces to the host

[Item_8]
ItemUnitOffset=77
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte77: Max Data Transfer Size(MDTS)

[Item_9]
ItemUnitOffset=256
ItemUnitNum=2
ItemBitEnable=1
ItemDesc=Byte256-257: Optional Admin Command Support(OACS)
BitItemNum=1,1,1,13,NULL
BitItemMethod=1,1,1,0,NULL
BitItem0_1=Controller supports Security Send and Security Receive
BitItem1_1=Controller supports Format NVM
BitItem2_1=Controller supports Firmware Activate and Firmware Download

[Item_10]
ItemUnitOffset=258
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte258: Abort Command Limit(ACL)

[Item_11]
ItemUnitOffset=259
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte259: Asynchronous Event Request Limit(AERL)

[Item_12]
ItemUnitOffset=260
ItemUnitNum=1
ItemBitEnable=1
ItemDesc=Byte260: Firmware Update(FRMW)
BitItemNum=1,3,4,NULL
BitItemMethod=1,2,0,NULL
BitItem0_0=First slot(Slot 1)is R/W
BitItem0_1=First slot(Slot 1)is read only
BitItem1=Number of firmware slots supported

[Item_13]
ItemUnitOffset=261
ItemUnitNum=1
ItemBitEnable=1
ItemDesc=Byte261: Log Page Attributes(LPA)
BitItemNum=1,7,NULL
BitItemMethod=1,0,NULL
BitItem0_0=Only a single, global SMART/Health log page is available
BitItem0_1=Controller supports SMART/Health log page for each namespace

[Item_14]
ItemUnitOffset=262
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte262: Error Log Page Entries(ELPE)

[Item_15]
ItemUnitOffset=263
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte263: Number of Power States Support(NPSS)

[Item_16]
ItemUnitOffset=512
ItemUnitNum=1
ItemBitEnable=1
ItemDesc=Byte512: Submission Queue Entry Size
BitItemNum=4,4,NULL
BitItemMethod=2,2,0,NULL
BitItem0=Required minimum SQ entry size
BitItem1=Max SQ entry size when using NVM command set

[Item_17]
ItemUnitOffset=513
ItemUnitNum=1
ItemBitEnable=1
ItemDesc=Byte513: Completion Queue Entry Size
BitItemNum=4,4,NULL
BitItemMethod=2,2,0,NULL
BitItem0=Required minimum SQ entry size
BitItem1=Max SQ entry size when using NVM command set

[Item_18]
ItemUnitOffset=516
ItemUnitNum=4
ItemBitEnable=0
ItemDesc=Byte516-519: Number of Namespaces(NN)

[Item_19]
ItemUnitOffset=520
ItemUnitNum=2
ItemBitEnable=1
ItemDesc=Byte520-521: Optional NVM command Support(ONCS)
BitItemNum=1,1,1,13,NULL
BitItemMethod=1,1,1,0,NULL
BitItem0_1=Controller supports Compare command
BitItem1_1=Controller supports Write Uncorrectable command
BitItem2_1=Controller supports Dataset Management command

[Item_20]
ItemUnitOffset=522
ItemUnitNum=2
ItemBitEnable=1
ItemDesc=Byte522-523: Fused Operation Support(FUSES)
BitItemNum=1,15,NULL
BitItemMethod=1,0,NULL
BitItem0_1=Controller supports the Compare and Write fused operation

[Item_21]
ItemUnitOffset=524
ItemUnitNum=1
ItemBitEnable=1
ItemDesc=Byte524: Format NVM Attributes(FNA)
BitItemNum=1,1,1,5,NULL
BitItemMethod=1,1,1,0,NULL
BitItem0_0=Controller supports format per individual namespace
BitItem0_1=Format applies to all namespaces and they all get the same attributes
BitItem1_0=Secure erase is done per individual namespace
BitItem1_1=Secure erase is done on all namespaces
BitItem2_1=Controller supports Cryptographic Erase

[Item_22]
ItemUnitOffset=525
ItemUnitNum=1
ItemBitEnable=1
ItemDesc=Byte525: VolatileWrite Cache(VWC)
BitItemNum=1,7,NULL
BitItemMethod=1,0,NULL
BitItem0_1=Volatile write cache is present

[Item_23]
ItemUnitOffset=526
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte526-527: Atomic Write Unit Normal(AWUN)

[Item_24]
ItemUnitOffset=528
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte528-529: Atomic Write Unit Power Fail(AWUPF)

[Item_25]
ItemUnitOffset=768
ItemUnitNum=256
ItemStringMode=1
ItemDesc=Byte768-1023: Subsystem NVMe Qualified Name (SubNQN)

[Item_26]
ItemUnitOffset=2048
ItemUnitNum=32
ItemBitEnable=1
ItemDesc=Byte2048-2079: Power State 0 Descriptor(PSD0)
BitItemNum=16,16,32,32,5,3,5,3,5,3,5,131,NULL
BitItemMethod=2,0,2,2,2,0,2,0,2,0,2,0,NULL
BitItem0=Maximum Power(MP)
BitItem2=Entry Latency(ENLAT)
BitItem3=Exit Latency(EXLAT)
BitItem4=Relative Read Throughput(RRT)
BitItem6=Relative Read Latency(RRL)
BitItem8=Relative Write Throughput(RWT)
BitItem10=Relative Write Latency(RWL)
)";

// Descriptor of the namespace identify data, in the same layout. The BitItem texts follow each bit
// field's method. A field marked 1 has one text per value, as BitItem0_0 to BitItem0_3 for the
// 3-bit protection type. A field marked 2 has a single label, as BitItem0 for the 16-bit metadata
// size. A field marked 0 has no text. The LBA format widths, 16+8+2+6, make up its 4 bytes.
constexpr std::string_view kNamespace = R"([Setting]
UnitSize=1
TotalUnitNum=4096

[Item_0]
ItemUnitOffset=0
ItemUnitNum=8
ItemBitEnable=0
ItemDesc=Byte0-8: Namespace Size(NSZE)

[Item_1]
ItemUnitOffset=8
ItemUnitNum=8
ItemBitEnable=0
ItemDesc=Byte8-15: Namespace Capacity(NCAP)

[Item_2]
ItemUnitOffset=16
ItemUnitNum=8
ItemBitEnable=0
ItemDesc=Byte16-23: Namespace Utilization(NUSE)

[Item_3]
ItemUnitOffset=24
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte24: Namespace Features(NSFEAT)

[Item_4]
ItemUnitOffset=25
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte25: Number of LBA Formats(NLBAF)

[Item_5]
ItemUnitOffset=26
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte26: Formatted LBA Size(FLBAS)

[Item_6]
ItemUnitOffset=27
ItemUnitNum=1
ItemBitEnable=1
ItemDesc=Byte27: Metadata Capabilities(MC)
BitItemNum=1,1,6,NULL
BitItemMethod=1,1,0,NULL
BitItem0_1=Supports metadata transferred as a contiguous part of an extended LBA
BitItem1_1=Supports metadata transferred as a buffer separate from the LBA

[Item_7]
ItemUnitOffset=28
ItemUnitNum=1
ItemBitEnable=1
ItemDesc=Byte28: End-to-end Data Protection Capability(DPC)
BitItemNum=1,1,1,1,1,3,NULL
BitItemMethod=1,1,1,1,1,0,NULL
BitItem0_1=PI Type 1 supported
BitItem1_1=PI Type 2 Supported
BitItem2_1=PI Type 3 Supported
BitItem3_1=PI is in first 8 Bytes of metadata
BitItem4_1=Protection Information(PI) is in last 8 bytes of metadata

[Item_8]
ItemUnitOffset=29
ItemUnitNum=1
ItemBitEnable=1
ItemDesc=Byte29: End-to-end Data Protection Type Settings(DPS)
BitItemNum=3,1,4,NULL
BitItemMethod=1,1,0,NULL
BitItem0_0=Protection information(PI) not enabled
BitItem0_1=PI enabled, Type 1
BitItem0_2=PI enabled, Type 2
BitItem0_3=PI enabled, Type 3
BitItem1_0=Protection is last 8 bytes of metadata
BitItem1_1=Protection in 1st 8 bytes of metadata

[Item_9]
ItemUnitOffset=104
ItemUnitNum=16
ItemBitEnable=0
ItemStringMode=0
ItemBE=1
ItemDesc=Byte104-119: Namespace Globally Unique Identifier(NGUID)

[Item_10]
ItemUnitOffset=120
ItemUnitNum=8
ItemBitEnable=0
ItemStringMode=0
ItemBE=1
ItemDesc=Byte120-127: IEEE Extended Unique Identifier(EUI64)

[Item_11]
ItemUnitOffset=128
ItemUnitNum=4
ItemBitEnable=1
ItemDesc=Byte128-131: LBA Format Support 0
BitItemNum=16,8,2,6,NULL
BitItemMethod=2,2,1,0,NULL
BitItem0=Metadata Size(MS)
BitItem1=LBA Data Size(LBADS)
BitItem2_0=Best Performance
BitItem2_1=Better performance
BitItem2_2=Good performance
BitItem2_3=Degraded performance
)";

// Descriptor of the 512-byte SMART log. Every item is a plain byte range with ItemBitEnable=0, so
// no bit fields are listed. The offsets run from 0 to 5 and then go on from 32.
constexpr std::string_view kSmart = R"([Setting]
UnitSize=1
TotalUnitNum=512

[Item_0]
ItemUnitOffset=0
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte0: Critical Warning

[Item_1]
ItemUnitOffset=1
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte1-2: Temperature

[Item_2]
ItemUnitOffset=3
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte3: Available Spare

[Item_3]
ItemUnitOffset=4
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte4: Available Spare Threshold

[Item_4]
ItemUnitOffset=5
ItemUnitNum=1
ItemBitEnable=0
ItemDesc=Byte5: Percentage Used

[Item_5]
ItemUnitOffset=32
ItemUnitNum=16
ItemBitEnable=0
ItemDesc=Byte32-47: Data Units Read

[Item_6]
ItemUnitOffset=48
ItemUnitNum=16
ItemBitEnable=0
ItemDesc=Byte48-63: Data Units Written

[Item_7]
ItemUnitOffset=64
ItemUnitNum=16
ItemBitEnable=0
ItemDesc=Byte64-79: Host Read Commands

[Item_8]
ItemUnitOffset=80
ItemUnitNum=16
ItemBitEnable=0
ItemDesc=Byte80-95: Host Write Commands

[Item_9]
ItemUnitOffset=96
ItemUnitNum=16
ItemBitEnable=0
ItemDesc=Byte96-111: Controller Busy Time

[Item_10]
ItemUnitOffset=112
ItemUnitNum=16
ItemBitEnable=0
ItemDesc=Byte112-127: Power Cycles

[Item_11]
ItemUnitOffset=128
ItemUnitNum=16
ItemBitEnable=0
ItemDesc=Byte128-143: Power On Hours

[Item_12]
ItemUnitOffset=144
ItemUnitNum=16
ItemBitEnable=0
ItemDesc=Byte144-159: Unsafe Shutdowns

[Item_13]
ItemUnitOffset=160
ItemUnitNum=16
ItemBitEnable=0
ItemDesc=Byte160-175: Media Errors

[Item_14]
ItemUnitOffset=176
ItemUnitNum=16
ItemBitEnable=0
ItemDesc=Byte176-191: Number of Error Info Log Entries

[Item_15]
ItemUnitOffset=192
ItemUnitNum=4
ItemBitEnable=0
ItemDesc=Byte192-195: Warning Composite Temperature Time

[Item_16]
ItemUnitOffset=196
ItemUnitNum=4
ItemBitEnable=0
ItemDesc=Byte196-199: Critical Composite Temperature Time

[Item_17]
ItemUnitOffset=200
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte200-201: Temperature Sensor 1

[Item_18]
ItemUnitOffset=202
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte202-203: Temperature Sensor 2

[Item_19]
ItemUnitOffset=204
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte204-205: Temperature Sensor 3

[Item_20]
ItemUnitOffset=206
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte206-207: Temperature Sensor 4

[Item_21]
ItemUnitOffset=208
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte208-209: Temperature Sensor 5

[Item_22]
ItemUnitOffset=210
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte210-211: Temperature Sensor 6

[Item_23]
ItemUnitOffset=212
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte212-213: Temperature Sensor 7

[Item_24]
ItemUnitOffset=214
ItemUnitNum=2
ItemBitEnable=0
ItemDesc=Byte214-215: Temperature Sensor 8
)";

// Puts a CR before every LF, so a, LF, b becomes a, CR, LF, b; text that already holds CR LF gets
// a second CR. The reserve allows one extra byte in every 16 and is only a size hint.
std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

} // namespace

// Each enum value has a fixed file name; a value outside the three cases gives an empty view.
std::string_view builtinDescriptorName(BuiltinDescriptor which) {
    switch (which) {
    case BuiltinDescriptor::Controller:
        return "ECTable_Controller.ini";
    case BuiltinDescriptor::Namespace:
        return "ECTable_Namespace.ini";
    case BuiltinDescriptor::Smart:
        return "SmartString.ini";
    }
    return {};
}

// The views point into constants that live for the whole program, so callers may keep them. A
// value outside the enum gives an empty view, as it does for the name.
std::string_view builtinDescriptorText(BuiltinDescriptor which) {
    switch (which) {
    case BuiltinDescriptor::Controller:
        return kController;
    case BuiltinDescriptor::Namespace:
        return kNamespace;
    case BuiltinDescriptor::Smart:
        return kSmart;
    }
    return {};
}

// When a pointer is given, *path receives the resolved target before the write, so a caller can
// still name the file when writing fails. The return value is only the write's result.
bool writeBuiltinDescriptor(const std::string& folder, BuiltinDescriptor which, std::string* path) {
    const std::string target = resolvePath(builtinDescriptorName(which), folder);
    if (path) *path = target;
    return writeFileAtomic(target, withCrLf(builtinDescriptorText(which)));
}

} // namespace mp
