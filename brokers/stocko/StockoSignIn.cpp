/*
 * Obtains an access token by walking Chrome through the broker's login pages and trading the
 * resulting code for a token. The state from newState has to go both into authorizationUrl and,
 * later, into readAuthResponse, which compares it with the one in the redirect. Between the two,
 * runBrowserSignIn fills in the forms and returns the browser's last address, from which the code
 * is read. exchangeCode then posts that code with the same redirect URI as the authorisation
 * address.
 */
#include "brokers/stocko/StockoSignIn.h"

#include <stdexcept>

#include "crypto/Digest.h"
#include "crypto/Encoding.h"
#include "crypto/Totp.h"
#include "format/FormEncoding.h"
#include "format/JsonText.h"
#include "net/HttpClient.h"

namespace vexlo::stocko {

namespace {

std::string encode(std::string_view text) {
    return format::percentEncode(text);
}

// The value of one query parameter of an address, decoded; nullopt when absent.
std::optional<std::string> queryValue(const std::string& address, const std::string& name) {
    const std::size_t q = address.find('?');
    if (q == std::string::npos)
        return std::nullopt;
    std::string query = address.substr(q + 1);
    // Drops the fragment, which is not part of the query; without a '#' the find gives npos and
    // the whole text stays.
    query = query.substr(0, query.find('#'));
    std::size_t at = 0;
    // For "code=ab&state=x" the first pair ends at 7 and the next starts at 8; it ends at 15, the
    // size, so at becomes 16 and the loop stops. An empty query still makes one pass, over an
    // empty pair.
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        // Names are compared after decoding, and the first match wins. A name without '=' counts
        // as present with an empty value, which differs from nullopt.
        if (format::formDecode(pair.substr(0, eq)) == name)
            return format::formDecode(eq == std::string::npos ? "" : pair.substr(eq + 1));
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string authorizationUrl(const AuthRequest& r) {
    return r.host + "/oauth2/auth?response_type=code&client_id=" + encode(r.clientId) +
           "&redirect_uri=" + encode(kRedirectUri) + "&scope=" + encode(kScope) +
           "&state=" + encode(r.state) + "&access_type=authorization_code";
}

std::string newState() {
    // 24 bytes encode to exactly 32 characters without padding. The loop below matters only for a
    // byte count that isn't a multiple of 3.
    std::string state = crypto::base64UrlEncode(crypto::randomBytes(24));
    while (!state.empty() && state.back() == '=')
        state.pop_back();
    return state;
}

AuthResponse readAuthResponse(const std::string& address, const std::string& expectedState) {
    // Loopback redirects are plain HTTP (RFC 8252); only the redirect address itself counts.
    if (address.rfind(kRedirectUri, 0) != 0)
        return {std::nullopt, "the broker's pages did not lead to the sign-in's redirect address"};
    // Looked at before the state, so the broker's own reason is reported even when the redirect
    // carries no state.
    if (auto error = queryValue(address, "error"))
        return {std::nullopt, "the broker refused the authorisation: " + *error};
    // An absent state is nullopt, which is unequal to any string, so a redirect without one is
    // turned down too.
    if (queryValue(address, "state") != expectedState)
        return {std::nullopt, "the broker's redirect carries another sign-in's state"};
    auto code = queryValue(address, "code");
    if (!code || code->empty())
        return {std::nullopt, "the broker's redirect carries no authorisation code"};
    return {code, {}};
}

std::vector<std::string> chromeArguments(bool asRoot) {
    // --disable-dev-shm-usage keeps Chrome's shared memory out of /dev/shm, which is often small
    // in containers; --password-store=basic keeps it off the desktop keyring.
    std::vector<std::string> args = {"--start-maximized",
                                     "--disable-gpu",
                                     "--disable-dev-shm-usage",
                                     "window-size=800,600",
                                     "--disable-background-networking",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--disable-default-apps",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--password-store=basic"};
    if (asRoot)
        args.push_back("--no-sandbox");
    return args;
}

BrowserResult runBrowserSignIn(const BrowserSignIn& s) {
    using net::Locator;
    // The callback is optional, and calling an empty std::function would throw. The lines logged
    // here are fixed texts, so the password and the TOTP code stay out of the log.
    auto log = [&](const std::string& line) {
        if (s.log)
            s.log(line);
    };
    const Locator submit = Locator::xpath("//button[@type='submit']");
    // Matches by input type alone, so it must be used only once the password step is over, when
    // the TOTP page is expected.
    const Locator totpField = Locator::xpath("//input[@type='password']");

    log("Starting the browser sign-in");
    std::optional<net::WebDriver> started;  // quits the browser on every way out
    try {
        started.emplace(s.chrome);
        started->newSession();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Chrome or ChromeDriver not found: ") + e.what());
    }
    net::WebDriver& driver = *started;
    log("Chrome WebDriver initialized");
    // For the normal returns only; when a wait throws, the destructor of started does the
    // clean-up.
    auto finish = [&] {
        driver.closeWindow();
        driver.deleteSession();
        log("Chrome WebDriver closed");
    };

    driver.navigate(s.authUrl);
    log("Navigated to /getcode endpoint");
    driver.waitForElement(Locator::id("login_form"), s.waits.element);
    log("Login form found");
    net::WebElement user = driver.waitForElement(Locator::name("login_id"), s.waits.element);
    user.clear();
    user.sendKeys(s.loginId);
    log("Username entered");
    net::WebElement password = driver.waitForElement(Locator::name("password"), s.waits.element);
    password.clear();
    password.sendKeys(s.password);
    log("Password entered");
    driver.waitForElement(submit, s.waits.element).click();
    log("Submit button clicked");

    try {
        // The test is inverted: finding the error text means failure, and the timeout is the way
        // on. An accepted password therefore costs the full errorText wait, 5 seconds by default.
        driver.waitForElement(Locator::containingText(kPasswordErrorText), s.waits.errorText);
        log("Error in password");
        finish();
        return {BrowserOutcome::PasswordRejected, {}};
    } catch (const net::WebDriverTimeout&) {
        log("Password accepted");
    }

    log("Attempting automatic TOTP");
    // Computed only now, after the password wait, because a TOTP code is valid for a short time
    // window and one made at the start could have expired.
    const std::string code = crypto::totp(s.totpSecret, s.now());
    net::WebElement field = driver.waitForElement(totpField, s.waits.element);
    field.clear();
    field.sendKeys(code);
    log("Automatic TOTP code entered");
    driver.waitForElement(submit, s.waits.element).click();
    log("TOTP submitted");

    // Same inverted wait as for the password. The timeout leaves refused false, and the manual
    // step is kept outside that try block.
    const Locator invalid = Locator::containingText("Invalid TOTP");
    bool refused = false;
    try {
        driver.waitForElement(invalid, s.waits.errorText);
        refused = true;
    } catch (const net::WebDriverTimeout&) {
    }
    if (refused) {
        log("Automatic TOTP failed. Waiting for manual TOTP entry.");
        log("Re-locating TOTP field for manual entry");
        try {
            // Looks the field up again, because an element handle from before the submit can be
            // stale once the page has changed.
            driver.waitForElement(totpField, s.waits.element).clear();
            log("Please enter TOTP code manually");
            // The person types and submits in the browser window itself; this only watches for the
            // error text to vanish, for up to two minutes by default.
            driver.waitForAbsence(invalid, s.waits.manualTotp);
            log("Manual TOTP entry completed");
        } catch (const net::WebDriverTimeout&) {
        }
    }
    log("TOTP accepted");

    // The address must be read before finish(), which ends the session it is asked from.
    BrowserResult result{BrowserOutcome::Done, driver.currentUrl()};
    finish();
    return result;
}

Json exchangeCode(net::HttpClient& http, const std::string& host, const std::string& code,
                  const std::string& clientId, const std::string& clientSecret) {
    const std::string body = "grant_type=authorization_code&code=" + encode(code) +
                             "&redirect_uri=" + encode(kRedirectUri) +
                             "&client_id=" + encode(clientId);
    // RFC 6749 2.3.1: the credentials form-encoded, then Base64.
    const std::string basic =
        crypto::base64Encode(format::formEncode(clientId) + ":" + format::formEncode(clientSecret));
    net::HttpResponse response = http.post(host + "/oauth2/token", body,
                                           {{"Content-Type", "application/x-www-form-urlencoded"},
                                            {"Accept", "application/json"},
                                            {"Authorization", "Basic " + basic}});
    // Stays null when the body isn't JSON. The is_object() tests below then fail first, and the
    // message falls back to the raw text.
    Json answer;
    try {
        answer = format::parseJson(response.body);
    } catch (const std::exception&) {
    }
    // Status 200 alone isn't enough: without a string access_token the answer counts as a refusal,
    // so callers can read that key without checking.
    if (response.status != 200 || !answer.is_object() || !answer.contains("access_token") ||
        !answer["access_token"].is_string()) {
        // dump() keeps the JSON quotes, so an error of invalid_grant with the description expired
        // reads "invalid_grant": "expired". Without an error key, at most 300 characters of the
        // body are quoted.
        std::string why = answer.is_object() && answer.contains("error")
                              ? answer.value("error", Json()).dump()
                              : response.body.substr(0, 300);
        if (answer.is_object() && answer.contains("error_description"))
            why += ": " + answer["error_description"].dump();
        throw std::runtime_error("The broker refused the token request (HTTP status " +
                                 std::to_string(response.status) + "): " + why);
    }
    return answer;
}

}  // namespace vexlo::stocko
