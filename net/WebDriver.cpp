/*
 * Runs a ChromeDriver child process and turns browser actions into blocking HTTP requests to it on
 * loopback. The constructor starts the process and polls its status; newSession stores the id that
 * session paths are built from, so it must come before navigation and look-ups. Impl::command
 * sends a request, unwraps the reply's value member and turns refusals into WebDriverError. Found
 * elements keep the driver pointer and an id, and send their commands through the same Impl. quit
 * ends the session first and the process after it.
 */
#include "net/WebDriver.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "format/FormEncoding.h"
#include "net/HttpClient.h"
#include "platform/Process.h"

namespace vexlo::net {

namespace {

using Json = nlohmann::json;
// The member of a reply object that holds an element's id.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
constexpr std::chrono::milliseconds kPollInterval{100};

// A port on 127.0.0.1 that nothing listens on at this moment.
std::uint16_t freeLoopbackPort() {
    namespace asio = boost::asio;
    asio::io_context io;
    // Binding to port 0 makes the system pick one; the acceptor closes on return, so the driver
    // can then bind it.
    asio::ip::tcp::acceptor acceptor(
        io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// The text as a CSS string in double quotes.
std::string cssString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n' || c == '\r' || c == '\f') {
            // A CSS hex escape takes in the hex digits that follow, and the space ends it: without
            // it a newline before the letter b would read as \ab.
            out += c == '\n' ? "\\a " : c == '\r' ? "\\d " : "\\c ";
        } else if (c == '\0') {
            // CSS cannot express a null character, so the replacement character U+FFFD stands in
            // for it.
            out += "\\fffd ";
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// The W3C strategy and selector for a locator; ids and names become CSS attribute selectors.
std::pair<const char*, std::string> strategy(const Locator& locator) {
    switch (locator.by) {
        case Locator::By::Id:
            // An attribute selector takes any quoted value, while the #id form would need
            // identifier escaping, for instance for an id that starts with a digit.
            return {"css selector", "[id=" + cssString(locator.value) + "]"};
        case Locator::By::Name:
            return {"css selector", "[name=" + cssString(locator.value) + "]"};
        case Locator::By::XPath:
            return {"xpath", locator.value};
        case Locator::By::Css:
            return {"css selector", locator.value};
    }
    return {"xpath", locator.value};
}

// find gives npos when there is no newline, so min also caps a one-line text at 300 bytes.
std::string firstLine(const std::string& text) {
    return text.substr(0, std::min(text.find('\n'), std::size_t{300}));
}

// to_string writes six decimals and the trailing zeros are cut: 1500 ms gives 1.500000 and then
// 1.5 s; 10000 ms gives 10. and, once the dot is gone, 10 s.
std::string seconds(std::chrono::milliseconds d) {
    const double s = static_cast<double>(d.count()) / 1000.0;
    std::string text = std::to_string(s);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text + " s";
}

}  // namespace

// XPath 1.0 has no escapes inside a literal, so the text is wrapped in the quote kind it does not
// hold.
std::string xpathLiteral(const std::string& text) {
    if (text.find('\'') == std::string::npos)
        return "'" + text + "'";
    if (text.find('"') == std::string::npos)
        return "\"" + text + "\"";
    // Both quote kinds: concat('it', "'", 's "x"').
    std::string out = "concat(";
    std::size_t start = 0;
    bool first = true;
    // For it's "x" the first pass adds 'it' and the quote as "'", the second adds 's "x"' and
    // stops. A text that ends in a single quote gets one last pass with start equal to its size
    // and an empty part, which adds nothing.
    while (start <= text.size()) {
        const std::size_t quote = text.find('\'', start);
        const std::string part =
            text.substr(start, quote == std::string::npos ? std::string::npos : quote - start);
        if (!part.empty()) {
            out += (first ? "'" : ",'") + part + "'";
            first = false;
        }
        if (quote == std::string::npos)
            break;
        out += first ? "\"'\"" : ",\"'\"";
        first = false;
        start = quote + 1;
    }
    return out + ")";
}

// The test looks at each text node by itself, so the element that directly holds the words matches
// and not its ancestors; words split by a child element are not found.
Locator Locator::containingText(const std::string& text) {
    // Script and style text is not page text: a page's code may hold its own error messages.
    return xpath("//*[not(self::script or self::style or self::template)][text()[contains(., " +
                 xpathLiteral(text) + ")]]");
}

std::string Locator::describe() const {
    switch (by) {
        case By::Id:
            return "id " + value;
        case By::Name:
            return "name " + value;
        case By::XPath:
            return "xpath " + value;
        case By::Css:
            return "css " + value;
    }
    return value;
}

struct WebDriver::Impl {
    // Declared before http, because the constructor builds http from this member after the
    // argument was moved into it.
    ChromeOptions options;
    platform::Process process;
    std::uint16_t port = 0;
    std::string base;
    // Empty while no session is open.
    std::string session;

    HttpClient http;

    explicit Impl(ChromeOptions o) : options(std::move(o)), http(clientOptions(options)) {}

    static HttpClientOptions clientOptions(const ChromeOptions& chrome) {
        HttpClientOptions o;
        o.connectTimeoutSeconds = 5;
        o.timeoutSeconds = chrome.commandTimeoutSeconds;
        o.userAgent = "Vexlo";
        return o;
    }

    HttpResponse send(const HttpCall& call) { return http.send(call); }

    // Starts the driver; a port taken between choosing and binding makes it exit, so a few
    // ports are tried.
    void start() {
        // One deadline covers all attempts together, so a later try gets only the time that is
        // left.
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<long long>(options.startTimeoutSeconds * 1000));
        std::string lastFault = "it did not get ready";
        for (int attempt = 0; attempt < 3; ++attempt) {
            port = freeLoopbackPort();
            base = "http://127.0.0.1:" + std::to_string(port);
            process = platform::Process::start(options.driver,
                                               {"--port=" + std::to_string(port), "--silent"});
            while (std::chrono::steady_clock::now() < deadline) {
                // A zero wait only asks whether the process has ended; if so, the next attempt
                // takes a new port.
                if (auto code = process.wait(std::chrono::milliseconds(0))) {
                    lastFault = "it exited with code " + std::to_string(*code);
                    break;
                }
                if (ready())
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // Must come before the throw below: ~WebDriver, and with it quit, does not run for an
            // object whose constructor threw.
            process.kill();
            if (std::chrono::steady_clock::now() >= deadline)
                break;
        }
        throw std::runtime_error("ChromeDriver (" + options.driver +
                                 ") could not be started: " + lastFault);
    }

    // A reply with unexpected JSON types throws inside the try as well and counts as not ready, so
    // start() just polls again.
    bool ready() {
        try {
            HttpCall call;
            call.url = base + "/status";
            // A short limit, so that one hanging request does not use up the start time.
            call.timeoutSeconds = 2;
            HttpResponse r = send(call);
            if (r.status != 200)
                return false;
            Json body = Json::parse(r.body);
            return body.contains("value") && body["value"].value("ready", false);
        } catch (const std::exception&) {
            return false;  // not listening yet, or a half-started reply
        }
    }

    // Only a Post sends the body. The result is the value member, or null when the reply has none.
    Json command(HttpMethod method, const std::string& path, const Json& body = Json::object()) {
        HttpCall call;
        call.method = method;
        call.url = base + path;
        if (method == HttpMethod::Post) {
            call.body = body.dump();
            call.headers = {{"Content-Type", "application/json; charset=utf-8"}};
        }
        HttpResponse r = send(call);
        Json reply;
        try {
            reply = Json::parse(r.body);
        } catch (const Json::exception&) {
            throw WebDriverError("unknown error", "ChromeDriver sent an unreadable reply (HTTP " +
                                                      std::to_string(r.status) + ")");
        }
        const Json value = reply.is_object() && reply.contains("value") ? reply["value"] : Json();
        // An error member marks a refusal even under status 200, and any other status is one even
        // without that member; the code is then "unknown error".
        if (r.status != 200 || (value.is_object() && value.contains("error"))) {
            const auto text = [&](const char* key) {
                return value.is_object() && value.contains(key) && value[key].is_string()
                           ? value[key].get<std::string>()
                           : std::string();
            };
            const std::string error = text("error").empty() ? "unknown error" : text("error");
            const std::string message = text("message");
            throw WebDriverError(
                error, "WebDriver: " + error + (message.empty() ? "" : ": " + firstLine(message)));
        }
        return value;
    }

    // Throws before anything is sent, so no request goes out with an empty id in its path.
    const std::string& requireSession() const {
        if (session.empty())
            throw WebDriverError("invalid session id", "WebDriver: no session");
        return session;
    }
    std::string sessionPath(const std::string& rest = {}) const {
        return "/session/" + requireSession() + rest;
    }
};

WebDriver::WebDriver(ChromeOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->start();
}

WebDriver::~WebDriver() {
    quit();
}

std::uint16_t WebDriver::port() const {
    return impl_->port;
}

bool WebDriver::hasSession() const {
    return !impl_->session.empty();
}

void WebDriver::newSession() {
    // One session at a time: if ending the open one throws, no new one is opened.
    if (hasSession())
        deleteSession();
    std::vector<std::string> args = impl_->options.arguments;
    // A prefix match, so an argument such as --headless=new counts and no plain --headless is
    // added to it.
    if (impl_->options.headless && std::none_of(args.begin(), args.end(), [](const std::string& a) {
            return a.rfind("--headless", 0) == 0;
        }))
        args.push_back("--headless");
    Json chrome = {{"args", args}};
    if (!impl_->options.binary.empty())
        chrome["binary"] = impl_->options.binary;
    const Json body = {
        {"capabilities",
         {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", chrome}}}}}};
    Json value = impl_->command(HttpMethod::Post, "/session", body);
    // The id is stored only after this check, so hasSession stays false when the attempt fails.
    if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string())
        throw WebDriverError("session not created", "WebDriver: the reply named no session");
    impl_->session = value["sessionId"].get<std::string>();
}

void WebDriver::navigate(const std::string& url) {
    // The double braces build a JSON object with one member; a single pair would become an array
    // of two strings.
    impl_->command(HttpMethod::Post, impl_->sessionPath("/url"), {{"url", url}});
}

std::string WebDriver::currentUrl() {
    Json v = impl_->command(HttpMethod::Get, impl_->sessionPath("/url"));
    // A value of another type, such as null, gives an empty string instead of a JSON exception.
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::string WebDriver::pageSource() {
    Json v = impl_->command(HttpMethod::Get, impl_->sessionPath("/source"));
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool WebDriver::pageContains(const std::string& text) {
    // Searches the source byte for byte, so markup and scripts count and entities are not decoded.
    return pageSource().find(text) != std::string::npos;
}

WebElement WebDriver::findElement(const Locator& locator) {
    auto [using_, selector] = strategy(locator);
    Json v = impl_->command(HttpMethod::Post, impl_->sessionPath("/element"),
                            {{"using", using_}, {"value", selector}});
    if (!v.is_object() || !v.contains(kElementKey))
        throw WebDriverError("no such element", "WebDriver: no element " + locator.describe());
    return WebElement(this, v[kElementKey].get<std::string>());
}

// No match is an empty array and not a refusal, which is why the waits poll this and not
// findElement.
std::vector<WebElement> WebDriver::findElements(const Locator& locator) {
    auto [using_, selector] = strategy(locator);
    Json v = impl_->command(HttpMethod::Post, impl_->sessionPath("/elements"),
                            {{"using", using_}, {"value", selector}});
    std::vector<WebElement> out;
    if (v.is_array())
        for (const auto& e : v)
            if (e.is_object() && e.contains(kElementKey) && e[kElementKey].is_string())
                out.push_back(WebElement(this, e[kElementKey].get<std::string>()));
    return out;
}

// Looks before it checks the clock, so a zero timeout still gets one look-up. The last pause and
// look-up can run a little past the deadline, and a refused command ends the wait at once with its
// own error.
WebElement WebDriver::waitForElement(const Locator& locator, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto found = findElements(locator);
        if (!found.empty())
            return found.front();
        if (std::chrono::steady_clock::now() >= deadline)
            throw WebDriverTimeout("WebDriver: no element " + locator.describe() + " within " +
                                   seconds(timeout));
        std::this_thread::sleep_for(kPollInterval);
    }
}

// The same loop with the test turned round; an element that was never there ends the wait on the
// first look.
void WebDriver::waitForAbsence(const Locator& locator, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (findElements(locator).empty())
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            throw WebDriverTimeout("WebDriver: element " + locator.describe() +
                                   " still present after " + seconds(timeout));
        std::this_thread::sleep_for(kPollInterval);
    }
}

// The stored id stays in place even if the browser ends with this window; deleteSession accepts
// the "invalid session id" that may follow.
void WebDriver::closeWindow() {
    impl_->command(HttpMethod::Delete, impl_->sessionPath("/window"));
}

void WebDriver::deleteSession() {
    if (!hasSession())
        return;
    // The path needs the id, so it is built before the clear. Clearing ahead of the request means
    // that a failed delete still leaves no session, and a second call returns at once.
    const std::string path = impl_->sessionPath();
    impl_->session.clear();
    try {
        impl_->command(HttpMethod::Delete, path);
    } catch (const WebDriverError& e) {
        // Closing the last window may already have ended it.
        if (e.error() != "invalid session id")
            throw;
    }
}

void WebDriver::quit() {
    if (!impl_)
        return;
    try {
        deleteSession();
    } catch (const std::exception&) {
        // The driver is stopped below either way.
    }
    if (impl_->process.running()) {
        // Asks the driver to leave by itself and allows it three seconds. A failed request is
        // ignored, because stop follows in any case.
        try {
            HttpCall call;
            call.url = impl_->base + "/shutdown";
            call.timeoutSeconds = 2;
            impl_->send(call);
        } catch (const std::exception&) {
        }
        impl_->process.wait(std::chrono::seconds(3));
    }
    impl_->process.stop(std::chrono::seconds(2));
}

// The id is percent-encoded since it becomes one path segment; a slash in it would otherwise
// change the path.
void WebElement::clear() {
    driver_->impl_->command(
        HttpMethod::Post,
        driver_->impl_->sessionPath("/element/" + format::percentEncode(id_) + "/clear"));
}

void WebElement::sendKeys(const std::string& text) {
    driver_->impl_->command(
        HttpMethod::Post,
        driver_->impl_->sessionPath("/element/" + format::percentEncode(id_) + "/value"),
        {{"text", text}});
}

void WebElement::click() {
    driver_->impl_->command(
        HttpMethod::Post,
        driver_->impl_->sessionPath("/element/" + format::percentEncode(id_) + "/click"));
}

std::string WebElement::text() {
    Json v = driver_->impl_->command(
        HttpMethod::Get,
        driver_->impl_->sessionPath("/element/" + format::percentEncode(id_) + "/text"));
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::string WebElement::attribute(const std::string& name) {
    Json v = driver_->impl_->command(
        HttpMethod::Get, driver_->impl_->sessionPath("/element/" + format::percentEncode(id_) +
                                                     "/attribute/" + format::percentEncode(name)));
    // WebDriver answers null for an attribute that is not set, so absent and empty both come back
    // as an empty string.
    return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace vexlo::net
