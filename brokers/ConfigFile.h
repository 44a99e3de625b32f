#pragma once
// config.json in the app folder: the broker and the trader's credentials, as the desk's Save
// button writes them and its Login reads them. Qt-free, so that vexlo-cli shares it.
//
// Stored forms: "password" is the SHA-256 hex digest of the password, or for "Stocko" the text
// b'<Fernet token>' under the installation's password key; "APIKey", "totptoken" and "APISec" are
// protected for the current user. Values that are not protected are used unchanged.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brokers/Settings.h"

namespace vexlo {

struct ConfigFile {
    std::string broker, loginid, APIKey, password, totptoken, APISec;
    std::optional<std::string> ClientID;  // may be absent from older files

    // Throws std::runtime_error naming the file when it is missing or not a JSON object, and the
    // first of the six required members that is missing or not text.
    static ConfigFile read(const std::filesystem::path& file);
    // One line, the seven members in order, replacing the file atomically; readable by the
    // owner only.
    void write(const std::filesystem::path& file) const;
};

// The typed values of the configuration tab.
struct Credentials {
    std::string broker, loginid, apiKey, password, totpSecret, apiSecret, clientId;
};

// The stored form of a typed password for `broker`; `fernetKey` is used for "Stocko" only.
std::string storedPassword(const std::string& broker, const std::string& password,
                           const std::string& fernetKey);
// What the Save button writes for the typed values.
ConfigFile makeConfig(const Credentials& typed, const std::string& fernetKey);

// The stored secrets that the sign-in of `config.broker` takes and that cannot be unprotected
// for this user (protected by another user or machine, or damaged), as the trader names them:
// "API key", "TOTP secret", "API secret". Their text is not the secret.
std::vector<std::string> unreadableSecrets(const ConfigFile& config);
// The line that tells the trader about them, e.g. "The API key in config.json cannot be
// unprotected for this user ...: type it again in the config tab and save"; empty for none.
std::string unreadableSecretsText(const std::vector<std::string>& secrets);

// What the sign-in takes: the three protected values unprotected and, for "Stocko", the plain
// password (decrypted with `fernetKey`). Throws std::runtime_error when a secret the broker
// signs in with cannot be unprotected, or the Stocko password cannot be decrypted. For the
// other brokers `password` is the stored digest.
Credentials signInCredentials(const ConfigFile& config, const std::string& fernetKey);

// The installation's password key for stored Stocko passwords, unprotected. With `create`, an
// absent key is made, stored protected in settings.json of `appFolder`, and returned; without
// it an absent key gives empty text.
std::string stockoPasswordKey(Settings& settings, const std::filesystem::path& appFolder,
                              bool create);

}  // namespace vexlo
