// startup_bench [rounds]: the window's start on the demo station (mkstation's
// default: four drives, ROM, MPISP, ISP, RDT), offscreen, from process start
// to the first panels. Each round starts a fresh process (this program with
// --child), as an operator starts the tool: loading, Qt's start, the window's
// construction, its specified waits (900 ms before the start-up timer is
// armed, 250 ms of the timer itself) and the first scan. The child reports
// when each phase ended on the system's monotonic clock; the parent took the
// time just before starting it. The median of the rounds counts.
#include "app/window/MainForm.h"
#include "app/window/MainFormParts.h"
#include "common/Paths.h"
#include "tools/mkstation/StationGenerator.h"

#include <QAction>
#include <QApplication>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kSpecifiedWaitsMs = 900 + 250;

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
}

// The child: one start of the window, phases printed as monotonic times.
int child(int argc, char** argv, const std::string& station) {
    const double entered = nowMs();
    mp::setProgramFolder(station);
    QApplication app(argc, argv);
    const double qt = nowMs();
    mp::TMainForm form;
    const double constructed = nowMs();
    form.show();
    const double shown = nowMs();
    mp::MainFormParts& p = form.parts();
    waitUntil([&] { return p.MI_PretestErrorCode->isEnabled(); });
    const double tick = nowMs();
    waitUntil([&] { return !form.scanning(); });
    const double panels = nowMs();
    std::printf("%.3f %.3f %.3f %.3f %.3f %.3f\n", entered, qt, constructed, shown, tick, panels);
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return child(argc, argv, argv[2]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string dir = (std::filesystem::temp_directory_path() / "mptool-startup-bench/").string();
    std::filesystem::remove_all(dir);
    mp::station::StationOptions o;
    o.signingLibrary = STARTUP_SIGNING_LIBRARY;
    if (!mp::station::generateStation(dir, o).ok) {
        std::fprintf(stderr, "startup_bench: cannot write the demo station in %s\n", dir.c_str());
        return 1;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd = "QT_QPA_PLATFORM=offscreen '" + self + "' --child '" + dir + "' 2>/dev/null";
    const char* names[] = {"process + main", "QApplication", "window constructed",
                           "shown",          "first tick",   "panels"};
    std::array<std::vector<double>, 6> phases;
    for (int i = 0; i < rounds; ++i) {
        const double start = nowMs();
        FILE* out = popen(cmd.c_str(), "r");
        std::array<double, 6> t{};
        const bool read =
            out && std::fscanf(out, "%lf %lf %lf %lf %lf %lf", &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]) == 6;
        if (out) pclose(out);
        if (!read) {
            std::fprintf(stderr, "startup_bench: round %d gave no times\n", i + 1);
            return 1;
        }
        std::printf("round %d:", i + 1);
        for (size_t k = 0; k < t.size(); ++k) {
            phases[k].push_back(t[k] - start);
            std::printf("  %s %.0f", names[k], t[k] - start);
        }
        std::printf(" ms\n");
    }
    std::printf("median of %d rounds, ms after the process was started:\n", rounds);
    for (size_t k = 0; k < phases.size(); ++k)
        std::printf("  %-20s %7.1f\n", names[k], median(phases[k]));
    const double panels = median(phases[5]);
    std::vector<double> fromWindow;
    for (size_t i = 0; i < phases[5].size(); ++i)
        fromWindow.push_back(phases[5][i] - phases[1][i]);
    std::printf("specified waits %.0f ms; the panels %.1f ms after them from the process's start, "
                "%.1f ms from the window's (QApplication up; goal: at most 100 ms)\n",
                kSpecifiedWaitsMs, panels - kSpecifiedWaitsMs, median(fromWindow) - kSpecifiedWaitsMs);
    std::filesystem::remove_all(dir);
    return 0;
}
