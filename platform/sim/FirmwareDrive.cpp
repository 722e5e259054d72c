// The emulated controller firmware behind the host's drive interface.
#include "platform/sim/SimDrive.h"

#include "common/IniFile.h"
#include "platform/sim/firmware/EmulatedDrive.h"

namespace mp::sim {

namespace {

// The station's time for the drive's latencies and durations.
class StationClock : public simfw::SimClock {
public:
    // Keeps copies of the context's two functions, either of which may be empty.
    explicit StationClock(const DriveContext& c) : sleep_(c.sleepMs), now_(c.nowMs) {}
    // With no clock function the time stays 0, and with no sleep function a sleep returns at once.
    uint64_t nowMs() const override { return now_ ? now_() : 0; }
    void sleepMs(uint64_t ms) override {
        if (sleep_) sleep_(ms);
    }

private:
    std::function<void(uint64_t)> sleep_;
    std::function<uint64_t()> now_;
};

// An uncompleted command becomes an empty answer, which the host treats as a timeout; otherwise
// the drive's 16-byte entry is returned.
NvmeAnswer answer(const simfw::NvmeCompletion& c) {
    if (!c.answered) return std::nullopt;
    return c.entry();
}

// Forwards each SimDrive call to the one emulated drive it owns; only identity reshapes the data.
class FirmwareDrive : public SimDrive {
public:
    explicit FirmwareDrive(std::unique_ptr<simfw::EmulatedDrive> d) : d_(std::move(d)) {}
    NvmeAnswer admin(std::span<const uint8_t, 64> sqe, std::span<uint8_t> data) override {
        return answer(d_->admin(sqe, data));
    }
    NvmeAnswer io(std::span<const uint8_t, 64> sqe, std::span<uint8_t> data) override {
        return answer(d_->io(sqe, data));
    }
    bool readUser(uint64_t lba, uint32_t blocks, std::span<uint8_t> out) override {
        return d_->readUser(lba, blocks, out);
    }
    bool writeUser(uint64_t lba, uint32_t blocks, std::span<const uint8_t> in) override {
        return d_->writeUser(lba, blocks, in);
    }
    uint32_t blockBytes() const override { return d_->blockBytes(); }
    uint64_t capacityBlocks() const override { return d_->capacityBlocks(); }
    // The firmware's identity type differs from the host's, so the fields are copied one by one,
    // with the PCI id fields renamed.
    DriveIdentity identity() const override {
        simfw::DriveIdentity id = d_->identity();
        DriveIdentity out;
        out.model = id.model;
        out.serial = id.serial;
        out.firmware = id.firmware;
        out.pciVendor = id.pciVendorId;
        out.pciDevice = id.pciDeviceId;
        out.subsystemVendor = id.pciSubsystemVendorId;
        out.subsystemDevice = id.pciSubsystemId;
        return out;
    }
    void powerOff() override { d_->powerOff(); }
    void powerOn() override { d_->powerOn(); }
    bool present() const override { return d_->present(); }
    uint16_t debugCode() const override { return d_->debugCode(); }

private:
    std::unique_ptr<simfw::EmulatedDrive> d_;
};

} // namespace

DriveFactory firmwareDriveFactory() {
    return [](const IniFile& rig, std::string_view section, const DriveContext& ctx,
              std::string& error) -> std::unique_ptr<SimDrive> {
        // Each drive gets its own clock built from its context. On a null result, fromRig has
        // already written the reason into error.
        auto drive = simfw::EmulatedDrive::fromRig(rig, section, ctx.baseFolder, error,
                                                   std::make_shared<StationClock>(ctx));
        if (!drive) return nullptr;
        // Whether the file was loaded, absent or thrown away, the drive is
        // ready: the station reports nothing about its drives' files.
        if (!ctx.stateFile.empty() || !ctx.controllerFile.empty())
            drive->keepStateIn({ctx.stateFile, ctx.controllerFile});
        // Ownership of the emulated drive moves into the wrapper.
        return std::make_unique<FirmwareDrive>(std::move(drive));
    };
}

} // namespace mp::sim
