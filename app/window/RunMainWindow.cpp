#include "app/window/RunMainWindow.h"

#include "app/window/MainForm.h"
#include "app/window/MsgBox.h"

#include <QApplication>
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

int runMainWindow(int argc, char** argv) {
    ToolApplication app(argc, argv);
    TMainForm form(parseStart(argc, argv));
    form.show();
    return app.exec();
}

} // namespace mp
