// The helper programs the Windows host launches, carried out by the Linux
// backend: diskpart's clean and format scripts, and the driver installer's
// PCI rescan and removal of the NVMe devices (the ports' power without a
// tester).
#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "platform/WinIoctl.h"
#include "platform/linux/LinuxDiskPart.h"
#include "platform/linux/LinuxNamespaces.h"
#include "platform/linux/LinuxPower.h"
#include "platform/linux/LinuxState.h"

namespace mp::lnx {

using namespace mp::win;

namespace {

// Where Power OFF notes the slots it switched off, for Power ON.
constexpr const char* kSlotsOffFile = "C:\\Windows\\PciSlotsOff.txt";

std::optional<HostDisk> diskAsItStands(LinuxOs::State& s, const std::string& name, std::string& why) {
    std::lock_guard lock(s.m);
    const HostSnapshot now = s.look();
    for (const HostDisk& d : now.disks) {
        if (d.name != name) continue;
        if (d.systemReason.empty()) return d;
        why = "/dev/" + name + " " + d.systemReason;
        return std::nullopt;
    }
    why = "/dev/" + name + " is gone";
    return std::nullopt;
}

OsResult powerResult(const PowerStep& step, uint32_t& exitCode) {
    if (step.denied) return OsResult::failure(kErrorElevationRequired);
    exitCode = step.ok ? 0 : 1;
    return OsResult::success();
}

} // namespace

OsResult runDiskPartScript(LinuxOs::State& s, const std::string& parameters, uint32_t& exitCode) {
    std::string script;
    const std::string path = diskPartScriptPath(parameters);
    if (path.empty() || !readTextFile(path, script, 1u << 20)) return OsResult::failure(kErrorFileNotFound);
    std::vector<std::string> names;
    {
        std::lock_guard lock(s.m);
        s.ensureLoaded();
        // A drive just produced may have changed its namespaces since the
        // scan: the kernel sees them as they are before a disk is touched.
        if (s.refreshesNamespaces()) refreshNamespaces(s.look(), [&s] { return s.look(); });
        for (const HostDisk& d : s.ports)
            names.push_back(d.name);
    }
    DiskPartTarget target;
    target.diskName = [names](int n) {
        return n >= 0 && size_t(n) < names.size() ? names[size_t(n)] : std::string();
    };
    target.check = [&s](const std::string& name, std::string& why) { return diskAsItStands(s, name, why); };
    const DiskPartResult r = runDiskPart(script, target);
    {
        std::lock_guard lock(s.m);
        s.diskPartOutput = r.output;
    }
    exitCode = r.exitCode;
    // The script's callers judge the launch and the wait, not the exit
    // code: a refused or unfinished script must not pass for done.
    if (r.exitCode == 0) return OsResult::success();
    return OsResult::failure(r.output.find("Not carried out") != std::string::npos ? kErrorNotSupported
                                                                                   : kErrorAccessDenied);
}

OsResult runInstaller(LinuxOs::State& s, const std::string& parameters, uint32_t& exitCode) {
    const std::string verb = toLower(trim(parameters));
    const std::string slotsFile = hostPathOf(s, kSlotsOffFile);
    if (verb == "rescan" || verb == "rescan -sync")
        return powerResult(powerOnPorts(s.options.sysRoot, slotsFile), exitCode);
    if (verb == "remove \"nvm express\"") {
        HostSnapshot now;
        {
            std::lock_guard lock(s.m);
            now = s.look();
        }
        return powerResult(powerOffPorts(s.options.sysRoot, now, slotsFile), exitCode);
    }
    // The tester switch's property change has no counterpart here.
    return OsResult::failure(kErrorNotSupported);
}

} // namespace mp::lnx
