#pragma once
// Where Vexlo keeps its files on this machine. The only place that knows the platform's folders.

#include <filesystem>
#include <string>

namespace vexlo::platform {

// The value of an environment variable, or empty text when unset.
std::string environment(const char* name);

// The folder that holds per-user application data: %LOCALAPPDATA% on Windows; elsewhere
// $XDG_DATA_HOME, else ~/.local/share. Throws std::runtime_error when none can be found.
std::filesystem::path localDataFolder();

// The per-user configuration folder: %APPDATA% on Windows; elsewhere $XDG_CONFIG_HOME,
// else ~/.config. Throws std::runtime_error when none can be found.
std::filesystem::path userConfigFolder();

// The app folder: `name` ("Vexlo", or "Vexlo-Paper" in paper mode) inside localDataFolder().
std::filesystem::path appFolder(const std::string& name = "Vexlo");

// Limits a file to its owner (0600 on POSIX; on Windows files under the user's profile are
// already private to the user, so nothing is done).
void restrictToOwner(const std::filesystem::path& file);

// The folder of the running executable, or empty when the platform cannot tell.
std::filesystem::path executableFolder();

}  // namespace vexlo::platform
