// A program folder with its own System.ini and configurations, a recorder
// for message boxes, and a scanner that reports a chosen station.
#pragma once

#include "app/window/MainForm.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "app/window/PortScan.h"
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "tests/common/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace mp::test {

// Reports the drives of a fixed list of ports.
class FixedScanner : public PortScanner {
public:
    explicit FixedScanner(std::vector<int> ports) : ports_(std::move(ports)) {}
    ScanOutcome scan(const ScanRequest&) override {
        ScanOutcome o;
        for (int p : ports_) {
            PortLook& l = o.ports[size_t(p)];
            l.hasDevice = true;
            l.buttonCaption = format("\n\rDisk%d:512GB\n\r", p);
            l.captionLabel = format("[Port%d]FW Rev:%.8s\n\rMN:%.40s\n\rSN:%.20s", p + 1, "U1028A01",
                                    "KVR SSD", format("AA%018d", p).c_str());
            l.modeText = "MPISP";
            l.modeBackground = 0x808080;
            l.modeTextColor = kButtonFace;
            o.presentPorts |= uint16_t(1u << p);
            ++o.deviceCount;
        }
        return o;
    }

private:
    std::vector<int> ports_;
};

inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProgramFolder(dir.str());
        setMessageHook([this](MsgKind kind, QWidget*, const QString& text) {
            messages.push_back({kind, text.toStdString()});
        });
    }
    void TearDown() override {
        form.reset();
        setMessageHook({});
        setProgramFolder({});
    }

    void writeFile(const std::string& rel, std::string_view text) {
        const std::string path = dir.str() + rel;
        createFolder(path.substr(0, path.rfind('/')));
        writeFileAtomic(path, text);
    }
    std::string readFile(const std::string& rel) {
        std::string s;
        readTextFile(dir.str() + rel, s);
        return s;
    }

    // Builds the window, shows it and waits for the start-up scan.
    TMainForm& start(std::vector<int> ports = {}) {
        form = std::make_unique<TMainForm>();
        form->setPortScanner(std::make_unique<FixedScanner>(std::move(ports)));
        form->show();
        EXPECT_TRUE(waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }));
        return *form;
    }
    MainFormParts& p() { return form->parts(); }
    bool hasMessage(const std::string& text) const {
        for (const auto& m : messages)
            if (m.second == text) return true;
        return false;
    }

    TempDir dir;
    std::unique_ptr<TMainForm> form;
    std::vector<std::pair<MsgKind, std::string>> messages;
};

} // namespace mp::test
