/*
 * Builds simulated trading accounts, from JSON or from built-in demo values, and checks one-time
 * codes against them. loadAccounts reads the file and hands its text to parseAccounts, which puts
 * each entry through makeAccount, so digests and defaults are made in one place, and then overlays
 * the optional fields. demoAccount takes the same route with constants.
 */
#include "paper/Accounts.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "crypto/Digest.h"
#include "crypto/Totp.h"
#include "paper/DemoAccount.h"

namespace vexlo::paper {

Account makeAccount(const std::string& uid, const std::string& password,
                    const std::string& totpSecret, const std::string& apiSecret,
                    const std::string& vendorCode, const std::string& name, double cash) {
    Account a;
    a.uid = uid;
    a.passwordSha256 = crypto::sha256Hex(password);
    // The digest covers uid and secret joined by a bar, for example "U1|s", so a later change to
    // either field needs a new digest.
    a.appKeySha256 = crypto::sha256Hex(uid + "|" + apiSecret);
    a.apiSecret = apiSecret;
    a.totpSecret = totpSecret;
    a.vendorCode = vendorCode;
    a.apiKey = uid + "-api-key";
    a.name = name;
    a.cash = cash;
    return a;
}

Account demoAccount() {
    Account a = makeAccount(demo::kUserId, demo::kPassword, demo::kTotpSecret, demo::kApiSecret,
                            demo::kVendorCode, demo::kName, demo::kFunds);
    a.email = demo::kEmail;
    a.apiKey = demo::kApiKey;
    return a;
}

bool acceptsTotp(const Account& account, const std::string& code,
                 std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto step = duration_cast<seconds>(now.time_since_epoch()).count() / 30;
    bool accepted = false;
    // A time of 95 s falls in step 3, so the codes of steps 2, 3 and 4 are tried, at 60, 90 and
    // 120 s.
    for (long long s = step - 1; s <= step + 1; ++s)
        accepted =
            accepted || crypto::totp(account.totpSecret, sys_seconds(seconds(s * 30))) == code;
    return accepted;
}

std::vector<Account> parseAccounts(const std::string& jsonText) {
    auto doc = nlohmann::json::parse(jsonText);
    const auto& list = doc.is_object() ? doc.at("accounts") : doc;
    if (!list.is_array()) {
        throw std::runtime_error("accounts must be a JSON array");
    }
    std::vector<Account> out;
    for (const auto& item : list) {
        // A missing key gives the fallback, but a key holding a non-string throws. An entry that
        // is not an object contains no key, so it ends at the uid check.
        auto text = [&](const char* key, const std::string& fallback = {}) {
            if (!item.contains(key)) {
                return fallback;
            }
            return item.at(key).get<std::string>();
        };
        std::string uid = text("uid");
        if (uid.empty()) {
            throw std::runtime_error("an account has no uid");
        }
        std::string secret = text("totp_secret");
        // The code is discarded; the call makes a bad secret fail at loading, before any sign-in.
        crypto::totp(secret, std::chrono::sys_seconds{});  // throws for a secret that is not Base32
        Account a = makeAccount(uid, text("password"), secret, text("api_secret"),
                                text("vendor_code", uid + "_U"), text("name", uid),
                                item.value("cash", 0.0));
        // A given digest wins over a plain password and replaces the one makeAccount made.
        if (item.contains("password_sha256")) {
            a.passwordSha256 = text("password_sha256");
        } else if (!item.contains("password")) {
            throw std::runtime_error("account " + uid + " has no password");
        }
        a.email = text("email");
        a.apiKey = text("api_key", a.apiKey);
        a.collateral = item.value("collateral", 0.0);
        a.payin = item.value("payin", 0.0);
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<Account> loadAccounts(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read accounts file " + file.string());
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        // An empty file ends here too, as a parse error. The JSON library's own exceptions leave
        // as runtime_error with the path in front.
        return parseAccounts(text.str());
    } catch (const std::exception& e) {
        throw std::runtime_error("accounts file " + file.string() + ": " + e.what());
    }
}

}  // namespace vexlo::paper
