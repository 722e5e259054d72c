#include "app/window/WindowRunView.h"

#include "app/window/FormUtil.h"
#include "app/window/MsgBox.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace mp {

// What the queued calls share with the view: they may still be waiting in
// the window's queue when the view is closed.
struct WindowRunView::Shared {
    std::mutex lock;
    std::condition_variable shown;
    bool closed = false;
    ShowStatus showStatus;
    ShowTime showTime;
};

WindowRunView::WindowRunView(QObject* window, ShowStatus showStatus, ShowTime showTime)
    : window_(window), shared_(std::make_shared<Shared>()) {
    shared_->showStatus = std::move(showStatus);
    shared_->showTime = std::move(showTime);
}

WindowRunView::~WindowRunView() {
    close();
}

bool WindowRunView::onWindowThread() const {
    return QThread::currentThread() == window_->thread();
}

void WindowRunView::close() {
    {
        std::lock_guard g(shared_->lock);
        shared_->closed = true;
    }
    shared_->shown.notify_all();
}

void WindowRunView::portStatus(int port, const PortStatus& status) {
    const std::shared_ptr<Shared> shared = shared_;
    if (onWindowThread()) {
        // closed is only ever set on this thread.
        if (!shared->closed) shared->showStatus(port, status);
        return;
    }
    {
        std::lock_guard g(shared->lock);
        if (shared->closed) return;
    }
    auto done = std::make_shared<bool>(false);
    const bool posted = QMetaObject::invokeMethod(
        window_,
        [shared, done, port, status] {
            if (!shared->closed) shared->showStatus(port, status);
            {
                std::lock_guard g(shared->lock);
                *done = true;
            }
            shared->shown.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted) return;
    // The worker never runs ahead of what the operator sees, but it never
    // waits for a window that is being closed either.
    std::unique_lock l(shared->lock);
    shared->shown.wait(l, [&] { return *done || shared->closed; });
}

void WindowRunView::runTime(const std::string& text) {
    const std::shared_ptr<Shared> shared = shared_;
    {
        std::lock_guard g(shared->lock);
        if (shared->closed) return;
    }
    QMetaObject::invokeMethod(
        window_,
        [shared, text = ui::qs(text)] {
            if (!shared->closed) shared->showTime(text);
        },
        Qt::QueuedConnection);
}

void WindowMessageSink::error(std::string_view text) {
    errorBox(owner_, text);
}
void WindowMessageSink::warning(std::string_view text) {
    warningBox(owner_, text);
}
void WindowMessageSink::information(std::string_view text) {
    infoBox(owner_, text);
}

} // namespace mp
