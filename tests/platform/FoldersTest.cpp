/*
 * Checks how the application's data folder is chosen from environment variables: LOCALAPPDATA
 * wins, then XDG_DATA_HOME, then a path below HOME, and with none of them an exception is thrown.
 * EnvGuard sets the variables and restores them at the end of its scope, so rows and tests do not
 * affect one another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {
// Sets or clears an environment variable for the scope.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string at once, since the setenv or unsetenv below may invalidate getenv's
        // pointer.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};
}  // namespace

TEST(Folders, AppFolderFollowsLocalAppDataThenXdgThenHome) {
    struct Case {
        std::optional<std::string> localAppData, xdg, home;
        fs::path expected;
    };
    const Case cases[] = {
        {"/tmp/lad", "/tmp/xdg", "/tmp/home", "/tmp/lad/Vexlo"},
        {std::nullopt, "/tmp/xdg", "/tmp/home", "/tmp/xdg/Vexlo"},
        {std::nullopt, std::nullopt, "/tmp/home", "/tmp/home/.local/share/Vexlo"},
        {"", "", "/tmp/home", "/tmp/home/.local/share/Vexlo"},
    };
    for (const auto& c : cases) {
        // All three are set for each row, so the machine's own values cannot leak in.
        EnvGuard a("LOCALAPPDATA", c.localAppData), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
        EXPECT_EQ(vexlo::platform::appFolder(), c.expected);
    }
    EnvGuard a("LOCALAPPDATA", "/tmp/lad");
    EXPECT_EQ(vexlo::platform::appFolder("Vexlo-Paper"), fs::path("/tmp/lad/Vexlo-Paper"));
}

TEST(Folders, NoHomeIsAClearError) {
    EnvGuard a("LOCALAPPDATA", std::nullopt), b("XDG_DATA_HOME", std::nullopt),
        h("HOME", std::nullopt);
    EXPECT_THROW(vexlo::platform::appFolder(), std::runtime_error);
}
