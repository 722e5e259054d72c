#include "app/window/PortScan.h"

namespace mp {

namespace {
// A station without a device layer to ask: every port stays empty.
class NoStationScanner : public PortScanner {
public:
    ScanOutcome scan(const ScanRequest&) override { return {}; }
};
} // namespace

std::unique_ptr<PortScanner> makeStationScanner() {
    return std::make_unique<NoStationScanner>();
}

} // namespace mp
