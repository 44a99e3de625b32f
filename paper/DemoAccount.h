#pragma once
// The paper broker's built-in demo account, the one `vexlo --paper` signs in with. These are the
// simulator's own well-known values, published on purpose: they open nothing but the simulator
// and are not secrets of any real account.
//
// The desk's configuration for it (config.json): loginid = kUserId, password = kPassword (the
// desk stores its SHA-256), totptoken = kTotpSecret, APIKey = kApiSecret (the desk passes its API
// key as the api_secret of the Shoonya sign-in, whose appkey is SHA-256 of "uid|api_secret"). The
// desk sends the vendor code as the login id followed by "_U", which is kVendorCode. Signed in
// to Flattrade: APIKey = kApiKey, APISec = kApiSecret.

#include <string>

namespace vexlo::paper {

// The values of the desk's configuration tab that sign the demo account in to one broker.
struct DemoConfig {
    std::string loginid, apiKey, password, totpSecret, apiSecret, clientId;
};

}  // namespace vexlo::paper

namespace vexlo::paper::demo {

inline constexpr const char* kUserId = "PAPER01";
inline constexpr const char* kPassword = "Paper@2026";
inline constexpr const char* kTotpSecret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
inline constexpr const char* kApiSecret = "paper-api-secret-PAPER01";
inline constexpr const char* kApiKey = "paper-api-key-PAPER01";
inline constexpr const char* kVendorCode = "PAPER01_U";
inline constexpr const char* kName = "PAPER TRADER";
inline constexpr const char* kEmail = "paper01@example.invalid";
inline constexpr double kFunds = 1000000.0;  // Rs 10,00,000

}  // namespace vexlo::paper::demo
