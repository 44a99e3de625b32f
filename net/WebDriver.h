#pragma once
// A W3C WebDriver client for Chrome: starts ChromeDriver on a free loopback port, opens one
// browser session and drives it (navigate, find, wait, type, click, read). Used by the Stocko
// sign-in. Calls are synchronous on the caller's thread; one WebDriver per thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexlo::net {

// A command the driver refused: `error()` is the W3C error code ("no such element",
// "stale element reference", "session not created", ...). Texts never hold typed keys.
class WebDriverError : public std::runtime_error {
  public:
    WebDriverError(std::string error, const std::string& message)
        : std::runtime_error(message), error_(std::move(error)) {}
    const std::string& error() const { return error_; }

  private:
    std::string error_;
};

// A wait that ran out (error() is "timeout").
class WebDriverTimeout : public WebDriverError {
  public:
    explicit WebDriverTimeout(const std::string& message) : WebDriverError("timeout", message) {}
};

// How to find elements. Values are quoted into selectors safely, whatever they hold.
struct Locator {
    enum class By { Id, Name, XPath, Css };
    By by;
    std::string value;

    static Locator id(std::string v) { return {By::Id, std::move(v)}; }
    static Locator name(std::string v) { return {By::Name, std::move(v)}; }
    static Locator xpath(std::string v) { return {By::XPath, std::move(v)}; }
    static Locator css(std::string v) { return {By::Css, std::move(v)}; }
    // Any element whose own text contains `text`.
    static Locator containingText(const std::string& text);

    std::string describe() const;  // e.g. "xpath //button[@type='submit']"
};

// The text as an XPath 1.0 string literal (concat() when it holds both quote kinds).
std::string xpathLiteral(const std::string& text);

struct ChromeOptions {
    std::string driver = "chromedriver";  // a path, or a name on the PATH
    std::string binary;                   // the browser; empty: the one the driver finds
    std::vector<std::string> arguments;   // goog:chromeOptions args
    bool headless = false;                // adds "--headless" to the arguments
    double startTimeoutSeconds = 20;      // for the driver to answer /status as ready
    double commandTimeoutSeconds = 60;    // per WebDriver command
};

class WebDriver;

// A handle to one element of the session's current page. Valid while its WebDriver lives;
// after the page changes, its commands fail with "stale element reference".
class WebElement {
  public:
    void clear();
    void sendKeys(const std::string& text);
    void click();
    std::string text();
    std::string attribute(const std::string& name);  // empty when absent
    const std::string& id() const { return id_; }

  private:
    friend class WebDriver;
    WebElement(WebDriver* driver, std::string id) : driver_(driver), id_(std::move(id)) {}
    WebDriver* driver_;
    std::string id_;
};

class WebDriver {
  public:
    // Starts ChromeDriver and waits until it is ready. Throws std::runtime_error when the driver
    // cannot be started or does not get ready in time.
    explicit WebDriver(ChromeOptions options);
    ~WebDriver();  // quit()
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Opens the browser. Throws WebDriverError ("session not created", ...).
    void newSession();
    bool hasSession() const;

    void navigate(const std::string& url);
    std::string currentUrl();
    std::string pageSource();
    bool pageContains(const std::string& text);

    // The first match; throws WebDriverError "no such element" when there is none.
    WebElement findElement(const Locator& locator);
    std::vector<WebElement> findElements(const Locator& locator);
    // Polls until an element matches, up to `timeout`; throws WebDriverTimeout.
    WebElement waitForElement(const Locator& locator, std::chrono::milliseconds timeout);
    // Polls until no element matches, up to `timeout`; throws WebDriverTimeout.
    void waitForAbsence(const Locator& locator, std::chrono::milliseconds timeout);

    // Closes the current window (the browser ends with its last window).
    void closeWindow();
    // Ends the session and the browser. Idempotent.
    void deleteSession();
    // Ends the session and stops ChromeDriver, reaping it and its browser. Idempotent; never
    // throws.
    void quit();

    std::uint16_t port() const;

  private:
    friend class WebElement;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexlo::net
