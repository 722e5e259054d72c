// `mpcli drives`: every NVMe drive discovery finds, whether or not it is a
// KV5190DL (the port views show bound drives only), with its Identify
// Controller fields or its SMART / health log, read through the same
// transports the runs use.
#pragma once

namespace mp::cli {

struct DriveInfoOptions {
    bool smart = false; // else Identify Controller
    bool json = false;
    bool inbox = false; // through the inbox-driver path instead of the miniport path
};

int runDriveInfo(const DriveInfoOptions& options);

} // namespace mp::cli
