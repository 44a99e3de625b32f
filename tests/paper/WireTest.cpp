// The paper broker over real sockets: TLS with the test CA and verification on, REST through a
// plain HTTP client, the feed through a plain WebSocket client.

#include <gtest/gtest.h>

#include <chrono>

#include "WsTestClient.h"
#include "crypto/Digest.h"
#include "crypto/Totp.h"
#include "format/Zip.h"
#include "net/HttpClient.h"
#include "paper/ControlApi.h"
#include "paper/DemoAccount.h"
#include "tests/support/common/WaitUntil.h"
#include "tests/support/paper/PaperFixture.h"

namespace vexlo::paper {
namespace {

using nlohmann::json;
using testing::WsTestClient;
using Ordered = nlohmann::ordered_json;

// Plays a whole client session against a paper broker that PaperFixture runs for the test. login()
// posts the demo credentials and returns a session key, which then authorises both the REST calls
// made through rest() and the socket opened by feed(). The control object moves prices, places
// orders and injects faults behind the client's back, and the tests check what reaches the client
// over the sockets. Since frames arrive on their own time, a test notes how many texts it has
// before it acts and then waits for a matching frame after that mark.
net::HttpClientOptions trusting(const std::string& caFile) {
    net::HttpClientOptions o;
    o.caFile = caFile;
    return o;
}

// The broker is declared before the client because http is built from paper.caFile(), and members
// are initialised in order of declaration. GoogleTest builds a new fixture for each test, so
// orders, prices and faults do not carry over.
class Wire : public ::testing::Test {
  protected:
    test::PaperFixture paper;
    net::HttpClient http{trusting(paper.caFile())};

    // Posts the JSON as jData and adds jKey only when a key is given, as sign-in has none yet. The
    // HTTP status is not looked at and a body that is not JSON makes parse throw, so tests of
    // failing calls post through http directly.
    json rest(const std::string& route, const json& data, const std::string& key = {}) {
        std::string body = "jData=" + data.dump() + (key.empty() ? "" : "&jKey=" + key);
        auto reply = http.post(paper.urls().rest + "/" + route, body);
        return json::parse(reply.body);
    }
    // Signs in with the demo account, with the one-time code computed at the moment of the call.
    // It uses EXPECT because ASSERT cannot be used in a function that returns a value; without a
    // token it returns an empty string.
    std::string login() {
        auto who = test::PaperFixture::demo();
        auto reply =
            rest("QuickAuth", json{{"source", "API"},
                                   {"apkversion", "1.0.0"},
                                   {"uid", who.loginId},
                                   {"pwd", who.passwordSha256},
                                   {"factor2", who.totpNow()},
                                   {"vc", who.vendorCode},
                                   {"appkey", crypto::sha256Hex(who.loginId + "|" + who.apiKey)},
                                   {"imei", "uvy849"}});
        EXPECT_EQ(reply["stat"], "Ok") << reply.dump();
        return reply.value("susertoken", "");
    }
    // Opens a new socket on every call and checks that the connect is accepted. The
    // acknowledgement is consumed here, so a mark taken afterwards lies behind it.
    std::unique_ptr<WsTestClient> feed(const std::string& key) {
        auto client = std::make_unique<WsTestClient>(paper.urls().websocket, paper.caFile());
        auto ck = client->connect(demo::kUserId, key);
        EXPECT_EQ(ck["s"], "OK");
        return client;
    }
    // Builds a predicate for waitFor(). It captures copies, so it may outlive the arguments, and
    // an empty tk matches any token. A frame without t or tk reads as an empty string and does not
    // throw.
    static auto ofType(const std::string& t, const std::string& tk = {}) {
        return [t, tk](const json& j) {
            return j.value("t", "") == t && (tk.empty() || j.value("tk", "") == tk);
        };
    }
    // A market order for an NFO contract with quantities and prices as text. A test that trades on
    // another exchange overwrites exch afterwards.
    json order(const std::string& tsym, const std::string& side, int qty) {
        return json{{"ordersource", "API"},
                    {"uid", demo::kUserId},
                    {"actid", demo::kUserId},
                    {"trantype", side},
                    {"prd", "M"},
                    {"exch", "NFO"},
                    {"tsym", tsym},
                    {"qty", std::to_string(qty)},
                    {"dscqty", std::to_string(qty)},
                    {"prctyp", "MKT"},
                    {"prc", "0.0"},
                    {"trgprc", "None"},
                    {"ret", "DAY"},
                    {"remarks", "S1"},
                    {"amo", false}};
    }
};

TEST_F(Wire, SignsInAndServesTheRoutesOverTls) {
    EXPECT_EQ(paper.urls().rest.rfind("https://127.0.0.1:", 0), 0u);
    std::string key = login();
    ASSERT_FALSE(key.empty());
    auto limits = rest("Limits", json{{"uid", demo::kUserId}, {"actid", demo::kUserId}}, key);
    EXPECT_EQ(limits["cash"], "1000000.00");
    std::string tsym = paper.control().tradingSymbol("NIFTY", "2026-02-24", 25800, "CE");
    // A market order for one lot fills at once, so the order book read next already shows it as
    // COMPLETE.
    auto placed = rest("PlaceOrder", order(tsym, "S", 65), key);
    ASSERT_EQ(placed["stat"], "Ok");
    auto book = rest("OrderBook", json{{"ordersource", "API"}, {"uid", demo::kUserId}}, key);
    ASSERT_TRUE(book.is_array());
    EXPECT_EQ(book[0]["norenordno"], placed["norenordno"]);
    EXPECT_EQ(book[0]["status"], "COMPLETE");
    // A client that does not trust the test CA gets no connection.
    net::HttpClient stranger;
    EXPECT_THROW(stranger.post(paper.urls().rest + "/Limits", "jData={}"), net::TransportError);
}

TEST_F(Wire, ContractFilesDownloadAsZips) {
    auto reply = http.get(paper.urls().contracts + "NSE_symbols.txt.zip");
    ASSERT_EQ(reply.status, 200);
    auto zip = format::ZipReader::openBytes(reply.body);
    std::string text = zip.read("NSE_symbols.txt");
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Exchange,Token,LotSize,Symbol,TradingSymbol,Instrument,TickSize,");
    // The line breaks at both ends pin a whole row, so a longer row that merely contains this text
    // does not match.
    EXPECT_NE(text.find("\nNSE,26037,1,Nifty Fin Services,Nifty Fin Services,UNDIND,0.05,\n"),
              std::string::npos);
    EXPECT_EQ(http.get(paper.urls().contracts + "MCX_symbols.txt.zip").status, 404);
    // A name that climbs upwards gets the same 404 as an exchange with no file.
    EXPECT_EQ(http.get(paper.urls().contracts + "../etc/passwd").status, 404);
}

TEST_F(Wire, FeedAcknowledgesThenSendsOnlyWhatChanged) {
    std::string key = login();
    auto& ctl = paper.control();
    std::string tsym = ctl.tradingSymbol("NIFTY", "2026-02-24", 25800, "CE");
    std::string token = ctl.token("NIFTY", "2026-02-24", 25800, "CE");
    auto client = feed(key);
    // One request subscribes to several instruments: exchange|token pairs joined by #. Each gets
    // its own tk acknowledgement.
    client->send(json{{"t", "t"}, {"k", "NFO|" + token + "#NSE|26000"}}.dump());
    auto tk = client->waitFor(ofType("tk", token));
    auto index = client->waitFor(ofType("tk", "26000"));
    ASSERT_TRUE(tk && index);
    // The acknowledgement carries the full set of members, numbers included, as strings; later tf
    // frames carry only those that changed.
    for (const char* member :
         {"e", "tk", "ts", "pp", "ls", "ti", "lp", "pc", "c", "o", "h", "l", "v", "ft", "toi"}) {
        ASSERT_TRUE(tk->contains(member)) << member;
        EXPECT_TRUE((*tk)[member].is_string()) << member;
    }
    EXPECT_EQ((*tk)["ts"], tsym);
    EXPECT_EQ((*tk)["ls"], "65");
    EXPECT_EQ((*index)["lp"], "25800.00");

    // The mark is taken before the price is set. Taken after it, the update could already have
    // arrived and waitFor would miss it.
    std::size_t mark = client->texts().size();
    ctl.setPrice("NFO", tsym, 250.5);
    auto tf = client->waitFor(ofType("tf", token), mark);
    ASSERT_TRUE(tf);
    EXPECT_EQ((*tf)["lp"], "250.50");
    EXPECT_TRUE(tf->contains("ft"));
    EXPECT_FALSE(tf->contains("ts")) << "unchanged members stay out";
    EXPECT_FALSE(tf->contains("c"));
    // A spot move reprices the index; the fixed option price stays and sends nothing.
    mark = client->texts().size();
    ctl.setSpot("NIFTY", 25900);
    auto spot = client->waitFor(ofType("tf", "26000"), mark);
    ASSERT_TRUE(spot);
    EXPECT_EQ((*spot)["lp"], "25900.00");

    // The test polls the control state until only the index is left in the touchline list. Setting
    // a price before the broker has handled the unsubscribe could still send the option's update.
    client->send(json{{"t", "u"}, {"k", "NFO|" + token}}.dump());
    ASSERT_TRUE(test::waitUntil([&] {
        auto f = ctl.state()["feed"];
        return f.size() == 1 && f[0]["touchline"] == Ordered::array({"NSE|26000"});
    }));
    mark = client->texts().size();
    // The option price is set first and the spot second. Once the index update has arrived, an
    // option update would have arrived before it, so the check for its absence needs no waiting
    // time.
    ctl.setPrice("NFO", tsym, 260);
    ctl.setSpot("NIFTY", 25950);
    ASSERT_TRUE(client->waitFor(ofType("tf", "26000"), mark));
    EXPECT_FALSE(client->waitFor(ofType("tf", token), mark, std::chrono::milliseconds(0)));

    // Pings with the gateway's payload are answered and seen.
    client->ping(R"({"t":"h"})");
    ASSERT_TRUE(test::waitUntil([&] { return client->pongs() == 1; }));
    EXPECT_EQ(ctl.state()["counters"]["last_ping_payload"], R"({"t":"h"})");
}

TEST_F(Wire, FeedRefusesBadConnectsAndIgnoresBadFrames) {
    std::string key = login();
    WsTestClient stranger(paper.urls().websocket, paper.caFile());
    // Both halves of the sign-in count: a known user with a wrong key is refused, and so is a
    // valid key under another user.
    EXPECT_EQ(stranger.connect(demo::kUserId, "0123")["s"], "Not_Ok");
    EXPECT_EQ(stranger.connect("SOMEONE", key)["s"], "Not_Ok");
    // Not accepted: subscriptions get nothing.
    stranger.send(R"({"t":"t","k":"NSE|26000"})");
    auto client = feed(key);
    // In turn: no JSON at all, JSON that is not an object, an object without t, an unknown t and
    // an empty frame. None of them may close the socket, as the next subscription uses it.
    for (const char* bad : {"not json", "[1,2]", R"({"k":"NSE|26000"})", R"({"t":"zz"})", ""}) {
        client->send(bad);
    }
    // Mixes an unknown token, an entry without a separator, a good entry and an empty one after
    // the last #. Only the good one is acknowledged, so bad neighbours do not spoil it.
    client->send(R"({"t":"t","k":"NSE|99999#BAD#NSE|26009#"})");
    ASSERT_TRUE(client->waitFor(ofType("tk", "26009")));
    EXPECT_FALSE(client->waitFor(ofType("tk", "99999"), 0, std::chrono::milliseconds(0)));
    EXPECT_FALSE(stranger.waitFor(ofType("tk"), 0, std::chrono::milliseconds(0)));
    // The loop sends five bad frames, so reaching 6 takes at least one more from the other
    // traffic. The count is polled because the two sockets are not in step with each other.
    ASSERT_TRUE(
        test::waitUntil([&] { return paper.control().state()["counters"]["bad_frames"] >= 6; }));
}

TEST_F(Wire, ControlAnswersLoopbackOnly) {
    auto state = http.get(paper.urls().control + "state");
    ASSERT_EQ(state.status, 200);
    std::string key = login();
    // Read again after signing in, because only now is there a session token that the state could
    // give away.
    auto body = http.get(paper.urls().control + "state").body;
    EXPECT_EQ(body.find(key), std::string::npos) << "session tokens are masked";
    EXPECT_EQ(body.find(crypto::sha256Hex(demo::kPassword)), std::string::npos);
    auto spot = http.post(paper.urls().control + "spot", R"({"symbol":"SENSEX","price":84123.45})");
    EXPECT_EQ(spot.status, 200);
    EXPECT_EQ(json::parse(http.get(paper.urls().control + "state").body)["spots"]["SENSEX"],
              84123.45);
    // A body that cannot be parsed gives 400, while an unknown action gives 404 even with valid
    // JSON.
    EXPECT_EQ(http.post(paper.urls().control + "spot", "{bad").status, 400);
    EXPECT_EQ(http.post(paper.urls().control + "nothing", "{}").status, 404);
    // Any 127.x address counts, also when written as an IPv4-mapped IPv6 address. An empty address
    // does not.
    EXPECT_TRUE(isLoopback("127.0.0.1") && isLoopback("::1") && isLoopback("::ffff:127.0.0.2"));
    EXPECT_FALSE(isLoopback("10.0.0.1") || isLoopback("::ffff:192.168.1.2") || isLoopback(""));
}

TEST_F(Wire, RestFaultsFailDelayAndDropCalls) {
    std::string key = login();
    auto& ctl = paper.control();
    json ask{{"uid", demo::kUserId}, {"actid", demo::kUserId}};
    // Faults are keyed by route, and count limits how many calls they hit. With a count of 1 the
    // first Limits call fails and the second goes through.
    ctl.faults(
        Ordered{{"rest", {{"Limits", {{"status", 502}, {"body", "Bad Gateway"}, {"count", 1}}}}}});
    // Posted directly, since rest() would throw on the plain text body.
    auto failed = http.post(paper.urls().rest + "/Limits", "jData=" + ask.dump() + "&jKey=" + key);
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(failed.body, "Bad Gateway");
    EXPECT_EQ(rest("Limits", ask, key)["stat"], "Ok") << "the fault was for one call";

    // The star stands for any route. Only a lower bound is checked, so a slow machine cannot fail
    // the test, and the steady clock is not moved by changes of the system time.
    ctl.faults(Ordered{{"rest", {{"*", {{"delay_ms", 300}, {"count", 1}}}}}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(rest("Limits", ask, key)["stat"], "Ok");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

    ctl.faults(Ordered{{"rest", {{"OrderBook", {{"drop", true}}}}}});
    EXPECT_THROW(
        http.post(paper.urls().rest + "/OrderBook", "jData=" + ask.dump() + "&jKey=" + key),
        net::TransportError);
    // The contract downloads have a fault key of their own, contracts. No count is given, so the
    // test lifts the fault with clearFaults() before it expects 200 again.
    ctl.faults(Ordered{{"rest", {{"contracts", {{"status", 503}}}}}});
    EXPECT_EQ(http.get(paper.urls().contracts + "NSE_symbols.txt.zip").status, 503);
    ctl.clearFaults();
    EXPECT_EQ(http.get(paper.urls().contracts + "NSE_symbols.txt.zip").status, 200);
}

TEST_F(Wire, SignInAndOrderFaults) {
    auto& ctl = paper.control();
    ctl.faults(Ordered{
        {"refuse_logins", {{"count", 1}, {"message", "Invalid Input : Blocked for the day"}}}});
    auto who = test::PaperFixture::demo();
    // Spelled out here because login() expects success. The refusal is for one attempt, so the
    // login() further down gets its key.
    json auth{{"source", "API"},
              {"apkversion", "1.0.0"},
              {"uid", who.loginId},
              {"pwd", who.passwordSha256},
              {"factor2", who.totpNow()},
              {"vc", who.vendorCode},
              {"appkey", crypto::sha256Hex(who.loginId + "|" + who.apiKey)},
              {"imei", "uvy849"}};
    auto refused = rest("QuickAuth", auth);
    EXPECT_EQ(refused["stat"], "Not_Ok");
    EXPECT_EQ(refused["emsg"], "Invalid Input : Blocked for the day");
    std::string key = login();

    // A rejected order is still accepted by PlaceOrder with stat Ok; the rejection and its reason
    // show up only in the order book.
    ctl.faults(
        Ordered{{"reject_orders", {{"message", "RMS:Rule: Check circuit limit"}, {"count", 1}}}});
    std::string tsym = ctl.tradingSymbol("SENSEX", "2026-02-26", 84000, "PE");
    auto o = order(tsym, "S", 20);
    o["exch"] = "BFO";
    auto placed = rest("PlaceOrder", o, key);
    ASSERT_EQ(placed["stat"], "Ok");
    auto book = rest("OrderBook", json{{"uid", demo::kUserId}}, key);
    EXPECT_EQ(book[0]["status"], "REJECTED");
    EXPECT_EQ(book[0]["rejreason"], "RMS:Rule: Check circuit limit");
    EXPECT_EQ(book[0]["tsym"], tsym);
    EXPECT_EQ(tsym.substr(0, 6), "SENSEX");

    // An order from the broker's terminal, then forced to a status and price.
    std::string outside = ctl.placeOutsideOrder("BFO", tsym, "B", 40, "LMT", 1.0);
    // The newest order comes first: index 0 held the rejected order before and now holds this one.
    // The buy limit of 1.0 does not fill, so it rests as OPEN until its status is forced.
    EXPECT_EQ(rest("OrderBook", json{{"uid", demo::kUserId}}, key)[0]["status"], "OPEN");
    ctl.forceStatus(outside, "COMPLETE", 321.25);
    auto done = rest("OrderBook", json{{"uid", demo::kUserId}}, key)[0];
    EXPECT_EQ(done["norenordno"], outside);
    EXPECT_EQ(done["status"], "COMPLETE");
    // The average price is the forced 321.25 and not the order's own limit of 1.0.
    EXPECT_EQ(done["avgprc"], "321.25");
    EXPECT_EQ(done["ordersource"], "WEB");
}

TEST_F(Wire, SocketFaultsDropMangleAndSilence) {
    std::string key = login();
    auto& ctl = paper.control();
    auto client = feed(key);
    std::size_t mark = client->texts().size();
    // Four bad frames go out, one binary and three text, hence one binary frame and three texts
    // past the mark.
    ctl.faults(Ordered{{"malformed_frames", {"text", "binary", "no_t", "array"}}});
    ASSERT_TRUE(test::waitUntil(
        [&] { return client->binaryFrames() == 1 && client->texts().size() >= mark + 3; }));
    // With exceptions turned off, parse returns a discarded value for text that is not JSON, which
    // is what the first of the frames must be.
    EXPECT_TRUE(json::parse(client->texts()[mark], nullptr, false).is_discarded());

    // Order events are harmless extras of the feed.
    ctl.faults(Ordered{{"order_events", true}});
    mark = client->texts().size();
    std::string tsym = ctl.tradingSymbol("NIFTY", "2026-02-24", 25800, "PE");
    auto placed = rest("PlaceOrder", order(tsym, "B", 65), key);
    auto om = client->waitFor(ofType("om"), mark);
    ASSERT_TRUE(om);
    EXPECT_EQ((*om)["norenordno"], placed["norenordno"]);

    // Pings go unanswered: a later acknowledgement arrives, the pong does not.
    ctl.faults(Ordered{{"answer_pings", false}});
    mark = client->texts().size();
    // The ping goes out before the subscription on the same socket, so by the time the
    // acknowledgement is back the broker has already read the ping. That makes a count of 0
    // conclusive without a pause.
    client->ping("x");
    client->send(R"({"t":"t","k":"NSE|26009"})");
    ASSERT_TRUE(client->waitFor(ofType("tk", "26009"), mark));
    EXPECT_EQ(client->pongs(), 0);

    // Returns how many sockets were dropped; only this client is connected.
    EXPECT_EQ(ctl.dropSockets(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return client->closed(); }));

    ctl.faults(Ordered{{"drop_every_seconds", 1}});
    auto second = feed(key);
    // The drop comes on a one-second timer, so the wait allows three seconds.
    ASSERT_TRUE(test::waitUntil([&] { return second->closed(); }, std::chrono::milliseconds(3000)));
    // Clearing the faults has to end both the timed drops and the silence on pings, or the third
    // client would get no pong.
    ctl.clearFaults();
    auto third = feed(key);
    third->ping("y");
    ASSERT_TRUE(test::waitUntil([&] { return third->pongs() == 1; }));
    // One drop was asked for and at least one came from the timer, which may have fired more
    // often.
    EXPECT_GE(ctl.state()["counters"]["dropped_sockets"].get<int>(), 2);
}

}  // namespace
}  // namespace vexlo::paper

namespace vexlo::paper {
namespace {

// Builds its own broker instead of using Wire, whose fixture takes the default options. A 20 ms
// tick keeps the wait for a price move short.
TEST(WireRandom, PricesMoveByThemselvesOutsideDeterministicMode) {
    test::PaperFixtureOptions options;
    options.deterministic = false;
    options.tickMs = 20;
    test::PaperFixture paper(options);
    net::HttpClient http{trusting(paper.caFile())};
    auto who = test::PaperFixture::demo();
    nlohmann::json auth{{"source", "API"},
                        {"apkversion", "1.0.0"},
                        {"uid", who.loginId},
                        {"pwd", who.passwordSha256},
                        {"factor2", who.totpNow()},
                        {"vc", who.vendorCode},
                        {"appkey", crypto::sha256Hex(who.loginId + "|" + who.apiKey)},
                        {"imei", "uvy849"}};
    auto reply = nlohmann::json::parse(
        http.post(paper.urls().rest + "/QuickAuth", "jData=" + auth.dump()).body);
    WsTestClient client(paper.urls().websocket, paper.caFile());
    ASSERT_EQ(client.connect(who.loginId, reply.at("susertoken"))["s"], "OK");
    client.send(R"({"t":"t","k":"NSE|26000"})");
    // A walk may come back to the opening tick; what matters is that it leaves it unprompted.
    auto update = client.waitFor([](const nlohmann::json& j) {
        // The check for lp comes first because an update leaves out members that did not change,
        // and a frame without a price proves no move.
        return j.value("t", "") == "tf" && j.contains("lp") && j["lp"] != "25800.00";
    });
    ASSERT_TRUE(update) << "the index never moved by itself";
}

}  // namespace
}  // namespace vexlo::paper
