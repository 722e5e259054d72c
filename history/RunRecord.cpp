/*
 * Makes the random ids that records and runs carry, as lower-case hex text from OpenSSL's random
 * source, falling back to std::random_device when that source fails.
 */
#include "history/RunRecord.h"

#include "history/TimeText.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <random>

namespace mp::history {

namespace {

// Two hex digits per byte, high nibble first; the buffer holds 32 bytes, and the callers here ask
// for 16 and 8.
std::string randomHex(size_t bytes) {
    std::array<uint8_t, 32> buf{};
    if (RAND_bytes(buf.data(), int(bytes)) != 1) {
        std::random_device rd;
        for (size_t i = 0; i < bytes; ++i)
            buf[i] = uint8_t(rd());
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        out += digits[buf[i] >> 4];
        out += digits[buf[i] & 15];
    }
    return out;
}

} // namespace

std::string newRecordId() {
    return randomHex(16);
}

std::string newRunId(int64_t startMs) {
    const LocalTime t = localOf(startMs);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d-", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    // "YYYYMMDD-HHMMSS-" in the station's local time, then 16 random hex digits.
    return buf + randomHex(8);
}

} // namespace mp::history
