// The Stocko gateway against the paper broker over TLS, signing in through real headless
// Chromium and ChromeDriver on the broker's pages.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "brokers/stocko/Stocko.h"
#include "crypto/Protect.h"
#include "crypto/Totp.h"
#include "format/CsvTable.h"
#include "format/JsonText.h"
#include "net/WebDriver.h"
#include "paper/DemoAccount.h"
#include "tests/support/common/TempFolder.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/WaitUntil.h"
#include "tests/support/paper/PaperFixture.h"

namespace fs = std::filesystem;
using namespace vexlo;
namespace demo = vexlo::paper::demo;

namespace {

// Differs from the PAPER01 that the REST targets carry as client_id, so mixing up the two would
// show in the REST helper's test.
constexpr const char* kClientId = "PAPER01-APP";

// Both programs are needed, at the same paths that SetUp puts into the settings.
bool browserInstalled() {
    return fs::exists("/usr/bin/chromedriver") && fs::exists("/usr/bin/chromium");
}

// Everything the code under test prints while it lives.
class CapturedOutput {
  public:
    // Swaps the buffer of std::cout, so whatever is written there lands in text_. The destructor
    // has to put the old buffer back, or std::cout would go on writing to a destroyed one. Objects
    // that overlap must end in reverse order, which local variables do by themselves.
    CapturedOutput() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(saved_); }
    std::string text() const { return text_.str(); }

  private:
    // Declared before saved_ because members are initialised in this order, and the initialiser of
    // saved_ already uses text_.
    std::ostringstream text_;
    std::streambuf* saved_;
};

// A file that cannot be opened reads as an empty string, without an exception. ProcessWatch relies
// on this for processes that end between the listing and the read, and for entries of /proc that
// have no command line.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The token file's JSON, unprotected.
Json tokenContent(const fs::path& file) {
    const auto plain = crypto::unprotect(readFile(file));
    // EXPECT records the failure but does not stop, so the parse below still runs on whatever text
    // came back and may throw as well.
    EXPECT_TRUE(plain.ok()) << "the token file is kept protected";
    return format::parseJson(plain.text);
}

#ifdef __linux__
// The command lines of the browser and its driver seen while it runs, read as `ps` reads them.
class ProcessWatch {
  public:
    // The thread starts in the constructor and scans every 20 milliseconds until stop_ is set. A
    // process that lives for less than one interval can be missed.
    ProcessWatch()
        : thread_([this] {
              while (!stop_) {
                  scan();
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    // Joins the thread even when a test leaves early; destroying a joinable std::thread would end
    // the whole program.
    ~ProcessWatch() { finish(); }
    // Can be called more than once, as the destructor does after a test has called it: the second
    // call finds nothing to join and returns the same set.
    std::set<std::string> finish() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void scan() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            std::string cmdline = readFile(entry.path() / "cmdline");
            // The kernel separates the arguments with zero bytes. As spaces they make one line
            // that can be searched and printed.
            for (char& c : cmdline)
                if (c == '\0')
                    c = ' ';
            // The short form matches both chromedriver and chromium. The set keeps one copy of a
            // command line, however many scans see it.
            if (cmdline.find("chrom") != std::string::npos) {
                std::lock_guard lock(mutex_);
                seen_.insert(cmdline);
            }
        }
    }
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::set<std::string> seen_;
    // Declared last, so that the flag, the mutex and the set exist before the thread that uses
    // them starts.
    std::thread thread_;
};
#endif

// The paper broker and the cached token file belong to the suite; the folder, the settings and the
// working directory are new for each test. Orders placed by one test therefore stay visible to the
// next, and tests compare with counts taken beforehand or look for their own order number.
class StockoPaper : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vexlo::test::PaperFixtureOptions options;
        options.broker = "Stocko";
        paper_ = new vexlo::test::PaperFixture(options);
    }
    static void TearDownTestSuite() {
        delete paper_;
        paper_ = nullptr;
    }

    void SetUp() override {
        // A skip here leaves saved_ empty. TearDown still runs and uses that to know there is no
        // directory to go back to.
        if (!browserInstalled())
            GTEST_SKIP() << "chromium and chromium-driver are not installed";
        saved_ = fs::current_path();
        // The gateway's contract files are looked up by bare names such as "NFO.csv", so the
        // working directory has to be the test's own folder.
        fs::current_path(folder_.path());
        // The broker outlives the tests, and so would the faults of a test that ended early.
        control().clearFaults();
        paper_->writeSettings(folder_.path());
        settings_ = Settings::load(folder_.path());
        settings_.chrome.driver = "/usr/bin/chromedriver";
        settings_.chrome.binary = "/usr/bin/chromium";
        settings_.chrome.headless = true;
        // The browser ignores certificate errors for this one server key, which lets it open the
        // paper broker's pages over TLS while other bad certificates are still refused.
        settings_.chrome.arguments = {"--ignore-certificate-errors-spki-list=" +
                                      vexlo::test::testCertificates().serverKeyPin};
    }
    void TearDown() override {
        // Leaves the folder before the fixture, and folder_ with it, is destroyed.
        if (!saved_.empty())
            fs::current_path(saved_);
        if (paper_)
            control().clearFaults();
    }

    vexlo::test::PaperControl& control() { return paper_->control(); }
    const fs::path& folder() const { return folder_.path(); }
    fs::path tokenFile() const { return folder_.path() / "access_token.txt"; }

    // Sets two of the browser waits to three seconds, so that tests of a refused password or TOTP
    // do not depend on the defaults. A test that calls setBrowserWaits again with a new object
    // gets the defaults back for these two.
    std::unique_ptr<Stocko> gateway(const Settings& settings) {
        auto g = std::make_unique<Stocko>(settings, folder_.path());
        stocko::BrowserWaits waits;
        waits.errorText = std::chrono::milliseconds(3000);
        waits.manualTotp = std::chrono::milliseconds(3000);
        g->setBrowserWaits(waits);
        return g;
    }
    std::unique_ptr<Stocko> gateway() { return gateway(settings_); }

    // Signs in as the demo account; the password can be replaced to test a mistyped one.
    static LoginResult login(Stocko& g, const std::string& password = demo::kPassword) {
        return g.login(demo::kUserId, password, demo::kTotpSecret, demo::kApiSecret, kClientId);
    }

    // Signed in through the browser once per suite; later tests reuse its token file.
    std::unique_ptr<Stocko> signedIn() {
        // The first caller goes through the browser, so it must not have set a fault that blocks
        // signing in. If that sign-in fails and leaves no token file, the cache stays empty and
        // the next caller tries the browser again.
        if (cachedTokenFile_.empty()) {
            auto g = gateway();
            LoginResult r = login(*g);
            EXPECT_FALSE(loginFailed(r)) << r.dump();
            cachedTokenFile_ = readFile(tokenFile());
            return g;
        }
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before login reads it.
        std::ofstream(tokenFile(), std::ios::binary) << cachedTokenFile_;
        Settings noBrowser = settings_;
        // With a driver that does not exist, a sign-in that falls back to the browser fails at
        // once, so a token that is no longer accepted is noticed here.
        noBrowser.chrome.driver = "/nonexistent/chromedriver";
        auto g = gateway(noBrowser);
        LoginResult r = login(*g);
        EXPECT_FALSE(loginFailed(r)) << r.dump();
        return g;
    }

    // A desk order for one lot of a NIFTY option of the 24th.
    OrderRequest niftyOrder(const char* side, double strike, const char* optionType) {
        // The symbol and the token come from the broker's own contract data, so the order names a
        // contract the broker lists.
        const std::string tsym = control().tradingSymbol("NIFTY", "2026-02-24", strike, optionType);
        const std::string token = control().token("NIFTY", "2026-02-24", strike, optionType);
        OrderRequest r;
        r.transaction_type = side;
        // The strike is cut to a whole number before it becomes text: 25800.0 gives "25800", where
        // std::to_string of the double would give "25800.000000".
        r.instrument = Instrument{
            "NFO",        token, "NIFTY",    tsym,
            "2026-02-24", 65,    optionType, std::to_string(static_cast<long long>(strike))};
        // Equal to the lot size of 65 given above, so this is one lot.
        r.quantity = 65;
        r.order_type = Stocko::MARKET_ORDER;
        r.product_type = Stocko::PRODUCT_NRML;
        r.order_tag = "S1";
        return r;
    }

    // The targets (path and query) the broker received on a route, in order.
    std::vector<std::string> targets(const std::string& route) {
        std::vector<std::string> found;
        // Held in a variable because the loop refers into it; a temporary would be gone before the
        // first step.
        const auto state = control().state();
        for (const auto& r : state["requests"])
            if (r["route"] == route)
                found.push_back(r["body"].get<std::string>());
        return found;
    }

    Settings settings_;

  private:
    static inline vexlo::test::PaperFixture* paper_ = nullptr;
    // The file's bytes as the gateway wrote them, still protected. Empty means that no test has
    // signed in through signedIn() yet.
    static inline std::string cachedTokenFile_;
    vexlo::test::TempFolder folder_;
    fs::path saved_;
};

// Empty lines are kept, but a newline at the very end adds no further line.
std::vector<std::string> linesIn(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether `wanted` appear in `text` as whole lines, in this order.
bool inOrder(const std::string& text, const std::vector<std::string>& wanted) {
    // One pass with a pointer to the next wanted line; other lines may stand between. For the
    // lines a, x, b the wanted a, b ends at 2 and passes; for b, a it ends at 1 and fails. A
    // wanted line that occurs too early is simply not counted.
    std::size_t next = 0;
    for (const std::string& line : linesIn(text))
        if (next < wanted.size() && line == wanted[next])
            ++next;
    return next == wanted.size();
}

}  // namespace

TEST_F(StockoPaper, BrowserSignInKeepsItsTokenProtectedAndTheNextSignInNeedsNoBrowser) {
    CapturedOutput out;
#ifdef __linux__
    // Started before the gateway, so the browser is watched from its first moment.
    ProcessWatch watch;
#endif
    auto first = gateway();
    const LoginResult r = login(*first);
#ifdef __linux__
    const std::set<std::string> commandLines = watch.finish();
#endif
    EXPECT_EQ(r.dump(), R"({"status":"success","login":true})");
    // "File not found." comes first because the folder is new and holds no token file; the browser
    // steps follow from that.
    EXPECT_TRUE(inOrder(
        out.text(),
        {"File not found.", "Chrome WebDriver initialized", "Navigated to /getcode endpoint",
         "Login form found", "Username entered", "Password entered", "Submit button clicked",
         "Password accepted", "Attempting automatic TOTP", "Automatic TOTP code entered",
         "TOTP submitted", "TOTP accepted", "Chrome WebDriver closed"}))
        << out.text();

    const Json content = tokenContent(tokenFile());
    const std::string token = content["access_token"].get<std::string>();
    EXPECT_FALSE(token.empty());
    // Searches the raw bytes of the file: the token must not be readable without unprotecting it.
    EXPECT_EQ(readFile(tokenFile()).find(token), std::string::npos);
    EXPECT_EQ(content["date_created"].get<std::string>().size(), 19u);  // 05-03-2024T09:14:07

    // The cached token is used: a browser that cannot start is never asked for.
    Settings noBrowser = settings_;
    noBrowser.chrome.driver = "/nonexistent/chromedriver";
    auto second = gateway(noBrowser);
    // Marks the end of the first sign-in's output, which does mention Chrome, so that the search
    // below sees the second one alone.
    const std::size_t before = out.text().size();
    EXPECT_EQ(login(*second).dump(), R"({"status":"success","login":true})");
    EXPECT_EQ(out.text().find("Chrome", before), std::string::npos);
    // The same token as before shows that the second sign-in did not fetch a new one.
    EXPECT_EQ(tokenContent(tokenFile())["access_token"], token);

    // Nothing secret in what the gateway printed, nor on the browser's command line.
    const std::string code = crypto::totp(demo::kTotpSecret, std::chrono::system_clock::now());
    for (const std::string& secret : {std::string(demo::kPassword), std::string(demo::kTotpSecret),
                                      std::string(demo::kApiSecret), token}) {
        EXPECT_EQ(out.text().find(secret), std::string::npos) << secret;
#ifdef __linux__
        for (const std::string& line : commandLines)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
#endif
    }
    // Six digits may stand by chance in a renderer's numbers; the output has none of its own.
    EXPECT_EQ(out.text().find(code), std::string::npos);
    EXPECT_EQ(out.text().find("code="), std::string::npos);
#ifdef __linux__
    // Shows that the watch really saw a browser. With an empty set the searches for secrets above
    // would pass without testing anything.
    EXPECT_TRUE(std::any_of(commandLines.begin(), commandLines.end(), [](const std::string& l) {
        return l.find("--disable-dev-shm-usage") != std::string::npos;
    })) << "the browser's command line was seen";
#endif
}

TEST_F(StockoPaper, RefusedCachedTokenLeadsThroughTheBrowserAndPlainFilesBecomeProtected) {
    // An older install kept the file in plain JSON.
    std::ofstream(tokenFile()) << R"({"access_token": "stale-token", "date_created": "x"})"
                               << "\n";
    CapturedOutput out;
    auto g = gateway();
    // The broker does not know "stale-token", so the sign-in has to go on to the browser instead
    // of failing.
    EXPECT_FALSE(loginFailed(login(*g)));
    EXPECT_NE(out.text().find("Chrome WebDriver initialized"), std::string::npos);
    const Json renewed = tokenContent(tokenFile());
    EXPECT_NE(renewed["access_token"], "stale-token");

    // A plain file whose token the broker accepts is used as it is and kept protected.
    std::ofstream(tokenFile()) << format::toJsonText(renewed);
    // The broken driver path proves that the token from the plain file was used, since a fallback
    // to the browser could not succeed.
    Settings noBrowser = settings_;
    noBrowser.chrome.driver = "/nonexistent/chromedriver";
    auto again = gateway(noBrowser);
    EXPECT_FALSE(loginFailed(login(*again)));
    // tokenContent expects protected content, so this also checks that the gateway rewrote the
    // plain file, with the token unchanged.
    EXPECT_EQ(tokenContent(tokenFile())["access_token"], renewed["access_token"]);

    // A damaged cache does not lock the trader out.
    std::ofstream(tokenFile()) << "{not json";
    // Uses the real browser again, because a file that does not parse gives no token to try.
    auto third = gateway();
    EXPECT_FALSE(loginFailed(login(*third)));
}

TEST_F(StockoPaper, WrongPasswordIsAFailedSignInWithTheBrowserClosedAndNoToken) {
    // The fault covers one sign-in. The second attempt below fails because of its own wrong
    // password.
    control().faults({{"refuse_logins", {{"count", 1}}}});
    CapturedOutput out;
    auto g = gateway();
    // A refused password comes back as a result with an "emsg"; it is not thrown, unlike a refused
    // TOTP.
    EXPECT_EQ(login(*g).dump(), R"({"login":false,"emsg":"Password error"})");
    EXPECT_TRUE(inOrder(out.text(),
                        {"Submit button clicked", "Error in password", "Chrome WebDriver closed"}))
        << out.text();
    // With no token file written, the next sign-in starts from the login page again.
    EXPECT_FALSE(fs::exists(tokenFile()));

    // A mistyped password meets the same page.
    auto typo = gateway();
    EXPECT_EQ(login(*typo, "wrong-password").dump(), R"({"login":false,"emsg":"Password error"})");
}

TEST_F(StockoPaper, RefusedTotpWaitsForManualEntryAndThenFailsWithoutAToken) {
    control().faults({{"front_end", {{"wrong_totp", -1}}}});
    CapturedOutput out;
    // Nobody types a code during the test, so the manual wait that gateway() sets to three seconds
    // simply runs out.
    auto g = gateway();
    try {
        login(*g);
        ADD_FAILURE() << "signed in with a refused TOTP";
    } catch (const std::runtime_error& e) {
        // Only a fragment of the text is compared, so the rest of the message may change freely.
        EXPECT_NE(std::string(e.what()).find("Sign-in not completed"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(inOrder(
        out.text(), {"TOTP submitted", "Automatic TOTP failed. Waiting for manual TOTP entry.",
                     "Re-locating TOTP field for manual entry", "Please enter TOTP code manually",
                     "TOTP accepted", "Chrome WebDriver closed"}))
        << out.text();
    EXPECT_FALSE(fs::exists(tokenFile()));
}

TEST_F(StockoPaper, BrowserFailuresEndTheSignInWithTheirReason) {
    // setUp changes a copy of the settings, faults goes to the paper broker, and message is a
    // fragment that the exception's text must contain.
    struct Case {
        std::string label;
        std::function<void(Settings&)> setUp;
        Json faults;
        std::string message;
    };
    // Wrong paths stop the browser from starting. The slow page holds its form back for 60 seconds
    // against an element wait of 1.5. The refused token fails after the pages are done. For the
    // debugging port the message names the argument without its value.
    const Case cases[] = {
        {"no driver", [](Settings& s) { s.chrome.driver = "/nonexistent/chromedriver"; },
         Json::object(), "Chrome or ChromeDriver not found: "},
        {"no browser", [](Settings& s) { s.chrome.binary = "/nonexistent/chromium"; },
         Json::object(), "Chrome or ChromeDriver not found: "},
        {"slow page", [](Settings&) {}, Json{{"front_end", {{"slow_login_form_ms", 60000}}}},
         "login_form"},
        {"refused token", [](Settings&) {}, Json{{"front_end", {{"refuse_token", 1}}}},
         "The broker refused the token request (HTTP status 400)"},
        {"a debugging port",
         [](Settings& s) { s.chrome.arguments.push_back("--remote-debugging-port=9222"); },
         Json::object(), "Chrome argument \"--remote-debugging-port\" refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Faults live in the shared broker, so those of the previous case have to go first.
        control().clearFaults();
        control().faults(c.faults);
        Settings s = settings_;
        c.setUp(s);
        auto g = gateway(s);
        // A new object, so the waits chosen in gateway() are replaced as a whole and just the
        // element wait differs from the defaults.
        stocko::BrowserWaits waits;
        waits.element = std::chrono::milliseconds(1500);
        g->setBrowserWaits(waits);
        try {
            login(*g);
            ADD_FAILURE() << "signed in";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The cases also share one folder: a token file left by one would let the next sign in
        // without meeting its browser fault.
        EXPECT_FALSE(fs::exists(tokenFile()));
    }
}

TEST_F(StockoPaper, ProfileCheckDecidesTheSignIn) {
    signedIn();  // the suite's token, so that most cases need no browser
    // Holds the faults to set, the exact result expected and, where it is not empty, a text that
    // must be printed too.
    struct Case {
        Json faults;
        std::string result;
        std::string printed;
    };
    // The same kind of refusal is worded in two ways: "Account blocked" follows the prefix
    // directly, while the AccountInfoService text follows a dash and is printed as a warning as
    // well. A failed HTTP call puts the body of the answer into the message.
    const Case cases[] = {
        {{{"front_end", {{"profile_error", "Account blocked"}}}},
         R"({"login":false,"emsg":"Couldn't get profile info 'Account blocked'"})",
         ""},
        {{{"front_end", {{"profile_error", "Not able to retrieve AccountInfoService"}}}},
         R"({"login":false,"emsg":"Couldn't get profile info - 'Not able to retrieve AccountInfoService'"})",
         "WARNING: Couldn't get profile info - 'Not able to retrieve AccountInfoService'"},
        // The token check passes; the profile check after it meets the failure.
        {{{"rest", {{"profile", {{"status", 503}, {"body", "down for upkeep"}}}}}},
         R"({"login":false,"emsg":"Couldn't get profile info with credentials provided :: down for upkeep"})",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        control().clearFaults();
        // The profile route answers the token check too: a failure there means the browser.
        control().faults(c.faults);
        // New for each case, so that a warning printed in an earlier case cannot satisfy a later
        // one.
        CapturedOutput out;
        // Keeps the real browser, unlike signedIn(), for a case where the cached token does not
        // get through.
        auto g = gateway();
        EXPECT_EQ(login(*g).dump(), c.result);
        if (!c.printed.empty()) {
            EXPECT_NE(out.text().find(c.printed), std::string::npos) << out.text();
        }
    }
}

TEST_F(StockoPaper, RestHelperAddsTheClientIdAndFailsOnAnyOtherStatusWithTheBody) {
    auto g = signedIn();
    g->api_call_helper("orders", stocko::Requests::GET, {{"order_type", "pending"}});
    const auto sent = targets("orders");
    ASSERT_FALSE(sent.empty());
    // rfind with position 0 tests the start of the text only. The caller's "order_type" has to
    // arrive as "type", and the space after PAPER01 shows that nothing follows the client id.
    EXPECT_EQ(sent.back().rfind("/api/v1/orders?type=pending&client_id=PAPER01 ", 0), 0u)
        << sent.back();

    EXPECT_EQ(g->get_balance().dump(), R"([{"net":"1000000.00"}])");

    // Two reads through their own methods and one POST straight through the helper, so that both
    // kinds of request are seen to fail alike.
    for (const char* route : {"orders", "funds", "place_order"}) {
        control().faults({{"rest", {{route, {{"status", 502}, {"body", "gateway busy"}}}}}});
        try {
            if (std::string(route) == "orders")
                g->order_data();
            else if (std::string(route) == "funds")
                g->get_balance();
            else
                g->api_call_helper("place_order", stocko::Requests::POST, {}, Json::object());
            ADD_FAILURE() << route;
        } catch (const stocko::HttpError& e) {
            EXPECT_EQ(e.status(), 502) << route;
            // The exception's text is the body alone; the status is available from status().
            EXPECT_STREQ(e.what(), "gateway busy");
        }
        // Cleared after each route, so that the next round fails because of its own fault.
        control().clearFaults();
    }
}

TEST_F(StockoPaper, ContractFilesFromTheJsonMasterAndTheCompactArchiveServeTheLookUps) {
    auto g = signedIn();
    CapturedOutput out;
    // Each call leaves a CSV file in the working directory; the look-ups below read from these
    // files.
    for (const char* exchange : {"NFO", "BSE", "NSE", "BFO", "INDICES"})
        g->get_contract_master(exchange);
    EXPECT_NE(out.text().find("Downloading master contracts for exchange: BFO"), std::string::npos);
    // The archive and the file unpacked from it are intermediate steps and must be gone once
    // BFO.csv is written.
    EXPECT_FALSE(fs::exists("Compact.zip"));
    EXPECT_FALSE(fs::exists("CompactScrip.csv"));

    for (const char* file : {"NFO.csv", "BFO.csv"}) {
        const auto table = format::CsvTable::readFile(file);
        for (const char* column : {"Exchange", "Token", "Symbol", "Tradingsymbol", "Expiry Date",
                                   "Lotsize", "OptionType", "StrikePrice", "Instrument"})
            EXPECT_TRUE(table.hasColumn(column)) << file << " " << column;
        // Also makes sure that there are rows: the all_of below would be true for an empty table.
        EXPECT_GT(table.rowsWhere("Instrument", "OPTIDX").rowCount(), 0u) << file;
        const auto exchanges = table.columnValues("Exchange");
        // The first three letters of the file's name are the exchange, "NFO" for "NFO.csv", and
        // each row must carry it.
        EXPECT_TRUE(std::all_of(exchanges.begin(), exchanges.end(), [&](const std::string& e) {
            return e == std::string(file).substr(0, 3);
        }));
    }
    const auto bfo = format::CsvTable::readFile("BFO.csv");
    EXPECT_GT(bfo.rowsWhere("Symbol", "SENSEX").rowCount(), 0u);
    EXPECT_GT(bfo.rowsWhere("Expiry Date", "2026-02-26").rowCount(), 0u);

    struct Index {
        std::string name, exchange, token;
    };
    // The first entry names its type so that the list's type can be deduced; the others follow it.
    for (const Index& i : {Index{"NIFTY 50", "NSE", "26000"},
                           {"NIFTY BANK", "NSE", "26009"},
                           {"NIFTY MIDCAP SELECT", "NSE", "26074"},
                           {"SENSEX", "BSE", "1"},
                           {"BANKEX", "BSE", "12"}}) {
        const LookupResult found = g->get_instrument_by_symbol("INDICES", i.name);
        // ASSERT, because std::get below throws when the variant holds something else.
        ASSERT_TRUE(std::holds_alternative<Instrument>(found)) << i.name << toJson(found);
        EXPECT_EQ(std::get<Instrument>(found).exchange, i.exchange);
        EXPECT_EQ(std::get<Instrument>(found).token, i.token);
        EXPECT_EQ(std::get<Instrument>(found).expiry, "");
    }
    // An index that is not in the list and a symbol that does not exist give an empty result, not
    // an error.
    EXPECT_TRUE(
        std::holds_alternative<std::monostate>(g->get_instrument_by_symbol("INDICES", "NIFTY IT")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(g->get_instrument_by_symbol("NSE", "X")));

    const std::string nifty = control().token("NIFTY", "2026-02-24", 25800, "CE");
    // The last argument chooses the side: true finds the CE contract here, and false finds the PE
    // contract of SENSEX below.
    const LookupResult call =
        g->get_instrument_for_fno("NFO", "NIFTY", "2026-02-24", false, 25800, true);
    ASSERT_TRUE(std::holds_alternative<Instrument>(call)) << toJson(call);
    EXPECT_EQ(std::get<Instrument>(call).token, nifty);
    EXPECT_EQ(std::get<Instrument>(call).OptionType, "CE");
    EXPECT_EQ(std::get<Instrument>(call).lot_size, 65);
    // A strike of 0 asks for the contracts of that expiry, so the answer is a list and not a
    // single instrument.
    EXPECT_TRUE(std::holds_alternative<std::vector<Instrument>>(
        g->get_instrument_for_fno("NFO", "NIFTY", "2026-02-24", false, 0, false)));
    const LookupResult sensex =
        g->get_instrument_for_fno("BFO", "SENSEX", "2026-02-26", false, 84000, false);
    ASSERT_TRUE(std::holds_alternative<Instrument>(sensex)) << toJson(sensex);
    EXPECT_EQ(std::get<Instrument>(sensex).token,
              control().token("SENSEX", "2026-02-26", 84000, "PE"));
    // Compared as JSON text, which covers both fields of the error in one check.
    EXPECT_EQ(toJson(g->get_instrument_for_fno("NSE", "NIFTY", "2026-02-24", false, 0, true)),
              toJson(ErrorResponse{"Not_ok", "Invalid exchange"}));

    // A missing file is fetched by the look-up itself.
    fs::remove("BFO.csv");
    EXPECT_TRUE(std::holds_alternative<Instrument>(
        g->get_instrument_for_fno("BFO", "SENSEX", "2026-02-26", false, 84000, true)));

    // BFO.csv is back by now, so the exception shows that a direct call downloads again and does
    // not settle for the file on disk.
    control().faults({{"rest", {{"compact", {{"status", 404}, {"body", "no archive"}}}}}});
    EXPECT_THROW(g->get_contract_master("BFO"), stocko::HttpError);
}

// The desk places orders on one worker thread while another reads the order list and the funds:
// the one session must carry both.
TEST_F(StockoPaper, OrdersAndTheOrderListFromTwoThreadsAtOnce) {
    auto g = signedIn();
    // The list already holds the orders of earlier tests in the suite, so the test checks by how
    // much it grows.
    const std::size_t before = g->order_data()->size();
    constexpr int kOrders = 8;
    std::atomic<int> placed{0}, listed{0};
    // Sold and bought back in turn: the later tests' margin is left as it was.
    std::thread placing([&] {
        // Even rounds sell and odd rounds buy, so eight orders make four of each and the position
        // ends where it began.
        for (int i = 0; i < kOrders; ++i)
            if (const auto r = g->place_order(
                    niftyOrder(i % 2 ? Stocko::BUY_ORDER : Stocko::SELL_ORDER, 25800, "CE")))
                placed += r->contains("NOrdNo");
    });
    std::thread reading([&] {
        for (int i = 0; i < kOrders; ++i) {
            // Adds 1 for each list that came back; an empty optional adds nothing and shows up in
            // the count below.
            listed += g->order_data().has_value();
            (void)g->get_balance();
        }
    });
    // Both threads use the gateway and the counters by reference, so they must end before the
    // results are read and before the locals are destroyed.
    placing.join();
    reading.join();
    EXPECT_EQ(placed.load(), kOrders);
    EXPECT_EQ(listed.load(), kOrders);
    // Eight more records, no fewer and no more: no order was lost, and none was sent twice.
    EXPECT_EQ(g->order_data()->size(), before + kOrders);
}

TEST_F(StockoPaper, DeskOrdersAreListedUnderTheirOwnNumberInBothNumberings) {
    auto g = signedIn();
    // The broker can list an order under another number than the one it gave when the order was
    // placed. In both settings the desk must find its order under the number it was given.
    for (bool differ : {false, true}) {
        SCOPED_TRACE(differ ? "listed numbers differ" : "same numbers");
        control().clearFaults();
        control().faults({{"front_end", {{"listed_numbers_differ", differ}}}});
        const OrderRequest r = niftyOrder(Stocko::SELL_ORDER, 25800, "CE");
        const std::string& tsym = r.instrument.name;
        const std::string& token = r.instrument.token;
        const PlaceOrderResult placed = g->place_order(r);
        // Stops the test here, because the number read below is what the remaining checks depend
        // on.
        ASSERT_TRUE(placed && placed->contains("NOrdNo")) << (placed ? placed->dump() : "none");
        const std::string number = (*placed)["NOrdNo"];
        // Buys back the 65 just sold, as an order that did not come through the gateway.
        const std::string outside = control().placeOutsideOrder("NFO", tsym, "B", 65);

        // A gateway that placed the order, and one of a restarted desk that did not.
        auto restarted = signedIn();
        for (Stocko* reader : {g.get(), restarted.get()}) {
            const auto records = reader->order_data();
            ASSERT_TRUE(records);
            // Exactly one record may carry the number: zero would mean a lost order, and two would
            // mean that the outside order was taken for the desk's own.
            const auto ours = std::count_if(records->begin(), records->end(),
                                            [&](const auto& o) { return o["Nstordno"] == number; });
            EXPECT_EQ(ours, 1);
            for (const auto& o : *records)
                if (o["Nstordno"] == number) {
                    EXPECT_EQ(o["Status"], "complete");  // the desk upper-cases it
                    EXPECT_EQ(o["Trantype"], "S");
                    EXPECT_EQ(o["Sym"], "NIFTY");
                    EXPECT_EQ(o["strikePrice"], "25800");
                    EXPECT_EQ(o["optionType"], "CE");
                    EXPECT_EQ(o["token"], token);
                    EXPECT_EQ(o["Fillshares"], 65);
                }
            EXPECT_TRUE(std::any_of(records->begin(), records->end(), [&](const auto& o) {
                return o["Nstordno"] != number && o["Trantype"] == "B";
            })) << "the outside order keeps a number of its own";
            (void)outside;
        }
    }
}

TEST_F(StockoPaper, RejectionsModificationsCancellationsAndPositions) {
    auto g = signedIn();
    for (bool differ : {false, true}) {
        SCOPED_TRACE(differ ? "listed numbers differ" : "same numbers");
        control().clearFaults();
        control().faults({{"front_end", {{"listed_numbers_differ", differ}}}});
        OrderRequest r = niftyOrder(Stocko::BUY_ORDER, 25500, "PE");
        r.order_type = Stocko::LIMIT_ORDER;
        r.price = 0.05;  // far below the market: it rests
        r.order_tag = "S1";
        // Read straight from the result, so the order has to be accepted for the test to go on.
        const std::string number = (*g->place_order(r))["NOrdNo"];

        ModifyRequest m{number, r};
        // Still far below the market, so the order goes on resting and can be cancelled next.
        m.order.price = 0.10;
        const OrderActionResult modified = g->modify_order(m);
        EXPECT_TRUE(modified.accepted) << modified.reason;
        EXPECT_EQ(modified.order_number, number);
        const OrderActionResult cancelled = g->cancel_order(number);
        EXPECT_TRUE(cancelled.accepted) << cancelled.reason;
        // The order is already cancelled. The refusal must come back as a result with a reason,
        // not as an exception.
        const OrderActionResult again = g->cancel_order(number);
        EXPECT_FALSE(again.accepted);
        EXPECT_FALSE(again.reason.empty());

        // The count of 1 limits the rejection to the next order.
        control().faults({{"reject_orders", {{"message", "RMS:Margin Exceeds"}, {"count", 1}}}});
        r.order_type = Stocko::MARKET_ORDER;
        r.price = 0.0;
        // A rejected order still gets a number; the rejection and its reason are visible only in
        // the order list.
        const std::string rejected = (*g->place_order(r))["NOrdNo"];

        // Indexing with a number that is not listed creates an empty record, so a missing order
        // fails the comparisons below instead of ending the test with an exception.
        std::map<std::string, OrderRecord> byNumber;
        const auto records = g->order_data();
        ASSERT_TRUE(records);
        for (const auto& o : *records)
            byNumber[o["Nstordno"]] = o;
        EXPECT_EQ(byNumber[number]["Status"], "cancelled");
        EXPECT_EQ(byNumber[rejected]["Status"], "rejected");
        EXPECT_EQ(byNumber[rejected]["Rejreason"], "RMS:Margin Exceeds");
    }

    const std::string tsym = control().tradingSymbol("NIFTY", "2026-02-24", 25800, "CE");
    // Gives a default NetPosition when the contract is not among the positions, so the first
    // reading also works before anything has been traded in it.
    auto positionOf = [&]() {
        const auto positions = g->positions();
        EXPECT_TRUE(positions);
        NetPosition found;
        for (const NetPosition& p : *positions)
            if (p.trading_symbol == tsym)
                found = p;
        return found;
    };
    // Earlier tests trade the same contract, so the checks below compare with this reading and not
    // with fixed totals.
    const NetPosition before = positionOf();
    control().placeOutsideOrder("NFO", tsym, "S", 130);
    const NetPosition after = positionOf();
    EXPECT_EQ(after.exchange, "NFO");
    EXPECT_EQ(after.token, control().token("NIFTY", "2026-02-24", 25800, "CE"));
    // 130 is two lots of 65 sold outside: the sold quantity grows by that much and the net
    // quantity falls by the same.
    EXPECT_EQ(after.sell_quantity, before.sell_quantity + 130);
    EXPECT_EQ(after.net_quantity, before.net_quantity - 130);
    EXPECT_GT(after.sell_average, 0.0);
}
