// The device tree a platform backend answers the configuration manager's
// calls from: node n (devInst n) is nodes[n - 1], 0 names no node.
#pragma once

#include "platform/WinIoctl.h"

#include <cstdint>
#include <span>
#include <string>

namespace mp {

struct DevNode {
    uint32_t parent = 0; // 0 = none
    std::string instanceId, hardwareId, location, description;
};

// CM_Get_Parent.
inline uint32_t devNodeParent(std::span<const DevNode> nodes, uint32_t devInst, uint32_t& parent) {
    if (devInst == 0 || devInst > nodes.size()) return win::kCrInvalidDevNode;
    parent = nodes[devInst - 1].parent;
    return parent ? win::kCrSuccess : win::kCrNoSuchDevNode;
}

// CM_Get_DevNode_Registry_Property for the properties the tool reads: the
// description, the hardware id and the location information.
inline uint32_t devNodeProperty(std::span<const DevNode> nodes, uint32_t devInst, uint32_t property,
                                std::string& value) {
    if (devInst == 0 || devInst > nodes.size()) return win::kCrInvalidDevNode;
    const DevNode& n = nodes[devInst - 1];
    switch (property) {
    case win::kCmDrpDeviceDesc:
        value = n.description;
        break;
    case win::kCmDrpHardwareId:
        value = n.hardwareId;
        break;
    case win::kCmDrpLocationInformation:
        value = n.location;
        break;
    default:
        return win::kCrNoSuchValue;
    }
    return value.empty() ? win::kCrNoSuchValue : win::kCrSuccess;
}

// CM_Get_Device_ID.
inline uint32_t devNodeId(std::span<const DevNode> nodes, uint32_t devInst, std::string& id) {
    if (devInst == 0 || devInst > nodes.size()) return win::kCrInvalidDevNode;
    id = nodes[devInst - 1].instanceId;
    return win::kCrSuccess;
}

} // namespace mp
