// The built program, run as the trader runs it (offscreen), and what it leaves on disk.
#include <QDate>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/Application.h"
#include "app/PaperMode.h"
#include "brokers/ConfigFile.h"
#include "brokers/GatewayRegistry.h"
#include "brokers/Settings.h"
#include "format/Dates.h"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// The starting values describe a run that has not ended; run() fills them in once the process is
// over.
struct ProgramRun {
    int exitCode = -1;
    bool crashed = false;
    std::string out, err;
};

// Gives each test a scratch folder that holds the user folders of the started program, so runs do
// not touch the real ones and do not see each other's files.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.isValid());
        root = fs::path(scratch_.path().toStdString());
        fs::create_directories(root / "home");
        fs::create_directories(root / "local");
    }

    // Runs vexlo in `folder` (the source tree: it holds res/) with the user's folders inside
    // the scratch folder; the window closes itself after `quitMs`.
    ProgramRun run(const QStringList& args, int quitMs = 200,
                   const fs::path& folder = fs::path(VEXLO_SOURCE_DIR)) {
        // The child gets the current environment with the display and the user folders replaced,
        // so it needs no screen and writes under root.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", QString::fromStdString((root / "home").string()));
        env.insert("LOCALAPPDATA", QString::fromStdString((root / "local").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((root / "xdg").string()));
        env.insert("VEXLO_QUIT_AFTER_MS", QString::number(quitMs));
        // Set only when a test asks for it; other runs keep whatever the inherited environment
        // says.
        if (!keyFile.empty())
            env.insert("VEXLO_PROTECT_KEY_FILE", QString::fromStdString(keyFile.string()));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QString::fromStdString(folder.string()));
        p.start(QStringLiteral(VEXLO_BIN_DIR "/vexlo"), args);
        ProgramRun r;
        // A program that hangs is killed after a minute. ADD_FAILURE does not return, so the
        // output gathered so far is still read and handed back for the test's messages.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "vexlo did not end";
        }
        // A killed process counts as crashed too, and its exit code then means nothing, so tests
        // look at this flag as well as at the code.
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }

    fs::path keyFile;  // the protection key file of the runs, when set

    // Every file and folder made under the scratch folder's user folders.
    std::vector<std::string> madeFiles() const {
        // SetUp makes home and local but not xdg, and the iterator throws on a missing folder,
        // hence the check. The top folders themselves are not listed, so an untouched scratch
        // folder gives an empty list.
        std::vector<std::string> out;
        for (const char* top : {"home", "local", "xdg"})
            if (fs::exists(root / top))
                for (const auto& e : fs::recursive_directory_iterator(root / top))
                    out.push_back(fs::relative(e.path(), root).generic_string());
        // Directory iteration has no fixed order; sorting makes lists comparable.
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Counts matches at every starting position, overlapping ones included.
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // Uses the program's own naming function, so the tests look in the folder that the program
    // made for the day.
    static std::string today() { return format::dayFolderName(std::chrono::system_clock::now()); }

    // Points into scratch_ and is usable only after SetUp.
    fs::path root;

  private:
    QTemporaryDir scratch_;
};

TEST_F(ProgramTest, HelpVersionAndBadOptionsTouchNoFolder) {
    const struct {
        QStringList args;
        int code;
        const char* outHas;
        const char* errHas;
    } cases[] = {
        {{"--help"}, 0, "--app-folder DIR", ""},
        {{"--version"}, 0, "vexlo ", ""},
        {{"--login", "--version"}, 0, "vexlo ", ""},
        {{"--bogus"}, 2, "", "unknown argument: --bogus"},
        {{"--app-folder"}, 2, "", "Usage: vexlo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun r = run(c.args);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        // Checked after every case: these ways of starting must end before the program makes its
        // folders.
        EXPECT_EQ(madeFiles(), (std::vector<std::string>{})) << "folders were made";
    }
}

TEST_F(ProgramTest, StartsInTheLocalAppFolderByDefault) {
    const ProgramRun r = run({});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The path joins the replaced LOCALAPPDATA, the program's folder and the day's folder, so it
    // covers all three steps of choosing the default.
    EXPECT_TRUE(fs::is_regular_file(root / "local" / "Vexlo" / today() / "log.log"));
}

TEST_F(ProgramTest, AppFolderOptionKeepsEverythingThere) {
    // Neither this folder nor its parent exists yet, so the program has to make both.
    const fs::path app = root / "elsewhere" / "desk";
    // The second run finds the folder and log of the first and must add to them, which the count
    // of two at the end shows.
    for (int runNo = 0; runNo < 2; ++runNo) {
        const ProgramRun r = run({"--app-folder", QString::fromStdString(app.string()), "--login"});
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    const fs::path log = app / today() / "log.log";
    ASSERT_TRUE(fs::is_regular_file(log));
    EXPECT_EQ(madeFiles(), (std::vector<std::string>{}));  // nothing outside it
    // Both runs wrote to the one log of the day: LoadConfig's failure on the missing config.json.
    EXPECT_EQ(count(read(log), ":INFO:STDOUT:Function: LoadConfig"), 2u) << read(log);
}

TEST_F(ProgramTest, LoadsTheConfigAndSignsInOnRequest) {
    const fs::path app = root / "desk";
    // The folder must exist before the configuration can be written into it, ahead of the
    // program's start.
    fs::create_directories(app);
    std::ofstream(app / "config.json")
        << R"({"broker": "Shoonya", "loginid": "", "APIKey": "", "password": "", )"
           R"("totptoken": "", "APISec": ""})";
    // The account fields are blank, so --login gets as far as the desk's own check and no broker
    // is contacted.
    const ProgramRun r = run({"--app-folder", QString::fromStdString(app.string()), "--login"});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string text = read(app / today() / "log.log");
    EXPECT_EQ(count(text, ":INFO:STDOUT:Config loaded successfully\n"), 1u) << text;
    // --login pressed Login and the desk refused (no login ID, or no gateway for the broker in
    // this build): no ticker started.
    EXPECT_EQ(count(text, "Login ID or API key not found, please update config tab") +
                  count(text, "Broker Shoonya is not available"),
              1u)
        << text;
    EXPECT_EQ(count(text, "Starting thread..."), 0u) << text;
}

// A kill during a save leaves its temporary file, one during a contract fetch its scratch
// files, one during a key creation the new key file; a file of the day that cannot be read is the
// day's state that must not vanish. The next start removes the first three, keeps the last
// aside, and says each in the log.
TEST_F(ProgramTest, AStartRemovesInterruptedSavesAndKeepsAnUnreadableFileAside) {
    const fs::path app = root / "desk";
    const fs::path day = app / today();
    fs::create_directories(day);
    // Covers the three name forms left behind, a random part before .tmp, .zip and .download, in
    // both the app folder and the day's folder.
    const std::vector<fs::path> leftovers = {
        app / "NFO.csv.0123456789abcdef.tmp", app / "NFO_symbols.txt.zip", app / "BFO.csv.download",
        day / "Orderbook.json.00112233445566ff.tmp", day / "NFO.csv.8899aabbccddeeff.tmp"};
    for (const fs::path& file : leftovers)
        std::ofstream(file) << "half";
    // A key creation killed a while ago, beside the user's key file.
    keyFile = root / "keys" / "protection.key";
    const fs::path keyLeftover = root / "keys" / "protection.key.new-00112233aabb";
    fs::create_directories(keyLeftover.parent_path());
    std::ofstream(keyLeftover) << "half";
    // The file was only just written, so its time is set back five minutes to make it look like an
    // old leftover.
    fs::last_write_time(keyLeftover, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    // Valid JSON up to the point where it breaks off, as a file looks when writing stops halfway.
    const std::string torn = R"({"1": {"Strike": "22500", "CEPE": )";
    std::ofstream(day / "BookedPositions.json") << torn;
    // A readable file of the same day, to show that only the damaged one is moved.
    std::ofstream(day / "SoldPosition.json") << "{}";

    const ProgramRun r = run({"--app-folder", QString::fromStdString(app.string())});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = read(day / "log.log");
    for (const fs::path& file : leftovers) {
        EXPECT_FALSE(fs::exists(file)) << file;
        // The log must give the same path text as file.string(), so each removal is named on its
        // own and exactly once.
        EXPECT_EQ(
            count(log, ":INFO:STDOUT:Removed " + file.string() + ", left by an interrupted save\n"),
            1u)
            << log;
    }
    EXPECT_FALSE(fs::exists(keyLeftover));
    EXPECT_EQ(count(log, ":INFO:STDOUT:Removed " + keyLeftover.string() +
                             ", left by an interrupted key creation\n"),
              1u)
        << log;
    EXPECT_EQ(read(day / "SoldPosition.json"), "{}");
    EXPECT_FALSE(fs::exists(day / "BookedPositions.json"));
    // The new name has a part after the dash that the test cannot know, so the folder is searched
    // by prefix.
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(day))
        if (e.path().filename().string().rfind("BookedPositions.unreadable-", 0) == 0)
            kept.push_back(e.path());
    // Exactly one copy, checked before kept[0] is used.
    ASSERT_EQ(kept.size(), 1u);
    // The damaged content must survive unchanged, byte for byte, so that it can still be looked
    // into.
    EXPECT_EQ(read(kept[0]), torn);
    EXPECT_EQ(count(log, ":INFO:STDOUT:BookedPositions.json cannot be read ("), 1u) << log;
    EXPECT_EQ(count(log, "kept as " + kept[0].filename().string()), 1u) << log;
}

TEST_F(ProgramTest, PaperModeServesItsOwnFolderFromTheBuiltInBroker) {
    // The test fits both kinds of build: without the paper broker the option has to fail with exit
    // code 1, say so and leave no files.
    if (!paperModeAvailable()) {
        const ProgramRun r = run({"--paper"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("--paper is not yet available"), std::string::npos) << r.err;
        EXPECT_EQ(madeFiles(), (std::vector<std::string>{}));
        return;
    }
    // Gives the window half a second instead of the default 200 ms.
    const ProgramRun r = run({"--paper"}, 500);
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const fs::path app = root / "local" / "Vexlo-Paper";
    // Only the start of the address is compared, as the port follows it.
    EXPECT_NE(read(app / "settings.json").find("http://127.0.0.1:"), std::string::npos);
    EXPECT_NE(read(app / "config.json").find(R"("loginid": "PAPER01")"), std::string::npos);
    EXPECT_NE(read(app / today() / "log.log").find("Paper trading: the paper broker serves on"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(root / "local" / "Vexlo"));  // never the real folder
}

// Paper mode keeps the trader's own settings and configuration but lets no broker reach
// anything but the paper broker: a real account saved in the paper folder cannot trade there.
TEST(PaperMode, EveryBrokerLeadsToLoopbackAndTheTradersFilesAreKept) {
    if (!paperModeAvailable())
        GTEST_SKIP() << "no paper broker in this build";
    QTemporaryDir scratch;
    const fs::path app(scratch.path().toStdString());
    // Saved before paper mode starts, so the test sees whether a setting of the trader's survives
    // when the endpoints are replaced.
    Settings own = Settings::defaults();
    own.max_orders_per_second = 4;
    own.save(app);
    const std::string config = R"({"broker": "Flattrade", "loginid": "FT1234"})";
    std::ofstream(app / "config.json") << config;

    PaperMode paper(app);
    // Read back from disk, since the program gets its settings from the file that PaperMode leaves
    // there.
    const Settings s = Settings::load(app);
    EXPECT_EQ(s.max_orders_per_second, 4);
    EXPECT_EQ(s.endpoint("Shoonya", "rest"), paper.address() + "NorenWClientTP/");
    // Despite its name this holds host, port and the closing slash. The slash matters in the
    // prefix check below: without it port 80 would also match 8080.
    const std::string port = paper.address().substr(std::string("http://").size());
    // The same number of brokers as in the defaults, so none can pass the loop below by being left
    // out.
    EXPECT_EQ(s.endpoints.size(), Settings::defaults().endpoints.size());
    for (const auto& [broker, endpoints] : s.endpoints)
        for (const auto& [key, url] : endpoints) {
            EXPECT_TRUE(url.starts_with("http://" + port) || url.starts_with("ws://" + port))
                << broker << " " << key << " " << url;
        }
    // Compared as raw text, so even rewriting the file with the same values in another layout
    // would fail.
    std::ifstream in(app / "config.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), config);
}

// Paper mode as another broker: the demo account it wrote for Shoonya becomes Flattrade's, and
// Flattrade's five endpoints lead to the paper broker.
TEST(PaperMode, PlaysTheBrokerAskedForWithItsDemoAccount) {
    if (!paperModeAvailable())
        GTEST_SKIP() << "no paper broker in this build";
    QTemporaryDir scratch;
    const fs::path app(scratch.path().toStdString());
    { PaperMode shoonya(app); }
    // Makes sure the first start really wrote Shoonya's account; otherwise the change to Flattrade
    // below would prove nothing.
    ASSERT_EQ(ConfigFile::read(app / "config.json").broker, "Shoonya");
    // Starts on the folder the first one left behind, so it has to replace an existing demo
    // account, not just write a new one.
    PaperMode paper(app, "Flattrade");
    const ConfigFile config = ConfigFile::read(app / "config.json");
    EXPECT_EQ(config.broker, "Flattrade");
    EXPECT_EQ(config.loginid, "PAPER01");
    EXPECT_FALSE(config.APISec.empty());
    const Settings s = Settings::load(app);
    EXPECT_EQ(s.endpoint("Flattrade", "rest"), paper.address() + "PiConnectTP/");
    EXPECT_EQ(s.endpoint("Flattrade", "contracts"), paper.address() + "scripmaster/");
    // These two endpoints are kept without a closing slash, while address() has one, so the slash
    // is added for the comparison.
    EXPECT_EQ(s.endpoint("Flattrade", "auth") + "/", paper.address());
    EXPECT_EQ(s.endpoint("Flattrade", "origin") + "/", paper.address());
    // A broker that is not being played gets an address whose path gives the reason, so a request
    // sent there explains itself.
    EXPECT_NE(s.endpoint("Shoonya", "rest").find("paper-trading-serves-Flattrade-only"),
              std::string::npos);
}

// The paper desk's Stocko sign-in runs the browser headless unless the folder says otherwise.
TEST(PaperMode, TheSignInBrowserIsHeadlessUnlessTheSettingsSayOtherwise) {
    if (!paperModeAvailable())
        GTEST_SKIP() << "no paper broker in this build";
    // Each row is the settings file before the start and the headless value expected after it. A
    // file that names only the driver leaves the choice open, so it ends up headless; an explicit
    // false is kept.
    const std::pair<const char*, bool> cases[] = {
        {nullptr, true},
        {R"({"chrome": {"driver": "/usr/bin/chromedriver"}})", true},
        {R"({"chrome": {"headless": false}})", false},
        {R"({"chrome": {"headless": true}})", true},
    };
    for (const auto& [file, headless] : cases) {
        SCOPED_TRACE(file ? file : "no settings.json");
        QTemporaryDir scratch;
        const fs::path app(scratch.path().toStdString());
        // The null row writes nothing, which is the case of a folder without a settings file.
        if (file)
            std::ofstream(app / "settings.json") << file;
        { PaperMode paper(app, "Stocko"); }
        EXPECT_EQ(Settings::load(app).chrome.headless, headless);
        // The file now holds the value from the first start. A second start must read it as
        // settled and leave it alone.
        PaperMode again(app, "Stocko");  // its own choice, written the first time, stays
        EXPECT_EQ(Settings::load(app).chrome.headless, headless);
    }
}

TEST(PaperMode, RefusesABrokerItCannotPlayAndNamesThoseItCan) {
    if (!paperModeAvailable())
        GTEST_SKIP() << "no paper broker in this build";
    QTemporaryDir scratch;
    const fs::path app(scratch.path().toStdString());
    try {
        PaperMode paper(app, "Zerodha");
        // Reached only if the constructor did not throw; the test then still goes on to the check
        // for files.
        ADD_FAILURE() << "played a broker it has no front end for";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        // The message has to repeat the refused name in quotes and offer one that works.
        EXPECT_NE(what.find("\"Zerodha\""), std::string::npos) << what;
        EXPECT_NE(what.find("Shoonya"), std::string::npos) << what;
    }
    // The refusal has to come before the demo account is written, so a mistyped name leaves no
    // configuration behind.
    EXPECT_FALSE(fs::exists(app / "config.json"));
}

// The whole road on the paper broker: --login signs in, the five tickers run, and closing the
// window while they run ends the program cleanly.
TEST_F(ProgramTest, ClosingWhileTheTickersRunEndsWithZero) {
    // Both parts depend on the build, and without either one --login could not succeed, so the
    // test is skipped rather than failed.
    const auto brokers = availableBrokers();
    if (!paperModeAvailable() ||
        std::find(brokers.begin(), brokers.end(), "Shoonya") == brokers.end())
        GTEST_SKIP() << "needs the paper broker and the Shoonya gateway";
    // The window stays open for 2.5 seconds, long enough for the sign-in to finish and the tickers
    // to be running when it closes.
    const ProgramRun r = run({"--paper", "--login"}, 2500);
    ASSERT_FALSE(r.crashed) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = read(root / "local" / "Vexlo-Paper" / today() / "log.log");
    EXPECT_EQ(count(log, ":INFO:STDOUT:Logged in successfully\n"), 1u) << log;
    // One line per ticker, so five shows that each was started, and started once.
    EXPECT_EQ(count(log, ":INFO:STDOUT:Starting thread...\n"), 5u) << log;
}

TEST_F(ProgramTest, AMissingFormStopsBeforeAnyWindowOrFolder) {
    const fs::path empty = root / "empty";
    fs::create_directories(empty);
    // The working folder holds no res/, so the form cannot be loaded. The long time before closing
    // is not meant to be used up: the program must end by itself with code 1.
    const ProgramRun r =
        run({"--app-folder", QString::fromStdString((root / "app").string())}, 5000, empty);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot load the window form"), std::string::npos) << r.err;
    // The app folder is made only after the form has loaded, so a broken installation leaves
    // nothing behind.
    EXPECT_FALSE(fs::exists(root / "app"));
}

TEST(StartFolder, TheWorkingFolderElseTheInstalledResources) {
    QTemporaryDir scratch;
    const fs::path root(scratch.path().toStdString());
    // Three places: a working folder with resources, one without, and the folder of the
    // executable, from which the installed resources are reached as ../share/vexlo.
    const fs::path withRes = root / "work", bare = root / "bare", exe = root / "prefix" / "bin";
    const fs::path installed = root / "prefix" / "share" / "vexlo";
    for (const fs::path& res : {withRes / "res", installed / "res"}) {
        fs::create_directories(res);
        std::ofstream(res / "Vexlo.ui") << "<ui/>";
    }
    fs::create_directories(bare);
    fs::create_directories(exe);
    // The working folder wins although the installed resources exist as well.
    EXPECT_EQ(findStartFolder(withRes, exe), withRes);
    EXPECT_EQ(findStartFolder(bare, exe), installed);
    // Neither place has resources here, and the answer is an empty path rather than an exception,
    // so a caller has to test for it.
    EXPECT_EQ(findStartFolder(bare, bare), fs::path());
    // An empty executable folder, with no resources in the working folder, gives the same empty
    // answer.
    EXPECT_EQ(findStartFolder(bare, fs::path()), fs::path());
}

}  // namespace
}  // namespace vexlo
