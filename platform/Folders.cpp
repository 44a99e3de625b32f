/*
 * Works out the per-user folders from environment variables, with a fallback below the user's
 * home, and asks the system for the executable's folder. An empty variable counts as unset. The
 * folder functions only build paths and create nothing on disk.
 */
#include "platform/Folders.h"

#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vexlo::platform {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

namespace {
fs::path home() {
#ifdef _WIN32
    std::string h = environment("USERPROFILE");
#else
    std::string h = environment("HOME");
#endif
    if (h.empty()) throw std::runtime_error("The user's home folder is not known");
    return fs::path(h);
}
}  // namespace

fs::path localDataFolder() {
    // Consulted on every platform, so outside Windows it wins over XDG_DATA_HOME when it is set.
    if (std::string v = environment("LOCALAPPDATA"); !v.empty()) return fs::path(v);
#ifdef _WIN32
    return home() / "AppData" / "Local";
#else
    if (std::string v = environment("XDG_DATA_HOME"); !v.empty()) return fs::path(v);
    return home() / ".local" / "share";
#endif
}

fs::path userConfigFolder() {
#ifdef _WIN32
    if (std::string v = environment("APPDATA"); !v.empty()) return fs::path(v);
    return home() / "AppData" / "Roaming";
#else
    if (std::string v = environment("XDG_CONFIG_HOME"); !v.empty()) return fs::path(v);
    return home() / ".config";
#endif
}

fs::path appFolder(const std::string& name) { return localDataFolder() / name; }

void restrictToOwner(const fs::path& file) {
#ifdef _WIN32
    (void)file;
#else
    // Replaces the whole permission set, so execute bits are dropped too.
    if (::chmod(file.c_str(), S_IRUSR | S_IWUSR) != 0)
        throw std::runtime_error("Cannot restrict " + file.string() + " to its owner");
#endif
}

fs::path executableFolder() {
#ifdef _WIN32
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A length equal to MAX_PATH means the path was cut off, so it is not used.
    if (n == 0 || n == MAX_PATH) return {};
    return fs::path(std::wstring(buffer, n)).parent_path();
#else
    std::error_code ec;
    // This link is Linux's; where it does not exist, ec is set and the result is empty.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
#endif
}

}  // namespace vexlo::platform
