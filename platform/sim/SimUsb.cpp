// The USB host controller and hub drivers' requests: names, node and
// connection information and string descriptors of the simulated hub tree.
#include "common/ByteOrder.h"
#include "platform/WinIoctl.h"
#include "platform/sim/SimModel.h"

#include <algorithm>
#include <cstring>

namespace mp::sim {

using namespace mp::win;

namespace {

// Structures that end in a name: the header is filled, the name as far as
// it fits, and ActualLength tells the caller the size it needs.
IoctlResult nameAnswer(std::span<uint8_t> out, size_t nameAt, size_t lengthAt, std::string_view name) {
    // Needs room for the header and at least one UTF-16 character.
    if (out.size() < nameAt + 2) return ioFail(kErrorInsufficientBuffer);
    std::vector<uint8_t> text = utf16le(name);
    text.push_back(0);
    text.push_back(0);
    // ActualLength counts the header, the name and its 2-byte terminator, even when the buffer is
    // too small for them: with nameAt 4 and "HUB", that is 4 + 6 + 2 = 12.
    uint32_t actual = uint32_t(nameAt + text.size());
    putLe32(&out[lengthAt], actual);
    // With an 8-byte buffer, the "HUB" example copies 4 bytes of text and returns 8 as a success;
    // the caller sees from ActualLength that it needs 12.
    size_t n = std::min(text.size(), out.size() - nameAt);
    std::memcpy(&out[nameAt], text.data(), n);
    return ioOk(uint32_t(nameAt + n));
}

} // namespace

IoctlResult Station::hcdIoctl(Handle& h, uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out) {
    std::lock_guard lock(m);
    // The handle index selects the controller; the station lock is held while it and its root hub
    // are read.
    const Hcd& hc = hcds[size_t(h.index)];
    if (code == kIoctlGetHcdDriverkeyName)
        return nameAnswer(out, usb::kNameText, usb::kNameActualLength, hc.driverKey);
    if (code == kIoctlUsbGetRootHubName) {
        // The name without the "\\.\" the caller puts in front of it.
        return nameAnswer(out, usb::kNameText, usb::kNameActualLength, usb[size_t(hc.rootHub)].symbolicName);
    }
    return ioFail(kErrorInvalidFunction);
}

IoctlResult Station::hubIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) {
    std::lock_guard lock(m);
    const UsbNode& hub = usb[size_t(h.index)];
    if (code == kIoctlUsbGetNodeInformation) {
        if (out.size() < usb::kNodeInformationBytes) return ioFail(kErrorInsufficientBuffer);
        std::fill(out.begin(), out.begin() + usb::kNodeInformationBytes, 0);
        putLe32(&out[usb::kNodeType], 0);
        // A 9-byte hub descriptor of type 0x29 (the USB hub descriptor type); only root hubs
        // report themselves as not bus-powered.
        out[usb::kHubDescriptorLength] = 9;
        out[usb::kHubDescriptorType] = 0x29;
        out[usb::kHubNumberOfPorts] = uint8_t(hub.ports);
        putLe16(&out[usb::kHubCharacteristics], 0x0009);
        out[usb::kHubIsBusPowered] = hub.root ? 0 : 1;
        return ioOk(uint32_t(usb::kNodeInformationBytes));
    }
    // Every other request names a 1-based port in its first 4 bytes, which must not exceed the
    // hub's port count.
    if (in.size() < 4) return ioFail(kErrorInvalidParameter);
    uint32_t port = getLe32(&in[0]);
    if (port < 1 || port > uint32_t(hub.ports)) return ioFail(kErrorInvalidParameter);
    // A negative child means nothing is connected to the port.
    int child = hub.children[port - 1];
    const UsbNode* dev = child >= 0 ? &usb[size_t(child)] : nullptr;

    switch (code) {
    case kIoctlUsbGetNodeConnectionInformation: {
        if (out.size() < usb::kConnectionInformationBytes) return ioFail(kErrorInsufficientBuffer);
        std::fill(out.begin(), out.begin() + usb::kConnectionInformationBytes, 0);
        putLe32(&out[usb::kConnectionIndex], port);
        putLe32(&out[usb::kConnectionStatus], dev ? usb::kDeviceConnected : usb::kNoDeviceConnected);
        if (dev) {
            uint8_t* dd = &out[usb::kDeviceDescriptor];
            // An 18-byte device descriptor declaring USB 3.0; hubs report device class 9, and byte
            // 7 is set to 9.
            dd[0] = 18;
            dd[1] = 1;
            putLe16(dd + 2, 0x0300);
            dd[4] = dev->hub ? 9 : 0;
            dd[7] = 9;
            putLe16(&out[usb::kDdIdVendor], dev->vid);
            putLe16(&out[usb::kDdIdProduct], dev->pid);
            putLe16(&out[usb::kDdBcdDevice], 0x0100);
            // String indices 1, 2 and 3 are fixed for manufacturer, product and serial; they match
            // the indices the descriptor request below answers.
            out[usb::kDdIManufacturer] = 1;
            out[usb::kDdIProduct] = 2;
            out[usb::kDdISerialNumber] = 3;
            dd[17] = 1;
            out[usb::kCurrentConfigurationValue] = 1;
            out[usb::kDeviceIsHub] = dev->hub ? 1 : 0;
            // The device address is the node's index in the tree plus one.
            putLe16(&out[usb::kDeviceAddress], uint16_t(child + 1));
        }
        return ioOk(uint32_t(usb::kConnectionInformationBytes));
    }
    case kIoctlUsbGetDescriptorFromNodeConnection: {
        // Both buffers must hold the setup-packet header that precedes the descriptor data.
        if (in.size() < usb::kDrData || out.size() < usb::kDrData) return ioFail(kErrorInvalidParameter);
        if (!dev) return ioFail(kErrorDeviceNotConnected);
        uint16_t wValue = getLe16(&in[usb::kDrWValue]);
        uint16_t wLength = getLe16(&in[usb::kDrWLength]);
        // Only GET_DESCRIPTOR for string descriptors is answered: the high byte of wValue is the
        // type and the low byte is the index.
        uint8_t type = uint8_t(wValue >> 8), index = uint8_t(wValue);
        if (type != usb::kStringDescriptorType || in[usb::kDrBRequest] != usb::kRequestGetDescriptor)
            return ioFail(kErrorInvalidParameter);
        std::vector<uint8_t> desc;
        // Index 0 returns the list of supported languages.
        if (index == 0) {
            desc = {4, 3, 0x09, 0x04}; // English (United States)
        } else {
            const std::string& text = index == 1   ? dev->manufacturer
                                      : index == 2 ? dev->product
                                                   : dev->serial;
            // Indices above 3 and empty strings fail the way a device stall would.
            if (index > 3 || text.empty()) return ioFail(kErrorGenFailure); // the device stalls
            std::vector<uint8_t> u = utf16le(text);
            // The length byte counts the 2-byte header plus the UTF-16 text, so a serial "AB"
            // gives {6, 3, 'A', 0, 'B', 0}.
            desc.push_back(uint8_t(2 + u.size()));
            desc.push_back(3);
            desc.insert(desc.end(), u.begin(), u.end());
        }
        // Going through a local copy of the header keeps it correct even when in and out share one
        // buffer.
        std::array<uint8_t, usb::kDrData> header{};
        std::memcpy(header.data(), in.data(), usb::kDrData);
        // The descriptor is cut to the shortest of its own length, the request's wLength and the
        // room left; the "AB" serial with wLength 2 returns only its first 2 bytes.
        size_t n = std::min({desc.size(), size_t(wLength), out.size() - usb::kDrData});
        std::memcpy(out.data(), header.data(), usb::kDrData);
        std::memcpy(&out[usb::kDrData], desc.data(), n);
        return ioOk(uint32_t(usb::kDrData + n));
    }
    case kIoctlUsbGetNodeConnectionName: {
        if (out.size() < usb::kCnNodeName) return ioFail(kErrorInsufficientBuffer);
        putLe32(&out[usb::kCnConnectionIndex], port);
        // Only a hub on the port has a name; any other port returns an empty name, whose
        // ActualLength is kCnNodeName + 2.
        return nameAnswer(out, usb::kCnNodeName, usb::kCnActualLength,
                          dev && dev->hub ? dev->symbolicName : "");
    }
    default:
        return ioFail(kErrorInvalidFunction);
    }
}

} // namespace mp::sim
