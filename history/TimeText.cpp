/*
 * Converts between stored milliseconds since 1970 and the station's local time for display and
 * typed dates. Conversions both ways go through the C library under one lock. Typed dates are
 * parsed by position into a local time, which becomes a lower bound as given or an exclusive upper
 * bound one day, minute or second later.
 */
#include "history/TimeText.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace mp::history {

namespace {

std::tm tmOf(const LocalTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // Minus one lets mktime choose whether daylight saving applies at that moment.
    tm.tm_isdst = -1;
    return tm;
}

int64_t floorDiv(int64_t a, int64_t b) {
    // Rounds toward minus infinity: floorDiv(-1500, 1000) is -1 from plain division, minus 1
    // because a remainder is left and the signs differ, giving -2.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

struct Parsed {
    LocalTime t;
    bool hasTime = false;
    bool hasSeconds = false;
};

bool digits(std::string_view s, size_t at, size_t n, int& out) {
    // Reads exactly n digits starting at position at, failing on any non-digit or on a text too
    // short.
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

std::optional<Parsed> parseDate(std::string_view s) {
    Parsed p;
    // Only lengths 10, 16 and 19 get through: a date alone, with hours and minutes, or with
    // seconds as well.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    if (!digits(s, 0, 4, p.t.year) || !digits(s, 5, 2, p.t.month) || !digits(s, 8, 2, p.t.day))
        return std::nullopt;
    // The day is not checked against the month's length; a date such as the 31st of a 30-day month
    // is carried into the next month by mktime.
    if (p.t.month < 1 || p.t.month > 12 || p.t.day < 1 || p.t.day > 31) return std::nullopt;
    if (s.size() == 10) return p;
    if ((s[10] != ' ' && s[10] != 'T') || s.size() < 16 || s[13] != ':') return std::nullopt;
    if (!digits(s, 11, 2, p.t.hour) || !digits(s, 14, 2, p.t.minute)) return std::nullopt;
    p.hasTime = true;
    if (s.size() == 19 && s[16] == ':' && digits(s, 17, 2, p.t.second))
        p.hasSeconds = true;
    else if (s.size() != 16)
        return std::nullopt;
    // Second 60 is allowed for a leap second; seconds stay 0 when none were typed.
    if (p.t.hour > 23 || p.t.minute > 59 || p.t.second > 60) return std::nullopt;
    return p;
}

// mktime reads the time zone again on every call into the C library's
// globals, under a lock of its own the thread checker cannot see; every
// port's worker stamps its steps through here, so the calls go one at a time.
std::mutex& zoneLock() {
    static std::mutex m;
    return m;
}

} // namespace

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t msOfLocal(const LocalTime& t) {
    std::tm tm = tmOf(t);
    std::time_t secs = 0;
    {
        const std::lock_guard lock(zoneLock());
        secs = std::mktime(&tm);
    }
    // The parsed and stored times carry no sub-second part beyond milliseconds, which are added
    // after the conversion.
    return int64_t(secs) * 1000 + t.milliseconds;
}

LocalTime localOf(int64_t ms) {
    // Flooring keeps milliseconds between 0 and 999 for times before 1970: -1500 becomes second -2
    // with 500 ms.
    const std::time_t secs = std::time_t(floorDiv(ms, 1000));
    std::tm tm{};
    {
        const std::lock_guard lock(zoneLock());
        localtime_r(&secs, &tm);
    }
    return {tm.tm_year + 1900,
            tm.tm_mon + 1,
            tm.tm_mday,
            tm.tm_hour,
            tm.tm_min,
            tm.tm_sec,
            int(ms - floorDiv(ms, 1000) * 1000)};
}

std::string localTimeText(int64_t ms) {
    const LocalTime t = localOf(ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

std::string localClockText(int64_t ms) {
    const LocalTime t = localOf(ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.milliseconds);
    return buf;
}

std::string localDayText(int64_t ms) {
    return localTimeText(ms).substr(0, 10);
}

std::optional<int64_t> parseSince(std::string_view text) {
    const auto p = parseDate(text);
    if (!p) return std::nullopt;
    return msOfLocal(p->t);
}

std::optional<int64_t> parseUntil(std::string_view text) {
    auto p = parseDate(text);
    if (!p) return std::nullopt;
    if (!p->hasTime) {
        p->t.day += 1; // mktime carries into the next month or year
        return msOfLocal(p->t);
    }
    // "2026-03-07 10:15" ends at 10:16:00 exclusive, and "2026-03-07 10:15:02" at 10:15:03.
    if (!p->hasSeconds) return msOfLocal(p->t) + 60 * 1000;
    return msOfLocal(p->t) + 1000;
}

} // namespace mp::history
