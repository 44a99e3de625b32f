// vexlo-cli end to end: the built program against the paper broker over TLS.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "brokers/Settings.h"
#include "crypto/Digest.h"
#include "crypto/Protect.h"
#include "format/JsonText.h"
#include "paper/DemoAccount.h"
#include "tests/brokers/noren/PaperContracts.h"
#include "tests/support/common/TempFolder.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/paper/PaperFixture.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits the test's environment.
extern char** environ;

namespace fs = std::filesystem;
namespace demo = vexlo::paper::demo;
using Json = nlohmann::ordered_json;

namespace {

// What one run left behind. A status of -1 means the program was never started, which no real exit
// code can be mistaken for.
struct CliRun {
    int status = -1;
    std::string out, err;
    // Reads standard output as one JSON document per line, parsing afresh on each call. With no
    // output the vector is empty, so a caller's at(0) throws and fails the test instead of reading
    // past the end.
    std::vector<Json> lines() const {
        std::vector<Json> parsed;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            parsed.push_back(vexlo::format::parseJson(line));
        return parsed;
    }
};

// A file that cannot be opened reads as an empty string, with no error raised.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds the options as a value, so that the fixture's member can be constructed from them in the
// initialiser list.
vexlo::test::PaperFixtureOptions playing(const std::string& broker) {
    vexlo::test::PaperFixtureOptions options;
    options.broker = broker;
    return options;
}

// GoogleTest creates a new fixture object for each test, so orders, settings and tokens never
// carry over from one test to the next. Within a test, all runs share one paper broker and one app
// folder, so the order of commands matters there. Subclasses differ just in the broker name they
// pass.
class Cli : public ::testing::Test {
  protected:
    explicit Cli(const std::string& broker = "Shoonya")
        : broker_(broker), paper_(playing(broker)) {}

    const fs::path& folder() const { return folder_.path(); }
    // Only a path: the folder is made in configure(), so a test that skips that call runs the
    // program without one.
    fs::path appFolder() const { return folder() / "app"; }
    vexlo::test::PaperControl& control() { return paper_.control(); }
    // Expiry and strike are asked of the running paper broker, so the tests hold no contract date
    // that could lapse.
    std::string nearestExpiry(const std::string& u) {
        return vexlo::noren_test::nearestExpiry(control(), u);
    }
    long long atmStrike(const std::string& u) { return vexlo::noren_test::atmStrike(control(), u); }

    // Runs vexlo-cli with `args` after --app-folder, `input` on its standard input.
    CliRun cli(const std::vector<std::string>& args, const std::string& input = "") {
        // Plain files stand in for pipes: a child that prints a lot cannot block on a full pipe
        // while the test sits in waitpid.
        const fs::path in = folder() / "stdin", out = folder() / "stdout",
                       err = folder() / "stderr";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the child opens it.
        std::ofstream(in, std::ios::binary) << input;
        std::vector<std::string> argv = {std::string(VEXLO_BIN_DIR) + "/vexlo-cli", "--app-folder",
                                         appFolder().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // These pointers borrow the strings in argv, so argv must not change until the spawn is
        // done. The null entry marks the end of the list, as exec requires.
        std::vector<char*> pointers;
        for (auto& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child performs these opens on descriptors 0, 1 and 2 before the program starts.
        // O_TRUNC clears the previous run's output, so each CliRun holds its own text.
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        CliRun run;
        // posix_spawn returns an error number instead of setting errno, so zero is success. The
        // first pointer is a full path and PATH is not searched.
        if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            // Follows the shell's convention: a child killed by signal 11 gives 128 + 11 = 139, so
            // a crash cannot pass for the exit codes 0, 1 and 2 that the tests expect.
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        run.out = readAll(out);
        run.err = readAll(err);
        return run;
    }

    // Points the app folder at the paper broker, then stores the credentials through the program's
    // own config command. No sign-in is checked here: wrong credentials are stored just as well
    // and are refused later by login. It returns void because the ASSERT macros need that, and a
    // failed one leaves this function but not the calling test.
    void configure(const std::string& password = demo::kPassword,
                   const std::string& apiKey = demo::kApiSecret, const std::string& apiSecret = "",
                   const std::string& clientId = "") {
        fs::create_directories(appFolder());
        paper_.writeSettings(appFolder());
        Json typed;
        typed["broker"] = broker_;
        typed["loginid"] = demo::kUserId;
        typed["APIKey"] = apiKey;
        typed["password"] = password;
        typed["totptoken"] = demo::kTotpSecret;
        typed["APISec"] = apiSecret;
        // The key is left out altogether when there is no client id, rather than sent as an empty
        // string.
        if (!clientId.empty())
            typed["ClientID"] = clientId;
        // The "-" makes config read the JSON from standard input, which keeps the credentials out
        // of the argument list.
        CliRun r = cli({"config", "--from-json", "-"}, typed.dump());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // NIFTY 50 by its index name.
    CliRun expectIndexFound() {
        CliRun index = cli({"index", "NIFTY 50"});
        EXPECT_EQ(index.status, 0) << index.err;
        // Compared as a string: nlohmann's JSON does not treat the number 26000 as equal to
        // "26000".
        EXPECT_EQ(index.lines().at(0)["token"], "26000");
        return index;
    }
    // The contract at a listed strike, and "No Data" with exit 1 for one that is not listed.
    CliRun expectLookUps(const std::string& expiry, const std::string& strike) {
        CliRun lookup = cli({"lookup", "NFO", "NIFTY", expiry, strike, "CE"});
        EXPECT_EQ(lookup.status, 0) << lookup.err;
        EXPECT_EQ(lookup.lines().at(0)["expiry"], expiry);
        // The 7 is appended as text, so 25000 becomes 250007. That is still a well-formed strike,
        // which is why the answer is exit 1 with a record and not the usage error's exit 2.
        CliRun missing = cli({"lookup", "NFO", "NIFTY", expiry, strike + "7", "CE"});
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.lines().at(0)["emsg"], "No Data");
        return lookup;
    }

    // One lot sold at a listed strike, filled, and listed under the number the order answered.
    void expectOrderListed(const std::string& expiry, const std::string& strike, CliRun& order,
                           CliRun& orders) {
        // The results go out through references because the ASSERT macros need a void function.
        // Callers wrap the call in ASSERT_NO_FATAL_FAILURE so that they do not go on with a
        // half-filled order.
        order = cli({"order", "S", "NFO", "NIFTY", expiry, strike, "CE", "65", "--yes"});
        ASSERT_EQ(order.status, 0) << order.err;
        const Json placed = order.lines().at(0);
        ASSERT_TRUE(placed.contains("NOrdNo")) << order.out;

        orders = cli({"orders"});
        ASSERT_EQ(orders.status, 0) << orders.err;
        auto records = orders.lines();
        // Exactly one record holds only if the test has placed no other order before this call.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["Nstordno"], placed["NOrdNo"]);
        EXPECT_EQ(records[0]["Sym"], "NIFTY");
        EXPECT_EQ(records[0]["Status"], "complete");
        EXPECT_EQ(records[0]["strikePrice"], strike);
    }

    // Nothing the program wrote holds a secret.
    void expectNoSecret(const CliRun& r) {
        // The password's SHA-256 is searched for as well, since the hash is itself a stored
        // credential in config.json for some brokers.
        for (const std::string& secret :
             {std::string(demo::kPassword), std::string(demo::kApiSecret),
              std::string(demo::kTotpSecret), vexlo::crypto::sha256Hex(demo::kPassword)}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
        }
    }

  private:
    // Kept for configure(), which must type the same broker name that the paper broker was started
    // with.
    std::string broker_;
    vexlo::test::PaperFixture paper_;
    vexlo::test::TempFolder folder_;
};

}  // namespace

TEST_F(Cli, UsageErrorsExitWithTwo) {
    // Besides missing commands and arguments, these cover a strike that is not a number, an option
    // type other than CE or PE, an unknown order side and a stream key without its "|" separator.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"nonsense"},
        {"lookup", "NFO", "NIFTY", "2026-02-24", "twenty", "CE"},
        {"lookup", "NFO", "NIFTY", "2026-02-24", "25000", "XE"},
        {"index"},
        {"order", "X", "NFO", "NIFTY", "2026-02-24", "25000", "CE", "65", "--yes"},
        {"stream", "NSE26000"},
        {"config", "--from-json"},
    };
    for (const auto& args : cases) {
        // configure() has not run, so bad arguments must be caught before any settings or
        // credentials are needed. Standard output stays empty, so a script reading JSON from it
        // never meets the usage text.
        CliRun r = cli(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args) << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
        EXPECT_TRUE(r.out.empty());
    }
    // Help that was asked for is a success and goes to standard output, unlike the same kind of
    // text after a mistake.
    CliRun help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("vexlo-cli [--app-folder DIR] lookup"), std::string::npos);
}

TEST_F(Cli, ConfigThenEveryCommandAgainstTheBroker) {
    configure();
    const std::string config = readAll(appFolder() / "config.json");
    // For this broker the API secret must not be readable in the file, and the password is kept as
    // its SHA-256 hash.
    EXPECT_EQ(config.find(demo::kApiSecret), std::string::npos);
    EXPECT_NE(config.find(vexlo::crypto::sha256Hex(demo::kPassword)), std::string::npos);

    CliRun login = cli({"login"});
    EXPECT_EQ(login.status, 0) << login.err;
    // Comparing the whole output also fails on any stray progress line, which would break a reader
    // of the JSON.
    EXPECT_EQ(login.out, "{\"login\": true}\n");
    expectNoSecret(login);

    CliRun contracts = cli({"contracts"});
    ASSERT_EQ(contracts.status, 0) << contracts.err;
    // One object maps file names to counts. Below, value(file, 0) turns a missing name into 0, so
    // an absent file and an empty one fail alike.
    Json counts = contracts.lines().at(0);
    for (const char* file : {"NFO.csv", "BSE.csv", "NSE.csv", "BFO.csv"})
        EXPECT_GT(counts.value(file, 0), 0) << file << contracts.out;
    // This broker lists no separate index file, while the AliceBlue test expects a count for it.
    EXPECT_FALSE(counts.contains("INDICES.csv"));
    EXPECT_TRUE(fs::exists(appFolder() / "NFO.csv"));

    CliRun index = expectIndexFound();
    const std::string expiry = nearestExpiry("NIFTY");
    const std::string strike = std::to_string(atmStrike("NIFTY"));
    CliRun lookup = expectLookUps(expiry, strike);

    CliRun funds = cli({"funds"});
    ASSERT_EQ(funds.status, 0) << funds.err;
    // The one output line is an array, so [0] picks its first record.
    EXPECT_TRUE(funds.lines().at(0)[0]["net"].is_number());

    CliRun order = cli({"order", "S", "NFO", "NIFTY", expiry, strike, "CE", "65", "--yes"});
    ASSERT_EQ(order.status, 0) << order.err;
    const Json placed = order.lines().at(0);
    ASSERT_TRUE(placed.contains("NOrdNo"));
    // Without --yes it asks, and anything but yes places nothing.
    CliRun declined = cli({"order", "S", "NFO", "NIFTY", expiry, strike, "CE", "65"}, "n\n");
    // The question goes to standard error, leaving standard output for JSON, and a refusal counts
    // as exit 1.
    EXPECT_EQ(declined.status, 1);
    EXPECT_NE(declined.err.find("[y/N]"), std::string::npos);

    CliRun orders = cli({"orders"});
    ASSERT_EQ(orders.status, 0) << orders.err;
    auto records = orders.lines();
    // A single record shows both that the confirmed order arrived and that the declined one was
    // never sent.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["Nstordno"], placed["NOrdNo"]);
    EXPECT_EQ(records[0]["Sym"], "NIFTY");

    // The time limit ends the program by itself; without one, waitpid could block the test for
    // good. No shell is involved, so the "|" needs no quoting.
    CliRun stream = cli({"stream", "NSE|26000", "--seconds", "2"});
    ASSERT_EQ(stream.status, 0) << stream.err;
    auto messages = stream.lines();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0]["t"], "tk");
    EXPECT_EQ(messages[0]["tk"], "26000");
    for (const CliRun* r : {&contracts, &index, &lookup, &funds, &order, &orders, &stream})
        expectNoSecret(*r);
}

TEST_F(Cli, RefusalsAndTransportFailuresExitWithOne) {
    // config accepts the wrong password, and the refusal comes only at login.
    configure("a wrong password");
    CliRun refused = cli({"login"});
    EXPECT_EQ(refused.status, 1);
    // A broker's refusal appears twice: as a JSON record on standard output and as text on
    // standard error.
    EXPECT_EQ(refused.lines().at(0)["emsg"], "Invalid Input : Wrong Password");
    EXPECT_NE(refused.err.find("Wrong Password"), std::string::npos);
    CliRun funds = cli({"funds"});
    EXPECT_EQ(funds.status, 1);
    // A command that could not sign in prints no record, so empty output cannot be taken for a
    // funds answer.
    EXPECT_TRUE(funds.out.empty());

    // A broker that cannot be reached.
    std::ofstream(appFolder() / "settings.json")
        << R"({"endpoints": {"Shoonya": {"rest": "https://127.0.0.1:1/NorenWClientTP/"}}})";
    // settings.json now sends the program to a loopback port where nothing normally listens. The
    // stored password is still the wrong one, but the message must name the address, since no
    // broker was there to refuse it.
    CliRun unreachable = cli({"login"});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_NE(unreachable.err.find("127.0.0.1:1"), std::string::npos) << unreachable.err;

    // The unreachable endpoint stays in settings.json, so an error naming config.json shows that
    // the missing file is noticed before any connection is tried.
    fs::remove(appFolder() / "config.json");
    CliRun unconfigured = cli({"login"});
    EXPECT_EQ(unconfigured.status, 1);
    EXPECT_NE(unconfigured.err.find("config.json"), std::string::npos) << unconfigured.err;
}

// The same commands signed in as AliceBlue, whose sign-in takes the user id and the API key.
class AliceCli : public Cli {
  protected:
    // TEST_F needs a fixture that can be constructed without arguments, so the broker name is
    // fixed here.
    AliceCli() : Cli("Aliceblue") {}
};

TEST_F(AliceCli, EveryCommandAgainstTheBroker) {
    // Only the password is emptied. The API key keeps its default, demo::kApiSecret, which is what
    // this sign-in needs.
    configure("");
    CliRun login = cli({"login"});
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.out, "{\"login\": true}\n");

    CliRun contracts = cli({"contracts"});
    ASSERT_EQ(contracts.status, 0) << contracts.err;
    const Json counts = contracts.lines().at(0);
    for (const char* file : {"NFO.csv", "BSE.csv", "NSE.csv", "BFO.csv", "INDICES.csv"})
        EXPECT_GT(counts.value(file, 0), 0) << file << contracts.out;

    CliRun index = expectIndexFound();
    const std::string expiry = nearestExpiry("NIFTY");
    const std::string strike = std::to_string(atmStrike("NIFTY"));
    CliRun lookup = expectLookUps(expiry, strike);

    CliRun funds = cli({"funds"});
    ASSERT_EQ(funds.status, 0) << funds.err;
    // Only the presence of "net" is checked here, not that it is a number as in the Shoonya and
    // Flattrade tests.
    EXPECT_TRUE(funds.lines().at(0)[0].contains("net"));

    CliRun order, orders;
    // A failed ASSERT inside the helper returns from the helper alone. This macro stops the test
    // too, before the order records are used below.
    ASSERT_NO_FATAL_FAILURE(expectOrderListed(expiry, strike, order, orders));

    CliRun stream = cli({"stream", "NSE|26000", "--seconds", "2"});
    ASSERT_EQ(stream.status, 0) << stream.err;
    auto messages = stream.lines();
    // Two messages are needed because this feed first answers the connection with "ck" and then
    // the subscription with "tk".
    ASSERT_GE(messages.size(), 2u) << stream.out;
    EXPECT_EQ(messages[0]["t"], "ck");
    EXPECT_EQ(messages[1]["t"], "tk");
    EXPECT_EQ(messages[1]["tk"], "26000");
    for (const CliRun* r : {&login, &contracts, &index, &lookup, &funds, &order, &orders, &stream})
        expectNoSecret(*r);

    // A wrong API key is refused with the broker's text.
    std::filesystem::remove(appFolder() / "config.json");
    // With the earlier config.json gone, the good key cannot carry over. No password is given, and
    // config must still accept the rest with exit 0.
    Json typed{{"broker", "Aliceblue"}, {"loginid", demo::kUserId}, {"APIKey", "not the key"}};
    ASSERT_EQ(cli({"config", "--from-json", "-"}, typed.dump()).status, 0);
    CliRun refused = cli({"login"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.lines().at(0)["emsg"], "Invalid Input");
}

// Signed in as Flattrade: the authorisation API's code exchanged for the token, the CSV scrip
// masters, and the Noren commands on the token.
class FlattradeCli : public Cli {
  protected:
    FlattradeCli() : Cli("Flattrade") {}
};

TEST_F(FlattradeCli, EveryCommandAgainstTheBroker) {
    // Here the key and the secret are separate values: kApiKey goes into APIKey and kApiSecret
    // into APISec, whereas the default call puts kApiSecret into APIKey.
    configure(demo::kPassword, demo::kApiKey, demo::kApiSecret);
    EXPECT_EQ(readAll(appFolder() / "config.json").find(demo::kApiSecret), std::string::npos);
    CliRun login = cli({"login"});
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.out, "{\"login\": true}\n");

    CliRun contracts = cli({"contracts"});
    ASSERT_EQ(contracts.status, 0) << contracts.err;
    const Json counts = contracts.lines().at(0);
    for (const char* file : {"NFO.csv", "BSE.csv", "NSE.csv", "BFO.csv"})
        EXPECT_GT(counts.value(file, 0), 0) << file << contracts.out;
    EXPECT_FALSE(counts.contains("INDICES.csv"));

    CliRun index = expectIndexFound();
    // A second index on another exchange shows that the exchange is found by the name and is not
    // fixed to NSE.
    CliRun sensex = cli({"index", "SENSEX"});
    EXPECT_EQ(sensex.status, 0) << sensex.err;
    EXPECT_EQ(sensex.lines().at(0)["exchange"], "BSE");
    const std::string expiry = nearestExpiry("NIFTY");
    const std::string strike = std::to_string(atmStrike("NIFTY"));
    CliRun lookup = expectLookUps(expiry, strike);

    CliRun funds = cli({"funds"});
    ASSERT_EQ(funds.status, 0) << funds.err;
    EXPECT_TRUE(funds.lines().at(0)[0]["net"].is_number());

    CliRun order = cli({"order", "S", "NFO", "NIFTY", expiry, strike, "CE", "65", "--yes"});
    ASSERT_EQ(order.status, 0) << order.err;
    const Json placed = order.lines().at(0);
    ASSERT_TRUE(placed.contains("NOrdNo")) << order.out;
    CliRun orders = cli({"orders"});
    ASSERT_EQ(orders.status, 0) << orders.err;
    ASSERT_EQ(orders.lines().size(), 1u);
    // Ties the listing to this order by its number, not just by there being one.
    EXPECT_EQ(orders.lines()[0]["Nstordno"], placed["NOrdNo"]);

    CliRun stream = cli({"stream", "NSE|26000", "--seconds", "2"});
    ASSERT_EQ(stream.status, 0) << stream.err;
    ASSERT_FALSE(stream.lines().empty());
    EXPECT_EQ(stream.lines()[0]["t"], "tk");
    for (const CliRun* r :
         {&login, &contracts, &index, &sensex, &lookup, &funds, &order, &orders, &stream})
        expectNoSecret(*r);

    // A wrong password: the sign-in's own text, exit 1.
    fs::remove(appFolder() / "config.json");
    // This also rewrites the settings for the same paper broker, so the password is the one thing
    // that differs from the sign-in above.
    configure("a wrong password", demo::kApiKey, demo::kApiSecret);
    CliRun refused = cli({"login"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.lines().at(0)["emsg"], "Error in login, please try again...");
}

// Stocko signs in through its OAuth pages in headless Chromium; later commands reuse the token.
class StockoCli : public Cli {
  protected:
    StockoCli() : Cli("Stocko") {}
};

TEST_F(StockoCli, EveryCommandAgainstTheBroker) {
    // Both the driver and the browser are needed, and GTEST_SKIP returns from the test, so nothing
    // below runs without them.
    if (!fs::exists("/usr/bin/chromedriver") || !fs::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium and chromium-driver are not installed";
    configure(demo::kPassword, demo::kApiSecret, "", "PAPER01-APP");
    // The stored password is a Fernet token, not the password.
    EXPECT_EQ(readAll(appFolder() / "config.json").find(demo::kPassword), std::string::npos);
    // Loading and saving keeps the endpoints that configure() wrote. It has to come after that
    // call, which writes the settings itself.
    vexlo::Settings settings = vexlo::Settings::load(appFolder());
    // The last entry is a Chromium switch that ignores certificate errors just for the public key
    // with this hash, so the paper broker's test certificate is accepted.
    settings.chrome = {
        "/usr/bin/chromedriver",
        "/usr/bin/chromium",
        true,
        {"--ignore-certificate-errors-spki-list=" + vexlo::test::testCertificates().serverKeyPin}};
    settings.save(appFolder());

    CliRun login = cli({"login"});
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.out, "{\"login\": true}\n");
    // This message is the evidence that login went through the browser.
    EXPECT_NE(login.err.find("Chrome WebDriver closed"), std::string::npos) << login.err;

    CliRun contracts = cli({"contracts"});
    ASSERT_EQ(contracts.status, 0) << contracts.err;
    // Each command is a new process, so a run that never mentions Chrome must have taken its token
    // from the app folder.
    EXPECT_EQ(contracts.err.find("Chrome"), std::string::npos) << "the cached token was used";
    const Json counts = contracts.lines().at(0);
    for (const char* file : {"NFO.csv", "BSE.csv", "NSE.csv", "BFO.csv"})
        EXPECT_GT(counts.value(file, 0), 0) << file << contracts.out;

    CliRun index = expectIndexFound();
    const std::string expiry = nearestExpiry("NIFTY");
    const std::string strike = std::to_string(atmStrike("NIFTY"));
    CliRun lookup = expectLookUps(expiry, strike);

    CliRun funds = cli({"funds"});
    ASSERT_EQ(funds.status, 0) << funds.err;
    EXPECT_TRUE(funds.lines().at(0)[0].contains("net"));

    CliRun order, orders;
    ASSERT_NO_FATAL_FAILURE(expectOrderListed(expiry, strike, order, orders));

    // The binary feed's compact frames, decoded: the index in rupees.
    CliRun stream = cli({"stream", "NSE|26000", "--seconds", "2"});
    ASSERT_EQ(stream.status, 0) << stream.err;
    auto messages = stream.lines();
    ASSERT_FALSE(messages.empty()) << stream.out;
    EXPECT_EQ(messages[0]["t"], "q");
    EXPECT_EQ(messages[0]["exchange"], "NSE");
    // A number here, where the other brokers' feeds give the token as a string.
    EXPECT_EQ(messages[0]["tk"], 26000);
    // Catches a price divided once too often: an index at 25000 would show as 250.
    EXPECT_GT(messages[0]["lp"].get<double>(), 1000) << messages[0].dump();

    // The token, unprotected, must not show either.
    const auto token = vexlo::format::parseJson(
        vexlo::crypto::unprotect(readAll(appFolder() / "access_token.txt")).text)["access_token"];
    // The token is read back after all the commands have run and is searched for in both streams
    // of each. An empty token would fail too, because find on an empty string returns 0 and not
    // npos.
    for (const CliRun* r :
         {&login, &contracts, &index, &lookup, &funds, &order, &orders, &stream}) {
        expectNoSecret(*r);
        EXPECT_EQ(r->out.find(token.get<std::string>()), std::string::npos);
        EXPECT_EQ(r->err.find(token.get<std::string>()), std::string::npos);
    }
}
