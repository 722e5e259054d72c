// The USB host controller and hub requests of the tool's topology walk,
// answered from the USB tree the last scan read from sysfs.
#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "platform/WinIoctl.h"
#include "platform/WinRequests.h"
#include "platform/linux/LinuxState.h"

#include <algorithm>
#include <cstring>

namespace mp::lnx {

using namespace mp::win;
using winreq::ioFail;
using winreq::ioOk;

namespace {

// Appended to every hub's symbolic name by hubSymbolicName.
constexpr const char* kHubClassSuffix = "#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

// Widens each byte into a 16-bit little-endian unit with a zero high byte, so "usb1" becomes 8
// bytes.
std::string utf16(std::string_view s) {
    std::string o;
    for (char c : s) {
        o.push_back(c);
        o.push_back('\0');
    }
    return o;
}

// Leaves the last 2 bytes of dst untouched as the terminator; they hold zero only because callers
// fill the buffer first. For example, a 20-byte dst written at 4 takes at most 14 bytes, which is
// 7 characters; longer names are cut.
void putUtf16(std::span<uint8_t> dst, size_t at, std::string_view s) {
    const std::string w = utf16(s);
    const size_t n = std::min(w.size(), dst.size() > at + 2 ? dst.size() - at - 2 : 0);
    std::memcpy(dst.data() + at, w.data(), n);
}

// The driver key name is "usb<busnum>", and the root hub name comes from hubSymbolicName. The
// actual-length field always holds the full size the name needs, even when the text was cut, while
// the returned count is the whole buffer.
IoctlResult hcdRequest(const UsbDevice& root, uint32_t code, std::span<uint8_t> out) {
    using namespace usb;
    if (code != kIoctlGetHcdDriverkeyName && code != kIoctlUsbGetRootHubName)
        return ioFail(kErrorInvalidFunction);
    if (out.size() < kNameText + 2) return ioFail(kErrorInsufficientBuffer);
    const std::string name =
        code == kIoctlGetHcdDriverkeyName ? format("usb%d", root.busnum) : hubSymbolicName(root);
    std::fill(out.begin(), out.end(), 0);
    putLe32(&out[kNameActualLength], uint32_t(kNameText + 2 * name.size() + 2));
    putUtf16(out, kNameText, name);
    return ioOk(uint32_t(out.size()));
}

// An empty port returns only its index, with everything else zero, including the connection
// status.
IoctlResult connectionInformation(int port, const std::optional<UsbDevice>& child, std::span<uint8_t> out) {
    using namespace usb;
    if (out.size() < kConnectionInformationBytes) return ioFail(kErrorInsufficientBuffer);
    std::fill(out.begin(), out.end(), 0);
    putLe32(&out[kConnectionIndex], uint32_t(port));
    if (!child) return ioOk(uint32_t(kConnectionInformationBytes));
    out[kDeviceDescriptor] = 18;
    out[kDeviceDescriptor + 1] = 1;
    putLe16(&out[kDdIdVendor], child->vendor);
    putLe16(&out[kDdIdProduct], child->product);
    putLe16(&out[kDdBcdDevice], child->bcdDevice);
    // String indexes 1, 2 and 3 are announced only when the matching text exists, the same indexes
    // stringDescriptor answers.
    out[kDdIManufacturer] = child->manufacturerText.empty() ? 0 : 1;
    out[kDdIProduct] = child->productText.empty() ? 0 : 2;
    out[kDdISerialNumber] = child->serialText.empty() ? 0 : 3;
    out[kDeviceIsHub] = child->isHub ? 1 : 0;
    putLe16(&out[kDeviceAddress], uint16_t(child->devnum));
    putLe32(&out[kConnectionStatus], kDeviceConnected);
    return ioOk(uint32_t(kConnectionInformationBytes));
}

// The descriptor index comes from the request's wValue byte. Index 0 gives the language list; 1, 2
// and 3 give manufacturer, product and serial text.
IoctlResult stringDescriptor(const UsbDevice& child, std::span<const uint8_t> in, std::span<uint8_t> out) {
    using namespace usb;
    if (in.size() < kDrData || out.size() < kDrData + 4) return ioFail(kErrorInvalidParameter);
    const uint8_t index = in[kDrWValue];
    std::vector<uint8_t> desc;
    if (index == 0) {
        desc = {4, kStringDescriptorType, 0x09, 0x04};
    } else {
        const std::string& text = index == 1   ? child.manufacturerText
                                  : index == 2 ? child.productText
                                               : child.serialText;
        // Index 4 or higher falls through to serialText in the selection above, but is rejected
        // here together with empty texts.
        if (index > 3 || text.empty()) return ioFail(kErrorGenFailure);
        // A cap of 126 characters gives 252 bytes, so the length byte 2 + 252 = 254 still fits in
        // one byte.
        const std::string w = utf16(text.substr(0, 126));
        desc.push_back(uint8_t(2 + w.size()));
        desc.push_back(kStringDescriptorType);
        desc.insert(desc.end(), w.begin(), w.end());
    }
    winreq::WorkBuffer w(in, out);
    // The descriptor goes after the request header at kDrData, cut to the room left. The returned
    // count covers the header plus the copied bytes.
    const size_t n = std::min(desc.size(), w.buf.size() - kDrData);
    std::memcpy(&w.buf[kDrData], desc.data(), n);
    w.finish();
    return ioOk(uint32_t(kDrData + n));
}

IoctlResult connectionName(int port, const UsbDevice& child, std::span<uint8_t> out) {
    using namespace usb;
    if (out.size() < kCnNodeName + 2) return ioFail(kErrorInsufficientBuffer);
    std::fill(out.begin(), out.end(), 0);
    putLe32(&out[kCnConnectionIndex], uint32_t(port));
    // A child that is not a hub gets only its port index and no name.
    if (!child.isHub) return ioOk(uint32_t(kCnNodeName + 2));
    const std::string name = hubSymbolicName(child);
    putLe32(&out[kCnActualLength], uint32_t(kCnNodeName + 2 * name.size() + 2));
    putUtf16(out, kCnNodeName, name);
    return ioOk(uint32_t(out.size()));
}

// Node information needs no port. Every other request reads the port number from the first 4 input
// bytes, little-endian.
IoctlResult hubRequest(const LinuxOs::State& s, const UsbDevice& hub, uint32_t code,
                       std::span<const uint8_t> in, std::span<uint8_t> out) {
    using namespace usb;
    if (code == kIoctlUsbGetNodeInformation) {
        if (out.size() < kNodeInformationBytes) return ioFail(kErrorInsufficientBuffer);
        std::fill(out.begin(), out.begin() + kNodeInformationBytes, 0);
        out[kHubDescriptorLength] = 9;
        out[kHubDescriptorType] = 0x29;
        out[kHubNumberOfPorts] = uint8_t(hub.maxchild);
        return ioOk(uint32_t(kNodeInformationBytes));
    }
    if (in.size() < 4) return ioFail(kErrorInvalidParameter);
    const int port = int(getLe32(in.data()));
    const auto child = s.childAt(hub, port);
    // Connection information is answered even for an empty port; the requests after this need a
    // device on the port.
    if (code == kIoctlUsbGetNodeConnectionInformation) return connectionInformation(port, child, out);
    if (!child) return ioFail(kErrorDeviceNotConnected);
    if (code == kIoctlUsbGetDescriptorFromNodeConnection) return stringDescriptor(*child, in, out);
    if (code == kIoctlUsbGetNodeConnectionName) return connectionName(port, *child, out);
    return ioFail(kErrorInvalidFunction);
}

} // namespace

// For example, vendor 0x1234, product 0xABCD, bus 2 and devpath "1.3" give
// "USB#VID_1234&PID_ABCD#2-1.3" followed by the class suffix. Root hubs are named by bus alone.
std::string hubSymbolicName(const UsbDevice& u) {
    if (u.rootHub) return format("USB#ROOT_HUB30#%d", u.busnum) + kHubClassSuffix;
    return format("USB#VID_%04X&PID_%04X#%d-%s", u.vendor, u.product, u.busnum, u.devpath.c_str()) +
           kHubClassSuffix;
}

// Uses the same pieces as hubSymbolicName, separated by backslashes and without the class suffix.
std::string usbInstanceId(const UsbDevice& u) {
    if (u.rootHub) return format("USB\\ROOT_HUB30\\%d", u.busnum);
    return format("USB\\VID_%04X&PID_%04X\\%d-%s", u.vendor, u.product, u.busnum, u.devpath.c_str());
}

IoctlResult usbIoctl(const LinuxOs::State& s, const Handle& h, uint32_t code, std::span<const uint8_t> in,
                     std::span<uint8_t> out) {
    // Hcd handles go to hcdRequest; every other handle kind is served as a hub.
    return h.kind == HandleKind::Hcd ? hcdRequest(h.usb, code, out) : hubRequest(s, h.usb, code, in, out);
}

} // namespace mp::lnx
