#pragma once
// The broker's OAuth 2.0 authorisation-code sign-in, driven through Chrome: the authorisation
// address, the pages' login form and TOTP form, the code read back from the redirect, and the
// token request.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/WebDriver.h"

namespace vexlo::net {
class HttpClient;
}

namespace vexlo::stocko {

using Json = nlohmann::ordered_json;

// The loopback address the broker redirects to; nothing listens there, the browser's address
// is read instead.
inline constexpr const char* kRedirectUri = "http://127.0.0.1:65015/";
inline constexpr const char* kScope = "orders holdings";
inline constexpr const char* kPasswordErrorText =
    "(45001) - Something went wrong, please retry or contract broker";

struct BrowserWaits {
    std::chrono::milliseconds element{10000};      // each form element
    std::chrono::milliseconds errorText{5000};     // the password and TOTP error texts
    std::chrono::milliseconds manualTotp{120000};  // the trader typing a code by hand
};

struct AuthRequest {
    std::string host;  // the broker's REST base URL
    std::string clientId;
    std::string state;  // fresh and random per sign-in
};
// host + "/oauth2/auth?response_type=code&client_id=...&redirect_uri=...&scope=...&state=...
// &access_type=authorization_code", every value percent-encoded.
std::string authorizationUrl(const AuthRequest& request);
// A fresh random state (URL-safe).
std::string newState();

// The authorisation response read from the browser's address: the code, or why there is none.
struct AuthResponse {
    std::optional<std::string> code;
    std::string error;  // when there is no code: what was wrong, without the address
};
// Reads `code` from the address the broker redirected to. The address must be the redirect
// address (loopback, plain HTTP) and carry the request's `state`.
AuthResponse readAuthResponse(const std::string& address, const std::string& expectedState);

struct BrowserSignIn {
    net::ChromeOptions chrome;
    BrowserWaits waits;
    std::string authUrl;
    std::string loginId, password, totpSecret;
    std::function<void(const std::string&)> log;
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
};
enum class BrowserOutcome { PasswordRejected, Done };
struct BrowserResult {
    BrowserOutcome outcome = BrowserOutcome::Done;
    std::string address;  // the browser's address at the end
};
// Runs the pages in a fresh Chrome and closes it on every way out. Throws
// net::WebDriverTimeout for a wait that ran out, net::WebDriverError or std::runtime_error
// when the browser cannot be started or driven.
BrowserResult runBrowserSignIn(const BrowserSignIn& signIn);

// The arguments Chrome is started with (none of them secret). `asRoot` adds --no-sandbox,
// which Chrome needs when run by root.
std::vector<std::string> chromeArguments(bool asRoot);

// The token request: code, redirect URI and client id in the form body, the client
// authenticated with HTTP Basic. The token answer; std::runtime_error with the broker's text
// when it refuses, net::TransportError.
Json exchangeCode(net::HttpClient& http, const std::string& host, const std::string& code,
                  const std::string& clientId, const std::string& clientSecret);

}  // namespace vexlo::stocko
