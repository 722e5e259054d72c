// mpcli's commands, one row each: the name, its lines in `mpcli help`,
// whether it holds the station's lock, and its options on the command line.
// main() reads the command line against this table and nothing else, so a
// new command is one row here and one *Command.cpp file.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mp::cli {

inline constexpr int kExitUsage = 2;

// What runs a command once its command line is read; gives the exit status.
using CommandAction = std::function<int()>;

struct Subcommand {
    const char* name;
    const char* summary; // the line of `mpcli COMMAND --help`
    // Its lines in `mpcli help`, each ending with a newline; empty when a row
    // above already describes it.
    const char* usage;
    // Every command that drives the drives or writes the station's files
    // holds the station's lock while it runs: two processes on one station
    // would hand out one serial twice. The help, the line controller (a
    // client of the tool that holds the station) and the queries of the run
    // records (which read beside a running station and write nothing) take
    // none.
    bool stationLock;
    // Declares the options on the command's own parser and gives what runs
    // it with the values read.
    std::function<CommandAction(CLI::App&)> declare;
};

const std::vector<Subcommand>& subcommands();

// `mpcli help`: every row's usage lines.
std::string usageText();

// "mpcli: <problem>" and the usage on standard error; gives kExitUsage.
int usageError(const std::string& problem);

// An option with one value, the last one given counting; value() is empty
// when the option was not given.
class TextOption {
public:
    TextOption(CLI::App& app, const std::string& name, const std::string& help);
    std::optional<std::string> value() const;

private:
    std::shared_ptr<std::string> text_ = std::make_shared<std::string>();
    CLI::Option* option_;
};

// A switch without a value.
class FlagOption {
public:
    FlagOption(CLI::App& app, const std::string& name, const std::string& help);
    bool on() const { return option_->count() > 0; }

private:
    CLI::Option* option_;
};

} // namespace mp::cli
