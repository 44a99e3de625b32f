/*
 * Carries the trader's credentials between their typed form, config.json and the form the sign-in
 * takes. On saving, makeConfig protects or hashes the typed values and write stores them; on
 * login, read loads them and signInCredentials turns them back. Both directions need the same
 * password key for Stocko, which stockoPasswordKey keeps in the settings. Secrets that cannot be
 * unprotected are found before any of them is used.
 */
#include "brokers/ConfigFile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "crypto/CryptoError.h"
#include "crypto/Digest.h"
#include "crypto/Fernet.h"
#include "crypto/Protect.h"
#include "format/JsonText.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace vexlo {

ConfigFile ConfigFile::read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    nlohmann::ordered_json root;
    try {
        root = format::parseJson(text.str());
    } catch (const std::exception& e) {
        throw std::runtime_error(file.string() + " is not JSON: " + e.what());
    }
    if (!root.is_object())
        throw std::runtime_error(file.string() + " does not hold a JSON object");
    // Copies one member as text, or throws naming it. The calls below run in order, so with
    // several members missing the error names the first.
    auto take = [&](const char* name) {
        auto it = root.find(name);
        if (it == root.end())
            throw std::runtime_error(file.string() + " has no member \"" + name + "\"");
        if (!it->is_string())
            throw std::runtime_error("The member \"" + std::string(name) + "\" of " +
                                     file.string() + " is not text");
        return it->get<std::string>();
    };
    ConfigFile c;
    c.broker = take("broker");
    c.loginid = take("loginid");
    c.APIKey = take("APIKey");
    c.password = take("password");
    c.totptoken = take("totptoken");
    c.APISec = take("APISec");
    // ClientID may be absent, but one that is present and not text is still an error.
    if (root.contains("ClientID"))
        c.ClientID = take("ClientID");
    return c;
}

void ConfigFile::write(const fs::path& file) const {
    nlohmann::ordered_json root;
    root["broker"] = broker;
    root["loginid"] = loginid;
    root["APIKey"] = APIKey;
    root["password"] = password;
    root["totptoken"] = totptoken;
    root["APISec"] = APISec;
    // An absent ClientID is written as empty text, so after a write and a read the optional holds
    // a value.
    root["ClientID"] = ClientID.value_or("");
    platform::writeFileAtomically(file, format::toJsonText(root));
    platform::restrictToOwner(file);
}

// Stocko's sign-in takes the plain password, so its stored form must be reversible; for the others
// the digest itself is what signInCredentials hands on.
std::string storedPassword(const std::string& broker, const std::string& password,
                           const std::string& fernetKey) {
    if (broker == "Stocko") {
        if (fernetKey.empty())
            throw std::runtime_error("No password key is set for stored Stocko passwords");
        return "b'" + crypto::Fernet(fernetKey).encrypt(password) + "'";
    }
    return crypto::sha256Hex(password);
}

ConfigFile makeConfig(const Credentials& typed, const std::string& fernetKey) {
    ConfigFile c;
    c.broker = typed.broker;
    c.loginid = typed.loginid;
    c.APIKey = crypto::protect(typed.apiKey);
    // Not passed through protect() like its neighbours: signInCredentials reads this member
    // without unprotecting it.
    c.password = storedPassword(typed.broker, typed.password, fernetKey);
    c.totptoken = crypto::protect(typed.totpSecret);
    c.APISec = crypto::protect(typed.apiSecret);
    c.ClientID = typed.clientId;
    return c;
}

std::vector<std::string> unreadableSecrets(const ConfigFile& config) {
    struct Secret {
        const std::string ConfigFile::*member;
        const char* name;
        bool used;
    };
    const std::string& b = config.broker;
    // A broker name outside these four has all three secrets checked, as it is not known which
    // ones its sign-in takes.
    const bool known = b == "Aliceblue" || b == "Shoonya" || b == "Flattrade" || b == "Stocko";
    const Secret secrets[] = {
        {&ConfigFile::APIKey, "API key", true},
        {&ConfigFile::totptoken, "TOTP secret", b != "Aliceblue"},
        {&ConfigFile::APISec, "API secret", b == "Flattrade" || !known},
    };
    std::vector<std::string> out;
    // A damaged secret the broker does not use is passed over, so for Aliceblue only the API key
    // can block the login.
    for (const Secret& s : secrets)
        if (s.used &&
            crypto::unprotect(config.*s.member).status == crypto::UnprotectStatus::Unreadable)
            out.emplace_back(s.name);
    return out;
}

std::string unreadableSecretsText(const std::vector<std::string>& secrets) {
    if (secrets.empty())
        return {};
    std::string names;
    // Three names give "API key, the TOTP secret and the API secret", two give "API key and the
    // TOTP secret"; the first "The" comes from the sentence below.
    for (std::size_t i = 0; i < secrets.size(); ++i)
        names += (i == 0 ? "" : i + 1 == secrets.size() ? " and the " : ", the ") + secrets[i];
    return "The " + names + " in config.json cannot be unprotected for this user (saved by " +
           "another user or on another machine, or damaged): type " +
           (secrets.size() == 1 ? "it" : "them") + " again in the config tab and save";
}

Credentials signInCredentials(const ConfigFile& config, const std::string& fernetKey) {
    // Checked first because the text of an unreadable secret is not the secret and would otherwise
    // go to the broker as if it were.
    if (const std::string why = unreadableSecretsText(unreadableSecrets(config)); !why.empty())
        throw std::runtime_error(why);
    Credentials c;
    c.broker = config.broker;
    c.loginid = config.loginid;
    c.apiKey = crypto::unprotect(config.APIKey).text;
    c.totpSecret = crypto::unprotect(config.totptoken).text;
    c.apiSecret = crypto::unprotect(config.APISec).text;
    c.clientId = config.ClientID.value_or("");
    c.password = config.password;
    if (config.broker == "Stocko") {
        const std::string& stored = config.password;
        // Three characters is the least that holds the b' in front and the closing quote, and
        // keeps size() - 3 below from wrapping round.
        if (stored.size() < 3 || stored.compare(0, 2, "b'") != 0 || stored.back() != '\'')
            throw std::runtime_error("The stored Stocko password is not in its stored form");
        if (fernetKey.empty())
            throw std::runtime_error("No password key is set for stored Stocko passwords");
        try {
            // Drops the wrapping: b'abc' has 6 characters, so substr(2, 3) leaves abc.
            c.password = crypto::Fernet(fernetKey).decrypt(stored.substr(2, stored.size() - 3));
        } catch (const crypto::CryptoError&) {
            throw std::runtime_error(
                "The stored Stocko password cannot be read with the configured password key");
        }
    }
    return c;
}

// An existing key is returned whatever `create` says, since passwords already stored can be
// decrypted only with the key that encrypted them.
std::string stockoPasswordKey(Settings& settings, const fs::path& appFolder, bool create) {
    if (!settings.stocko_password_key.empty())
        return crypto::unprotect(settings.stocko_password_key).text;
    if (!create)
        return {};
    std::string key = crypto::Fernet::generateKey();
    // The settings object in memory is changed along with the file, so a later call with the same
    // object finds this key and does not make another.
    settings.stocko_password_key = crypto::protect(key);
    settings.save(appFolder);
    return key;
}

}  // namespace vexlo
