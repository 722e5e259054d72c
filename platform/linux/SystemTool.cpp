/*
 * Finds a system program in a fixed set of folders and runs it with posix_spawn. Its standard
 * input comes from one pipe, and its standard output and error both go into a second pipe.
 * runSystemTool spawns the child and closes the child's pipe ends in the parent. It then writes
 * all of the input and closes it so the child sees end of file, reads the output until a deadline,
 * and reaps the child. On timeout it kills the child with SIGKILL before waiting, so waitpid
 * cannot block on a program that is still running.
 */
#include "platform/linux/SystemTool.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fcntl.h>

namespace mp::lnx {

namespace {

// Owns both descriptors of one pipe and closes whichever are still open when it goes out of scope.
class Pipe {
public:
    Pipe() {
        // On failure both ends are -1 and ok() is false. O_CLOEXEC keeps these descriptors out of
        // the child except for the copies made by dup2.
        if (::pipe2(fd_, O_CLOEXEC) != 0) fd_[0] = fd_[1] = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // Checking the read end is enough, since pipe2 sets both ends or neither.
    bool ok() const { return fd_[0] >= 0; }
    int readEnd() const { return fd_[0]; }
    int writeEnd() const { return fd_[1]; }
    void closeRead() { closeOne(fd_[0]); }
    void closeWrite() { closeOne(fd_[1]); }

private:
    // Resetting to -1 makes the destructor's later close of the same end a no-op.
    static void closeOne(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd_[2];
};

// Loops over partial writes and retries EINTR. Any other error, or a zero-byte write, stops
// quietly and the rest of the input is dropped.
void feed(int fd, std::string_view input) {
    while (!input.empty()) {
        const ssize_t w = ::write(fd, input.data(), input.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        input.remove_prefix(size_t(w));
    }
}

// Reads the tool's output until it closes it or the time is up.
bool collect(int fd, std::string& output, std::chrono::steady_clock::time_point deadline) {
    std::array<char, 4096> buf{};
    for (;;) {
        // Recomputed on every round, so the total wait is bounded by the deadline rather than by
        // each poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return false;
        // A poll error ends collection as finished, not as timed out.
        if (r < 0) return true;
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means every write end is closed, which happens once the child has exited and
        // the parent has dropped its own copy.
        if (n <= 0) return true;
        // The size is checked before appending, so the kept output can reach 64 KiB plus one
        // 4095-byte chunk. Reading continues past the cap so the child never blocks on a full
        // pipe.
        if (output.size() < (64u << 10)) output.append(buf.data(), size_t(n));
    }
}

} // namespace

std::string findSystemTool(std::string_view name) {
    // Names containing a slash are refused, so the lookup never leaves the four folders.
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = dir + std::string(name);
        struct stat st {};
        // Requires a regular file with any of the owner, group or other execute bits set; the
        // first folder that holds one wins.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return path;
    }
    return {};
}

ToolRun runSystemTool(const std::string& path, const std::vector<std::string>& args, std::string_view input,
                      std::chrono::seconds timeout) {
    ToolRun r;
    Pipe in, out;
    // An empty argument list is refused because argv[0] is required. This returns started false
    // with no output.
    if (!in.ok() || !out.ok() || args.empty()) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copies on descriptors 0, 1 and 2 do not carry close-on-exec, while the original
    // pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, in.readEnd(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.writeEnd(), 1);
    posix_spawn_file_actions_adddup2(&actions, out.writeEnd(), 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child gets only these two variables. LC_ALL=C keeps the tools' messages in the C locale.
    char pathEnv[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char langEnv[] = "LC_ALL=C";
    char* envp[] = {pathEnv, langEnv, nullptr};
    pid_t pid = -1;
    // posix_spawn runs the path as given, with no PATH search.
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends. If the write end of out stayed open here, collect
    // would never see end of file.
    in.closeRead();
    out.closeWrite();
    if (spawned != 0) {
        r.output = path + ": cannot be started";
        return r;
    }
    r.started = true;
    // The tools take their input in one piece; a full pipe is not expected.
    feed(in.writeEnd(), input);
    // Closing the write end gives the child end of file on its standard input.
    in.closeWrite();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // false means the deadline passed before the child closed its output.
    if (!collect(out.readEnd(), r.output, deadline)) {
        r.timedOut = true;
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // Retries on EINTR until the child is reaped, including after a SIGKILL.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, including the kill on timeout, reports -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace mp::lnx
