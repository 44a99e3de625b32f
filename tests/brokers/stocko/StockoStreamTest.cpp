// The Stocko feed connection against the paper broker's feed over TLS, verification on.

#include "brokers/stocko/StockoFeedConnection.h"

#include <atomic>
#include <mutex>
#include <type_traits>

#include <gtest/gtest.h>

#include "format/NumberText.h"
#include "net/HttpServer.h"
#include "paper/ControlApi.h"
#include "paper/DemoAccount.h"
#include "paper/FrontEnd.h"
#include "paper/stocko/StockoFeed.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/WaitUntil.h"

using namespace vexlo;
using namespace vexlo::stocko;
using vexlo::test::waitUntil;

// A feed type is a LiveFeedType, never a plain number.
static_assert(
    !std::is_invocable_v<void (FeedConnection::*)(const std::vector<Instrument>&, LiveFeedType),
                         FeedConnection&, const std::vector<Instrument>&, int>);

namespace {

// What the callbacks saw, from the socket thread.
struct Seen {
    // Guards the three vectors, which the socket thread appends to while the test thread polls
    // them. The two counters are atomic, so wait conditions read them without it.
    std::mutex mutex;
    std::vector<Json> prices, statuses;
    std::vector<std::string> errors;
    std::atomic<int> opens{0}, closes{0};

    // Takes the mutex itself, so it must not be called by a thread that already holds it:
    // std::mutex is not recursive.
    std::size_t priceCount() {
        std::lock_guard lock(mutex);
        return prices.size();
    }
    std::size_t errorCount() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
    // The last price message of a token, or null.
    Json lastOf(long long token) {
        std::lock_guard lock(mutex);
        // Searched from the newest backwards, so the first match is the latest price. It is
        // returned as a copy and stays usable after the lock is gone.
        for (auto it = prices.rbegin(); it != prices.rend(); ++it)
            if ((*it)["tk"] == token)
                return *it;
        // A default Json is null. Tests wait for a non-null result first, because value("lp", 0.0)
        // needs an object and throws on null.
        return {};
    }
};

// Varies nothing but the token. The other fields describe the 25800 call that SetUp looks up, so
// nfo("x") is a complete instrument whose token is no number.
Instrument nfo(const std::string& token) {
    return Instrument{"NFO", token, "NIFTY", "NIFTY", "2026-02-24", 65, "CE", "25800.0"};
}

// The paper broker's market, control and Stocko feed on a loopback server over TLS. The feed
// is the only part of the Stocko front end these tests need.
struct FeedVenue {
    // Passes the feed's work on to the feed and answers the rest of the interface with nothing: an
    // empty demo configuration and no order messages.
    struct FeedOnly final : paper::FrontEnd {
        explicit FeedOnly(paper::BrokerState& state) : feed(paper::makeStockoPaperFeed(state)) {}
        void mount(net::HttpServer& server) override { feed->mount(server); }
        std::map<std::string, std::string> endpoints(const std::string&,
                                                     const std::string& wsBase) const override {
            return {{"websocket", feed->endpoint(wsBase)}};
        }
        paper::DemoConfig demo() const override { return {}; }
        void publishPrices(paper::Outbox& outbox, const paper::PriceScope* moved) override {
            feed->publishPrices(outbox, moved);
        }
        void publishOrders(const std::vector<std::string>&, paper::Outbox&) override {}
        int sendMalformed(const std::string& kind, paper::Outbox& outbox) override {
            return feed->sendMalformed(kind, outbox);
        }
        std::unique_ptr<paper::StockoPaperFeed> feed;
    };

    // By the time this body runs, state, frontEnd and api exist but server is still null. The feed
    // is mounted before start(), so its path is there when the first client connects.
    FeedVenue() {
        state.venue.addAccount(paper::demoAccount());
        const auto& certs = vexlo::test::testCertificates();
        net::HttpServerOptions options;
        // This certificate belongs to the same test set as the caFile that options() gives the
        // client, which lets the connection pass with verification on.
        options.tls = net::TlsFiles{certs.serverCertificate, certs.serverKey};
        server = std::make_unique<net::HttpServer>(options);
        frontEnd.mount(*server);
        server->start();
    }
    // Stops the server while state, frontEnd and api still exist, since members are destroyed
    // after this body.
    ~FeedVenue() { server->stop(); }

    // Runs an operation in process, without HTTP. A status other than 200 becomes an exception, so
    // a failed set-up step ends the test there and not in a later wait that times out.
    Json control(const std::string& operation, const Json& args = Json::object()) {
        auto [status, reply] = api.execute(operation, args);
        if (status != 200)
            throw std::runtime_error(operation + ": " + reply.dump());
        return reply;
    }
    std::string session() {
        // The running server works on the same state, so the session is opened under the state's
        // lock.
        std::lock_guard lock(state.mutex);
        return state.venue.openSession(paper::demo::kUserId);
    }
    // Strikes are compared as exact doubles, which holds for whole values such as 25800. The
    // expiry is fixed to the one nfo() carries.
    const paper::Contract& nifty(double strike, const std::string& side) {
        for (const auto& c : state.universe->contracts())
            if (c.option() && c.optionType == side && c.strike == strike &&
                paper::isoDate(c.expiry) == "2026-02-24" && c.symbol == "NIFTY")
                return c;
        throw std::runtime_error("no such option");
    }

    // Day and clock are fixed: contracts are those of 2026-02-23 and the time is always 10:00 IST
    // that day. The 2026-02-24 expiry thus stays ahead, whenever the tests run.
    paper::BrokerState state{
        paper::ContractUniverse::forDay(paper::parseIsoDate("2026-02-23")), 1, true,
        [] { return paper::fromIst(paper::parseIsoDate("2026-02-23"), std::chrono::hours(10)); }};
    // Declared after state and before api, since members are built in this order and both take
    // references to earlier ones.
    FeedOnly frontEnd{state};
    std::unique_ptr<net::HttpServer> server;
    // The callback drops the connections the server lists and returns their number. It reads
    // server when called, not when stored, so it may be set before the constructor body makes the
    // server.
    paper::ControlApi api{state, frontEnd, [this] {
                              int n = 0;
                              for (const auto& c : server->connections()) {
                                  c->drop();
                                  ++n;
                              }
                              return n;
                          }};
};

class StockoStreamPaper : public ::testing::Test {
  protected:
    void SetUp() override {
        token_ = venue_.session();
        const paper::Contract& call = venue_.nifty(25800, "CE");
        callToken_ = call.token;
        callSymbol_ = call.tradingSymbol;
    }

    // An empty token means the valid session from SetUp. A test passes its own text to be refused.
    StreamOptions options(std::string token = {}) {
        StreamOptions o;
        o.endpoint = venue_.frontEnd.feed->endpoint(venue_.server->wsBaseUrl());
        o.clientId = paper::demo::kUserId;
        o.accessToken = token.empty() ? token_ : token;
        o.caFile = vexlo::test::testCertificates().caFile;
        // About fifteen pings fit into one idle period of 1.5 seconds, so an answering broker
        // keeps the connection alive, while a silent one is noticed well inside the 10 second
        // waits.
        o.pingInterval = std::chrono::milliseconds(100);
        o.idleTimeout = std::chrono::milliseconds(1500);
        o.warn = [](const std::string&) {};
        return o;
    }

    // Callbacks as the desk gives them: the open callback renews `renewed`.
    FeedCallbacks callbacks(FeedConnection& stream, std::vector<Instrument> renewed = {}) {
        FeedCallbacks c;
        // The instruments are copied into the callback but the stream is held by reference, so the
        // stream must outlive its callbacks. The counter rises before the subscription is sent: a
        // wait on opens does not prove that the broker has the request.
        c.socket_open_callback = [this, &stream, renewed] {
            ++seen_.opens;
            if (!renewed.empty())
                stream.subscribe(renewed);
        };
        c.socket_close_callback = [this] { ++seen_.closes; };
        c.socket_error_callback = [this](const std::string& e) {
            std::lock_guard lock(seen_.mutex);
            seen_.errors.push_back(e);
        };
        c.subscription_callback = [this](const FeedMessage& m) {
            std::lock_guard lock(seen_.mutex);
            seen_.prices.push_back(m);
        };
        c.market_status_messages_callback = [this](const FeedMessage& m) {
            std::lock_guard lock(seen_.mutex);
            seen_.statuses.push_back(m);
        };
        return c;
    }

    // The feed requests the broker recorded, oldest first.
    std::vector<std::string> requests() {
        // Bodies are kept as the raw text received, so tests can compare spacing and key order as
        // well as values.
        std::vector<std::string> out;
        const Json state = venue_.control("state");
        for (const auto& r : state["requests"])
            if (r["channel"] == "ws")
                out.push_back(r["body"].get<std::string>());
        return out;
    }

    void setPrice(double price) {
        venue_.control("price", Json{{"exch", "NFO"}, {"tsym", callSymbol_}, {"price", price}});
    }

    // A test's FeedConnection is a local variable, so it is gone before the venue and the Seen
    // record that its callbacks write to.
    FeedVenue venue_;
    Seen seen_;
    std::string token_, callToken_, callSymbol_;
};

}  // namespace

TEST_F(StockoStreamPaper, SubscribesOneInstrumentOrAListOfOneAlikeAndGetsExactCompactPrices) {
    FeedConnection stream;
    stream.start(options(), callbacks(stream));
    ASSERT_TRUE(waitUntil([&] { return seen_.opens == 1; }));
    EXPECT_TRUE(stream.connected());

    stream.subscribe(nfo(callToken_));
    stream.subscribe(std::vector<Instrument>{nfo(callToken_)});
    // Sending does not wait for the broker, so the test waits until both requests are recorded
    // before it reads them.
    ASSERT_TRUE(waitUntil([&] { return requests().size() == 2; }));
    const auto sent = requests();
    EXPECT_EQ(sent[0], sent[1]);
    // The token goes out as a bare number inside a pair, with a space after each colon and comma.
    EXPECT_EQ(sent[0], R"({"a": "subscribe", "v": [[2, )" + callToken_ +
                           R"(]], "m": "compact_marketdata"})");

    // The first frame carries the current price, a change of price the next one.
    const long long tk = std::stoll(callToken_);
    ASSERT_TRUE(waitUntil([&] { return !seen_.lastOf(tk).is_null(); }));
    setPrice(123.45);
    ASSERT_TRUE(waitUntil([&] { return seen_.lastOf(tk).value("lp", 0.0) == 123.45; }));
    const Json price = seen_.lastOf(tk);
    EXPECT_EQ(price["exchange"], "NFO");
    EXPECT_EQ(price["t"], "q");
    EXPECT_TRUE(price["tk"].is_number_integer());
    // Printing the shortest text that reads back as the same double catches a price that is merely
    // close, such as 123.45000000000002.
    EXPECT_EQ(format::pyRepr(price["lp"].get<double>()), "123.45");

    // Unsubscribed, a new price no longer comes.
    stream.unsubscribe(nfo(callToken_));
    // The broker must have recorded the unsubscription before the price changes, or the new price
    // could still be sent.
    ASSERT_TRUE(waitUntil([&] { return requests().size() == 3; }));
    EXPECT_EQ(requests()[2], R"({"a": "unsubscribe", "v": [[2, )" + callToken_ +
                                 R"(]], "m": "compact_marketdata"})");
    // Absence is shown without sleeping. The price moves to 130.0, then another token is
    // subscribed; once its first price is in, a message for the old token would have come before
    // it. One message more than before means that none did.
    const std::size_t before = seen_.priceCount();
    setPrice(130.0);
    stream.subscribe(Instrument{"NSE", "26000", "Nifty 50", "Nifty 50", "", {}, "", ""});
    ASSERT_TRUE(waitUntil([&] { return !seen_.lastOf(26000).is_null(); }));
    EXPECT_EQ(seen_.lastOf(tk).value("lp", 0.0), 123.45);
    EXPECT_EQ(seen_.priceCount(), before + 1);

    // A feed type out of range or an instrument the feed cannot address sends nothing.
    EXPECT_THROW(stream.subscribe(nfo(callToken_), static_cast<LiveFeedType>(9)),
                 std::invalid_argument);
    // One bad instrument refuses the whole list, the good one included.
    EXPECT_THROW(stream.subscribe({nfo(callToken_), nfo("x")}), RequestError);
    // Two subscriptions, one unsubscription and the one for 26000 make four; the two refused calls
    // add nothing.
    EXPECT_EQ(requests().size(), 4u);
}

TEST_F(StockoStreamPaper, MalformedFramesAreReportedOnceEachAndTheStreamGoesOn) {
    FeedConnection stream;
    stream.start(options(), callbacks(stream));
    ASSERT_TRUE(waitUntil([&] { return seen_.opens == 1; }));
    stream.subscribe(nfo(callToken_));
    const long long tk = std::stoll(callToken_);
    ASSERT_TRUE(waitUntil([&] { return !seen_.lastOf(tk).is_null(); }));

    // Two of these kinds are reported as errors. The text frame is only counted, which is why two
    // errors are expected from three frames.
    for (const char* kind : {"short", "unknown_mode", "text"})
        venue_.control("malformed", Json{{"kind", kind}});
    setPrice(99.95);
    ASSERT_TRUE(waitUntil([&] { return seen_.lastOf(tk).value("lp", 0.0) == 99.95; }));

    // Frames arrive in order, so both refusals came before the price.
    std::lock_guard lock(seen_.mutex);
    // The lock is held from here to the end, so lastOf() and errorCount() would deadlock below.
    // Declared after stream, it is released before the stream is destroyed.
    ASSERT_EQ(seen_.errors.size(), 2u);
    EXPECT_NE(seen_.errors[0].find("frame of mode 2, 21 bytes"), std::string::npos)
        << seen_.errors[0];
    EXPECT_NE(seen_.errors[1].find("frame of mode 42, 6 bytes"), std::string::npos)
        << seen_.errors[1];
    EXPECT_EQ(stream.malformedFrames(), 2u);
    EXPECT_EQ(stream.textFrames(), 1u);
    EXPECT_EQ(seen_.closes, 0);
    EXPECT_EQ(seen_.opens, 1);
}

TEST_F(StockoStreamPaper, ADroppedOrSilentConnectionReconnectsAndTheOpenCallbackRenews) {
    FeedConnection stream;
    // The test never subscribes by itself, so a price can arrive only through the open callback.
    stream.start(options(), callbacks(stream, {nfo(callToken_)}));
    const long long tk = std::stoll(callToken_);
    ASSERT_TRUE(waitUntil([&] { return !seen_.lastOf(tk).is_null(); }));

    // Dropped without a close frame: closed, opened again, subscribed again by the callback.
    venue_.control("drop");
    // The price may change before or after the renewed subscription arrives. Either way 111.1
    // comes, as the first frame or as a change.
    ASSERT_TRUE(waitUntil([&] { return seen_.opens == 2; }));
    EXPECT_GE(seen_.closes, 1);
    setPrice(111.1);
    ASSERT_TRUE(waitUntil([&] { return seen_.lastOf(tk).value("lp", 0.0) == 111.1; }));

    // Silent: no frames and no pongs. The connection is taken as lost and opened again.
    venue_.control("faults", Json{{"feed_silent", true}, {"answer_pings", false}});
    setPrice(112.2);
    // At least two, not exactly two: while the broker stays silent, a reopened connection can be
    // lost again.
    ASSERT_TRUE(waitUntil([&] { return seen_.closes >= 2; }, std::chrono::seconds(10)));
    EXPECT_NE(seen_.lastOf(tk).value("lp", 0.0), 112.2);
    venue_.control("faults", Json{{"feed_silent", false}, {"answer_pings", true}});
    // No new price is set after the silence ends. The value set during it arrives because a
    // renewed subscription starts with the current price.
    ASSERT_TRUE(waitUntil([&] { return seen_.lastOf(tk).value("lp", 0.0) == 112.2; },
                          std::chrono::seconds(10)));
    EXPECT_EQ(venue_.control("state")["feed"].size(), 1u);
}

TEST_F(StockoStreamPaper, AnAddressWithAnUnknownTokenIsRefusedAndNeverOpens) {
    FeedConnection stream;
    stream.start(options("not-a-token"), callbacks(stream));
    // Waiting for two errors, not one, also covers what is reported after the first refusal.
    ASSERT_TRUE(waitUntil([&] { return seen_.errorCount() >= 2; }));
    EXPECT_EQ(seen_.opens, 0);
    EXPECT_FALSE(stream.connected());
    // The token travels in the address; no error text shows it.
    std::lock_guard lock(seen_.mutex);
    for (const auto& e : seen_.errors)
        EXPECT_EQ(e.find("not-a-token"), std::string::npos) << e;
}

TEST(StockoStreamAddress, CarriesTheClientIdAndTheTokenFormEncoded) {
    // Form encoding turns the space into "+", so a real "+" must become %2B. withClientId() for
    // REST paths writes the space as %20 instead.
    EXPECT_EQ(feedAddress("wss://api.stocko.in/ws/v1/feeds", "AB 12", "t/k+n"),
              "wss://api.stocko.in/ws/v1/feeds?login_id=AB+12&access_token=t%2Fk%2Bn");
    FeedConnection stream;
    // This connection was never started. The instrument itself is fine, so the logic_error comes
    // from the missing connection.
    EXPECT_THROW(stream.subscribe(nfo("811")), std::logic_error);
}
