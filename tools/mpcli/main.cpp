// mpcli: the tool without a window, over the same core as the main window.
// `mpcli help` lists the commands (CommandTable.cpp), `mpcli COMMAND --help`
// one command's options.
//
// The program folder comes from MPTOOL_HOME, else the station named with
// "mptool --station DIR" (common/ProgramFolder.h); the platform is chosen
// like the main window chooses it. A command that
// holds the station's lock is refused at once, with exit status 2, when
// another process holds it.
#include "CommandTable.h"

#include "common/Paths.h"
#include "common/ProgramFolder.h"
#include "common/StationLock.h"
#include "common/Version.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using mp::cli::CommandAction;
using mp::cli::Subcommand;
using mp::cli::usageError;

constexpr int kExitStationBusy = 2; // refused, as a run that cannot start

// One parser per row of the table, and what runs it.
struct Parsers {
    CLI::App app{"mpcli: the tool without a window", "mpcli"};
    std::vector<CLI::App*> commands;
    std::vector<CommandAction> actions;
    CLI::Option* help = nullptr;
    CLI::Option* version = nullptr;

    Parsers() {
        // The table's usage is the program's help; a command's --help is its own.
        app.set_help_flag();
        help = app.add_flag("-h,--help")->description("the commands");
        version = app.add_flag("--version")->description("the version and the commit it was built from");
        app.allow_extras();
        for (const Subcommand& s : mp::cli::subcommands()) {
            CLI::App* sub = app.add_subcommand(s.name, s.summary);
            sub->set_help_flag("-h,--help", "this command's options");
            sub->allow_extras();
            actions.push_back(s.declare(*sub));
            commands.push_back(sub);
        }
    }

    // The row the command line chose; none when it named no known command.
    std::optional<size_t> chosen() const {
        for (size_t i = 0; i < commands.size(); ++i)
            if (commands[i]->parsed()) return i;
        return std::nullopt;
    }
};

// A usage error for what the parsers left over; none when nothing is left.
std::optional<int> leftOver(const Parsers& p, std::optional<size_t> chosen) {
    if (!chosen) {
        const std::vector<std::string> rest = p.app.remaining();
        return usageError(rest.empty() ? "no command given" : "unknown command '" + rest.front() + "'");
    }
    const std::vector<std::string> rest = p.commands[*chosen]->remaining();
    if (rest.empty()) return std::nullopt;
    const std::string name = mp::cli::subcommands()[*chosen].name;
    return usageError("unknown option '" + rest.front() + "' for " + name);
}

} // namespace

int main(int argc, char** argv) {
    Parsers p;
    try {
        p.app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return p.app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }
    const std::optional<size_t> chosen = p.chosen();
    if (!chosen && p.version->count() > 0) {
        std::cout << mp::versionLine("mpcli") << "\n";
        return 0;
    }
    if (!chosen && p.help->count() > 0) {
        std::cout << mp::cli::usageText();
        return 0;
    }
    if (const auto bad = leftOver(p, chosen)) return *bad;

    const Subcommand& command = mp::cli::subcommands()[*chosen];
    // The help needs no station; every other command works on one.
    if (std::string_view(command.name) == "help") return p.actions[*chosen]();
    std::string noFolder;
    if (!mp::pinProgramFolder(noFolder)) {
        std::cerr << "mpcli: " << noFolder << "\n";
        return mp::cli::kExitUsage;
    }
    std::optional<mp::StationLock> station;
    if (command.stationLock) {
        std::string refusal;
        station =
            mp::StationLock::acquire(mp::programFolder(), std::string("mpcli ") + command.name, refusal);
        if (!station) {
            std::cerr << "mpcli: " << refusal << "\n";
            return kExitStationBusy;
        }
    }
    return p.actions[*chosen]();
}
