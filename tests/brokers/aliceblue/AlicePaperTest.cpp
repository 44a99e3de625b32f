// The AliceBlue client and its gateway against the paper broker over TLS, with a CA made at
// test time.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>

#include "brokers/aliceblue/Alice.h"
#include "crypto/Digest.h"
#include "format/CsvTable.h"
#include "format/JsonText.h"
#include "paper/DemoAccount.h"
#include "tests/brokers/noren/PaperContracts.h"
#include "tests/support/common/TempFolder.h"
#include "tests/support/common/WaitUntil.h"
#include "tests/support/paper/PaperFixture.h"

namespace fs = std::filesystem;
using namespace vexlo;
namespace demo = vexlo::paper::demo;

namespace {

// Standard output and error for the life of the object.
class Captured {
  public:
    // text_ is declared before the two saved pointers, so its buffer already exists when both
    // streams are switched to it. rdbuf returns the buffer it replaces, which is what the
    // destructor needs.
    Captured() : out_(std::cout.rdbuf(text_.rdbuf())), err_(std::cerr.rdbuf(text_.rdbuf())) {}
    // The old buffers go back before text_ is destroyed, so the streams are not left writing into
    // a dead buffer.
    ~Captured() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }
    std::string text() const { return text_.str(); }

  private:
    std::ostringstream text_;
    std::streambuf* out_;
    std::streambuf* err_;
};

// Collects what a stream hands over, for a test that polls it from outside. Messages and errors
// are written under the mutex, while the two counters are atomic so a wait can read them without
// it. The callbacks hold a pointer to this object, so no call may come after it is gone.
struct StreamLog {
    std::mutex mutex;
    std::vector<Json> messages;  // decoded from the texts the gateway hands over
    std::vector<std::string> errors;
    std::atomic<int> opens{0};
    std::atomic<int> nonText{0};

    // onOpen is optional: an empty function is skipped. When given, it runs inside the open
    // callback and after the count has risen, so what it sends goes out on a socket already
    // counted as open.
    StreamCallbacks callbacks(std::function<void()> onOpen = {}) {
        StreamCallbacks c;
        c.socket_open_callback = [this, onOpen] {
            ++opens;
            if (onOpen)
                onOpen();
        };
        c.socket_error_callback = [this](const std::string& e) {
            std::lock_guard lock(mutex);
            errors.push_back(e);
        };
        c.subscription_callback = [this](const FeedMessage& m) {
            // A message of another kind is counted and dropped, because get<std::string> would
            // throw on it inside the stream's callback. A test can then demand that nonText stayed
            // 0.
            if (!m.is_string()) {
                ++nonText;
                return;
            }
            std::lock_guard lock(mutex);
            messages.push_back(format::parseJson(m.get<std::string>()));
        };
        return c;
    }
    // Counts messages by their "t" value and, if a token is given, by "tk" as well; an empty token
    // matches every message of the type. A missing key reads as empty text. For example,
    // count("tk", "26000") skips a "tk" message for another token. It locks on each call, so it
    // can serve as a waitUntil condition.
    int count(const std::string& type, const std::string& token = {}) {
        std::lock_guard lock(mutex);
        return int(std::count_if(messages.begin(), messages.end(), [&](const Json& m) {
            return m.value("t", "") == type && (token.empty() || m.value("tk", "") == token);
        }));
    }
};

vexlo::test::PaperFixtureOptions playingAliceblue() {
    vexlo::test::PaperFixtureOptions o;
    o.broker = "Aliceblue";
    return o;
}

// Runs each test inside a temporary folder, because the contract files are read, checked and
// removed by bare names such as "NFO.csv", which resolve against the current folder.
class AlicePaper : public ::testing::Test {
  protected:
    // The old folder is saved before the switch. The paper broker's settings have to be written
    // before Settings::load reads them from the same place.
    void SetUp() override {
        saved_ = fs::current_path();
        fs::current_path(folder_.path());
        paper_.writeSettings(folder_.path());
        settings_ = Settings::load(folder_.path());
    }
    // TearDown runs before the members are destroyed, so the process has left the temporary folder
    // by the time folder_ goes.
    void TearDown() override { fs::current_path(saved_); }

    // Asks for no session, so a test can drive the sign-in itself with a wrong key or an unknown
    // user.
    std::unique_ptr<Alice> gateway(const std::string& user = demo::kUserId,
                                   const std::string& key = demo::kApiSecret) {
        return std::make_unique<Alice>(user, key, settings_);
    }
    // Uses EXPECT because ASSERT needs a function returning void. The gateway is therefore
    // returned even when the sign-in failed, and the test goes on with the failure already
    // recorded.
    std::unique_ptr<Alice> signedIn(const std::string& user = demo::kUserId) {
        auto g = gateway(user);
        auto r = g->get_session_id();
        EXPECT_TRUE(r && !loginFailed(*r)) << (r ? r->dump() : "nothing");
        return g;
    }
    vexlo::test::PaperControl& control() { return paper_.control(); }
    // The broker's records of a channel and route, oldest first (secrets masked).
    std::vector<Json> records(const std::string& channel, const std::string& route = {}) {
        std::vector<Json> found;
        const auto state = control().state();
        for (const auto& r : state["requests"])
            if (r["channel"] == channel && (route.empty() || r["route"] == route))
                found.push_back(r);
        return found;
    }
    // Takes expiry and strike from the paper broker, so the look-up follows its current contracts
    // and price. std::get throws if the answer is an error or a list, which ends the test here and
    // not at a later order.
    Instrument atmCall(Alice& g) {
        const std::string expiry = noren_test::nearestExpiry(control(), "NIFTY");
        return std::get<Instrument>(g.get_instrument_for_fno(
            "NFO", "NIFTY", expiry, false, noren_test::atmStrike(control(), "NIFTY"), true));
    }

    // Declared first among the members, so it is destroyed last, after the folder and the
    // settings.
    vexlo::test::PaperFixture paper_{playingAliceblue()};
    vexlo::test::TempFolder folder_;
    fs::path saved_;
    Settings settings_;
};

// The quantity is in units, not lots: 65 is one NIFTY lot in the paper contract file. The default
// price of 0 suits market orders and the cases where the order is meant to fail.
OrderRequest buy(const Instrument& i, long long units, const char* type = Alice::LIMIT_ORDER,
                 double price = 0) {
    OrderRequest o;
    o.transaction_type = Alice::BUY_ORDER;
    o.instrument = i;
    o.quantity = units;
    o.order_type = type;
    o.product_type = Alice::PRODUCT_NRML;
    o.price = price;
    o.order_tag = "S1";
    return o;
}

}  // namespace

// The user id is typed as "paper01", but both sign-in requests must carry "PAPER01". A refused
// sign-in still returns a reply, whose emsg tells a wrong key from an unknown user.
TEST_F(AlicePaper, SessionWithALowerCaseUserIdAndAWrongKey) {
    auto g = gateway("paper01");
    auto ok = g->get_session_id();
    ASSERT_TRUE(ok);
    EXPECT_FALSE(loginFailed(*ok)) << ok->dump();
    EXPECT_TRUE((*ok)["sessionID"].is_string());
    const auto keys = records("rest", "customer/getAPIEncpkey");
    // ASSERT, since the next line indexes the first record. It also shows that one sign-in asks
    // for the key once.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(format::parseJson(keys[0]["body"].get<std::string>())["userId"], "PAPER01");
    EXPECT_EQ(
        format::parseJson(
            records("rest", "customer/getUserSID").at(0)["body"].get<std::string>())["userId"],
        "PAPER01");

    auto wrong = gateway(demo::kUserId, "not the key");
    auto refused = wrong->get_session_id();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(loginFailed(*refused));
    EXPECT_EQ((*refused)["emsg"], "Invalid Input");

    auto unknown = gateway("NOBODY9")->get_session_id();
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(loginFailed(*unknown));
    EXPECT_EQ((*unknown)["emsg"], "User does not exist");
    // Before any session the service is asked with an empty Authorization: refused.
    EXPECT_FALSE(wrong->order_data());
}

// Each round makes one route fail once, runs the gateway function that uses it, and checks both
// the returned value and the printed line.
TEST_F(AlicePaper, AnHttp500OnEachRouteGivesTheAdaptersLine) {
    auto g = signedIn();
    // The contract file and the instrument are fetched before the first fault, since the order
    // cases need them and one of the later cases breaks the download itself.
    g->get_contract_master("NFO");
    const Instrument call = atmCall(*g);
    // function is the name expected in the printed line, and run makes the call and checks what
    // comes back.
    struct Case {
        const char* route;
        const char* function;
        std::function<void(Alice&)> run;
    };
    // The failure looks different per function: the sign-in returns a failure object, the order a
    // reply without NOrdNo, the book and the positions an empty optional, and the balance a null
    // Json.
    const std::vector<Case> cases = {
        {"customer/getAPIEncpkey", "get_session_id",
         [](Alice& a) {
             // An ASSERT that fails here leaves only the lambda; the loop still goes on to check
             // the printed line.
             auto r = a.get_session_id();
             ASSERT_TRUE(r);
             EXPECT_TRUE(loginFailed(*r));
             EXPECT_EQ((*r)["emsg"], "500 - Internal Server Error");
             EXPECT_TRUE((*r)["encKey"].is_null());
         }},
        {"placeOrder/executePlaceOrder", "place_order",
         [&](Alice& a) {
             auto r = a.place_order(buy(call, 65));
             ASSERT_TRUE(r);
             EXPECT_FALSE(r->contains("NOrdNo"));
         }},
        {"placeOrder/fetchOrderBook", "order_data", [](Alice& a) { EXPECT_FALSE(a.order_data()); }},
        {"limits/getRmsLimits", "get_balance",
         [](Alice& a) { EXPECT_TRUE(a.get_balance().is_null()); }},
        {"positionAndHoldings/positionBook", "positions",
         [](Alice& a) { EXPECT_FALSE(a.positions()); }},
        {"ws/invalidateSocketSess", "start_websocket",
         [](Alice& a) { a.start_websocket(StreamLog().callbacks()); }},
        {"contract_master", "get_contract_master", [](Alice& a) { a.get_contract_master("BFO"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        // With a count of 1 the fault is used up by this round, which is what lets the balance and
        // order calls after the loop succeed.
        control().faults({{"rest", {{c.route, {{"status", 500}, {"count", 1}}}}}});
        // A new capture per round, so a line printed for an earlier route cannot satisfy the
        // search below.
        Captured out;
        c.run(*g);
        EXPECT_NE(
            out.text().find(std::string("Module: aliceblue - Function: ") + c.function + " - "),
            std::string::npos)
            << out.text();
        EXPECT_NE(out.text().find("500 - Internal Server Error"), std::string::npos) << out.text();
    }
    // A failed download kept no error page as the contract file.
    EXPECT_FALSE(fs::exists("BFO.csv"));
    // And the gateway goes on once the service answers again.
    EXPECT_TRUE(g->get_balance().is_array());
    EXPECT_TRUE(g->place_order(buy(call, 65, Alice::MARKET_ORDER))->contains("NOrdNo"));
}

// Downloads four files, then checks the added columns, the option look-up with its refusals, and
// the index look-up. The look-ups depend on the files left in the current folder.
TEST_F(AlicePaper, ContractFilesAndLookUps) {
    auto g = signedIn();
    for (const char* exchange : {"NFO", "BFO", "NSE", "INDICES"})
        g->get_contract_master(exchange);
    // The client fills emsg on success as well as on failure, so a text in it is not by itself a
    // sign of an error.
    EXPECT_EQ(g->client().get_contract_master("NFOXX").emsg, "Invalid Exchange parameter");
    EXPECT_EQ(g->client().get_contract_master("NFO").emsg, "Today contract File Downloaded");

    // The desk's columns next to the broker's own.
    const auto nfo = format::CsvTable::readFile("NFO.csv");
    for (const char* column : {"Exch", "Trading Symbol", "Lot Size", "Instrument", "LotSize",
                               "Symbol", "Expiry Date", "Token"})
        EXPECT_TRUE(nfo.hasColumn(column)) << column;
    const auto options = nfo.rowsWhere("Instrument", "OPTIDX");
    EXPECT_GT(options.rowCount(), 100u);
    // rowsWhere returns a table, so filters can be chained and row 0 is the first row of the
    // filtered result. Cells are text, hence "65" in quotes.
    EXPECT_EQ(options.rowsWhere("Symbol", "NIFTY").cell(0, "LotSize"), "65");
    EXPECT_GT(format::CsvTable::readFile("BFO.csv")
                  .rowsWhere("Instrument", "OPTIDX")
                  .rowsWhere("Symbol", "SENSEX")
                  .rowCount(),
              0u);

    const std::string expiry = noren_test::nearestExpiry(control(), "NIFTY");
    const long long atm = noren_test::atmStrike(control(), "NIFTY");
    // Each refused row differs from the good NFO row in one argument, so its message can only come
    // from that one. With a money strike of 25800, for instance, atm + 7 asks for 25807, which no
    // contract has.
    struct Case {
        const char *exch, *symbol;
        std::string expiry;
        bool is_fut;
        long long strike;
        const char* emsg;  // nullptr: one instrument
    } cases[] = {
        {"NSE", "NIFTY", expiry, false, atm, "Invalid exchange"},
        {"NFO", "", expiry, false, atm, "Symbol is Null"},
        {"NFO", "NIFTY", expiry, true, atm, "No strike price for future"},
        {"NFO", "NIFTY", expiry, false, atm + 7, "No Data"},
        {"NFO", "NIFTY", "2026-01-01", false, atm, "No Data"},
        {"NFO", "NIFTY", expiry, false, atm, nullptr},
        {"BFO", "SENSEX", noren_test::nearestExpiry(control(), "SENSEX"), false,
         noren_test::atmStrike(control(), "SENSEX"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exch) + " " + c.symbol + " " + c.expiry);
        LookupResult r =
            g->get_instrument_for_fno(c.exch, c.symbol, c.expiry, c.is_fut, c.strike, true);
        if (c.emsg) {
            // ASSERT on the held type first, because std::get on the wrong one would throw and
            // hide the dump of what was really returned.
            ASSERT_TRUE(std::holds_alternative<ErrorResponse>(r)) << toJson(r).dump();
            EXPECT_EQ(std::get<ErrorResponse>(r).emsg, c.emsg);
        } else {
            ASSERT_TRUE(std::holds_alternative<Instrument>(r)) << toJson(r).dump();
            const auto& i = std::get<Instrument>(r);
            EXPECT_EQ(i.expiry, c.expiry);
            EXPECT_EQ(i.symbol, c.symbol);
            // lot_size is optional: a contract has to carry one, while the index further down has
            // none.
            EXPECT_TRUE(i.lot_size);
        }
    }
    // A date in day-month-year order is an error that quotes the text given, unlike the
    // well-formed date above that merely finds no data.
    auto badDate = g->get_instrument_for_fno("NFO", "NIFTY", "24-02-2026", false, atm, true);
    ASSERT_TRUE(std::holds_alternative<ErrorResponse>(badDate));
    EXPECT_NE(std::get<ErrorResponse>(badDate).emsg.find("24-02-2026"), std::string::npos);
    // A future has no option type in the broker's file and is still found.
    auto future = g->client().get_instrument_for_fno("NFO", "NIFTY", expiry, true);
    EXPECT_TRUE(std::holds_alternative<Instrument>(future) ||
                std::holds_alternative<std::vector<Instrument>>(future))
        << toJson(future).dump();

    // Indices by their listed names, in any letter case, without a lot size.
    auto nifty = g->get_instrument_by_symbol("INDICES", "nifty 50");
    ASSERT_TRUE(std::holds_alternative<Instrument>(nifty)) << toJson(nifty).dump();
    // The whole value is compared: the look-up goes through "INDICES", yet the instrument carries
    // the exchange "NSE", and "nifty 50" comes back in the listed spelling.
    EXPECT_EQ(std::get<Instrument>(nifty),
              (Instrument{"NSE", "26000", "NIFTY 50", "", "", std::nullopt, "", ""}));
    EXPECT_EQ(std::get<ErrorResponse>(g->get_instrument_by_symbol("INDICES", "NIFTY 51")).emsg,
              "The symbol is not available in this exchange");
    // A missing file is fetched by the look-up itself.
    fs::remove("INDICES.csv");
    EXPECT_TRUE(
        std::holds_alternative<Instrument>(g->get_instrument_by_symbol("INDICES", "SENSEX")));
}

// One order fills and one is rejected, then the book, the limits and the positions are read to see
// how each of them shows up.
TEST_F(AlicePaper, OrdersTheBookAndTheLimits) {
    auto g = signedIn();
    g->get_contract_master("NFO");
    const Instrument call = atmCall(*g);
    const double price = control().price("NFO", call.name);

    // The limit is 5 above the current price, so the buy can fill at once: at a price of 100 it
    // would offer 105. The checks on the book below rely on that fill.
    auto placed = g->place_order(buy(call, 65, Alice::LIMIT_ORDER, price + 5));
    ASSERT_TRUE(placed && placed->contains("NOrdNo")) << (placed ? placed->dump() : "");
    // Records are oldest first, so back() is the order just sent. The body is kept as text and has
    // to be parsed again.
    const Json sent = format::parseJson(
        records("rest", "placeOrder/executePlaceOrder").back()["body"].get<std::string>());
    ASSERT_TRUE(sent.is_array());
    EXPECT_EQ(sent[0]["transtype"], "BUY");
    EXPECT_EQ(sent[0]["prctyp"], "L");
    EXPECT_EQ(sent[0]["pCode"], "NRML");
    EXPECT_EQ(sent[0]["symbol_id"], call.token);
    EXPECT_EQ(sent[0]["orderTag"], "S1");

    // The fault hits the next order only. The rejected order still gets a number, so a NOrdNo does
    // not mean acceptance; the reason is found only in the book.
    control().faults({{"reject_orders", {{"message", "RMS:Margin Exceeds"}, {"count", 1}}}});
    auto rejected = g->place_order(buy(call, 65, Alice::MARKET_ORDER));
    ASSERT_TRUE(rejected && rejected->contains("NOrdNo"));

    auto book = g->order_data();
    ASSERT_TRUE(book);
    // The placing reply calls the number NOrdNo and the book calls it Nstordno. A number that is
    // not in the book gives a null Json.
    auto find = [&](const Json& number) {
        for (const auto& r : *book)
            if (r["Nstordno"] == number)
                return r;
        return Json();
    };
    const Json filled = find((*placed)["NOrdNo"]);
    EXPECT_EQ(filled["Status"], "complete") << filled.dump();
    // The filled quantity is a number, whereas the strike below is text. The side reads "B" here
    // although "BUY" was sent.
    EXPECT_EQ(filled["Fillshares"], 65);
    EXPECT_EQ(filled["Sym"], "NIFTY");
    EXPECT_EQ(filled["optionType"], "CE");
    EXPECT_EQ(filled["strikePrice"], std::to_string(noren_test::atmStrike(control(), "NIFTY")));
    EXPECT_EQ(filled["token"], call.token);
    EXPECT_EQ(filled["Trantype"], "B");
    EXPECT_EQ(filled["Exchange"], "NFO");
    const Json refused = find((*rejected)["NOrdNo"]);
    EXPECT_EQ(refused["Status"], "rejected");
    EXPECT_EQ(refused["Rejreason"], "RMS:Margin Exceeds");

    const Json balance = g->get_balance();
    ASSERT_TRUE(balance.is_array()) << balance.dump();
    EXPECT_TRUE(balance[0].contains("net"));

    auto positions = g->positions();
    ASSERT_TRUE(positions);
    // Two orders were numbered but only one filled, so there is one position of 65 units.
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ(positions->front().token, call.token);
    EXPECT_EQ(positions->front().net_quantity, 65);

    // A code the adapter has no member for is refused before anything is sent.
    const auto sentBefore = records("rest", "placeOrder/executePlaceOrder").size();
    Captured out;
    OrderRequest odd = buy(call, 65);
    odd.order_type = "LMT";
    EXPECT_FALSE(g->place_order(odd));
    EXPECT_NE(out.text().find("Module: aliceblue - Function: place_order - Required parameter "
                              "order_type not of type OrderType"),
              std::string::npos)
        << out.text();
    EXPECT_EQ(records("rest", "placeOrder/executePlaceOrder").size(), sentBefore);
}

// Follows one feed from the session requests through subscribing, prices and unsubscribing to a
// second start. Answers do not come back from the calls themselves, so each step waits until the
// log or the broker's records show it.
TEST_F(AlicePaper, FeedSessionConnectMessageAndSubscriptions) {
    auto g = signedIn("paper01");
    g->get_contract_master("INDICES");
    g->get_contract_master("NFO");
    const auto nifty = std::get<Instrument>(g->get_instrument_by_symbol("INDICES", "NIFTY 50"));
    const Instrument call = atmCall(*g);
    StreamLog log;
    Captured out;
    // The first subscription is made from the open callback, so it cannot be sent before the
    // socket is open.
    g->start_websocket(log.callbacks([&] { g->subscribe({nifty}); }));
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.count("tk", nifty.token) == 1; }));
    EXPECT_EQ(log.nonText, 0);  // every message arrives as its JSON text
    // By the time the subscription is answered the connect answer must have arrived, so these
    // counts need no wait of their own.
    EXPECT_EQ(log.count("ck"), 1);
    EXPECT_EQ(log.opens, 1);

    // The feed session's two steps, in order, before the connection.
    std::vector<std::string> steps;
    for (const auto& r : records("rest"))
        if (r["route"].get<std::string>().rfind("ws/", 0) == 0)
            steps.push_back(r["route"]);
    EXPECT_EQ(steps, (std::vector<std::string>{"ws/invalidateSocketSess", "ws/createSocketSess"}));
    // The broker files socket messages under their "t" value, so the route "c" is the connect
    // message.
    const auto connects = records("ws", "c");
    ASSERT_EQ(connects.size(), 1u);
    const Json connect = format::parseJson(connects[0]["body"].get<std::string>());
    EXPECT_EQ(connect["uid"], "PAPER01_API");
    EXPECT_EQ(connect["actid"], "PAPER01_API");
    EXPECT_EQ(connect["source"], "API");

    // Prices reach the callback; two instruments leave in one request.
    g->subscribe({call});
    // Waits for the subscription to be answered before the price moves, otherwise the change could
    // come too early to be delivered.
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.count("tk", call.token) == 1; }));
    control().setPrice("NFO", call.name, 123.45);
    // At least one, since further price messages for the token may arrive while polling.
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.count("tf", call.token) >= 1; }));
    g->unsubscribe({nifty, call});
    // Each key is exchange, a bar and the token, and "#" joins them in the order given, so two
    // instruments need only one request.
    EXPECT_EQ(g->client().lastSubscriptionKeys(), "NSE|26000#NFO|" + call.token);
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return records("ws", "u").size() == 1; }));
    EXPECT_EQ(format::parseJson(records("ws", "u")[0]["body"].get<std::string>())["k"],
              "NSE|26000#NFO|" + call.token);
    EXPECT_TRUE(log.errors.empty());

    // The second start invalidates and creates the feed session again.
    StreamLog again;
    g->start_websocket(again.callbacks());
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return again.opens == 1; }));
    g->close_websocket();
    // One from each start; the records cover the whole test.
    EXPECT_EQ(records("rest", "ws/createSocketSess").size(), 2u);
    EXPECT_EQ(out.text().find("susertoken"), std::string::npos);
}

// Runs a full session under capture and searches the output for the key, the session and its
// digests.
TEST_F(AlicePaper, NothingSecretInTheOutput) {
    Captured out;
    std::string session;
    {
        auto g = gateway();
        // Without a session this get throws on the null value, so the search below cannot run with
        // nothing to look for.
        session = g->get_session_id().value_or(Json())["sessionID"].get<std::string>();
        for (const char* exchange : {"NFO", "BSE", "NSE", "BFO", "INDICES"})
            g->get_contract_master(exchange);
        StreamLog log;
        g->start_websocket(log.callbacks());
        ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.opens == 1; }));
        g->place_order(buy(atmCall(*g), 65, Alice::MARKET_ORDER));
        g->order_data();
        g->close_websocket();
    }
    const std::string text = out.text();
    // Shows that the capture really holds the session's output; without it the searches below
    // would also pass on an empty text.
    EXPECT_NE(text.find("STAGE 2: Create the new session : Ok"), std::string::npos) << text;
    // The digest of the digest is listed as well because it is the token the feed connects with.
    for (const std::string& secret :
         {session, std::string(demo::kApiSecret), crypto::sha256Hex(session),
          crypto::sha256Hex(crypto::sha256Hex(session))})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}
