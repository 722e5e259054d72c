// The target's listening socket: accepts hosts' connections and serves each
// on a thread of its own (one connection is one queue) until stop().
#pragma once

#include "FabricsController.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mp::tcpt {

class TcpQueue;

class TargetServer {
public:
    explicit TargetServer(std::vector<std::unique_ptr<Subsystem>> subsystems);
    ~TargetServer();
    TargetServer(const TargetServer&) = delete;
    TargetServer& operator=(const TargetServer&) = delete;

    // Binds an IPv4 address ("127.0.0.1") and port (0: any free one).
    bool listen(const std::string& address, uint16_t port, std::string& error);
    uint16_t port() const { return port_; }
    const std::vector<std::unique_ptr<Subsystem>>& subsystems() const { return subsystems_; }

    // Accepts and serves until stop(); then ends every connection.
    void serve();
    // Safe from any thread and from a signal handler.
    void stop();

private:
    struct Connection {
        std::unique_ptr<TcpQueue> queue;
        std::thread thread;
    };
    Subsystem* find(const std::string& nqn) const;
    void reapFinished();

    std::vector<std::unique_ptr<Subsystem>> subsystems_;
    int listenFd_ = -1;
    int wakeFd_ = -1; // eventfd that stop() signals
    uint16_t port_ = 0;
    std::mutex m_;
    std::vector<Connection> connections_;
};

} // namespace mp::tcpt
