/*
 * Sends requests over a tester socket's GPIO side channel. A command buffer carries the request
 * code and the device's timeout; then either an argument buffer is written or a 1024-byte answer
 * is read back and checked for its "GPIO" mark. OpenIfClosed opens the device for one call when it
 * is closed and closes it afterwards only if it opened it, so a caller that already holds the
 * device open keeps it open. The tester port word and the USB location word are taken from the
 * port information answer read this way.
 */
#include "device/Gpio.h"

#include "common/ByteOrder.h"
#include "platform/WinIoctl.h"

#include <cstring>

namespace mp {

namespace {

constexpr int kOpenAttempts = 5;

// Tries the open up to the given number of times; ok() reports whether commands can be sent now.
class OpenIfClosed {
public:
    OpenIfClosed(StorageDevice& d, int attempts) : d_(d) {
        if (d_.IsOpen()) {
            ok_ = true;
            return;
        }
        for (int i = 0; i < attempts && !ok_; ++i)
            ok_ = d_.OpenForCommands(true);
        // Only an open made here is undone by the destructor.
        openedHere_ = ok_;
    }
    ~OpenIfClosed() {
        if (openedHere_) d_.Close();
    }
    OpenIfClosed(const OpenIfClosed&) = delete;
    OpenIfClosed& operator=(const OpenIfClosed&) = delete;
    bool ok() const { return ok_; }

private:
    StorageDevice& d_;
    bool ok_ = false;
    bool openedHere_ = false;
};

bool writeCommandBuffer(StorageDevice& d, uint8_t code) {
    std::vector<uint8_t> cmd(win::gpio::kCommandBufferBytes, 0);
    putLe32(&cmd[win::gpio::kCommandTimeout], d.timeoutSeconds());
    cmd[win::gpio::kCommandCode] = code;
    return d.WriteBuffer(cmd, win::gpio::kBufferMode, win::gpio::kBufferCommand, 0, 2);
}

std::optional<std::vector<uint8_t>> readAnswer(StorageDevice& d, uint8_t code, uint32_t sectors) {
    OpenIfClosed open(d, kOpenAttempts);
    if (!open.ok() || !writeCommandBuffer(d, code)) return std::nullopt;
    // The answer is sized in 512-byte sectors; GpioRead asks for 2, which gives the 1024 bytes it
    // returns.
    std::vector<uint8_t> answer(sectors * 512, 0);
    if (!d.ReadBuffer(answer, win::gpio::kBufferMode, win::gpio::kBufferData, 0, sectors))
        return std::nullopt;
    // An answer without the "GPIO" mark counts as failed even when the read itself succeeded.
    if (std::memcmp(answer.data(), "GPIO", 4) != 0) return std::nullopt;
    return answer;
}

} // namespace

bool GpioCommand(StorageDevice& d, uint8_t code, uint16_t argument) {
    // Commands make a single open attempt, where reads make five.
    OpenIfClosed open(d, 1);
    if (!open.ok() || !writeCommandBuffer(d, code)) return false;
    std::vector<uint8_t> arg(1024, 0);
    std::memcpy(arg.data(), "GPIO", 4);
    putLe16(&arg[win::gpio::kArgValue], argument);
    return d.WriteBuffer(arg, win::gpio::kBufferMode, win::gpio::kBufferData, 0, 2);
}

std::optional<std::vector<uint8_t>> GpioRead(StorageDevice& d, uint8_t code) {
    return readAnswer(d, code, 2);
}

std::optional<uint32_t> ReadTesterPortWord(StorageDevice& d) {
    const auto a = GpioRead(d, win::gpio::kCodePortInfo);
    if (!a || std::memcmp(a->data() + win::gpio::kPortMark, "PORT", 4) != 0) return std::nullopt;
    return getLe32(a->data() + win::gpio::kPortWord);
}

std::optional<uint32_t> TesterLocation(StorageDevice& d) {
    const LocationRecord& r = d.locationRecord();
    // Outside a tester hub the word needs no GPIO answer; an empty span leaves bits 24..31 at FFh.
    if (!r.underTester()) return usbLocationWord(r, {});
    const auto a = GpioRead(d, win::gpio::kCodePortInfo);
    if (!a) return std::nullopt;
    return usbLocationWord(r, *a);
}

} // namespace mp
