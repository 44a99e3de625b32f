/*
 * Sends whole requests through the front end, checks the replies, and looks at the venue, counters
 * and recorded requests behind them. The order tests share one path: build a harness, log in, pick
 * a contract, often set its price, then send orders with the session key. Prices do not move by
 * themselves, so a resting order gets another chance to fill only when a test reprices or modifies
 * it. Refusals come in two kinds: bad input answers Not_Ok and makes no order, while a risk
 * refusal answers Ok and leaves a REJECTED order in the book.
 */
#include <gtest/gtest.h>

#include <regex>

#include "Harness.h"

namespace vexlo::paper {
namespace {

using testing::Harness;

TEST(NorenSignIn, AcceptsTheRightCredentials) {
    Harness h;
    // There is no session yet, so this body carries no jKey at all. The drift requests below go
    // through call with an empty one, and sign-in must accept both forms.
    auto reply = Json::parse(h.post("QuickAuth", "jData=" + h.authRequest().dump()).body);
    EXPECT_EQ(reply["stat"], "Ok");
    EXPECT_EQ(reply["uid"], demo::kUserId);
    EXPECT_EQ(reply["actid"], demo::kUserId);
    EXPECT_EQ(reply["susertoken"].get<std::string>().size(), 64u);
    EXPECT_TRUE(std::regex_match(reply["request_time"].get<std::string>(),
                                 std::regex(R"(\d\d:\d\d:\d\d \d\d-\d\d-\d{4})")));
    EXPECT_EQ(reply["request_time"], "10:00:00 23-02-2026");
    // One step of clock drift either way is allowed, two are not.
    for (int drift : {-30, 30}) {
        auto request = h.authRequest();
        // The clock reads 10:00:00, exactly on a 30-second step boundary, so these offsets give
        // the codes of the step just before and the step just after.
        request["factor2"] = crypto::totp(demo::kTotpSecret, h.now + std::chrono::seconds(drift));
        EXPECT_EQ(h.call("QuickAuth", request, "")["stat"], "Ok") << drift;
    }
}

TEST(NorenSignIn, RefusesEachWrongCredential) {
    Harness h;
    // Each case spoils one member of an otherwise valid sign-in, so the message shows which check
    // refused it. The code taken 90 seconds ahead is three 30-second steps away, well outside the
    // one step allowed.
    struct Case {
        const char* member;
        Json value;
        const char* emsg;
    } cases[] = {
        {"uid", "NOBODY", "Invalid Input : Invalid User Id"},
        {"pwd", crypto::sha256Hex("wrong"), "Invalid Input : Wrong Password"},
        {"pwd", demo::kPassword, "Invalid Input : Wrong Password"},  // the digest is required
        {"factor2", crypto::totp(demo::kTotpSecret, h.now + std::chrono::seconds(90)),
         "Invalid Input : Invalid OTP"},
        {"factor2", "", "Invalid Input : Invalid OTP"},
        {"vc", "PAPER01", "Invalid Input : Invalid Vendor Code"},
        {"appkey", crypto::sha256Hex(std::string(demo::kUserId) + "|wrong"),
         "Invalid Input : Invalid App Key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.value.dump());
        // The request is built afresh for each case, so an earlier wrong value cannot carry over.
        auto request = h.authRequest();
        request[c.member] = c.value;
        auto reply = h.call("QuickAuth", request, "");
        EXPECT_EQ(reply["stat"], "Not_Ok");
        EXPECT_EQ(reply["emsg"], c.emsg);
        EXPECT_FALSE(reply.contains("susertoken"));
    }
    auto missing = h.authRequest();
    // An absent member is reported by its name, unlike a wrong or empty value, which gets the
    // message of its own check.
    missing.erase("appkey");
    EXPECT_EQ(h.call("QuickAuth", missing, "")["emsg"], "Invalid Input : Missing appkey");
    // None of the refused attempts may leave a session behind.
    EXPECT_TRUE(h.state.venue.sessions().empty());
}

TEST(NorenEnvelope, MalformedRequestsGetErrorsAndAreCounted) {
    Harness h;
    std::string key = h.login();
    // The cases go from an empty body through a missing jData, cut-off JSON, an array where an
    // object is needed and a missing key to an unknown route and raw bytes. The last body needs
    // its explicit length of 9, six characters of jData= and three bytes, because a plain literal
    // would end at the NUL.
    struct Case {
        const char* route;
        std::string body;
        int status;
    } cases[] = {
        {"OrderBook", "", 400},
        {"OrderBook", "uid=PAPER01", 400},
        {"OrderBook", "jData={\"uid\":", 400},
        {"OrderBook", "jData=[1,2]&jKey=" + key, 400},
        {"OrderBook", "jData={\"uid\":\"PAPER01\"}", 400},  // no jKey
        {"NoSuchRoute", "jData={}&jKey=" + key, 404},
        {"OrderBook", std::string("jData=\x00\xff\xfe", 9) + "&jKey=" + key, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto reply = h.post(c.route, c.body);
        EXPECT_EQ(reply.status, c.status);
        // Even a body that could not be read gets a JSON answer with a message, so a client can
        // parse every refusal the same way.
        auto json = Json::parse(reply.body);
        EXPECT_EQ(json["stat"], "Not_Ok");
        EXPECT_FALSE(json.value("emsg", "").empty());
    }
    const auto& n = h.state.counters;
    // The three counters together must account for all seven cases. Only the unknown route is
    // pinned to its own counter; how the other six divide between envelope and JSON errors is left
    // open. The login before them must not be counted.
    EXPECT_EQ(n.malformedEnvelopes + n.malformedJson + n.unknownRoutes, 7);
    EXPECT_EQ(n.unknownRoutes, 1);
}

TEST(NorenEnvelope, SessionKeyAndUserAreChecked) {
    Harness h;
    std::string key = h.login();
    Json book{{"ordersource", "API"}, {"uid", demo::kUserId}};
    EXPECT_EQ(h.call("Limits", book, "not-a-key")["emsg"],
              "Session Expired :  Invalid Session Key");
    // The key is good but belongs to the demo user, so a request naming another user is refused.
    Json other{{"ordersource", "API"}, {"uid", "SOMEONE"}};
    EXPECT_EQ(h.call("Limits", other, key)["stat"], "Not_Ok");
    EXPECT_EQ(h.call("Limits", book, key)["stat"], "Ok");
    // Both slashes of the gateway's path and a single one are served.
    net::HttpRequest r;
    // This request is built by hand because post always writes the double slash.
    r.method = "POST";
    r.path = "/NorenWClientTP/Limits";
    r.body = "jData=" + book.dump() + "&jKey=" + key;
    EXPECT_EQ(Json::parse(h.noren.rest(r).body)["stat"], "Ok");
    EXPECT_EQ(h.call("Logout", book, key)["stat"], "Ok");
    // After the logout the old key gets the same answer as one that was never issued.
    EXPECT_EQ(h.call("Limits", book, key)["emsg"], "Session Expired :  Invalid Session Key");
}

TEST(NorenEnvelope, RecordedRequestsHaveTheirSecretsMasked) {
    Harness h;
    std::string key = h.login();
    h.call("Limits", Json{{"uid", demo::kUserId}}, key);
    // The login and the Limits call must both have been recorded, or the loop below would prove
    // too little.
    ASSERT_GE(h.state.requests.size(), 2u);
    for (const auto& r : h.state.requests) {
        EXPECT_EQ(r.body.find(key), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find(crypto::sha256Hex(demo::kPassword)), std::string::npos) << r.body;
    }
    // The front entry is the login and the back one the Limits call. Secrets are replaced by stars
    // and not cut out, so a recorded request still shows which members it had.
    EXPECT_NE(h.state.requests.front().body.find("\"pwd\":\"****\""), std::string::npos);
    EXPECT_NE(h.state.requests.back().body.find("&jKey=****"), std::string::npos);
}

TEST(NorenOrders, RefusesWhatABrokerRefuses) {
    Harness h;
    std::string key = h.login();
    const auto& ce = h.option("NIFTY", "2026-02-24", 25800, "CE");
    const std::string t(ce.tradingSymbol);
    // Most cases change one thing in a valid order for one lot. 100 is no multiple of 65, while
    // 1820 is 28 full lots and so passes the lot check and fails only on the freeze limit. 42.33
    // is 846.6 ticks of 0.05. BFO is a known exchange that does not list this symbol, whereas MCX
    // is refused as an exchange.
    struct Case {
        Json order;
        const char* emsg;
    } cases[] = {
        {h.order("NIFTY24FEB26C25810", "S", "65"), "Invalid Trading Symbol"},
        {h.order(t, "S", "65", "MKT", "0.0", "BFO"), "Invalid Trading Symbol"},
        {h.order(t, "S", "100"), "Invalid Input : Quantity should be multiple of lot size 65"},
        {h.order(t, "S", "1820"), "Invalid Input : Quantity exceeds freeze limit 1800"},
        {h.order(t, "S", "0"), "Invalid Input : Invalid Quantity"},
        {h.order(t, "S", "-65"), "Invalid Input : Invalid Quantity"},
        {h.order(t, "S", "65.0"), "Invalid Input : Invalid Quantity"},
        {h.order(t, "S", "65", "STOP"), "Invalid Input : Invalid Price Type"},
        {h.order(t, "X", "65"), "Invalid Input : Invalid Transaction Type"},
        {h.order(t, "S", "65", "LMT", "0.0"), "Invalid Input : Invalid Price"},
        {h.order(t, "S", "65", "LMT", "abc"), "Invalid Input : Invalid Price"},
        {h.order(t, "S", "65", "LMT", "42.33"),
         "Invalid Input : Price should be multiple of tick size 0.05"},
        {h.order("Nifty 50", "B", "65", "MKT", "0.0", "NSE"),
         "Invalid Input : Orders are not allowed on an index"},
        {h.order(t, "S", "65", "MKT", "0.0", "MCX"), "Invalid Input : Invalid Exchange"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order.dump());
        auto reply = h.call("PlaceOrder", c.order, key);
        EXPECT_EQ(reply["stat"], "Not_Ok");
        EXPECT_EQ(reply["emsg"], c.emsg);
    }
    auto bad = h.order(t, "S", "65");
    // The order helper has no parameter for the product or the account, so these two are
    // overwritten after it returns.
    bad["prd"] = "C";
    EXPECT_EQ(h.call("PlaceOrder", bad, key)["emsg"], "Invalid Input : Invalid Product Type");
    bad = h.order(t, "S", "65");
    bad["actid"] = "OTHER";
    EXPECT_EQ(h.call("PlaceOrder", bad, key)["emsg"], "Invalid Input : Invalid Account Id");
    // Input refusals happen before an order exists, so they leave neither an order nor a used
    // number in the list.
    EXPECT_TRUE(h.state.venue.orders().empty());
    // An empty book is answered with a Not_Ok object, not with an empty array.
    EXPECT_EQ(h.call("OrderBook", Json{{"uid", demo::kUserId}}, key)["stat"], "Not_Ok");
}

TEST(NorenOrders, MarketOrderCompletesAtOnceWithTheBooksForms) {
    Harness h;
    std::string key = h.login();
    const auto& ce = h.option("NIFTY", "2026-02-24", 25800, "CE");
    // The price is read before the order goes in. Nothing moves it in between, so the fill must be
    // at exactly this level.
    double ltp = h.state.market.price(ce);
    auto reply = h.call("PlaceOrder", h.order(ce.tradingSymbol, "S", "130"), key);
    ASSERT_EQ(reply["stat"], "Ok") << reply.dump();
    std::string no = reply["norenordno"];
    // An order number is the trading day as 260223 followed by an eight-digit sequence.
    EXPECT_TRUE(std::regex_match(no, std::regex(R"(260223\d{8})"))) << no;
    auto book = h.call("OrderBook", Json{{"ordersource", "API"}, {"uid", demo::kUserId}}, key);
    // A book with orders in it is a bare array without a stat member, so its type is checked
    // before it is indexed.
    ASSERT_TRUE(book.is_array());
    ASSERT_EQ(book.size(), 1u);
    const auto& o = book[0];
    EXPECT_EQ(o["norenordno"], no);
    EXPECT_EQ(o["status"], "COMPLETE");
    EXPECT_EQ(o["qty"], "130");
    EXPECT_EQ(o["fillshares"], "130");
    char expected[32];
    // Prices go out as text with two decimals, so the expected value is formatted the same way and
    // compared as a string.
    std::snprintf(expected, sizeof expected, "%.2f", ltp);
    EXPECT_EQ(o["avgprc"], expected);
    EXPECT_EQ(o["trantype"], "S");
    EXPECT_EQ(o["prctyp"], "MKT");
    EXPECT_EQ(o["exch"], "NFO");
    EXPECT_EQ(o["token"], ce.token);
    EXPECT_EQ(o["dname"], "NIFTY FEB 25800 CE ");  // the 24th is the monthly expiry
    // The two time members put their parts in opposite order: norentm has the time first, exch_tm
    // the date first.
    EXPECT_EQ(o["norentm"], "10:00:00 23-02-2026");
    EXPECT_EQ(o["exch_tm"], "23-02-2026 10:00:00");
    EXPECT_FALSE(o["exchordid"].get<std::string>().empty());
    EXPECT_EQ(o["remarks"], "S1");
    for (const auto& [k, v] : o.items()) {
        EXPECT_TRUE(v.is_string()) << k;  // every value is text, as the real service sends
    }
}

// A broker started again on the same day continues its numbers where it is told to.
TEST(NorenOrders, NumbersContinueAfterTheGivenSequence) {
    Harness h;
    std::string key = h.login();
    const auto& ce = h.option("NIFTY", "2026-02-24", 25800, "CE");
    // The given value counts as already used, so the next order gets 41001, padded to 00041001
    // after the date.
    h.state.venue.continueNumbersAfter(41000);
    for (const char* expected : {"26022300041001", "26022300041002"}) {
        auto reply = h.call("PlaceOrder", h.order(ce.tradingSymbol, "S", "65"), key);
        EXPECT_EQ(reply["norenordno"], expected) << reply.dump();
    }
}

TEST(NorenOrders, LimitOrderRestsUntilThePriceCrossesIt) {
    Harness h;
    std::string key = h.login();
    const auto& pe = h.option("NIFTY", "2026-03-03", 25500, "PE");
    h.state.market.setPrice(pe, 100);
    // A buy below the market rests; a sell buffered below the market fills at the market.
    std::string buy = h.call("PlaceOrder", h.order(pe.tradingSymbol, "B", "65", "LMT", "90.0"),
                             key)["norenordno"];
    // The price carries the leftover of a floating-point calculation. The tick check has to
    // tolerate it and take it as 95, where an exact test for multiples of 0.05 would refuse it.
    std::string sell =
        h.call("PlaceOrder", h.order(pe.tradingSymbol, "S", "65", "LMT", "94.99999999999999"),
               key)["norenordno"];
    EXPECT_EQ(h.state.venue.order(buy)->status, "OPEN");
    EXPECT_EQ(h.state.venue.order(sell)->status, "COMPLETE");
    EXPECT_DOUBLE_EQ(h.state.venue.order(sell)->averagePrice, 100);
    auto open = h.call("OrderBook", Json{{"uid", demo::kUserId}}, key);
    ASSERT_EQ(open[0]["norenordno"], sell);  // newest first
    // The second entry is the resting buy. Until something fills, the fill members are left out
    // altogether, not sent as zero.
    EXPECT_FALSE(open[1].contains("avgprc"));
    EXPECT_FALSE(open[1].contains("fillshares"));
    EXPECT_EQ(open[1]["status"], "OPEN");
    h.state.market.setPrice(pe, 91);
    // At 91 the market is still above the buy limit of 90, so nothing matches and the returned
    // list is empty.
    EXPECT_TRUE(h.state.venue.reprice(pe).empty());
    h.state.market.setPrice(pe, 88);
    // 88 is through the limit. The list names the orders that were matched by this call.
    EXPECT_EQ(h.state.venue.reprice(pe), std::vector<std::string>{buy});
    EXPECT_EQ(h.state.venue.order(buy)->status, "COMPLETE");
    EXPECT_DOUBLE_EQ(h.state.venue.order(buy)->averagePrice,
                     90);  // a resting order fills at its price
}

TEST(NorenOrders, StopOrdersWaitForTheirTriggerAndIocOrdersDoNotRest) {
    Harness h;
    std::string key = h.login();
    const auto& ce = h.option("FINNIFTY", "2026-02-24", 27600, "CE");
    h.state.market.setPrice(ce, 80);
    auto stop = h.order(ce.tradingSymbol, "B", "60", "SL-LMT", "121.0");
    // With the market at 80, a buy that triggers at 120 has to wait. Its limit of 121 comes into
    // play only once the trigger is reached.
    stop["trgprc"] = "120.0";
    std::string no = h.call("PlaceOrder", stop, key)["norenordno"];
    EXPECT_EQ(h.state.venue.order(no)->status, "TRIGGER_PENDING");
    // The helper's trgprc of None is left in place here. A plain limit order is accepted with it,
    // a stop order is not.
    auto missing = h.order(ce.tradingSymbol, "B", "60", "SL-LMT", "121.0");
    EXPECT_EQ(h.call("PlaceOrder", missing, key)["emsg"], "Invalid Input : Invalid Trigger Price");
    // 120.5 is past the trigger of 120 and inside the limit of 121, so a single reprice both
    // triggers and fills the order. It fills at the market's 120.5, unlike a resting limit order,
    // which fills at its own price.
    h.state.market.setPrice(ce, 120.5);
    h.state.venue.reprice(ce);
    EXPECT_EQ(h.state.venue.order(no)->status, "COMPLETE");
    EXPECT_DOUBLE_EQ(h.state.venue.order(no)->averagePrice, 120.5);

    auto ioc = h.order(ce.tradingSymbol, "B", "60", "LMT", "100.0");
    // The market is at 120.5, so a buy at 100 cannot match on entry. An IOC order is then
    // cancelled at once, and its whole quantity of 60 shows up as cancelqty.
    ioc["ret"] = "IOC";
    std::string gone = h.call("PlaceOrder", ioc, key)["norenordno"];
    EXPECT_EQ(h.state.venue.order(gone)->status, "CANCELED");
    auto book = h.call("OrderBook", Json{{"uid", demo::kUserId}}, key);
    EXPECT_EQ(book[0]["cancelqty"], "60");
}

TEST(NorenOrders, RiskRefusalsAreRejectedOrders) {
    Harness h;
    std::string key = h.login();
    const auto& ce = h.option("BANKNIFTY", "2026-02-24", 60000, "CE");
    // 600 units of BANKNIFTY sold naked need far more than the demo account's funds... in
    // several orders: each is within the freeze limit.
    std::string last;
    for (int i = 0; i < 10; ++i) {
        auto reply = h.call("PlaceOrder", h.order(ce.tradingSymbol, "S", "600"), key);
        // The reply is Ok even for the orders that risk refuses; the refusal shows only in the
        // order's status and reason.
        ASSERT_EQ(reply["stat"], "Ok");
        last = reply["norenordno"];
    }
    const Order* o = h.state.venue.order(last);
    EXPECT_EQ(o->status, "REJECTED");
    // Searching backwards from position 0 makes this a prefix test, so the figures after the
    // prefix may change freely.
    EXPECT_EQ(o->rejectReason.rfind("RMS:Margin Exceeds", 0), 0u) << o->rejectReason;
    EXPECT_EQ(o->filled, 0);
    // Buying back is never refused for funds.
    EXPECT_EQ(
        h.state.venue
            .order(h.call("PlaceOrder", h.order(ce.tradingSymbol, "B", "600"), key)["norenordno"])
            ->status,
        "COMPLETE");

    // The count of 1 covers just the next order: the first buy of 30 is rejected with this text,
    // and the same buy sent again completes.
    h.state.venue.rejectNextOrders("RMS:Blocked for testing", 1);
    auto rejected = h.call("PlaceOrder", h.order(ce.tradingSymbol, "B", "30"), key);
    auto book = h.call("OrderBook", Json{{"uid", demo::kUserId}}, key);
    EXPECT_EQ(book[0]["norenordno"], rejected["norenordno"]);
    EXPECT_EQ(book[0]["status"], "REJECTED");
    EXPECT_EQ(book[0]["rejreason"], "RMS:Blocked for testing");
    EXPECT_FALSE(book[0].contains("avgprc"));
    EXPECT_EQ(
        h.state.venue
            .order(h.call("PlaceOrder", h.order(ce.tradingSymbol, "B", "30"), key)["norenordno"])
            ->status,
        "COMPLETE");
}

TEST(NorenOrders, FormEncodedTradingSymbolsAreDecoded) {
    Harness h;
    std::string key = h.login();
    const Contract* mm = nullptr;
    for (const auto& c : h.state.universe->contracts()) {
        // Another symbol may begin with the same three characters and go on with an F, so the
        // fourth character is checked to take the shorter name.
        if (c.future() && c.tradingSymbol.rfind("M&M", 0) == 0 && c.tradingSymbol[3] != 'F') {
            mm = &c;
            break;
        }
    }
    ASSERT_NE(mm, nullptr);
    std::string encoded(mm->tradingSymbol);
    // A bare ampersand would end the jData field of the form body, so a client has to send it as
    // %26.
    encoded.replace(1, 1, "%26");
    auto reply = h.call("PlaceOrder", h.order(encoded, "B", std::to_string(mm->lotSize)), key);
    ASSERT_EQ(reply["stat"], "Ok") << reply.dump();
    // Addresses are compared, so the order must refer to the universe's own contract and not to a
    // copy.
    EXPECT_EQ(h.state.venue.order(reply["norenordno"])->contract, mm);
}

// Builds a ModifyOrder body. It names the order by number and repeats its exchange and symbol,
// which lets a test make them disagree. There is no side, product or account in it.
Json modification(const std::string& number, const Contract& c, const std::string& qty,
                  const std::string& prc, const std::string& type = "LMT") {
    Json j;
    j["exch"] = c.exchange;
    j["norenordno"] = number;
    j["prctyp"] = type;
    j["prc"] = prc;
    j["qty"] = qty;
    j["tsym"] = c.tradingSymbol;
    j["ret"] = "DAY";
    j["uid"] = demo::kUserId;
    return j;
}

TEST(NorenWorkingOrders, ModifyMovesARestingLimitAndAMarketableOneFillsAtTheMarket) {
    Harness h;
    std::string key = h.login();
    const auto& pe = h.option("NIFTY", "2026-03-03", 25500, "PE");
    h.state.market.setPrice(pe, 100);
    std::string no = h.call("PlaceOrder", h.order(pe.tradingSymbol, "B", "65", "LMT", "90.0"),
                            key)["norenordno"];
    // The new limit of 95 is still below the market's 100, so the order goes on resting with its
    // new price and the doubled quantity.
    auto moved = h.call("ModifyOrder", modification(no, pe, "130", "95.0"), key);
    EXPECT_EQ(moved["stat"], "Ok") << moved.dump();
    EXPECT_EQ(moved["result"], no);
    auto book = h.call("OrderBook", Json{{"uid", demo::kUserId}}, key);
    EXPECT_EQ(book[0]["status"], "OPEN");
    EXPECT_EQ(book[0]["prc"], "95.00");
    EXPECT_EQ(book[0]["qty"], "130");
    // 100.5 is above the market, so the change itself sets off a match with no reprice in between.
    // All 130 units fill at 100, the better price, and not at the new limit.
    EXPECT_EQ(h.call("ModifyOrder", modification(no, pe, "130", "100.5"), key)["stat"], "Ok");
    const Order* o = h.state.venue.order(no);
    EXPECT_EQ(o->status, "COMPLETE");
    EXPECT_DOUBLE_EQ(o->averagePrice, 100);
    EXPECT_EQ(o->filled, 130);

    std::string open = h.call("PlaceOrder", h.order(pe.tradingSymbol, "B", "65", "LMT", "90.0"),
                              key)["norenordno"];
    Json otherSymbol = modification(open, pe, "65", "91.0");
    // This symbol is a listed contract, so the refusal comes from comparing it with the order's
    // own and not from a failed lookup.
    otherSymbol["tsym"] = h.option("NIFTY", "2026-03-03", 25600, "PE").tradingSymbol;
    Json noQty = modification(open, pe, "65", "91.0");
    noQty.erase("qty");
    // By now the order in no is complete while the one in open still rests, so the table covers an
    // unknown number, a finished order and bad input for a working one. The first number has the
    // right form for the day but was never issued.
    struct Case {
        Json request;
        const char* emsg;
    } cases[] = {
        {modification("26022399999999", pe, "65", "91.0"), "Rejected : ORA:Order not found"},
        {modification(no, pe, "65", "91.0"), "Rejected : Order is COMPLETE, it cannot be modified"},
        {otherSymbol, "Invalid Input : Trading symbol is not the order's own"},
        {modification(open, pe, "100", "91.0"),
         "Invalid Input : Quantity should be multiple of lot size 65"},
        {modification(open, pe, "0", "91.0"), "Invalid Input : Invalid Quantity"},
        {modification(open, pe, "65", "91.02"),
         "Invalid Input : Price should be multiple of tick size 0.05"},
        {modification(open, pe, "65", "0.0"), "Invalid Input : Invalid Price"},
        {modification(open, pe, "65", "91.0", "STOP"), "Invalid Input : Invalid Price Type"},
        {noQty, "Invalid Input : qty is Missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        auto reply = h.call("ModifyOrder", c.request, key);
        EXPECT_EQ(reply["stat"], "Not_Ok");
        EXPECT_EQ(reply["emsg"], c.emsg);
    }
    // A refused change leaves the order as it stood.
    EXPECT_DOUBLE_EQ(h.state.venue.order(open)->price, 90);
    EXPECT_EQ(h.state.venue.order(open)->quantity, 65);
    // Another user's session cannot touch it.
    Json foreign = modification(open, pe, "65", "91.0");
    // The key is still valid. Naming another user with it gives the same message as an unknown
    // key.
    foreign["uid"] = "SOMEONE";
    EXPECT_EQ(h.call("ModifyOrder", foreign, key)["emsg"],
              "Session Expired :  Invalid Session Key");
}

TEST(NorenWorkingOrders, PartFillsCountEachMatchAndACancelKeepsWhatFilled) {
    Harness h;
    std::string key = h.login();
    const auto& ce = h.option("NIFTY", "2026-02-24", 25800, "CE");
    h.state.market.setPrice(ce, 100);
    // One match fills at most 65 units, so this sell of 195 would need three. It gets 65 on entry
    // and 65 from the reprice, and the cancel comes before the last 65.
    h.state.venue.setFillUnitsPerMatch(65);
    std::string no = h.call("PlaceOrder", h.order(ce.tradingSymbol, "S", "195", "LMT", "99.0"),
                            key)["norenordno"];
    // The pointer is read again after later calls, so the venue has to update the order in place
    // and keep it at the same address.
    const Order* o = h.state.venue.order(no);
    EXPECT_EQ(o->status, "OPEN");
    EXPECT_EQ(o->filled, 65);
    EXPECT_EQ(h.state.venue.repriceAll(), std::vector<std::string>{no});  // a tick: 65 more
    EXPECT_EQ(o->filled, 130);
    auto book = h.call("OrderBook", Json{{"uid", demo::kUserId}}, key);
    EXPECT_EQ(book[0]["status"], "OPEN");
    EXPECT_EQ(book[0]["fillshares"], "130");
    EXPECT_EQ(book[0]["avgprc"], "99.50");  // 65 at the market's 100, 65 at its own 99
    // A new quantity equal to what has filled is refused too, since it would leave nothing to
    // work. Here both are 130.
    EXPECT_EQ(h.call("ModifyOrder", modification(no, ce, "130", "99.0"), key)["emsg"],
              "Invalid Input : Quantity should be more than the filled quantity 130");

    auto cancelled = h.call("CancelOrder", Json{{"norenordno", no}, {"uid", demo::kUserId}}, key);
    EXPECT_EQ(cancelled["stat"], "Ok") << cancelled.dump();
    EXPECT_EQ(cancelled["result"], no);
    book = h.call("OrderBook", Json{{"uid", demo::kUserId}}, key);
    EXPECT_EQ(book[0]["status"], "CANCELED");
    EXPECT_EQ(book[0]["fillshares"], "130");
    // The cancelled part is 195 less the 130 already filled.
    EXPECT_EQ(book[0]["cancelqty"], "65");
    // The market is still at 100 and the sell limit was 99, so only the cancel keeps this order
    // from matching again.
    EXPECT_TRUE(h.state.venue.repriceAll().empty());
    EXPECT_EQ(o->filled, 130);
    // Cancelling twice and cancelling a number that was never issued are both refused. Only the
    // common prefix is compared, so each may give its own reason.
    for (const std::string& number : {no, std::string("26022399999999")}) {
        auto again =
            h.call("CancelOrder", Json{{"norenordno", number}, {"uid", demo::kUserId}}, key);
        EXPECT_EQ(again["stat"], "Not_Ok");
        EXPECT_EQ(again["emsg"].get<std::string>().rfind("Rejected : ", 0), 0u) << again.dump();
    }

    auto positions =
        h.call("PositionBook", Json{{"uid", demo::kUserId}, {"actid", demo::kUserId}}, key);
    ASSERT_TRUE(positions.is_array()) << positions.dump();
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0]["token"], ce.token);
    // A short position has a negative net quantity, while the day's sell quantity stays positive.
    // Both averages come from the two fills: 65 at 100 and 65 at 99 make 99.50.
    EXPECT_EQ(positions[0]["netqty"], "-130");
    EXPECT_EQ(positions[0]["daysellqty"], "130");
    EXPECT_EQ(positions[0]["daysellavgprc"], "99.50");
    EXPECT_EQ(positions[0]["netavgprc"], "99.50");
    for (const auto& [k, v] : positions[0].items()) {
        EXPECT_TRUE(v.is_string()) << k;
    }
}

TEST(NorenWorkingOrders, HeldFillsLeaveEvenMarketableOrdersWorkingUntilReleased) {
    Harness h;
    std::string key = h.login();
    const auto& ce = h.option("NIFTY", "2026-02-24", 25800, "CE");
    h.state.market.setPrice(ce, 100);
    // While fills are held, orders are accepted but not matched. The limit buy at 105 against a
    // market of 100, and even the market order, must stay OPEN.
    h.state.venue.setHoldFills(true);
    std::string limit = h.call("PlaceOrder", h.order(ce.tradingSymbol, "B", "65", "LMT", "105.0"),
                               key)["norenordno"];
    std::string market =
        h.call("PlaceOrder", h.order(ce.tradingSymbol, "B", "65"), key)["norenordno"];
    EXPECT_TRUE(h.state.venue.repriceAll().empty());
    // A change to a marketable price normally matches at once, as in the modify test above, so it
    // must respect the hold as well.
    EXPECT_EQ(h.call("ModifyOrder", modification(limit, ce, "65", "110.0"), key)["stat"], "Ok");
    for (const auto& number : {limit, market}) {
        EXPECT_EQ(h.state.venue.order(number)->status, "OPEN");
    }
    h.state.venue.setHoldFills(false);
    // Lifting the hold is not itself checked for fills; the reprice after it matches both orders.
    EXPECT_EQ(h.state.venue.repriceAll().size(), 2u);
    // The limit order pays its changed price of 110 although the market is at 100, because it
    // counts as resting by now.
    EXPECT_DOUBLE_EQ(h.state.venue.order(limit)->averagePrice, 110);  // resting: its own price
    EXPECT_EQ(h.state.venue.order(market)->status, "COMPLETE");
}

TEST(NorenWorkingOrders, PositionBookListsFlatPositionsAndAnswersNoDataWhenEmpty) {
    Harness h;
    std::string key = h.login();
    Json ask{{"uid", demo::kUserId}, {"actid", demo::kUserId}};
    // With no position yet the answer is a Not_Ok object, as for an empty order book.
    EXPECT_EQ(h.call("PositionBook", ask, key)["stat"], "Not_Ok");
    const auto& ce = h.option("NIFTY", "2026-02-24", 25800, "CE");
    h.call("PlaceOrder", h.order(ce.tradingSymbol, "S", "65"), key);
    h.call("PlaceOrder", h.order(ce.tradingSymbol, "B", "65"), key);
    auto flat = h.call("PositionBook", ask, key);
    // Selling and buying back one lot leaves a single entry at zero, which still carries the day's
    // traded quantities.
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0]["netqty"], "0");
    EXPECT_EQ(flat[0]["daybuyqty"], "65");
    Json other = ask;
    other["actid"] = "OTHER";
    EXPECT_EQ(h.call("PositionBook", other, key)["emsg"], "Invalid Input : Invalid Account Id");
}

TEST(NorenLimits, MarginMovesWithShortPositions) {
    Harness h;
    std::string key = h.login();
    Json ask{{"uid", demo::kUserId}, {"actid", demo::kUserId}};
    auto before = h.call("Limits", ask, key);
    EXPECT_EQ(before["stat"], "Ok");
    EXPECT_EQ(before["cash"], "1000000.00");
    EXPECT_EQ(before["payin"], "0.00");
    // The member is absent when no margin is blocked, so a reader must not count on finding a
    // zero.
    EXPECT_FALSE(before.contains("marginused"));
    const auto& ce = h.option("NIFTY", "2026-02-24", 26000, "CE");
    const auto& hedge = h.option("NIFTY", "2026-02-24", 26500, "CE");
    h.call("PlaceOrder", h.order(ce.tradingSymbol, "S", "65"), key);
    auto naked = h.call("Limits", ask, key);
    double nakedMargin = std::stod(naked["marginused"].get<std::string>());
    // A tenth of 65 x 25800 is 167700, so the bound of 100000 leaves ample room for the premium.
    EXPECT_GT(nakedMargin, 100000);  // about a tenth of 65 x 25800, less the premium received
    // The bought 26500 call caps the loss on the short 26000 call at 500 points, or 32500 for 65
    // units. The margin therefore has to fall by more than half.
    h.call("PlaceOrder", h.order(hedge.tradingSymbol, "B", "65"), key);
    double hedged = std::stod(h.call("Limits", ask, key)["marginused"].get<std::string>());
    EXPECT_LT(hedged, nakedMargin / 2);
    // The short is bought back first, so the account does not pass through a naked short again on
    // its way to flat.
    h.call("PlaceOrder", h.order(ce.tradingSymbol, "B", "65"), key);
    h.call("PlaceOrder", h.order(hedge.tradingSymbol, "S", "65"), key);
    auto flat = h.call("Limits", ask, key);
    // Flat at unchanged prices: nothing blocked, nothing made or lost.
    EXPECT_FALSE(flat.contains("marginused")) << flat.dump();
}

TEST(NorenSearch, FindsIndicesWithTheListSecond) {
    Harness h;
    std::string key = h.login();
    auto reply = h.call("SearchScrip",
                        Json{{"uid", demo::kUserId}, {"exch", "BSE"}, {"stext", "SENSEX"}}, key);
    ASSERT_EQ(reply["stat"], "Ok");
    // The member's position is checked and not just its presence: the entry after the first must
    // be the list.
    ASSERT_EQ(std::next(reply.begin()).key(), "values");
    // A search may return several contracts, so the loop looks for the exact symbol and does not
    // rely on its place in the list.
    bool found = false;
    for (const auto& v : reply["values"]) {
        if (v["tsym"] == "SENSEX") {
            found = true;
            EXPECT_EQ(v["exch"], "BSE");
            EXPECT_EQ(v["token"], "1");
        }
    }
    EXPECT_TRUE(found);
    auto bankex = h.call("SearchScrip",
                         Json{{"uid", demo::kUserId}, {"exch", "BSE"}, {"stext", "BANKEX"}}, key);
    EXPECT_EQ(bankex["values"][0]["token"], "12");
    auto none = h.call("SearchScrip",
                       Json{{"uid", demo::kUserId}, {"exch", "BSE"}, {"stext", "NOSUCHNAME"}}, key);
    EXPECT_EQ(none["stat"], "Not_Ok");
    // The plus sign stands for a space in a form body, so the search text arrives as NIFTY BANK.
    auto spaced = h.call(
        "SearchScrip", Json{{"uid", demo::kUserId}, {"exch", "NSE"}, {"stext", "NIFTY+BANK"}}, key);
    EXPECT_EQ(spaced["values"][0]["token"], "26009");
}

}  // namespace
}  // namespace vexlo::paper

namespace vexlo::paper {
namespace {

TEST(NorenRobustness, EveryMemberOfEveryRequestMayHoldAnything) {
    Harness h;
    std::string key = h.login();
    const auto& ce = h.option("NIFTY", "2026-02-24", 25800, "CE");
    // Each route starts from a request that is valid as it stands, so whatever goes wrong later
    // comes from the one member replaced.
    struct Route {
        const char* name;
        Json request;
    } routes[] = {
        {"QuickAuth", h.authRequest()},
        {"PlaceOrder", h.order(ce.tradingSymbol, "S", "65", "LMT", "10.0")},
        {"OrderBook", Json{{"ordersource", "API"}, {"uid", demo::kUserId}}},
        {"Limits", Json{{"uid", demo::kUserId}, {"actid", demo::kUserId}}},
        {"SearchScrip", Json{{"uid", demo::kUserId}, {"exch", "BSE"}, {"stext", "SENSEX"}}},
    };
    // The values cover wrong types, empty containers, empty and very long text, a broken percent
    // escape, an embedded NUL kept by the explicit length of 2, and a number near the top of a
    // double's range. Dividing 1e308 by a tick of 0.05 already overflows to infinity.
    const Json oddities[] = {nullptr,
                             1,
                             -1.5,
                             true,
                             Json::array(),
                             Json::object(),
                             "",
                             std::string(5000, 'x'),
                             "%zz%",
                             std::string("\0a", 2),
                             "1e308"};
    for (const auto& route : routes) {
        for (const auto& [member, original] : route.request.items()) {
            for (const auto& odd : oddities) {
                // Working on a fresh copy keeps each request down to a single odd member.
                Json request = route.request;
                request[member] = odd;
                // This goes through post and not call, because call returns only the parsed body
                // and the status is needed here. The stat member is not checked: some odd values,
                // such as those in a free-text remark, may still make an acceptable order.
                auto reply = h.post(route.name, "jData=" + request.dump() + "&jKey=" + key);
                ASSERT_TRUE(reply.status == 200 || reply.status == 400)
                    << route.name << " " << member << "=" << odd.dump() << ": " << reply.body;
                // With false as its third argument, parse returns a discarded value on bad JSON
                // and does not throw, so the failing body can be printed.
                auto body = Json::parse(reply.body, nullptr, false);
                ASSERT_FALSE(body.is_discarded()) << reply.body;
            }
        }
    }
    // The counter is checked once, after all the routes, members and values have been tried, so it
    // covers every request sent above.
    EXPECT_EQ(h.state.counters.internalErrors, 0);
    // The broker still serves normally afterwards.
    EXPECT_EQ(h.call("Limits", Json{{"uid", demo::kUserId}}, key)["stat"], "Ok");
}

}  // namespace
}  // namespace vexlo::paper
