/*
 * Checks XPath quoting and a WebDriver client, the latter against a real headless Chromium.
 * SignInSite serves two small pages on loopback and keeps the query of the last form submission,
 * so a test can compare what was typed with what arrived. The Browser fixture starts the site and
 * one browser session for the whole suite, and tests that share it first navigate to the page they
 * need. A failed start is kept as text by the suite's setup and reported by SetUp for each test.
 * Ending a session is tried on a second driver, so the shared one survives.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "net/HttpClient.h"
#include "net/WebDriver.h"
#include "tests/support/common/LoopbackServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vexlo::net;

// XPath 1.0 has no escapes inside string literals. Text with one kind of quote is wrapped in the
// other; text with both is cut at the single quotes and joined by concat(), so it's "x" becomes
// 'it', then "'", then 's "x"'.
TEST(XPathLiteral, QuotesAnyText) {
    struct Case {
        std::string text, literal;
    };
    const Case cases[] = {
        {"Invalid TOTP", "'Invalid TOTP'"}, {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},     {"it's \"x\"", "concat('it',\"'\",'s \"x\"')"},
        {"'\"", "concat(\"'\",'\"')"},      {"", "''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xpathLiteral(c.text), c.literal) << c.text;
}

namespace {

// Each oddity here serves a test: a message that occurs only in a script, a prefilled field, an id
// with a quote in it, and a timer that after 400 ms adds one element and removes another. The form
// uses GET, so its fields arrive in the query of done.html.
const char* kLoginPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Sign in</title>
<script>var messages = ["Invalid TOTP"];</script></head>
<body>
<form id="login_form" action="done.html" method="get">
  <input type="text" name="login_id" value="prefilled">
  <input type="password" name="password">
  <input type="text" id='odd"id' value="">
  <button type="submit">Sign in</button>
</form>
<p id="late-holder"></p>
<p id="going">(45001) - Something went wrong, please retry or contract broker</p>
<script>
  setTimeout(function () {
    var p = document.createElement('p');
    p.id = 'late';
    p.textContent = "It's \"here\" now";
    document.getElementById('late-holder').appendChild(p);
    document.getElementById('going').remove();
  }, 400);
</script>
</body></html>)";

const char* kDonePage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><h1 id="done">Welcome back</h1></body></html>)";

bool browserInstalled() {
    return fs::exists("/usr/bin/chromedriver") && fs::exists("/usr/bin/chromium");
}

// Headless Chromium that talks to nothing but loopback, with a fresh profile.
ChromeOptions chromeOptions(const fs::path& profile) {
    ChromeOptions options;
    options.driver = "/usr/bin/chromedriver";
    options.binary = "/usr/bin/chromium";
    options.headless = true;
    // --disable-dev-shm-usage keeps shared memory files out of /dev/shm, which is often very small
    // in containers.
    options.arguments = {"--disable-gpu",
                         "--disable-quic",
                         "--no-first-run",
                         "--disable-background-networking",
                         "--disable-component-update",
                         "--disable-sync",
                         "--disable-dev-shm-usage",
                         "--user-data-dir=" + profile.string()};
    // Chromium refuses to start as root while its sandbox is on.
    if (::geteuid() == 0)
        options.arguments.push_back("--no-sandbox");
    return options;
}

// The sign-in pages as a broker's site serves them, over http:// on loopback.
class SignInSite {
  public:
    SignInSite() {
        // Makes a handler that captures only the pointer, which is enough because the pages are
        // string literals and live as long as the program.
        const auto page = [](const char* html) {
            return [html](const HttpRequest&) {
                HttpReply reply;
                reply.contentType = "text/html; charset=utf-8";
                reply.body = html;
                return reply;
            };
        };
        server_->route("/login.html", page(kLoginPage));
        // Runs on a server thread while the test may be calling submitted(), hence the lock around
        // the stored query.
        server_->route("/done.html", [this, done = page(kDonePage)](const HttpRequest& request) {
            std::lock_guard lock(mutex_);
            submitted_ = request.query;
            return done(request);
        });
        server_.start();
    }
    std::string url(const std::string& page) const { return server_.baseUrl() + "/" + page; }
    // The query of the last request for the page the form is sent to.
    std::string submitted() const {
        std::lock_guard lock(mutex_);
        return submitted_;
    }

  private:
    vexlo::test::LoopbackServer server_;
    // Mutable so that the const submitted() can lock it.
    mutable std::mutex mutex_;
    std::string submitted_;
};

// One browser for the suite: starting Chrome is the slow part.
class Browser : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps the folders of test programs running side by side apart; removing
        // the folder first clears what an earlier process with the same id may have left.
        folder_ = new fs::path(fs::temp_directory_path() /
                               ("vexlo-webdriver-" + std::to_string(::getpid())));
        fs::remove_all(*folder_);
        fs::create_directories(*folder_ / "profile");
        site_ = new SignInSite;
        if (!browserInstalled())
            return;
        // The exception is turned into text here and shown by SetUp, so every test fails with the
        // reason. If newSession() is what throws, driver_ is already set and is still deleted at
        // the end.
        try {
            driver_ = new WebDriver(chromeOptions(*folder_ / "profile"));
            driver_->newSession();
        } catch (const std::exception& e) {
            startFault_ = new std::string(e.what());
        }
    }
    static void TearDownTestSuite() {
        // The driver goes first, because its browser uses the profile inside the folder removed
        // below. Without an installed browser the pointer is null and deleting it does nothing.
        delete driver_;
        driver_ = nullptr;
        delete startFault_;
        startFault_ = nullptr;
        delete site_;
        site_ = nullptr;
        fs::remove_all(*folder_);
        delete folder_;
    }
    void SetUp() override {
        // Comes before the other checks, since without a browser driver_ was never created and
        // they would fail instead of skipping.
        if (!browserInstalled())
            GTEST_SKIP() << "Chromium or ChromeDriver is not installed";
        // The message after << is evaluated only when the assertion fails, and then the pointer is
        // not null.
        ASSERT_EQ(startFault_, nullptr) << *startFault_;
        ASSERT_TRUE(driver_ && driver_->hasSession());
    }
    static std::string url(const std::string& page) { return site_->url(page); }

    // Plain pointers, so that the suite's setup and teardown decide when these objects live and
    // die, not the order of static destruction.
    static fs::path* folder_;
    static SignInSite* site_;
    static WebDriver* driver_;
    static std::string* startFault_;
};
std::string* Browser::startFault_ = nullptr;
fs::path* Browser::folder_ = nullptr;
SignInSite* Browser::site_ = nullptr;
WebDriver* Browser::driver_ = nullptr;

}  // namespace

TEST_F(Browser, FillsAFormAndFollowsItsSubmission) {
    WebDriver& d = *driver_;
    d.navigate(url("login.html"));
    d.waitForElement(Locator::id("login_form"), 10s);
    WebElement login = d.waitForElement(Locator::name("login_id"), 10s);
    EXPECT_EQ(login.attribute("value"), "prefilled");
    // Typed keys are added to what a field holds, so without this the site would get "prefilled"
    // in front of the name.
    login.clear();
    login.sendKeys("trader 7");
    WebElement password = d.findElement(Locator::xpath("//input[@type='password']"));
    password.clear();
    // The password holds characters that would break a query if sent as they are: '&', '=' and a
    // two-byte UTF-8 letter.
    password.sendKeys("p&ss=w\xc3\xb6rd");
    d.waitForElement(Locator::xpath("//button[@type='submit']"), 10s).click();

    // The site stores the query before it returns this page, so once the heading is there
    // submitted() has the right value.
    d.waitForElement(Locator::id("done"), 10s);
    // The site got what was typed, and the address is where the form went.
    const std::string sent = site_->submitted();
    // Form encoding turns the space into '+', '&' into %26, '=' into %3D and the bytes c3 b6 into
    // %C3%B6.
    EXPECT_NE(sent.find("login_id=trader+7"), std::string::npos) << sent;
    EXPECT_NE(sent.find("password=p%26ss%3Dw%C3%B6rd"), std::string::npos) << sent;
    EXPECT_EQ(d.currentUrl(), url("done.html?" + sent));
    EXPECT_TRUE(d.pageContains("Welcome back"));
    // "Sign in" stood on the page before, so this shows that the search looks at the current
    // document.
    EXPECT_FALSE(d.pageContains("Sign in"));
    EXPECT_EQ(d.findElement(Locator::css("h1")).text(), "Welcome back");
}

TEST_F(Browser, WaitsForElementsToComeAndGo) {
    WebDriver& d = *driver_;
    d.navigate(url("login.html"));
    const Locator error =
        Locator::containingText("(45001) - Something went wrong, please retry or contract broker");
    // The script's copy of a message is not page text.
    EXPECT_TRUE(d.findElements(Locator::containingText("Invalid TOTP")).empty());
    EXPECT_EQ(d.findElements(error).size(), 1u);
    // Part of the text is enough for a match, while the changed wording below finds nothing.
    EXPECT_TRUE(d.findElements(Locator::containingText("(45001) - Something went wrong")).size() ==
                1u);
    EXPECT_TRUE(d.findElements(Locator::containingText("(45001) - Something went right")).empty());

    // The element does not exist until the page's timer fires, so the wait has to look more than
    // once. Its text holds both kinds of quote, which takes the concat() form of the XPath
    // literal.
    WebElement late = d.waitForElement(Locator::containingText("It's \"here\""), 10s);
    EXPECT_EQ(late.text(), "It's \"here\" now");
    d.waitForAbsence(error, 10s);
    EXPECT_TRUE(d.findElements(error).empty());
}

TEST_F(Browser, WaitsThatRunOutAreTimeouts) {
    WebDriver& d = *driver_;
    d.navigate(url("done.html"));
    const auto started = std::chrono::steady_clock::now();
    try {
        // done.html has no such form, so the wait can only run out.
        d.waitForElement(Locator::id("login_form"), 300ms);
        FAIL() << "expected a timeout";
    } catch (const WebDriverTimeout& e) {
        EXPECT_EQ(e.error(), "timeout");
        EXPECT_NE(std::string(e.what()).find("login_form"), std::string::npos) << e.what();
    }
    // The bound is loose for slow machines but still shows that the 300 ms passed in were used.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The opposite case: the heading never leaves the page, so waiting for its absence must run
    // out too.
    EXPECT_THROW(d.waitForAbsence(Locator::id("done"), 300ms), WebDriverTimeout);
}

TEST_F(Browser, DriverRefusalsBecomeErrorsWithTheirW3cCode) {
    WebDriver& d = *driver_;
    d.navigate(url("login.html"));
    WebElement form = d.findElement(Locator::id("login_form"));
    // Ids and names are quoted into selectors, whatever they hold.
    EXPECT_EQ(d.findElements(Locator::id("odd\"id")).size(), 1u);
    // Pasted unquoted into [name="..."], this text would close the selector and add a second one
    // that matches the login field. Quoted properly it is just an odd name that no element has.
    EXPECT_TRUE(d.findElements(Locator::name("x\"] , [name=\"login_id")).empty());

    struct Case {
        const char* name;
        std::function<void()> call;
        std::string error;
    };
    const Case cases[] = {
        {"missing element", [&] { d.findElement(Locator::id("nonesuch")); }, "no such element"},
        {"bad xpath", [&] { d.findElements(Locator::xpath("//*[")); }, "invalid selector"},
        {"stale element",
         [&] {
             // `form` was found on the login page. After this navigation its document is gone, and
             // using the old reference must be refused.
             d.navigate(url("done.html"));
             form.click();
         },
         "stale element reference"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // A call that returns normally lands here; those that throw go straight to the catch
            // below.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const WebDriverError& e) {
            EXPECT_EQ(e.error(), c.error) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST_F(Browser, ClosingTheWindowAndEndingTheSession) {
    // A second session of its own, so the suite's browser stays.
    auto second = std::make_unique<WebDriver>(chromeOptions(*folder_ / "profile2"));
    // Asks the driver process directly over HTTP, past the WebDriver class, so that its end can be
    // observed from outside.
    const std::string status = "http://127.0.0.1:" + std::to_string(second->port()) + "/status";
    EXPECT_EQ(HttpClient().get(status).status, 200);

    second->newSession();
    second->navigate(url("done.html"));
    second->closeWindow();
    // The session's only window is already closed, so the driver may have ended the session
    // itself; deleteSession() must cope with that.
    EXPECT_NO_THROW(second->deleteSession());
    EXPECT_FALSE(second->hasSession());
    EXPECT_THROW(second->currentUrl(), WebDriverError);
    second->quit();
    // An error at transport level, not an HTTP status, shows that nothing listens on the driver's
    // port any more.
    EXPECT_THROW(HttpClient().get(status), TransportError) << "the driver still answers";
    second.reset();  // quit again: harmless
}

TEST(WebDriverStart, AMissingDriverIsAClearError) {
    ChromeOptions options;
    options.driver = "/nonexistent/chromedriver";
    // A short limit keeps the test quick even if the start were to wait for a driver that never
    // answers.
    options.startTimeoutSeconds = 2;
    try {
        WebDriver d(options);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        // The message has to name the path that was tried, so that a wrong setting can be found
        // from the error alone.
        EXPECT_NE(std::string(e.what()).find("/nonexistent/chromedriver"), std::string::npos)
            << e.what();
    }
}
