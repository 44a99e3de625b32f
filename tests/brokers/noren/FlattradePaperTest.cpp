// The Flattrade gateway against the paper broker playing Flattrade, over TLS with a CA made at
// test time.

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>

#include "brokers/noren/Flattrade.h"
#include "crypto/Digest.h"
#include "crypto/Totp.h"
#include "format/CsvTable.h"
#include "net/HttpClient.h"
#include "paper/DemoAccount.h"
#include "platform/AtomicFile.h"
#include "tests/brokers/noren/PaperGatewayTest.h"
#include "tests/brokers/noren/RecordedPayloads.h"
#include "tests/brokers/noren/StreamLog.h"
#include "tests/support/common/TempFolder.h"
#include "tests/support/common/WaitUntil.h"
#include "tests/support/paper/PaperFixture.h"

namespace fs = std::filesystem;
using namespace vexlo;
namespace demo = vexlo::paper::demo;
using Json = nlohmann::ordered_json;

namespace {

// Expected where the trader is not told the cause. In the refusal cases below, the wrong API
// secret and the empty token with a message are the two that show other text.
constexpr const char* kGenericRefusal = "Error in login, please try again...";

// What the desk passes to the Flattrade sign-in for the demo account.
struct SignIn {
    std::string userid = demo::kUserId;
    // The sign-in takes the SHA-256 hex digest and not the plain password.
    std::string password = crypto::sha256Hex(demo::kPassword);
    std::string totpSecret = demo::kTotpSecret;
    std::string apiKey = demo::kApiKey;
    std::string apiSecret = demo::kApiSecret;
};

// The one-time code depends on the clock, so it is made from the secret at the moment of the call;
// SignIn therefore holds the secret and not a code.
LoginResult signIn(Flattrade& gateway, const SignIn& s = {}) {
    return gateway.login(s.userid, s.password,
                         crypto::totp(s.totpSecret, std::chrono::system_clock::now()), s.apiKey,
                         s.apiSecret);
}

// The shared fixture is given the gateway type, the broker's name and a way to sign in. The
// override uses the demo account's values, so a test that needs a refusal calls signIn with its
// own.
class FlattradePaper : public noren_test::PaperGatewayTest<Flattrade> {
  protected:
    FlattradePaper() : PaperGatewayTest("Flattrade") {}
    LoginResult signInDemo(Flattrade& gateway) override { return signIn(gateway); }
};

}  // namespace

// One sign-in is three requests: auth/session, ftauth and trade/apitoken. When the account already
// has an open session, ftauth is sent twice, the second time with Override set to Y. The first
// gateway does not log out, so the second meets such a session.
TEST_F(FlattradePaper, SignInTakesTheCodeAndASecondSignInOverridesTheFirst) {
    auto gateway = std::make_unique<Flattrade>(settings());
    LoginResult first = signIn(*gateway);
    ASSERT_FALSE(loginFailed(first)) << first.dump();
    EXPECT_FALSE(first.value("token", "").empty());
    EXPECT_EQ(first["client"], demo::kUserId);

    auto ftauth = bodies("auth", "ftauth");
    ASSERT_EQ(ftauth.size(), 1u) << "no retry when the first reply's emsg is empty";
    const Json sent = Json::parse(ftauth[0]);
    // Json is the ordered kind, so this compares the order of the fields as well as their names.
    EXPECT_EQ(noren_test::keysOf(sent),
              (std::vector<std::string>{"UserName", "Password", "App", "ClientID", "Key", "APIKey",
                                        "PAN_DOB", "Sid", "Override"}));
    EXPECT_EQ(sent["UserName"], demo::kUserId);
    EXPECT_EQ(sent["Password"], "****");  // present; the broker checked it against the digest
    EXPECT_EQ(sent["PAN_DOB"], "****");
    for (const char* empty : {"App", "ClientID", "Key", "Override"})
        EXPECT_EQ(sent[empty], "") << empty;
    EXPECT_EQ(sent["APIKey"], demo::kApiKey);
    const auto token = bodies("auth", "trade/apitoken");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(noren_test::keysOf(Json::parse(token[0])),
              (std::vector<std::string>{"api_key", "request_code", "api_secret"}));

    // Both steps spoke HTTP/2 with the authorisation API; the first showed the web sign-in page
    // as its origin, the token request nothing of the kind.
    const std::string origin = settings().endpoint("Flattrade", "origin");
    const std::string host = origin.substr(origin.find("://") + 3);
    const auto signInRecords = records("auth", "");
    ASSERT_EQ(signInRecords.size(), 3u);
    for (const Json& r : signInRecords) {
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(r["protocol"], "HTTP/2");
        using noren_test::recordedHeader;
        if (r["route"] == "trade/apitoken") {
            // The token request does not come from a page, so both headers must be absent, which
            // nullopt expresses; empty values would fail.
            EXPECT_EQ(recordedHeader(r, "Origin"), std::nullopt);
            EXPECT_EQ(recordedHeader(r, "Referer"), std::nullopt);
            continue;
        }
        // The two differ by the slash: Origin has none added at its end and Referer has one.
        EXPECT_EQ(recordedHeader(r, "Origin"), origin);
        EXPECT_EQ(recordedHeader(r, "Referer"), origin + "/");
        EXPECT_EQ(recordedHeader(r, "Host"), host);
        EXPECT_EQ(recordedHeader(r, "Accept"), "application/json");
        EXPECT_EQ(recordedHeader(r, "Accept-Language"), "en-US,en;q=0.5");
    }

    // The account's web session is open: the service asks to override it, once.
    auto again = std::make_unique<Flattrade>(settings());
    LoginResult second = signIn(*again);
    ASSERT_FALSE(loginFailed(second)) << second.dump();
    ftauth = bodies("auth", "ftauth");
    // The recorded bodies pile up over both sign-ins: index 0 is the first gateway's, 1 and 2 are
    // the second's try and its repeat.
    ASSERT_EQ(ftauth.size(), 3u);
    EXPECT_EQ(Json::parse(ftauth[1])["Override"], "");
    EXPECT_EQ(Json::parse(ftauth[2])["Override"], "Y");
    EXPECT_NE(second["token"], first["token"]);

    // The token is the session: REST and funds work with it, over HTTP/1.1.
    EXPECT_TRUE(again->get_balance().is_array());
    const auto limits = records("rest", "Limits");
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0]["protocol"], "HTTP/1.1");
}

// Walks the three steps by hand with a plain client instead of the gateway, to show that the paper
// broker's sign-in is not tied to HTTP/2. Each step feeds the next: the session's body becomes
// Sid, the redirect's code becomes request_code.
TEST_F(FlattradePaper, AClientWithoutHttp2SignsInOverHttp11) {
    net::HttpClientOptions options;
    options.caFile = settings().ca_file;
    net::HttpClient client(options);
    const std::string base = settings().endpoint("Flattrade", "auth");
    const std::string origin = settings().endpoint("Flattrade", "origin");
    const net::HeaderList headers = {{"Origin", origin}, {"Referer", origin + "/"}};
    const net::HttpResponse session = client.post(base + "/auth/session", "", headers);
    ASSERT_EQ(session.status, 200) << session.body;
    Json body;
    body["UserName"] = demo::kUserId;
    body["Password"] = crypto::sha256Hex(demo::kPassword);
    body["APIKey"] = demo::kApiKey;
    // Despite its name this field carries the one-time code here.
    body["PAN_DOB"] = crypto::totp(demo::kTotpSecret, std::chrono::system_clock::now());
    body["Sid"] = session.body;
    body["Override"] = "";
    const net::HttpResponse ftauth = client.postJson(base + "/ftauth", body.dump(), headers);
    ASSERT_EQ(ftauth.status, 200) << ftauth.body;
    // The code comes inside the redirect address as a query parameter; an absent RedirectURL reads
    // as an empty string and gives no code.
    const auto code =
        flattrade::queryParameter(Json::parse(ftauth.body).value("RedirectURL", ""), "code");
    ASSERT_TRUE(code) << ftauth.body;
    Json exchange;
    exchange["api_key"] = demo::kApiKey;
    exchange["request_code"] = *code;
    // The secret is not sent itself. It goes as a SHA-256 over key, code and secret joined in this
    // order, so the value fits this code alone.
    exchange["api_secret"] = crypto::sha256Hex(demo::kApiKey + *code + demo::kApiSecret);
    const net::HttpResponse token = client.postJson(base + "/trade/apitoken", exchange.dump());
    ASSERT_EQ(token.status, 200) << token.body;
    EXPECT_FALSE(Json::parse(token.body).value("token", "").empty()) << token.body;

    // httpVersion writes HTTP/1.1 as 11. The records below check the same from the broker's side.
    for (const net::HttpResponse* r : {&session, &ftauth, &token})
        EXPECT_EQ(r->httpVersion, 11);
    const auto signInRecords = records("auth", "");
    ASSERT_EQ(signInRecords.size(), 3u);
    for (const Json& r : signInRecords)
        EXPECT_EQ(r["protocol"], "HTTP/1.1") << r.dump();
}

TEST_F(FlattradePaper, EachRefusedStepGivesLoginFalseWithTheTraderText) {
    struct Case {
        const char* what;
        SignIn values;
        Json faults;
        std::string emsg;
    };
    SignIn wrongPassword, wrongCode, wrongKey, wrongSecret, unknownUser;
    // Each copy differs from the demo values in one field, so a refusal can be put down to that
    // field. The password is still a digest, wrong in value and not in form.
    wrongPassword.password = crypto::sha256Hex("not the password");
    wrongCode.totpSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    wrongKey.apiKey = "another-key";
    wrongSecret.apiSecret = "another secret";
    unknownUser.userid = "NOBODY1";
    // With count 1 a single request fails. A gateway that just repeated the step would get in, so
    // the expected refusal also shows that an HTTP failure ends the sign-in.
    const Json down = {{"status", 503}, {"body", "Service Unavailable"}, {"count", 1}};
    const std::vector<Case> cases = {
        {"password", wrongPassword, nullptr, kGenericRefusal},
        {"TOTP", wrongCode, nullptr, kGenericRefusal},
        {"API key", wrongKey, nullptr, kGenericRefusal},
        {"user", unknownUser, nullptr, kGenericRefusal},
        {"API secret", wrongSecret, nullptr, "Invalid API Secret"},
        {"session down", {}, {{"rest", {{"auth/session", down}}}}, kGenericRefusal},
        {"ftauth down", {}, {{"rest", {{"ftauth", down}}}}, kGenericRefusal},
        {"token down", {}, {{"rest", {{"trade/apitoken", down}}}}, kGenericRefusal},
        {"empty token", {}, {{"empty_token", {{"count", 1}}}}, kGenericRefusal},
        {"empty token with a reason",
         {},
         {{"empty_token", {{"count", 1}, {"message", "Token not issued to this IP"}}}},
         "Token not issued to this IP"},
        {"redirect without code", {}, {{"redirect_without_code", {{"count", 1}}}}, kGenericRefusal},
        {"logins refused", {}, {{"refuse_logins", {{"count", -1}}}}, kGenericRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.faults.is_null())
            control().faults(c.faults);
        // A new gateway for each case keeps state inside one from reaching the next; clearing the
        // faults does the same on the broker's side.
        Flattrade gateway(settings());
        LoginResult r = signIn(gateway, c.values);
        EXPECT_TRUE(loginFailed(r)) << r.dump();
        EXPECT_EQ(r.value("emsg", ""), c.emsg) << r.dump();
        control().clearFaults();
    }
    // A refused first /ftauth falls back to its own reply when the retry fails too.
    control().faults({{"refuse_logins", {{"count", 1}}},
                      {"rest", {{"ftauth", {{"status", 500}, {"count", 1}}}}}});
    Flattrade fallback(settings());
    EXPECT_TRUE(loginFailed(signIn(fallback)));
    control().clearFaults();
    // Signs in with the right values after the refusals above, so it would catch an account left
    // locked or a fault still set.
    Flattrade afterwards(settings());
    EXPECT_FALSE(loginFailed(signIn(afterwards))) << "a refusal leaves nothing behind";
}

TEST(FlattradeRedirect, TheCodeIsTheFirstValueOfItsParameter) {
    struct Case {
        const char* url;
        std::optional<std::string> code;
    };
    // An empty value counts as absent. In a%2Bb+c#frag the fragment is cut, + becomes a space and
    // %2B becomes +, giving a+b c; decoding %2B before the plus signs would turn it into a space
    // as well. xcode must not pass for code.
    const std::vector<Case> cases = {
        {"https://x.in/r?code=ab12.cd34&client=FT1", "ab12.cd34"},
        {"https://x.in/r?client=FT1&code=first&code=second", "first"},
        {"https://x.in/r?code=a%2Bb+c#frag", "a+b c"},
        {"https://x.in/r?client=FT1", std::nullopt},
        {"https://x.in/r?code=&client=FT1", std::nullopt},
        {"https://x.in/r?xcode=1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(flattrade::queryParameter(c.url, "code"), c.code) << c.url;
}

TEST_F(FlattradePaper, ContractFilesArePlainCsvWithIsoExpiries) {
    auto gateway = signedIn();
    platform::writeFileAtomically("NFO.csv", "Exchange,Token\nNFO,1\n");  // the day before's
    // INDICES is accepted but downloads nothing and writes no file. The NFO file already there
    // does not spare its download, since its route heads the list below.
    for (const char* exchange : {"NFO", "BSE", "NSE", "BFO", "INDICES"})
        gateway->get_contract_master(exchange);
    EXPECT_FALSE(fs::exists("INDICES.csv"));
    std::vector<std::string> fetched;
    const auto state = control().state();
    for (const auto& r : state["requests"])
        if (r["channel"] == "contracts")
            fetched.push_back(r["route"].get<std::string>());
    EXPECT_EQ(fetched, (std::vector<std::string>{"Nfo_Index_Derivatives.csv", "BSE_Equity.csv",
                                                 "NSE_Equity.csv", "Bfo_Index_Derivatives.csv"}));
    for (const char* exchange : {"NFO", "BFO"}) {
        SCOPED_TRACE(exchange);
        auto table = format::CsvTable::readFile(std::string(exchange) + ".csv");
        EXPECT_GT(table.rowCount(), 100u);
        ASSERT_TRUE(table.hasColumn("Expiry Date"));
        EXPECT_FALSE(table.hasColumn("Expiry"));
        // These spellings are kept, Lotsize and not LotSize, and the gateway's look-ups have to
        // use them.
        for (const char* column : {"Tradingsymbol", "Lotsize", "Optiontype", "Strike"})
            EXPECT_TRUE(table.hasColumn(column)) << column;
        EXPECT_TRUE(std::regex_match(std::string(table.cell(0, "Expiry Date")),
                                     std::regex(R"(\d{4}-\d{2}-\d{2})")));
    }
    EXPECT_GT(format::CsvTable::readFile("NFO.csv").rowCount(), 1000u);
    // Nothing else may be left in the working folder, such as a partly written download.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_TRUE(entry.path().extension() == ".csv" ||
                    entry.path().filename() == "settings.json")
            << entry.path();

    // A refused download keeps the last good file and says so.
    const auto rows = format::CsvTable::readFile("NFO.csv").rowCount();
    control().faults({{"rest", {{"contracts", {{"status", 403}, {"body", "<Error/>"}}}}}});
    try {
        gateway->get_contract_master("NFO");
        // ADD_FAILURE lets the test go on to check the file, where FAIL would return at once.
        ADD_FAILURE() << "a refused download passed";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("HTTP status 403"), std::string::npos) << e.what();
    }
    EXPECT_EQ(format::CsvTable::readFile("NFO.csv").rowCount(), rows);
    EXPECT_FALSE(fs::exists("NFO.csv.download"));
}

TEST_F(FlattradePaper, LookUpsReadFlattradesColumnsAndIndexNames) {
    auto gateway = signedIn();
    for (const char* exchange : {"NFO", "NSE", "BFO", "BSE"})
        gateway->get_contract_master(exchange);
    struct IndexCase {
        const char* name;
        const char* exchange;
        const char* token;
    };
    auto brokerRequests = [&] {
        const auto state = control().state();
        // Control requests are left out because the test makes them itself, to read the state.
        return std::count_if(state["requests"].begin(), state["requests"].end(),
                             [](const Json& r) { return r["channel"] != "control"; });
    };
    const auto before = brokerRequests();
    // INDICES is not a file of its own: the name decides between NSE.csv and BSE.csv. Names need
    // not be those in the file; NIFTY FIN SERVICE finds token 26037, listed as Nifty Fin Services
    // in the table tests.
    for (IndexCase c : {IndexCase{"NIFTY 50", "NSE", "26000"},
                        {"NIFTY BANK", "NSE", "26009"},
                        {"NIFTY FIN SERVICE", "NSE", "26037"},
                        {"NIFTY MIDCAP SELECT", "NSE", "26074"},
                        {"SENSEX", "BSE", "1"},
                        {"BANKEX", "BSE", "12"}}) {
        LookupResult r = gateway->get_instrument_by_symbol("INDICES", c.name);
        ASSERT_TRUE(std::holds_alternative<Instrument>(r)) << c.name << toJson(r).dump();
        EXPECT_EQ(std::get<Instrument>(r).token, c.token) << c.name;
        EXPECT_EQ(std::get<Instrument>(r).exchange, c.exchange) << c.name;
        EXPECT_EQ(std::get<Instrument>(r).lot_size, 1) << c.name;  // the file's
    }
    EXPECT_EQ(brokerRequests(), before) << "index look-ups ask nobody";
    // A name outside the known indexes gives an empty result, neither an error text nor an
    // exception.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        gateway->get_instrument_by_symbol("INDICES", "NIFTY IT")));
    fs::remove("BSE.csv");
    // A missing index file throws, unlike a derivative look-up, which reports it as an
    // ErrorResponse.
    EXPECT_THROW(gateway->get_instrument_by_symbol("INDICES", "SENSEX"), std::runtime_error);

    const std::string expiry = nearestExpiry("NIFTY");
    const long long strike = atmStrike("NIFTY");
    for (bool call : {true, false}) {
        LookupResult r =
            gateway->get_instrument_for_fno("NFO", "NIFTY", expiry, false, strike, call);
        ASSERT_TRUE(std::holds_alternative<Instrument>(r)) << toJson(r).dump();
        const auto& i = std::get<Instrument>(r);
        EXPECT_EQ(i.expiry, expiry);
        EXPECT_EQ(i.lot_size, 65);
        EXPECT_EQ(i.symbol, "NIFTY");
        EXPECT_EQ(i.name,
                  control().tradingSymbol("NIFTY", expiry, double(strike), call ? "CE" : "PE"));
    }
    EXPECT_TRUE(std::holds_alternative<std::vector<Instrument>>(
        gateway->get_instrument_for_fno("NFO", "NIFTY", expiry, false, 0, true)));
    // Seven points above a listed strike there is no contract; the look-up must say so and not
    // offer the nearest one.
    EXPECT_EQ(std::get<ErrorResponse>(
                  gateway->get_instrument_for_fno("NFO", "NIFTY", expiry, false, strike + 7, true))
                  .emsg,
              "No Data");
    // SENSEX options under their own name, not another.
    const std::string sensexExpiry = nearestExpiry("SENSEX");
    LookupResult sensex = gateway->get_instrument_for_fno("BFO", "SENSEX", sensexExpiry, false,
                                                          atmStrike("SENSEX"), true);
    ASSERT_TRUE(std::holds_alternative<Instrument>(sensex)) << toJson(sensex).dump();
    EXPECT_EQ(std::get<Instrument>(sensex).symbol, "SENSEX");
    EXPECT_EQ(std::get<Instrument>(sensex).lot_size, 20);
}

TEST_F(FlattradePaper, OrdersOrderBookFundsAndTheStreamThroughTheSharedMachinery) {
    auto gateway = signedIn();
    gateway->get_contract_master("NSE");
    gateway->get_contract_master("NFO");
    // std::get throws if the look-up gave a list or an error, so the order below is built from
    // exactly one contract.
    auto call = std::get<Instrument>(gateway->get_instrument_for_fno(
        "NFO", "NIFTY", nearestExpiry("NIFTY"), false, atmStrike("NIFTY"), true));
    OrderRequest order;
    order.transaction_type = Flattrade::SELL_ORDER;
    order.instrument = call;
    order.quantity = *call.lot_size;
    order.order_type = Flattrade::MARKET_ORDER;
    order.product_type = Flattrade::PRODUCT_NRML;
    order.order_tag = "S1";
    PlaceOrderResult placed = gateway->place_order(order);
    ASSERT_TRUE(placed);
    auto orders = gateway->order_data();
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ(orders->front()["Nstordno"], (*placed)["NOrdNo"]);
    EXPECT_EQ(orders->front()["token"], call.token);
    EXPECT_TRUE(gateway->get_balance()[0]["net"].is_number());

    auto nifty = std::get<Instrument>(gateway->get_instrument_by_symbol("INDICES", "NIFTY 50"));
    noren_test::StreamLog log(*gateway);
    // The subscription is made inside the callback, not after the start, so it is repeated for the
    // connection opened after the drop. That is why a second tk message is awaited below.
    gateway->start_websocket(log.callbacks([&] { gateway->subscribe({nifty}); }));
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.count("tk", nifty.token) == 1; }));
    control().dropSockets();
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.opens == 2; }));
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.count("tk", nifty.token) == 2; }));
    // Closed while log and nifty, which the callbacks use, are still alive.
    gateway->close_websocket();
    EXPECT_TRUE(gateway->logout());
}

TEST_F(FlattradePaper, ASessionsOutputHoldsNoSecretCodeOrToken) {
    std::ostringstream captured;
    // Both streams write to one buffer from here; the old buffers are kept because they must be
    // put back before captured is destroyed.
    auto* out = std::cout.rdbuf(captured.rdbuf());
    auto* err = std::cerr.rdbuf(captured.rdbuf());
    std::string token;
    {
        // A refused step logs the reply; a retry with Override, a full session.
        control().faults({{"rest", {{"trade/apitoken", {{"status", 500}, {"count", 1}}}}}});
        // The gateways live in this block, so what they print while being destroyed is captured as
        // well.
        Flattrade refused(settings());
        signIn(refused);
        auto gateway = std::make_unique<Flattrade>(settings());
        token = signIn(*gateway).value("token", "");
        for (const char* exchange : {"NFO", "BSE", "NSE", "BFO", "INDICES"})
            gateway->get_contract_master(exchange);
        auto nifty = std::get<Instrument>(gateway->get_instrument_by_symbol("INDICES", "NIFTY 50"));
        noren_test::StreamLog log(*gateway);
        gateway->start_websocket(log.callbacks([&] { gateway->subscribe({nifty}); }));
        vexlo::test::waitUntil([&] { return log.count("tk", nifty.token) >= 1; });
        gateway->order_data();
        gateway->get_balance();
        gateway->logout();
    }
    // Put back before the checks, so that their failure messages reach the terminal.
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    const std::string text = captured.str();
    // Shows that logging was at work and captured; without it the searches below would pass on
    // empty text.
    EXPECT_NE(text.find("/trade/apitoken answered HTTP 500"), std::string::npos) << text;
    // An empty string is found in any text, so an empty token would make the search below fail
    // with a misleading message.
    ASSERT_FALSE(token.empty());
    for (const std::string& secret :
         {crypto::sha256Hex(demo::kPassword), std::string(demo::kPassword),
          std::string(demo::kApiSecret), std::string(demo::kTotpSecret), token})
        EXPECT_EQ(text.find(secret), std::string::npos) << "'" << secret << "' in:\n" << text;
    // The codes themselves are not at hand here, so they are looked for by shape: 32 hex digits, a
    // dot and 32 more.
    EXPECT_FALSE(std::regex_search(text, std::regex("[0-9a-f]{32}\\.[0-9a-f]{32}")))
        << "an authorisation code in:\n"
        << text;
    EXPECT_EQ(text.find("code="), std::string::npos) << text;

    // Nor does what the broker kept of the requests, headers included.
    const std::string kept = control().state()["requests"].dump();
    for (const std::string& secret :
         {std::string(demo::kApiSecret), crypto::sha256Hex(demo::kPassword), token})
        EXPECT_EQ(kept.find(secret), std::string::npos) << "'" << secret << "' in:\n" << kept;
    EXPECT_FALSE(std::regex_search(kept, std::regex("[0-9a-f]{32}\\.[0-9a-f]{32}"))) << kept;
}
