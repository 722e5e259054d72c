// Times of the run history: stored as milliseconds since 1970-01-01 UTC, so
// that a line's stations compare; shown and typed in the station's local time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mp::history {

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};

int64_t nowMs();
// A local time as milliseconds since 1970 (daylight saving as the zone says).
int64_t msOfLocal(const LocalTime& t);
LocalTime localOf(int64_t ms);
// "2026-03-07 10:15:02"
std::string localTimeText(int64_t ms);
// "10:15:02.250"
std::string localClockText(int64_t ms);
// "2026-03-07"
std::string localDayText(int64_t ms);

// A date typed by an operator: "YYYY-MM-DD", optionally followed by a blank
// or 'T' and "HH:MM" or "HH:MM:SS", in local time. As a lower bound it is the
// moment itself; as an upper bound (until) the whole day or the whole
// second it names is included, so the bound returned is exclusive.
std::optional<int64_t> parseSince(std::string_view text);
std::optional<int64_t> parseUntil(std::string_view text);

} // namespace mp::history
