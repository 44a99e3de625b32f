/*
 * Checks how Settings are read from and written to settings.json. The file tests write their text
 * into a folder of their own, load it while standard error is captured, and then check both the
 * resulting values and the report. The rule behind them is that loading does not fail: a bad
 * member falls back to its default, good members beside it are kept, and the problems are reported
 * on a single line. Two tests need no file and check the default hosts and the browser switches
 * directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "brokers/Settings.h"

namespace fs = std::filesystem;
using vexlo::Settings;

namespace {

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep test programs that run at the same time out of
        // each other's folders.
        folder_ = fs::temp_directory_path() /
                  ("vexlo-settings-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left a folder behind, and process ids are used again.
        // An old settings.json would spoil the test for a missing file.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    void write(const std::string& text) const {
        // The stream is a temporary and is closed at the end of this statement, so the text is in
        // the file before load() reads it.
        std::ofstream(folder_ / "settings.json", std::ios::binary) << text;
    }
    // Loads and returns what went to standard error.
    std::string load(Settings& out) const {
        ::testing::internal::CaptureStderr();
        // The settings go out through the parameter because the return value is the captured text,
        // which most tests compare with "" or search for a name.
        out = Settings::load(folder_);
        return ::testing::internal::GetCapturedStderr();
    }

    fs::path folder_;
};

// The plain values are written out here and not taken from defaults(), so a default changed by
// mistake is noticed. The endpoints are compared with defaults() because the test of the public
// hosts spells them out.
void expectDefaults(const Settings& s) {
    const Settings d = Settings::defaults();
    EXPECT_EQ(s.endpoints, d.endpoints);
    EXPECT_EQ(s.ca_file, "");
    EXPECT_EQ(s.http_timeout_seconds, 30);
    EXPECT_EQ(s.download_timeout_seconds, 300);
    EXPECT_EQ(s.max_orders_per_second, 10);
    EXPECT_EQ(s.stocko_password_key, "");
    EXPECT_EQ(s.chrome.driver, "chromedriver");
    EXPECT_EQ(s.chrome.binary, "");
    EXPECT_FALSE(s.chrome.headless);
}

}  // namespace

TEST(Settings, DefaultsAreTheBrokersPublicHosts) {
    const Settings d = Settings::defaults();
    struct Case {
        const char *broker, *key, *url;
    };
    const Case cases[] = {
        {"Shoonya", "rest", "https://api.shoonya.com/NorenWClientTP/"},
        {"Shoonya", "websocket", "wss://api.shoonya.com/NorenWSTP/"},
        {"Shoonya", "contracts", "https://api.shoonya.com/"},
        {"Flattrade", "rest", "https://piconnect.flattrade.in/PiConnectTP/"},
        {"Flattrade", "websocket", "wss://piconnect.flattrade.in/PiConnectWSTp/"},
        {"Flattrade", "contracts", "https://flattrade.s3.ap-south-1.amazonaws.com/scripmaster/"},
        {"Flattrade", "auth", "https://authapi.flattrade.in"},
        {"Flattrade", "origin", "https://auth.flattrade.in"},
        {"Stocko", "host", "https://api.stocko.in"},
        {"Stocko", "contracts_host", "https://api.stocko.in"},
        {"Stocko", "websocket", "wss://api.stocko.in/ws/v1/feeds"},
        {"Aliceblue", "rest", "https://ant.aliceblueonline.com/rest/AliceBlueAPIService/api/"},
        {"Aliceblue", "contracts",
         "https://v2api.aliceblueonline.com/restpy/static/contract_master/"},
        {"Aliceblue", "websocket", "wss://ws1.aliceblueonline.com/NorenWS/"},
    };
    std::size_t count = 0;
    for (const auto& c : cases)
        EXPECT_EQ(d.endpoint(c.broker, c.key), c.url);
    // Adds up the keys of all brokers. The table above finds a wrong or missing address; the equal
    // total finds one that was added to the defaults but not to the table.
    for (const auto& [broker, keys] : d.endpoints)
        count += keys.size();
    EXPECT_EQ(count, std::size(cases));
    // EXPECT_THROW could not look at the message, which must name both the broker and the key so
    // that a wrong name can be found.
    try {
        d.endpoint("Shoonya", "nonesuch");
        FAIL() << "expected std::out_of_range";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("Shoonya"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("nonesuch"), std::string::npos);
    }
    EXPECT_THROW(d.endpoint("Zerodha", "rest"), std::out_of_range);
}

TEST_F(SettingsFile, MissingFileOrFolderGivesTheDefaultsSilently) {
    Settings s;
    EXPECT_EQ(load(s), "");
    expectDefaults(s);
    ::testing::internal::CaptureStderr();
    // Neither the folder nor its parent exists, which must count as a missing file and not as an
    // error.
    expectDefaults(Settings::load(folder_ / "not" / "there"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SettingsFile, PartialFileMergesOverTheDefaults) {
    // "Paper" is not among the defaults, so this also shows that a file can add a broker of its
    // own.
    write(R"({"endpoints": {"Shoonya": {"rest": "http://127.0.0.1:5000/NorenWClientTP/"},
                            "Paper": {"rest": "http://127.0.0.1:5001/"}},
              "http_timeout_seconds": 2.5, "chrome": {"headless": true},
              "desk": {"order_preview": false}})");
    Settings s;
    EXPECT_EQ(load(s), "");
    EXPECT_EQ(s.endpoint("Shoonya", "rest"), "http://127.0.0.1:5000/NorenWClientTP/");
    // The merge goes down to the single key: replacing "rest" leaves the broker's other addresses
    // at their defaults.
    EXPECT_EQ(s.endpoint("Shoonya", "websocket"), "wss://api.shoonya.com/NorenWSTP/");
    EXPECT_EQ(s.endpoint("Paper", "rest"), "http://127.0.0.1:5001/");
    EXPECT_EQ(s.endpoints.at("Flattrade"), Settings::defaults().endpoints.at("Flattrade"));
    EXPECT_EQ(s.http_timeout_seconds, 2.5);
    EXPECT_EQ(s.download_timeout_seconds, 300);
    EXPECT_TRUE(s.chrome.headless);
    EXPECT_EQ(s.chrome.driver, "chromedriver");
    EXPECT_FALSE(s.desk.order_preview);
    // The same holds inside "desk": one member is given and its neighbours keep their defaults.
    EXPECT_TRUE(s.desk.confirm_exit_all);
    EXPECT_EQ(s.desk.interest_rate, 0.065);
}

TEST_F(SettingsFile, UnreadableOrMalformedFileGivesTheDefaultsAndOneLine) {
    // The array and the string are valid JSON but not an object, and the last text is a valid
    // object with something after it. All of them count as malformed, and the "x" in the last one
    // must not be taken as ca_file.
    const std::string texts[] = {"",         "{\"ca_file\": ", "[1, 2]",
                                 "\"text\"", "{\"a\": 1,}",    "{\"ca_file\": \"x\"} trailing"};
    for (const auto& text : texts) {
        write(text);
        Settings s;
        const std::string err = load(s);
        expectDefaults(s);
        EXPECT_NE(err.find((folder_ / "settings.json").string()), std::string::npos) << text;
        // One line break means one line, however the file is broken.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    fs::remove(folder_ / "settings.json");
    // A folder in place of the file exists but cannot be read as one. Unlike removed permissions,
    // this also works when the tests run as root.
    fs::create_directory(folder_ / "settings.json");
    Settings s;
    EXPECT_NE(load(s).find("cannot be read"), std::string::npos);
    expectDefaults(s);
}

// The sign-in browser takes a proxy, a pinned key, the language and the window's size from the
// file; nothing that could hand its session to another program.
TEST(Settings, ChromeArgumentsOutsideTheSafeSwitchesAreRefused) {
    // The allowed switches are matched by their whole name and without regard to case. That is why
    // "--Proxy-Server=x:1" passes, while "--ignore-certificate-errors" is refused although a
    // longer allowed name begins with it. A single dash, a slash, a bare address, a space that
    // brings in a second switch and a quotation mark are refused as well.
    const std::pair<const char*, bool> cases[] = {
        {"--proxy-server=http://proxy.corp:3128", true},
        {"--proxy-bypass-list=<local>;*.corp", true},
        {"--ignore-certificate-errors-spki-list=AbC+/=", true},
        {"--lang=en-IN", true},
        {"--window-size=1024,768", true},
        {"--Proxy-Server=x:1", true},
        {"--remote-debugging-port=9222", false},
        {"--REMOTE-DEBUGGING-PORT=9222", false},
        {"--remote-debugging-pipe", false},
        {"--user-data-dir=/tmp/profile", false},
        {"--load-extension=/tmp/x", false},
        {"--enable-logging", false},
        {"--ignore-certificate-errors", false},
        {"--no-sandbox", false},
        {"-remote-debugging-port=9222", false},
        {"/remote-debugging-port=9222", false},
        {"https://example.com/", false},
        {"--lang=en --remote-debugging-port=1", false},
        {"--lang=\"en\"", false},
        {"--", false},
        {"", false},
    };
    for (const auto& [argument, allowed] : cases)
        EXPECT_EQ(vexlo::chromeArgumentAllowed(argument), allowed) << argument;
}

TEST_F(SettingsFile, ARefusedChromeArgumentIsDroppedAndNamedWithoutItsValue) {
    // The refused switch stands between two allowed ones, which shows that only it is dropped and
    // that the others keep their order.
    write(R"({"chrome": {"arguments": ["--proxy-server=p:1", "--user-data-dir=/home/me/secret",
                                       "--lang=en-IN"]}})");
    Settings s;
    const std::string err = load(s);
    EXPECT_EQ(s.chrome.arguments, (std::vector<std::string>{"--proxy-server=p:1", "--lang=en-IN"}));
    EXPECT_NE(err.find("\"chrome.arguments\" \"--user-data-dir\" refused"), std::string::npos)
        << err;
    // The report stops at the switch's name: its value may be private, here a path that ends in
    // "secret".
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
}

TEST_F(SettingsFile, WrongTypesFallBackPerMemberAndAreReportedOnce) {
    // Mixes wrong types (a string for a number, null, 0 for a boolean), values out of range (-1
    // seconds, 2.5 orders) and names that are not known, such as "binray" and "colour". Valid
    // members stand among them to show that they survive.
    write(R"({"endpoints": {"Shoonya": {"rest": 5, "websocket": "ws://127.0.0.1:1/"},
                            "Stocko": "https://x"},
              "ca_file": ["a"], "http_timeout_seconds": "30", "download_timeout_seconds": -1,
              "max_orders_per_second": 2.5, "stocko_password_key": null,
              "execute_buys_first": "no", "stale_price_seconds": 0,
              "chase_seconds": 0, "chase_tries": -1, "chase_entries": 1,
              "positions_check_seconds": "10",
              "chrome": {"driver": "/opt/chromedriver", "headless": "yes", "binray": "",
                         "arguments": [1]},
              "desk": {"confirm_exit_all": 0, "interest_rate": 6.5, "preview": true},
              "colour": "blue"})");
    Settings s;
    const std::string err = load(s);
    // All the problems are gathered into one line, not one line for each.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Nested members are named with their full path, so "rest" can be told apart between brokers.
    const char* named[] = {"endpoints.Shoonya.rest",
                           "endpoints.Stocko",
                           "ca_file",
                           "http_timeout_seconds",
                           "download_timeout_seconds",
                           "max_orders_per_second",
                           "stocko_password_key",
                           "execute_buys_first",
                           "stale_price_seconds",
                           "chase_seconds",
                           "chase_tries",
                           "chase_entries",
                           "positions_check_seconds",
                           "chrome.headless",
                           "chrome.binray",
                           "chrome.arguments",
                           "desk.confirm_exit_all",
                           "desk.interest_rate",
                           "desk.preview",
                           "colour"};
    for (const char* name : named)
        EXPECT_NE(err.find(name), std::string::npos) << name;
    EXPECT_EQ(err.find("https://x"), std::string::npos) << "values are not echoed";

    const Settings d = Settings::defaults();
    EXPECT_EQ(s.endpoint("Shoonya", "rest"), d.endpoint("Shoonya", "rest"));
    // The good address is kept although "rest" beside it was refused; "Stocko", which is not an
    // object at all, falls back as a whole.
    EXPECT_EQ(s.endpoint("Shoonya", "websocket"), "ws://127.0.0.1:1/");
    EXPECT_EQ(s.endpoints.at("Stocko"), d.endpoints.at("Stocko"));
    EXPECT_EQ(s.ca_file, "");
    EXPECT_EQ(s.http_timeout_seconds, 30);
    EXPECT_EQ(s.download_timeout_seconds, 300);
    EXPECT_EQ(s.max_orders_per_second, 10);
    EXPECT_EQ(s.stocko_password_key, "");
    EXPECT_TRUE(s.execute_buys_first);
    EXPECT_EQ(s.stale_price_seconds, 5);
    EXPECT_EQ(s.chase_seconds, 3);
    EXPECT_EQ(s.chase_tries, 5);
    EXPECT_FALSE(s.chase_entries);
    EXPECT_EQ(s.positions_check_seconds, 10);
    EXPECT_EQ(s.chrome.driver, "/opt/chromedriver");
    EXPECT_FALSE(s.chrome.headless);
    // The number 0 is not read as false, so a wrong type cannot switch the confirmation off.
    EXPECT_TRUE(s.desk.confirm_exit_all);
    // 6.5 is a number but is refused, while the default is 0.065: the rate is a fraction, not a
    // percentage.
    EXPECT_EQ(s.desk.interest_rate, 0.065);
}

// Values of the right type but out of range: a deadline of 1e308 seconds once overflowed into
// one of a few milliseconds. Each is named with the default that is used in its place.
TEST_F(SettingsFile, OutOfRangeValuesAreNamedAndTheirDefaultsUsed) {
    struct Case {
        const char* member;  // as the file holds it
        // Raw JSON that is put into the file as it stands, so a string brings its own quotation
        // marks.
        const char* value;
        const char* says;  // the name and the default in the report
        std::function<bool(const Settings&)> isDefault;
    } cases[] = {
        {"http_timeout_seconds", "1e308",
         "\"http_timeout_seconds\" should be a number of seconds "
         "above 0 and at most 600, the default 30 is used",
         [](const Settings& s) { return s.http_timeout_seconds == 30; }},
        {"download_timeout_seconds", "86400", "\"download_timeout_seconds\"",
         [](const Settings& s) { return s.download_timeout_seconds == 300; }},
        {"stale_price_seconds", "1e300", "the default 5 is used",
         [](const Settings& s) { return s.stale_price_seconds == 5; }},
        {"chase_seconds", "4000", "the default 3 is used",
         [](const Settings& s) { return s.chase_seconds == 3; }},
        {"positions_check_seconds", "1e9", "\"positions_check_seconds\"",
         [](const Settings& s) { return s.positions_check_seconds == 10; }},
        {"max_orders_per_second", "1e12",
         "\"max_orders_per_second\" should be a whole number from 0 to 1000, the default 10 is "
         "used",
         [](const Settings& s) { return s.max_orders_per_second == 10; }},
        {"chase_tries", "5000", "\"chase_tries\"",
         [](const Settings& s) { return s.chase_tries == 5; }},
        {"ca_file", "\"/nonexistent/ca.pem\"", "\"ca_file\" names no file that can be read",
         [](const Settings& s) { return s.ca_file.empty(); }},
        {"chrome", R"({"binary": "/nonexistent/chromium"})", "\"chrome.binary\" names no file",
         [](const Settings& s) { return s.chrome.binary.empty(); }},
        {"endpoints", R"({"Shoonya": {"rest": "api.shoonya.com/NorenWClientTP/"}})",
         "\"endpoints.Shoonya.rest\" should be an http(s) or ws(s) address",
         [](const Settings& s) {
             return s.endpoint("Shoonya", "rest") ==
                    Settings::defaults().endpoint("Shoonya", "rest");
         }},
    };
    for (const Case& c : cases) {
        // Builds an object with a single member, for example {"chase_tries": 5000}, so the one
        // line of the report can only be about that member.
        write(std::string("{\"") + c.member + "\": " + c.value + "}");
        Settings s;
        const std::string err = load(s);
        EXPECT_NE(err.find(c.says), std::string::npos) << c.member << ": " << err;
        EXPECT_TRUE(c.isDefault(s)) << c.member;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // The largest values allowed are taken as they are.
    write(R"({"http_timeout_seconds": 600, "max_orders_per_second": 1000, "chase_tries": 0})");
    // The limits themselves are allowed: 600 seconds and 1000 orders pass without a report, and so
    // does 0 for chase_tries, where -1 was refused above.
    Settings s;
    EXPECT_EQ(load(s), "");
    EXPECT_EQ(s.http_timeout_seconds, 600);
    EXPECT_EQ(s.max_orders_per_second, 1000);
    EXPECT_EQ(s.chase_tries, 0);
}

TEST_F(SettingsFile, SaveThenLoadRoundTripsEveryMember) {
    // The values set here differ from the defaults checked above, for example 42 against 300. A
    // member that save() left out would come back as its default and be noticed.
    Settings s = Settings::defaults();
    s.endpoints["Shoonya"]["rest"] = "http://127.0.0.1:4000/NorenWClientTP/";
    s.endpoints["Paper"]["rest"] = "http://127.0.0.1:4001/";
    // Files named in the settings must exist to be taken.
    fs::create_directories(folder_ / "new");
    // The name holds a space and the three UTF-8 bytes of the rupee sign, so the path has to get
    // through JSON and the file system unchanged.
    s.ca_file = (folder_ / "ca \xe2\x82\xb9.pem").string();
    std::ofstream(s.ca_file) << "PEM";
    const std::string browser = (folder_ / "chromium").string();
    std::ofstream(browser) << "binary";
    s.http_timeout_seconds = 1.5;
    s.download_timeout_seconds = 42;
    // 0 is the lowest value allowed and has to come back as 0, not be taken for unset and replaced
    // by 10.
    s.max_orders_per_second = 0;
    s.stocko_password_key = "VkVYTE8Bprotectedkey==";
    s.execute_buys_first = false;
    s.stale_price_seconds = 2.5;
    s.chase_seconds = 1.5;
    s.chase_tries = 2;
    s.chase_entries = true;
    s.positions_check_seconds = 4;
    // These braces fill the members by position (driver, binary, headless, arguments), so a change
    // in their order in the struct has to be followed here.
    s.chrome = {"/usr/bin/chromedriver", browser, true, {"--lang=en-IN"}};
    s.desk = {false, false, 0.07};
    s.save(folder_ / "new");

    Settings back;
    ::testing::internal::CaptureStderr();
    back = Settings::load(folder_ / "new");
    // Silence shows that save() writes nothing that load() would refuse or not know.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(back.endpoints, s.endpoints);
    EXPECT_EQ(back.ca_file, s.ca_file);
    EXPECT_EQ(back.http_timeout_seconds, 1.5);
    EXPECT_EQ(back.download_timeout_seconds, 42);
    EXPECT_EQ(back.max_orders_per_second, 0);
    EXPECT_EQ(back.stocko_password_key, s.stocko_password_key);
    EXPECT_FALSE(back.execute_buys_first);
    EXPECT_EQ(back.stale_price_seconds, 2.5);
    EXPECT_EQ(back.chase_seconds, 1.5);
    EXPECT_EQ(back.chase_tries, 2);
    EXPECT_TRUE(back.chase_entries);
    EXPECT_EQ(back.positions_check_seconds, 4);
    EXPECT_EQ(back.chrome.driver, "/usr/bin/chromedriver");
    EXPECT_EQ(back.chrome.binary, browser);
    EXPECT_TRUE(back.chrome.headless);
    EXPECT_EQ(back.chrome.arguments, s.chrome.arguments);
    EXPECT_FALSE(back.desk.order_preview);
    EXPECT_FALSE(back.desk.confirm_exit_all);
    EXPECT_EQ(back.desk.interest_rate, 0.07);

    // A human-edited file: one member per line, and every member written.
    std::ifstream in(folder_ / "new" / "settings.json");
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    // parse() throws on invalid text, so the saved file must be strict JSON and not merely
    // something that load() accepts.
    const auto parsed = nlohmann::json::parse(text);
    for (const char* key :
         {"endpoints", "ca_file", "http_timeout_seconds", "download_timeout_seconds",
          "max_orders_per_second", "stocko_password_key", "execute_buys_first",
          "stale_price_seconds", "chase_seconds", "chase_tries", "chase_entries",
          "positions_check_seconds", "chrome"})
        EXPECT_TRUE(parsed.contains(key)) << key;
    // JSON written without indentation would have no line breaks between its members and would
    // fail here.
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 10);
}
