// The program folder is one station, and one process at a time may drive its
// drives or write its configurations, logs and images: two processes handing
// out serials from one configuration give two drives the same serial, and two
// workers on one port fight over its drive.
//
// Every such process holds an OS lock (flock) on "Station.lock" in the
// program folder for its lifetime. The kernel drops the lock with the
// process, so a crash never leaves a stale lock behind. Once it holds the
// lock the holder writes its program name, process id and start time into
// the file, so a refused process can name who has the station.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mp {

class StationLock {
public:
    static constexpr std::string_view kFileName = "Station.lock";

    // Who holds a station, as the holder wrote it.
    struct Holder {
        std::string program;
        long pid = 0;
        std::string since; // local time, "YYYY-MM-DD hh:mm:ss"
    };

    // Takes the station of `folder` for `program` (e.g. "mpcli run") without
    // waiting. Nothing, with `refusal` saying why, when another process holds
    // it or the lock cannot be taken. A folder that is not there holds no
    // station: nothing is created in it and the lock returned holds nothing.
    static std::optional<StationLock> acquire(const std::string& folder, std::string_view program,
                                              std::string& refusal);

    StationLock() = default;
    StationLock(StationLock&& other) noexcept;
    StationLock& operator=(StationLock&& other) noexcept;
    StationLock(const StationLock&) = delete;
    StationLock& operator=(const StationLock&) = delete;
    ~StationLock();

    bool held() const { return fd_ >= 0; }
    void release();

private:
    explicit StationLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// "The station <folder> is in use by <program> (process <pid>) since <time>".
std::string stationInUseText(std::string_view folder, const StationLock::Holder& holder);

// The holder record of a lock file's text; nothing when it names no holder.
std::optional<StationLock::Holder> parseStationHolder(std::string_view text);

} // namespace mp
