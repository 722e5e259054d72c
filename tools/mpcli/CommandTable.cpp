/*
 * Builds mpcli's table of subcommands and its usage text on top of CLI::App. Each row pairs a
 * name, a summary and usage lines with a declarator. Given the subcommand's CLI::App, the
 * declarator adds that subcommand's options and returns a CommandAction. The action holds copies
 * of the option wrappers and reads their values only when it runs, so it must run after the
 * command line has been parsed. Actions check option values and combinations, fill an options
 * struct, and hand it to the matching command. A bad value goes through usageError, which prints
 * the problem and the whole usage, and usageText stitches every row's usage lines into one text.
 */
#include "CommandTable.h"

#include "DiagCommand.h"
#include "DriveInfoCommand.h"
#include "HistoryCommand.h"
#include "LineCtlCommand.h"
#include "ParvexCommand.h"
#include "PowerCommand.h"
#include "RunCommand.h"
#include "ScanCommand.h"

#include "common/NumberUtil.h"

#include <iostream>

namespace mp::cli {

// The option's text is bound to the string text_ points at. TakeLast means a repeated option keeps
// its last value, so "--config A --config B" gives "B".
TextOption::TextOption(CLI::App& app, const std::string& name, const std::string& help)
    : option_(app.add_option(name, *text_, help)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)) {}

// count() tells "not given" apart from an empty value. For example, "--barcodes ''" yields an
// empty string rather than nullopt, and declareRun then refuses it.
std::optional<std::string> TextOption::value() const {
    if (option_->count() == 0) return std::nullopt;
    return *text_;
}

FlagOption::FlagOption(CLI::App& app, const std::string& name, const std::string& help)
    : option_(app.add_flag(name)->description(help)) {}

namespace {

// This is the upper bound of --repeat, so 1 to 1000 runs are accepted.
constexpr int kMaxRepeat = 1000;

// help declares no options. Its action prints the whole usage text and returns 0.
CommandAction declareHelp(CLI::App&) {
    return [] {
        std::cout << usageText();
        return 0;
    };
}

CommandAction declareScan(CLI::App& app) {
    const FlagOption json(app, "--json", "the twelve ports' panels as one JSON document");
    // The flag is declared now, but json.on() is read only when the copied action runs, after
    // parsing.
    return [=] { return runScan(json.on()); };
}

// The options every run takes; production and the maintenance runs differ
// only in what they add.
struct RunLine {
    // run and each maintenance run declare these same four options. Only what they add on top
    // differs.
    TextOption config, ports;
    FlagOption json, keepPower;
    explicit RunLine(CLI::App& app)
        : config(app, "--config", "the configuration (default: the one selected on the station)"),
          ports(app, "--ports",
                "panel numbers 1 to 12, e.g. 1,3-5 (default: every port with a "
                "drive)"),
          json(app, "--json",
               "the result as one JSON document; the live view goes to standard "
               "error"),
          keepPower(app, "--keep-power", "the drives on a tester stay powered after the run") {}

    // The common part of the options; 0 when they hold, else the usage error's
    // status.
    int read(RunCommandOptions& o) const {
        // An absent --config becomes an empty string, which the option's help describes as the
        // station's selected configuration.
        o.config = config.value().value_or("");
        o.json = json.on();
        o.keepPower = keepPower.on();
        // Without --ports, o.ports keeps its default. A list such as "1,3-5" is parsed, and a list
        // that cannot be parsed returns the usage status. Callers take any nonzero return as
        // failure, so kExitUsage must be nonzero.
        if (!ports.value()) return 0;
        std::string error;
        o.ports = parsePortList(*ports.value(), error);
        return o.ports ? 0 : usageError(error);
    }
};

CommandAction declareRun(CLI::App& app) {
    const RunLine line(app);
    const TextOption repeat(app, "--repeat",
                            "N runs, each after the first preceded by Power ON and a rescan");
    const TextOption label(app, "--label", "the volume label of the format, at most 8 characters");
    const FlagOption remote(app, "--remote", "waits for the line controller's start and takes its serials");
    const TextOption barcodes(app, "--barcodes",
                              "the barcode entry read from FILE, as the window's scan fills it");
    // Checks run in a fixed order and stop at the first failure: common options, then --repeat,
    // --label, --remote and --barcodes. So a bad port list is reported before a bad repeat count.
    return [=] {
        RunCommandOptions o;
        if (const int bad = line.read(o)) return bad;
        // "--repeat 0", "--repeat 1001" and a non-number are usage errors, while "--repeat 3" sets
        // three runs.
        if (const auto n = repeat.value()) {
            const auto count = parseInteger(*n);
            if (!count || *count < 1 || *count > kMaxRepeat)
                return usageError("--repeat needs a number of runs from 1 to " + std::to_string(kMaxRepeat));
            o.repeat = int(*count);
        }
        if (const auto text = label.value()) {
            // labelProblem gives empty text for an acceptable label and the reason otherwise. That
            // reason becomes the usage error as it stands.
            const std::string problem = labelProblem(*text);
            if (!problem.empty()) return usageError(problem);
            o.label = *text;
        }
        o.remote = remote.on();
        // o.repeat is tested after --repeat was read, so "--remote --repeat 2" is refused while
        // "--remote --repeat 1" passes.
        if (o.remote && o.repeat > 1)
            return usageError("--remote takes one run; the line controller starts the next");
        if (const auto file = barcodes.value()) {
            // An empty FILE is refused here. So the empty o.barcodes tested below can only mean
            // --barcodes was not given.
            if (file->empty()) return usageError("--barcodes needs a file");
            o.barcodes = *file;
        }
        // One file is one batch's codes: a second run would give its serials to
        // the next batch's drives.
        if (!o.barcodes.empty() && o.repeat > 1)
            return usageError("--barcodes takes one run; each batch is scanned anew");
        return runProduction(o);
    };
}

CommandAction declareMaintenance(CLI::App& app, int32_t kind) {
    const RunLine line(app);
    std::optional<FlagOption> save;
    // Only the rdt subcommand declares --save. For every other kind, save stays empty and o.save
    // is false.
    if (kind == portmode::ReadRdt)
        save.emplace(app, "--save", "writes the RDT files also when the configuration does not");
    return [=] {
        RunCommandOptions o;
        // kind picks which maintenance pass runProduction performs. The run subcommand leaves
        // o.kind at its default.
        o.kind = kind;
        if (const int bad = line.read(o)) return bad;
        o.save = save && save->on();
        return runProduction(o);
    };
}

CommandAction declarePower(CLI::App& app) {
    // The positional value goes into a shared string that the returned action also holds. The
    // action therefore sees what the parser stored after this function has returned, which a local
    // string could not give.
    auto state = std::make_shared<std::string>();
    app.add_option("state", *state, "on or off");
    return [=] {
        // Any other word, or no state at all, is a usage error. The comparison is case-sensitive,
        // so "power ON" is refused.
        if (*state != "on" && *state != "off") return usageError("power takes on or off");
        return runPower(*state == "on");
    };
}

// view names the diagnostic shown. The same declarator serves six subcommands through diag().
CommandAction declareDiag(CLI::App& app, const std::string& view) {
    const TextOption port(app, "--port", "the panel number, 1 to 12");
    const FlagOption raw(app, "--raw", "adds the raw data's hex dump");
    const FlagOption json(app, "--json", "the rows and the raw data as one JSON document");
    // The port text is passed on unchecked and is nullopt when --port was not given.
    return [=] { return runDiag({view, port.value(), raw.on(), json.on()}); };
}

CommandAction declareLineCtl(CLI::App& app) {
    // This uses the same shared-string binding as power. The verb and the timeout are passed on as
    // raw text without checks here.
    auto verb = std::make_shared<std::string>();
    app.add_option("command", *verb, "start, power-on, power-off, close or listen");
    const FlagOption remote(app, "--remote", "start: the tool takes the serials the start message gives");
    const TextOption serials(app, "--serials", "start: the serials file, one line per port");
    const TextOption timeout(app, "--timeout", "seconds to wait for the answer (0: no limit)");
    return [=] { return runLineCtl({*verb, remote.on(), serials.value(), timeout.value()}); };
}

CommandAction declareParvex(CLI::App& app) {
    const TextOption config(app, "--config", "the configuration (default: the selected one)");
    const TextOption csv(app, "--csv", "the definition (default: the editor's start file)");
    // Each --set occurrence is appended in command-line order to the shared vector that the action
    // reads.
    auto sets = std::make_shared<std::vector<std::string>>();
    app.add_option("--set", *sets, "TABLE:ITEM=VALUE, an item's new value (repeatable)");
    // An absent --config or --csv becomes an empty string. The option help gives these as the
    // selected configuration and the editor's start file.
    return [=] { return runParvex({config.value().value_or(""), csv.value().value_or(""), *sets}); };
}

CommandAction declareDrives(CLI::App& app) {
    const FlagOption smart(app, "--smart", "the SMART / health log instead of Identify Controller");
    const FlagOption json(app, "--json", "one JSON document");
    const FlagOption inbox(app, "--inbox", "through the inbox driver's path instead of the miniport's");
    return [=] { return runDriveInfo({smart.on(), json.on(), inbox.on()}); };
}

CommandAction declareHistory(CLI::App& app) {
    const TextOption serial(app, "--serial", "the records of one serial number");
    const TextOption station(app, "--station", "the records of one station");
    const TextOption port(app, "--port", "the records of one panel number, 1 to 12");
    const TextOption since(app, "--since", "from DATE: YYYY-MM-DD or \"YYYY-MM-DD HH:MM[:SS]\", local time");
    const TextOption until(app, "--until", "to DATE, the whole day when no time is given");
    const TextOption result(app, "--result", "PASS or FAIL");
    const TextOption limit(app, "--limit", "at most N records (0: all)");
    const FlagOption steps(app, "--steps", "with --serial: the drive's steps with their times");
    const FlagOption local(app, "--local", "this station's own records, not the line's");
    const FlagOption json(app, "--json", "one JSON document");
    const FlagOption csv(app, "--csv", "comma-separated values");
    // All filters are passed on as unparsed text. The order of the braced values must match the
    // fields of the options struct runHistory takes.
    return [=] {
        return runHistory({serial.value(), station.value(), port.value(), since.value(), until.value(),
                           result.value(), limit.value(), steps.on(), local.on(), json.on(), csv.on()});
    };
}

CommandAction declareYield(CLI::App& app) {
    const TextOption by(app, "--by", "day, config, code, station or port");
    const TextOption since(app, "--since", "from DATE: YYYY-MM-DD or \"YYYY-MM-DD HH:MM[:SS]\", local time");
    const TextOption until(app, "--until", "to DATE, the whole day when no time is given");
    const TextOption svg(app, "--svg", "writes the chart to FILE");
    const FlagOption local(app, "--local", "this station's own records, not the line's");
    const FlagOption json(app, "--json", "one JSON document");
    // The grouping, the dates and the chart file are passed on as text. Which values are valid is
    // not checked here.
    return [=] {
        return runYield({by.value(), since.value(), until.value(), svg.value(), local.on(), json.on()});
    };
}

// This returns a declarator bound to one kind, so each maintenance row in the table gets its own
// declarator.
auto maintenance(int32_t kind) {
    return [kind](CLI::App& app) { return declareMaintenance(app, kind); };
}

// view comes from string literals in the table, which live for the whole program, so holding the
// pointer in the lambda is enough.
auto diag(const char* view) {
    return [view](CLI::App& app) { return declareDiag(app, view); };
}

const char* const kRunUsage =
    "mpcli run [--config NAME] [--ports LIST] [--json] [--keep-power] "
    "[--repeat N] [--label TEXT]\n"
    "  [--remote] [--barcodes FILE]\n"
    "  LIST: panel numbers 1 to 12, e.g. 1,3-5\n"
    "  --keep-power: the drives on a tester stay powered after the run\n"
    "  --repeat N: N runs, each after the first preceded by Power ON and a "
    "rescan\n"
    "  --label TEXT: the volume label of the format, at most 8 characters\n"
    "  --remote: waits for the line controller's start and takes its serials\n"
    "  --barcodes FILE: the barcode entry (EnableBarCode, AutoBarCode): lines port,serial[,psid],\n"
    "    or one scanned code per line in port order; refused codes refuse the run\n";

const char* const kMaintenanceUsage =
    "mpcli rdt|erase|dump|spi|snchange [--config NAME] [--ports LIST] [--json] "
    "[--keep-power]\n"
    "  rdt: read the RDT results and print each port's report; --save writes "
    "the RDT files\n"
    "  erase: erase the system block; dump: dump it; spi: program the SPI "
    "ROM;\n"
    "  snchange: change the drives' identity as \"Setting.Set\" says\n";

const char* const kDiagUsage = "mpcli identify-ctrl|identify-ns|smart|flashmap|mpinfo|badinfo --port N "
                               "[--raw] "
                               "[--json]\n";

const char* const kLineCtlUsage = "mpcli linectl start [--remote] [--serials FILE] | power-on | power-off | "
                                  "close | "
                                  "listen\n"
                                  "  [--timeout SEC]: plays the line controller (docs/linelink.md)\n";

const char* const kParvexUsage = "mpcli parvex [--config NAME] [--csv FILE] [--set TABLE:ITEM=VALUE]...\n"
                                 "  lists the Parvex definition; --set changes items and writes the "
                                 "definition,\n"
                                 "  its image and the production copy\n";

const char* const kDrivesUsage = "mpcli drives [--smart] [--json] [--inbox]\n"
                                 "  every NVMe drive found, KV5190DL or not: Identify Controller fields, or "
                                 "the SMART / health\n"
                                 "  log with --smart; --inbox: through the inbox driver's path instead of "
                                 "the miniport's\n";

const char* const kHistoryUsage = "mpcli history [--serial S] [--station NAME] [--port N] [--since DATE] "
                                  "[--until DATE]\n"
                                  "  [--result PASS|FAIL] [--limit N] [--local] [--json|--csv]; --serial S "
                                  "--steps: its steps\n"
                                  "  the run records, newest first (the line's when the station has one)\n";

const char* const kYieldUsage = "mpcli yield [--by day|config|code|station|port] [--since DATE] [--until "
                                "DATE] [--svg FILE] [--json]\n"
                                "  pass and fail counts and yield per group, failure codes ranked; --svg "
                                "writes the chart\n";

} // namespace

// The table is built once on the first call and returned by reference. A row with an empty usage
// string shares the lines of the row before it, so usageText prints those lines only once.
const std::vector<Subcommand>& subcommands() {
    static const std::vector<Subcommand> rows = {
        {"help", "the commands", "mpcli help | --version\n", false, declareHelp},
        {"scan", "scan as the window does: one row per port", "mpcli scan [--json]\n", true, declareScan},
        {"run", "a production pass as Start does it", kRunUsage, true, declareRun},
        {"rdt", "read the RDT results", kMaintenanceUsage, true, maintenance(portmode::ReadRdt)},
        {"erase", "erase the system block", "", true, maintenance(portmode::EraseSystemBlock)},
        {"dump", "dump the system block", "", true, maintenance(portmode::DumpSystemBlock)},
        {"spi", "program the SPI ROM", "", true, maintenance(portmode::DownloadSpi)},
        {"snchange", "change the drives' identity as \"Setting.Set\" says", "", true,
         maintenance(portmode::SnChanger)},
        {"power", "the tester's Power ON / Power OFF", "mpcli power on|off\n", true, declarePower},
        {"identify-ctrl", "Identify Controller of one port", kDiagUsage, true, diag("identify-ctrl")},
        {"identify-ns", "Identify Namespace of one port", "", true, diag("identify-ns")},
        {"smart", "the SMART / health log of one port", "", true, diag("smart")},
        {"flashmap", "the flash map of one port", "", true, diag("flashmap")},
        {"mpinfo", "the MPInfo of one port", "", true, diag("mpinfo")},
        {"badinfo", "the bad-block summary of one port", "", true, diag("badinfo")},
        {"linectl", "plays the line controller over the link's socket", kLineCtlUsage, false, declareLineCtl},
        {"parvex", "the Parvex definition editor without a window", kParvexUsage, true, declareParvex},
        {"drives", "every NVMe drive found, KV5190DL or not", kDrivesUsage, true, declareDrives},
        {"history", "the run records, newest first", kHistoryUsage, false, declareHistory},
        {"yield", "pass/fail counts and yield per group", kYieldUsage, false, declareYield},
    };
    return rows;
}

// Each usage string is split at '\n'. The first line of the whole text gets "usage: " and every
// later line gets seven spaces, so they align: "usage: mpcli help | --version", then "       mpcli
// scan [--json]". Rows with "" add nothing.
std::string usageText() {
    std::string text;
    for (const Subcommand& s : subcommands()) {
        std::string_view lines = s.usage;
        while (!lines.empty()) {
            const size_t end = lines.find('\n');
            const std::string_view line = lines.substr(0, end);
            text += text.empty() ? "usage: " : "       ";
            text += line;
            text += '\n';
            // A final line without '\n', where find returns npos, is taken whole and the loop
            // ends. Otherwise the line and its newline are removed together.
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        }
    }
    return text +
           "The station folder is MPTOOL_HOME when set, else the one named with \"mptool --station DIR\".\n";
}

// An empty problem prints only the usage, with no "mpcli:" line.
int usageError(const std::string& problem) {
    if (!problem.empty()) std::cerr << "mpcli: " << problem << "\n";
    std::cerr << usageText();
    return kExitUsage;
}

} // namespace mp::cli
