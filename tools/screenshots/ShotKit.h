// What every screenshot page shares: letting the window settle, waiting for
// a state, grabbing a widget into a PNG, editing a station's profile files.
#pragma once

#include "common/IniFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <string>

namespace shots {

// Processes events for ms milliseconds.
inline void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        settle(20);
    }
    return true;
}

// Grabs w (as it is shown) into out + name after settleMs; says which file.
inline bool grabTo(QWidget* w, const std::string& out, const char* name, int settleMs = 60) {
    settle(settleMs);
    const std::string path = out + name;
    const bool ok = w->grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
    return ok;
}

inline void editIni(const std::string& path, const char* section, const char* key, const char* value) {
    mp::IniFile ini(path);
    ini.writeString(section, key, value);
    ini.saveAs(path);
}

} // namespace shots
