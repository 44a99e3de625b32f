#pragma once
// Trading accounts the paper broker knows. Only digests of the password and of the app key are
// kept; the TOTP secret and the API secret must stay readable to check codes and the Flattrade
// token request's digest, as the real services keep them.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vexlo::paper {

struct Account {
    std::string uid;
    std::string passwordSha256;  // SHA-256 hex of the password, what `pwd` must carry
    std::string appKeySha256;    // SHA-256 hex of "uid|api_secret", what `appkey` must carry
    // The API secret itself: AliceBlue's session digest and Flattrade's token request's digest
    // are made from it and a one-time value, so a digest of it cannot be checked. A simulated
    // account's value, never a real one's.
    std::string apiSecret;
    std::string totpSecret;  // Base32
    std::string vendorCode;
    std::string apiKey;     // Flattrade's API key; default uid + "-api-key"
    std::string name;
    std::string email;
    double cash = 0;
    double collateral = 0;
    double payin = 0;
};

// uid, password, TOTP secret, API secret, vendor code, name, cash.
Account makeAccount(const std::string& uid, const std::string& password,
                    const std::string& totpSecret, const std::string& apiSecret,
                    const std::string& vendorCode, const std::string& name, double cash);

Account demoAccount();

// Whether `code` is the account's TOTP code at `now`, one 30-second step of clock drift either
// way allowed, as TOTP servers do.
bool acceptsTotp(const Account& account, const std::string& code,
                 std::chrono::system_clock::time_point now);

// Reads a JSON file: an array of accounts, or an object whose "accounts" member is one. Each has
// "uid", "password" (or "password_sha256"), "totp_secret", "api_secret", and optionally
// "vendor_code" (default uid + "_U"), "api_key" (default uid + "-api-key"), "name", "email",
// "cash", "collateral", "payin".
// Throws std::runtime_error naming the file and the fault.
std::vector<Account> loadAccounts(const std::filesystem::path& file);
std::vector<Account> parseAccounts(const std::string& jsonText);

}  // namespace vexlo::paper
