#pragma once
// The desk's command line, parsed by a plain function so that it tests without a window.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexlo {

struct CommandLine {
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    std::optional<std::filesystem::path> appFolder;  // --app-folder DIR
    bool login = false;                              // --login
    bool paper = false;                              // --paper
    std::string paperBroker = "Shoonya";             // --broker NAME, with --paper only
    std::string error;                               // why parsing failed, for Action::Fail
    // Qt's own options (-platform X, -style X, ...), passed on to QApplication untouched.
    std::vector<std::string> qtArguments;
};

// Parses the arguments after the program name. Never throws; a bad command line gives
// Action::Fail with the reason in `error`.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The text --help prints.
std::string usageText();

// "vexlo 0.1.0".
std::string versionText();

}  // namespace vexlo
