/*
 * Accepts hosts' TCP connections and runs each one as a TcpQueue on its own thread, which finds
 * its subsystem by NQN through find(). serve() polls the listening socket together with an
 * eventfd, and stop() writes to that eventfd to end the loop. The destructor then stops and joins
 * every queue. Finished connections are joined and dropped whenever a new one is accepted, under
 * the mutex that guards connections_.
 */
#include "TargetServer.h"

#include "TcpQueue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mp::tcpt {

TargetServer::TargetServer(std::vector<std::unique_ptr<Subsystem>> subsystems)
    : subsystems_(std::move(subsystems)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TargetServer::~TargetServer() {
    stop();
    for (Connection& c : connections_) {
        c.queue->stop();
        if (c.thread.joinable()) c.thread.join();
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool TargetServer::listen(const std::string& address, uint16_t port, std::string& error) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        error = "'" + address + "' is not an IPv4 address";
        return false;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        error = address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    // With port 0 the kernel picks a free port; getsockname reads back which one it chose, so
    // port() reports it.
    port_ = ntohs(a.sin_port);
    return true;
}

Subsystem* TargetServer::find(const std::string& nqn) const {
    for (const auto& s : subsystems_)
        if (s->nqn() == nqn) return s.get();
    return nullptr;
}

void TargetServer::reapFinished() {
    std::lock_guard lock(m_);
    // Running connections are moved to the front and finished ones to the back; only the back part
    // is joined and erased.
    auto done = std::partition(connections_.begin(), connections_.end(),
                               [](const Connection& c) { return !c.queue->finished(); });
    for (auto it = done; it != connections_.end(); ++it)
        if (it->thread.joinable()) it->thread.join();
    connections_.erase(done, connections_.end());
}

void TargetServer::serve() {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        // An interrupted poll is retried; any other poll error ends serving.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Any event on the eventfd, that is a stop(), ends the loop before a pending connection is
        // accepted.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Finished connections are cleared before a new one is added, so connections_ holds only
        // the live ones plus those that ended since the last accept.
        reapFinished();
        auto queue = std::make_unique<TcpQueue>(fd, [this](const std::string& nqn) { return find(nqn); });
        TcpQueue* q = queue.get();
        std::lock_guard lock(m_);
        // The thread gets the raw pointer, while the unique_ptr kept in connections_ keeps the
        // queue alive until that thread has been joined.
        connections_.push_back({std::move(queue), std::thread([q] { q->run(); })});
    }
}

void TargetServer::stop() {
    const uint64_t one = 1;
    // Adds one to the eventfd counter, which makes it readable to serve()'s poll.
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

} // namespace mp::tcpt
