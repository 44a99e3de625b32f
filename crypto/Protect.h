#pragma once
// Per-user protection of stored credentials and tokens. On Windows the user's DPAPI; elsewhere
// AES-256-GCM under a random 32-byte key kept in a file only the user can read. Protected text
// is Base64 of a versioned record, so it travels in JSON members and is recognised on reading.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::crypto {

enum class UnprotectStatus {
    Unprotected,   // text is the original value
    NotProtected,  // the input is not protected text (e.g. a plain value): text is the input
    Unreadable,    // protected, but not under this user's key: text is the input
};

struct UnprotectResult {
    UnprotectStatus status;
    std::string text;  // the original when ok(), else the input unchanged, usable as is
    bool ok() const { return status == UnprotectStatus::Unprotected; }
};

// The key file: $VEXLO_PROTECT_KEY_FILE when set, else <user config folder>/Vexlo/protection.key.
std::filesystem::path protectionKeyFile();

// With the platform's protection (the key file when VEXLO_PROTECT_KEY_FILE is set). The key file
// is created on first use. Throws ProtectionError when the key file exists but is unreadable or
// corrupt, or cannot be created.
std::string protect(std::string_view text);
UnprotectResult unprotect(std::string_view text);

// Removes what a key creation cut short left beside `keyFile` ("<name>.new-<12 hex digits>"),
// except one written less than a minute ago: the folder is shared by every Vexlo of the user,
// and that one may be another's key being created right now. The files removed.
std::vector<std::filesystem::path> removeKeyLeftovers(const std::filesystem::path& keyFile);

// With the given key file, on every platform.
std::string protect(std::string_view text, const std::filesystem::path& keyFile);
UnprotectResult unprotect(std::string_view text, const std::filesystem::path& keyFile);

}  // namespace vexlo::crypto
