// How a run reaches the main window: workers' status reports become panel
// updates on the window's thread, the run timer's text goes to its edit, and
// operator messages become message boxes.
#pragma once

#include "images/Messages.h"
#include "workflow/RunView.h"

#include <QString>
#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace mp {

class WindowRunView : public RunView {
public:
    using ShowStatus = std::function<void(int port, const PortStatus& status)>;
    using ShowTime = std::function<void(const QString& text)>;

    // window: the object whose thread owns the widgets; both functions run
    // on that thread only.
    WindowRunView(QObject* window, ShowStatus showStatus, ShowTime showTime);
    ~WindowRunView() override;
    WindowRunView(const WindowRunView&) = delete;
    WindowRunView& operator=(const WindowRunView&) = delete;

    // A worker's report waits until the panel shows it; a report made on the
    // window's own thread (the gauge advance, the finish) is shown at once.
    void portStatus(int port, const PortStatus& status) override;
    // Posted to the window; nobody waits for it.
    void runTime(const std::string& text) override;

    // The window is going away: nothing more is shown, and every worker
    // waiting for its report to be shown goes on at once.
    void close();

private:
    struct Shared;
    bool onWindowThread() const;

    QObject* window_;
    std::shared_ptr<Shared> shared_;
};

// Start's and the file set's messages as the window's message boxes.
class WindowMessageSink : public MessageSink {
public:
    explicit WindowMessageSink(QWidget* owner) : owner_(owner) {}
    void error(std::string_view text) override;
    void warning(std::string_view text) override;
    void information(std::string_view text) override;

private:
    QWidget* owner_;
};

} // namespace mp
