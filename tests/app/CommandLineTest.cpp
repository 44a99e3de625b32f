/*
 * Runs the command line parser over a table of argument lists and compares the result field by
 * field. Failed parses are checked only for their action and for a piece of the error text, help
 * and version only for their action, and runs for every option. A second test checks that the
 * usage text mentions the options listed there and that the version text starts with the program's
 * name.
 */
#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace vexlo {
namespace {

using Action = CommandLine::Action;

// The defaults describe a run without arguments, so a row needs to spell out only the fields up to
// the last one that differs. Rows are filled by position: a new field belongs at the end, or the
// existing rows shift.
struct Case {
    std::vector<std::string> args;
    Action action;
    std::optional<std::string> appFolder = std::nullopt;
    bool login = false;
    bool paper = false;
    std::vector<std::string> qt = {};
    // Text the error must contain; it is looked at only when the action is Fail.
    std::string errorHas = "";
    std::string broker = "Shoonya";
};

TEST(CommandLine, ParsesEachCase) {
    // Rules the rows pin down: help wins over other options, the last --app-folder counts, a
    // missing or empty value fails, and --broker needs --paper. Qt's own options are passed on
    // with their values, so "offscreen" is not taken for a stray argument.
    const std::vector<Case> cases = {
        {{}, Action::Run},
        {{"--help"}, Action::Help},
        {{"-h"}, Action::Help},
        {{"--version"}, Action::Version},
        {{"--login", "--help"}, Action::Help},
        {{"--login"}, Action::Run, std::nullopt, true},
        {{"--paper"}, Action::Run, std::nullopt, false, true},
        {{"--app-folder", "/tmp/x"}, Action::Run, "/tmp/x"},
        {{"--app-folder=rel/dir", "--login"}, Action::Run, "rel/dir", true},
        {{"--app-folder", "a", "--app-folder", "b"}, Action::Run, "b"},
        {{"--app-folder"}, Action::Fail, std::nullopt, false, false, {}, "--app-folder"},
        {{"--app-folder="}, Action::Fail, std::nullopt, false, false, {}, "--app-folder"},
        {{"--bogus"}, Action::Fail, std::nullopt, false, false, {}, "--bogus"},
        {{"login"}, Action::Fail, std::nullopt, false, false, {}, "login"},
        {{"--login", "-x"}, Action::Fail, std::nullopt, false, false, {}, "-x"},
        {{"-platform", "offscreen", "--login"},
         Action::Run,
         std::nullopt,
         true,
         false,
         {"-platform", "offscreen"}},
        {{"-reverse", "-style", "Fusion"},
         Action::Run,
         std::nullopt,
         false,
         false,
         {"-reverse", "-style", "Fusion"}},
        {{"-style"}, Action::Fail, std::nullopt, false, false, {}, "-style"},
        {{"--paper", "--broker", "Flattrade"},
         Action::Run,
         std::nullopt,
         false,
         true,
         {},
         "",
         "Flattrade"},
        {{"--broker=Stocko", "--paper"}, Action::Run, std::nullopt, false, true, {}, "", "Stocko"},
        {{"--broker", "Flattrade"}, Action::Fail, std::nullopt, false, false, {}, "--paper"},
        {{"--paper", "--broker"}, Action::Fail, std::nullopt, false, false, {}, "--broker"},
        {{"--paper", "--broker="}, Action::Fail, std::nullopt, false, false, {}, "--broker"},
    };
    for (const Case& c : cases) {
        // Brackets around each argument show in a failure message where one ends and the next
        // begins.
        std::string joined;
        for (const auto& a : c.args)
            joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        const CommandLine got = parseCommandLine(c.args);
        EXPECT_EQ(got.action, c.action);
        if (c.action == Action::Fail) {
            EXPECT_NE(got.error.find(c.errorHas), std::string::npos) << got.error;
            continue;
        }
        if (c.action != Action::Run)
            continue;
        EXPECT_EQ(got.appFolder.has_value(), c.appFolder.has_value());
        // The check above does not stop the test on a mismatch, so both optionals are tested
        // before they are dereferenced.
        if (c.appFolder && got.appFolder) {
            EXPECT_EQ(got.appFolder->string(), *c.appFolder);
        }
        EXPECT_EQ(got.login, c.login);
        EXPECT_EQ(got.paper, c.paper);
        EXPECT_EQ(got.qtArguments, c.qt);
        EXPECT_EQ(got.paperBroker, c.broker);
    }
}

TEST(CommandLine, UsageNamesEveryOption) {
    const std::string usage = usageText();
    for (const char* option :
         {"--help", "--version", "--app-folder DIR", "--login", "--paper", "--broker NAME"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(versionText().rfind("vexlo ", 0), 0u);
}

}  // namespace
}  // namespace vexlo
