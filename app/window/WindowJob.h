// One job at a time off the window's thread: the work runs on a std::thread
// and its result comes back to the window's thread as a queued call, so a
// drive that takes its time never freezes the window.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace mp {

class WindowJob {
public:
    // owner: the window whose thread gets the results. A result that arrives
    // after the owner is gone is dropped.
    explicit WindowJob(QObject* owner) : owner_(owner) {}
    ~WindowJob() { join(); }
    WindowJob(const WindowJob&) = delete;
    WindowJob& operator=(const WindowJob&) = delete;

    // Runs work() on a new thread and then done(result) on the owner's
    // thread. The caller starts one job at a time; a finished thread that
    // was not joined yet is joined first.
    template <class Work, class Done> void start(Work work, Done done) {
        join();
        using Result = decltype(work());
        QPointer<QObject> owner(owner_);
        auto finish = std::make_shared<Done>(std::move(done));
        thread_ = std::thread([this, owner, work = std::move(work), finish]() mutable {
            auto result = std::make_shared<Result>(work());
            // The owner outlives the thread (its destructor joins), so the
            // pointer is good here; Qt drops the call if it dies meanwhile.
            QMetaObject::invokeMethod(
                owner.data(),
                [this, result, finish] {
                    join();
                    (*finish)(std::move(*result));
                },
                Qt::QueuedConnection);
        });
    }

    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    QObject* owner_;
    std::thread thread_;
};

} // namespace mp
