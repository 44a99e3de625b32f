/*
 * Turns the argument list into a CommandLine that tells the caller what to do and with which
 * settings. parseCommandLine walks the words once from left to right, and the first bad word ends
 * the parse with a Fail result. Qt's options are not interpreted, only checked against two lists
 * and collected in qtArguments. Nothing is printed here; the caller shows the error, the usage or
 * the version.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

#ifndef VEXLO_VERSION
// Applies only when the build does not define the version itself.
#define VEXLO_VERSION "0.0.0"
#endif

namespace vexlo {

namespace {

// Qt's standard single-dash options; those in the first list take a value.
constexpr std::array<std::string_view, 13> kQtOptionsWithValue = {
    "-platform",    "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",       "-session",       "-style",  "-stylesheet",
    "-display",     "-geometry",           "-title"};
// These stand alone, so the word after them is parsed as an argument of its own.
constexpr std::array<std::string_view, 4> kQtFlags = {"-reverse", "-widgetcount", "-nograb",
                                                      "-dograb"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Starts from a fresh CommandLine, so settings read before the error are dropped.
CommandLine fail(std::string why) {
    CommandLine result;
    result.action = CommandLine::Action::Fail;
    result.error = std::move(why);
    return result;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    bool brokerGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Returns at once, so words after --help are not checked, though a bad word before it has
        // already failed.
        if (arg == "--help" || arg == "-h") {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (arg == "--version") {
            result.action = CommandLine::Action::Version;
            return result;
        }
        if (arg == "--login") {
            result.login = true;
        } else if (arg == "--paper") {
            // The rfind with position 0 tests only the start of the word, so it acts as a prefix
            // check for the "=" form.
            result.paper = true;
        } else if (arg == "--broker" || arg.rfind("--broker=", 0) == 0) {
            if (arg == "--broker") {
                if (i + 1 >= arguments.size())
                    return fail("--broker needs a broker's name");
                // Moves i past the value so that the loop does not read it as an argument; the
                // next word is taken whatever it looks like.
                result.paperBroker = arguments[++i];
            } else {
                result.paperBroker = arg.substr(std::string_view("--broker=").size());
            }
            // Catches both "--broker=" and an empty word after --broker.
            if (result.paperBroker.empty())
                return fail("--broker needs a broker's name");
            brokerGiven = true;
        } else if (arg == "--app-folder" || arg.rfind("--app-folder=", 0) == 0) {
            std::string value;
            if (arg == "--app-folder") {
                if (i + 1 >= arguments.size())
                    return fail("--app-folder needs a folder");
                value = arguments[++i];
            } else {
                value = arg.substr(std::string_view("--app-folder=").size());
            }
            if (value.empty())
                return fail("--app-folder needs a folder");
            // A repeated option overwrites the earlier value, so the last folder wins.
            result.appFolder = std::filesystem::path(value);
        } else if (contains(kQtOptionsWithValue, arg)) {
            // The match is on the whole word: "-style" followed by "fusion" passes, while
            // "-style=fusion" ends as an unknown argument.
            if (i + 1 >= arguments.size())
                return fail(arg + " needs a value");
            result.qtArguments.push_back(arg);
            // Option and value go in as two neighbouring words, the order in which Qt reads them.
            result.qtArguments.push_back(arguments[++i]);
        } else if (contains(kQtFlags, arg)) {
            result.qtArguments.push_back(arg);
        } else {
            // A Qt option absent from both lists ends here too, so a new one must be added above
            // to get through.
            return fail("unknown argument: " + arg);
        }
    }
    // A real sign-in takes its broker from config.json.
    if (brokerGiven && !result.paper)
        return fail("--broker chooses the paper broker's flavour and needs --paper");
    return result;
}

// Written by hand apart from the parser, so a new option has to be added in both places.
std::string usageText() {
    return "Usage: vexlo [options]\n"
           "\n"
           "Vexlo, the option-selling trading desk.\n"
           "\n"
           "Options:\n"
           "  --help              Show this text and exit.\n"
           "  --version           Show the version and exit.\n"
           "  --app-folder DIR    Keep config.json, settings.json, the contract files and the\n"
           "                      day folders in DIR instead of Vexlo in the local app data.\n"
           "  --login             Sign in once the window is shown, as the Login button does.\n"
           "  --paper             Trade against the built-in paper broker, with the app\n"
           "                      folder Vexlo-Paper beside the real one.\n"
           "  --broker NAME       With --paper: the broker the paper broker plays and the\n"
           "                      desk signs in to: Shoonya (the default) or Flattrade.\n"
           "\n"
           "Qt's own options (-platform, -style, ...) are passed on to Qt.\n";
}

std::string versionText() {
    // The std::string in front makes + join text, as two plain literals cannot be added.
    return std::string("vexlo ") + VEXLO_VERSION;
}

}  // namespace vexlo
