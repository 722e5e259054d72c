#include "app/window/RunMainWindow.h"

#include "app/window/MainForm.h"
#include "app/window/MsgBox.h"
#include "common/Paths.h"
#include "images/Messages.h"

#include <QApplication>
#include <cctype>
#include <cstdio>
#include <exception>
#include <string>

namespace mp {

namespace {

MainFormStart parseStart(int argc, char** argv) {
    MainFormStart s;
    if (argc < 2) return s;
    const std::string first = argv[1];
    if (first == "/s" || first == "-autoinit") {
        s.commandLineFlags |= 1;
        if (argc > 2) s.configName = argv[2];
    }
    return s;
}

// Shows what escaped a handler instead of ending the process, as the form
// library's standard exception display does.
class ToolApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* e) override {
        try {
            return QApplication::notify(receiver, e);
        } catch (const std::exception& ex) {
            errorBox(activeWindow(), ex.what());
        } catch (...) {
            errorBox(activeWindow(), "Unexpected error");
        }
        return false;
    }
};

} // namespace

std::optional<StationLock> lockStationForWindow(bool commandLineRun) {
    std::string refusal;
    std::optional<StationLock> lock =
        StationLock::acquire(programFolder(), commandLineRun ? "mptool -autoinit" : "mptool", refusal);
    if (!lock) errorBox(nullptr, refusal);
    return lock;
}

int refuseWindow(int argc, char** argv, const std::string& why) {
    if ((parseStart(argc, argv).commandLineFlags & 1) != 0) {
        std::fprintf(stderr, "mptool: %s\n", why.c_str());
        return 2;
    }
    ToolApplication app(argc, argv);
    std::string text = why;
    if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    errorBox(nullptr, text);
    return 2;
}

int runMainWindow(int argc, char** argv) {
    ToolApplication app(argc, argv);
    const MainFormStart start = parseStart(argc, argv);
    const bool commandLineRun = (start.commandLineFlags & 1) != 0;
    // A run from the command line has no operator to close a box: every
    // message goes to standard error instead.
    StderrMessageSink stderrMessages;
    if (commandLineRun) {
        setMessageHook([&stderrMessages](MsgKind kind, QWidget*, const QString& text) {
            const std::string message = text.toLatin1().toStdString();
            if (kind == MsgKind::Error)
                stderrMessages.error(message);
            else if (kind == MsgKind::Warning)
                stderrMessages.warning(message);
            else
                stderrMessages.information(message);
        });
    }
    // A second window (or a window beside mpcli) would hand out the serials
    // the first one hands out, and drive the same drives.
    const std::optional<StationLock> station = lockStationForWindow(commandLineRun);
    if (!station) {
        setMessageHook({});
        return 2;
    }
    int status = 0;
    {
        TMainForm form(start);
        form.show();
        status = app.exec();
        // The same statuses as a headless run: 0 every started port passed,
        // 1 a port failed or no drive was found, 2 no run.
        if (commandLineRun) status = form.exitStatus();
    }
    setMessageHook({});
    return status;
}

} // namespace mp
