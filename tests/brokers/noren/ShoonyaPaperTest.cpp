// The Shoonya gateway against the paper broker over TLS, with a CA made at test time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "brokers/noren/Shoonya.h"
#include "crypto/Digest.h"
#include "crypto/Totp.h"
#include "format/CsvTable.h"
#include "net/TransportError.h"
#include "paper/DemoAccount.h"
#include "platform/AtomicFile.h"
#include "tests/brokers/noren/PaperGatewayTest.h"
#include "tests/brokers/noren/StreamLog.h"
#include "tests/support/common/TempFolder.h"
#include "tests/support/common/WaitUntil.h"
#include "tests/support/paper/PaperFixture.h"

namespace fs = std::filesystem;
using namespace vexlo;
namespace demo = vexlo::paper::demo;

namespace {

// What the desk passes to the Shoonya sign-in for the demo account.
struct SignIn {
    std::string userid = demo::kUserId;
    // The sign-in takes the SHA-256 hex of the password, so a case that replaces this field has to
    // give a digest too, not plain text.
    std::string password = crypto::sha256Hex(demo::kPassword);
    std::string totpSecret = demo::kTotpSecret;
    std::string vendor = demo::kVendorCode;
    std::string apiSecret = demo::kApiSecret;
};

// The one-time code is worked out from the secret at the moment of the call. A SignIn therefore
// holds the secret and not a code, and can be built well before it is used without going stale.
LoginResult signIn(Shoonya& gateway, const SignIn& s = {}) {
    return gateway.login(s.userid, s.password,
                         crypto::totp(s.totpSecret, std::chrono::system_clock::now()), s.vendor,
                         s.apiSecret, "uvy849");
}

class ShoonyaPaper : public noren_test::PaperGatewayTest<Shoonya> {
  protected:
    ShoonyaPaper() : PaperGatewayTest("Shoonya") {}
    // Lets the base class sign a gateway in without knowing which values Shoonya's login takes.
    LoginResult signInDemo(Shoonya& gateway) override { return signIn(gateway); }
};

}  // namespace

TEST_F(ShoonyaPaper, SignInSucceedsAndEachRefusalCarriesTheBrokersText) {
    {
        Shoonya gateway(settings());
        LoginResult ok = signIn(gateway);
        EXPECT_FALSE(loginFailed(ok));
        EXPECT_EQ(ok["stat"], "Ok");
        EXPECT_TRUE(ok["susertoken"].is_string());
    }
    struct Case {
        const char* what;
        SignIn values;
        const char* emsg;
    };
    // Each of these starts as the valid demo sign-in and has one field changed below, so a refusal
    // can only come from that field.
    SignIn wrongPassword, wrongCode, wrongVendor, wrongKey, unknownUser;
    wrongPassword.password = crypto::sha256Hex("not the password");
    wrongCode.totpSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    wrongVendor.vendor = "SOMEONE_U";
    wrongKey.apiSecret = "another secret";
    unknownUser.userid = "NOBODY1";
    const std::vector<Case> cases = {
        {"password", wrongPassword, "Invalid Input : Wrong Password"},
        {"code", wrongCode, "Invalid Input : Invalid OTP"},
        {"vendor", wrongVendor, "Invalid Input : Invalid Vendor Code"},
        {"app key", wrongKey, "Invalid Input : Invalid App Key"},
        {"user", unknownUser, "Invalid Input : Invalid User Id"},
    };
    for (const Case& c : cases) {
        // A new gateway for each case, so that no session or state of an earlier sign-in can
        // affect the result.
        Shoonya gateway(settings());
        LoginResult r = signIn(gateway, c.values);
        EXPECT_TRUE(loginFailed(r)) << c.what;
        // value() with a default gives "" when the reply has no "emsg", so the check fails with
        // the case's name instead of throwing out of the loop.
        EXPECT_EQ(r.value("emsg", ""), c.emsg) << c.what;
    }
    // The fault refuses one sign-in with a text of the test's choosing. The values sent are valid,
    // so the text can only have come through from the broker's reply.
    control().faults({{"refuse_logins", {{"count", 1}, {"message", "Invalid Input : Blocked"}}}});
    Shoonya refused(settings());
    EXPECT_EQ(signIn(refused)["emsg"], "Invalid Input : Blocked");
    // The digest goes out as given, not hashed again; the app key is SHA-256 of "uid|secret".
    auto body = jData(bodies("rest", "QuickAuth").back());
    EXPECT_EQ(body["pwd"], "****");  // masked by the broker's record: it was present
    // The last case above changed only the user id and the refused sign-in changed nothing, so the
    // newest body must carry the demo vendor code.
    EXPECT_EQ(body["vc"], demo::kVendorCode);
    EXPECT_EQ(body["imei"], "uvy849");
}

TEST_F(ShoonyaPaper, TransportFailuresReachTheCallerWithAClearText) {
    struct Case {
        const char* what;
        nlohmann::ordered_json fault;
        // An empty text is found at position 0 of any message, so those cases accept whatever
        // wording the transport gives. The separate check that the message is not empty is what
        // they rest on.
        const char* text;
    };
    const std::vector<Case> cases = {
        {"not JSON", {{"status", 502}, {"body", "<html>Bad gateway</html>"}}, "not JSON"},
        {"dropped", {{"drop", true}}, ""},
        {"deadline", {{"delay_ms", 30000}}, ""},
    };
    // Short enough for the deadline case, long enough for a sign-in on a busy machine.
    Settings quick = settings();
    // The deadline case delays the reply by 30 seconds, so with a limit of 4 seconds the client
    // gives up long before the answer would come.
    quick.http_timeout_seconds = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shoonya gateway(quick);
        // The sign-in comes before the fault is set, so the session is good and the failure
        // belongs to the balance request alone.
        ASSERT_FALSE(loginFailed(signIn(gateway)));
        control().faults({{"rest", {{"Limits", c.fault}}}});
        try {
            gateway.get_balance();
            // ADD_FAILURE records the failure without throwing, so the handler below is not
            // entered by it and the loop goes on to clear the fault.
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
            EXPECT_FALSE(std::string(e.what()).empty());
        }
        // Cleared before the next round, which begins with a sign-in and then sets a fault of its
        // own.
        control().clearFaults();
    }
    Settings nowhere = settings();
    // Port 1 on the loopback address is not expected to have a listener, so the connection itself
    // fails and no HTTP reply exists.
    nowhere.endpoints["Shoonya"]["rest"] = "https://127.0.0.1:1/NorenWClientTP/";
    Shoonya unreachable(nowhere);
    // A refusal by the broker comes back as a LoginResult, as in the sign-in test, but a broker
    // that cannot be reached is an exception. Callers have to handle both.
    EXPECT_THROW(signIn(unreachable), net::TransportError);
}

TEST_F(ShoonyaPaper, ContractFilesAreReplacedAtEachDownloadAndLeaveNothingBehind) {
    auto gateway = signedIn();
    // An older file of the day before, which the download must replace.
    platform::writeFileAtomically("NFO.csv", "Exchange,Token\nNFO,1\n");
    for (const char* exchange : {"NFO", "BSE", "NSE", "BFO", "INDICES"})
        gateway->get_contract_master(exchange);
    // "INDICES" is accepted as an exchange name but leaves no file of that name.
    EXPECT_FALSE(fs::exists("INDICES.csv"));
    for (const char* exchange : {"NFO", "BSE", "NSE", "BFO"}) {
        SCOPED_TRACE(exchange);
        auto table = format::CsvTable::readFile(std::string(exchange) + ".csv");
        // This alone would not show that NFO.csv was replaced, since the older file also had one
        // row. The check for more than 1000 rows further down does.
        EXPECT_GT(table.rowCount(), 0u);
        // A header line that ends in a comma would give a column with an empty name; the written
        // file must not have one.
        EXPECT_FALSE(table.hasColumn(""));
        EXPECT_FALSE(table.hasColumn("Expiry"));
        // Both the downloaded archive and the text unpacked from it must be gone, so that only the
        // CSV file stays in the folder.
        EXPECT_FALSE(fs::exists(std::string(exchange) + "_symbols.txt"));
        EXPECT_FALSE(fs::exists(std::string(exchange) + "_symbols.txt.zip"));
    }
    auto nfo = format::CsvTable::readFile("NFO.csv");
    ASSERT_TRUE(nfo.hasColumn("Expiry Date"));
    // Ten characters with a dash at index 4 fit the year-first form that the look-ups take, as in
    // 2026-02-25. A day-first date, 25-02-2026, is also ten long but has a digit at index 4.
    EXPECT_EQ(std::string(nfo.cell(0, "Expiry Date")).size(), 10u);
    EXPECT_EQ(nfo.cell(0, "Expiry Date")[4], '-');
    EXPECT_GT(nfo.rowCount(), 1000u);

    // A download that is not an archive: "Invalid file", the failure reaches the caller, and
    // the older file stays.
    control().faults({{"rest", {{"contracts", {{"status", 200}, {"body", "not a zip"}}}}}});
    EXPECT_THROW(gateway->get_contract_master("NFO"), std::runtime_error);
    // nfo was read before the fault was set, so its row count is that of the good download. An
    // equal count shows that the failed one did not truncate or replace the file.
    EXPECT_EQ(format::CsvTable::readFile("NFO.csv").rowCount(), nfo.rowCount());
    // The reply that was no archive must be cleaned up on the failing path too.
    EXPECT_FALSE(fs::exists("NFO_symbols.txt.zip"));
}

TEST_F(ShoonyaPaper, LookUpsOverTheBrokersFiles) {
    auto gateway = signedIn();
    for (const char* exchange : {"NFO", "NSE", "BFO"})
        gateway->get_contract_master(exchange);

    struct IndexCase {
        const char* name;
        const char* token;
    };
    for (IndexCase c : {IndexCase{"NIFTY 50", "26000"},
                        {"NIFTY BANK", "26009"},
                        {"NIFTY FIN SERVICE", "26037"}}) {
        LookupResult r = gateway->get_instrument_by_symbol("INDICES", c.name);
        // The look-up returns a variant: an instrument, a list, an error or nothing. The
        // alternative is asserted first because std::get on the wrong one would throw without
        // showing what came back.
        ASSERT_TRUE(std::holds_alternative<Instrument>(r)) << c.name << toJson(r).dump();
        EXPECT_EQ(std::get<Instrument>(r).token, c.token) << c.name;
        // The caller asks for "INDICES", but the instrument names the real exchange. The stream
        // relies on this: its subscription key for the same index is "NSE|26000".
        EXPECT_EQ(std::get<Instrument>(r).exchange, "NSE");
    }
    EXPECT_TRUE(std::holds_alternative<Instrument>(
        gateway->get_instrument_by_symbol("INDICES", "NIFTY MIDCAP SELECT")));
    // SENSEX comes from the broker's search, with empty name, expiry and lot size.
    LookupResult sensex = gateway->get_instrument_by_symbol("INDICES", "SENSEX");
    ASSERT_TRUE(std::holds_alternative<Instrument>(sensex)) << toJson(sensex).dump();
    EXPECT_EQ(std::get<Instrument>(sensex).exchange, "BSE");
    EXPECT_EQ(std::get<Instrument>(sensex).name, "");
    EXPECT_EQ(std::get<Instrument>(sensex).lot_size, std::nullopt);
    // An index that is not known gives the empty alternative, not an ErrorResponse and not an
    // Instrument with blank fields.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        gateway->get_instrument_by_symbol("INDICES", "NIFTY IT")));

    // Expiry and strike are asked for at run time, since a contract written into the test would
    // expire.
    const auto expiry = nearestExpiry("NIFTY");
    const long long strike = atmStrike("NIFTY");
    struct Case {
        const char* exch;
        const char* symbol;
        std::string expiry;
        bool fut;
        long long strike;
        bool call;
        const char* error;  // "" for one instrument, "list" for several
    };
    // Strike 0 means no strike was chosen and returns the whole list, while strike + 7 names one
    // that is not listed and gives "No Data". A future must come with strike 0: with a strike set
    // it is an error. The last row shows that an option on BFO is found under the name SENSEX.
    const std::vector<Case> cases = {
        {"NFO", "NIFTY", expiry, false, strike, true, ""},
        {"NFO", "NIFTY", expiry, false, strike, false, ""},
        {"NFO", "NIFTY", expiry, false, 0, true, "list"},
        {"NFO", "NIFTY", expiry, false, strike + 7, true, "No Data"},
        {"NSE", "NIFTY", expiry, false, strike, true, "Invalid exchange"},
        {"NFO", "", expiry, false, strike, true, "Symbol is Null"},
        {"NFO", "NIFTY", "25-02-2026", false, strike, true,
         "time data '25-02-2026' does not match format '%Y-%m-%d'"},
        {"NFO", "NIFTY", expiry, true, strike, false, "No strike price for future"},
        {"BFO", "SENSEX", nearestExpiry("SENSEX"), false, atmStrike("SENSEX"), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exch) + " " + c.symbol + " " + c.expiry + " " +
                     std::to_string(c.strike));
        LookupResult r =
            gateway->get_instrument_for_fno(c.exch, c.symbol, c.expiry, c.fut, c.strike, c.call);
        // The error member also chooses the check: "" expects one instrument, "list" expects
        // several, and anything else is the exact text of the error.
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(std::holds_alternative<Instrument>(r)) << toJson(r).dump();
            // The expiry comes back in the form it was asked in, so callers can compare the two as
            // strings.
            EXPECT_EQ(std::get<Instrument>(r).expiry, c.expiry);
        } else if (std::string(c.error) == "list") {
            ASSERT_TRUE(std::holds_alternative<std::vector<Instrument>>(r));
            EXPECT_GT(std::get<std::vector<Instrument>>(r).size(), 10u);
        } else {
            ASSERT_TRUE(std::holds_alternative<ErrorResponse>(r)) << toJson(r).dump();
            EXPECT_EQ(std::get<ErrorResponse>(r).emsg, c.error);
        }
    }
    // BFO options are listed as BSXOPT.
    auto sensexCall = std::get<Instrument>(gateway->get_instrument_for_fno(
        "BFO", "SENSEX", nearestExpiry("SENSEX"), false, atmStrike("SENSEX"), true));
    // The look-up is made with "SENSEX" but the instrument carries the file's own symbol, so the
    // symbol of a result need not equal the one asked for.
    EXPECT_EQ(sensexCall.symbol, "BSXOPT");
}

TEST_F(ShoonyaPaper, MissingFileIsFetchedAndARewrittenFileIsSeenAtOnce) {
    auto gateway = signedIn();
    // Without this the test would prove nothing about fetching: a file left in the folder would
    // satisfy the first look-up.
    ASSERT_FALSE(fs::exists("NFO.csv"));
    const auto expiry = nearestExpiry("NIFTY");
    const long long strike = atmStrike("NIFTY");
    LookupResult first =
        gateway->get_instrument_for_fno("NFO", "NIFTY", expiry, false, strike, true);
    ASSERT_TRUE(std::holds_alternative<Instrument>(first)) << toJson(first).dump();
    EXPECT_TRUE(fs::exists("NFO.csv"));
    const std::string token = std::get<Instrument>(first).token;

    // Another program rewrites the file: the next look-up reads it again.
    auto table = format::CsvTable::readFile("NFO.csv");
    auto tokenColumn = table.columnIndex("Token");
    // Only the rows with the looked-up token change, so the second look-up still finds the
    // contract by the same expiry and strike and differs in the token alone.
    for (std::size_t r = 0; r < table.rowCount(); ++r)
        if (table.cell(r, tokenColumn) == token)
            table.setCell(r, tokenColumn, "999999");
    // The rewrite follows closely on the first look-up and the gateway is not told of it. It has
    // to notice the change by itself, so a copy kept in memory must not be used without checking
    // the file.
    table.writeFile("NFO.csv");
    LookupResult second =
        gateway->get_instrument_for_fno("NFO", "NIFTY", expiry, false, strike, true);
    ASSERT_TRUE(std::holds_alternative<Instrument>(second));
    EXPECT_EQ(std::get<Instrument>(second).token, "999999");

    // The gateway's own download replaces it again.
    gateway->get_contract_master("NFO");
    // The original token is back, which shows that the download overwrote the edited file and that
    // the look-up did not go on using the rows with 999999.
    EXPECT_EQ(std::get<Instrument>(
                  gateway->get_instrument_for_fno("NFO", "NIFTY", expiry, false, strike, true))
                  .token,
              token);
}

TEST_F(ShoonyaPaper, OrdersOrderBookAndFunds) {
    auto gateway = signedIn();
    const auto expiry = nearestExpiry("NIFTY");
    const long long strike = atmStrike("NIFTY");
    auto call = std::get<Instrument>(
        gateway->get_instrument_for_fno("NFO", "NIFTY", expiry, false, strike, true));

    OrderRequest market;
    market.transaction_type = Shoonya::SELL_ORDER;
    market.instrument = call;
    // lot_size is optional and is empty for some instruments, such as SENSEX from the search. Here
    // the contract comes from the NFO file and must have one.
    market.quantity = *call.lot_size;
    market.order_type = Shoonya::MARKET_ORDER;
    market.product_type = Shoonya::PRODUCT_NRML;
    market.price = 0.0;
    market.order_tag = "S1";
    PlaceOrderResult placed = gateway->place_order(market);
    // True means that a reply came, not that the order was accepted; the refused order below is
    // true as well. The presence of "NOrdNo" tells the two apart.
    ASSERT_TRUE(placed);
    ASSERT_TRUE(placed->contains("NOrdNo"));
    EXPECT_EQ((*placed)["NOrdNo"], (*placed)["norenordno"]);

    OrderRequest limit = market;
    limit.order_type = Shoonya::LIMIT_ORDER;
    // In binary floating point this difference is not 42.3 but 42.300000000000004. The body
    // checked below must hold exactly that text, so the gateway is expected to send the price
    // without rounding it.
    limit.price = 42.35 - 0.05;
    ASSERT_TRUE(gateway->place_order(limit));

    auto sent = bodies("rest", "PlaceOrder");
    ASSERT_EQ(sent.size(), 2u);
    auto first = jData(sent[0]);
    // The names are compared as a list, so a change in the order of the members fails the test
    // just as a missing one does.
    std::vector<std::string> keys;
    for (const auto& item : first.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ordersource", "uid", "actid", "trantype", "prd",
                                              "exch", "tsym", "qty", "dscqty", "prctyp", "prc",
                                              "trgprc", "ret", "remarks", "amo"}));
    // A market order still sends its price, with one decimal, and a trigger price that was not set
    // goes out as the text "None". Both are strings, not JSON numbers or null.
    EXPECT_EQ(first["prc"], "0.0");
    EXPECT_EQ(first["trgprc"], "None");
    EXPECT_EQ(first["remarks"], "S1");
    EXPECT_EQ(jData(sent[1])["prc"], "42.300000000000004");

    control().faults({{"reject_orders", {{"count", 1}, {"message", "RMS:Blocked"}}}});
    // Two things are wrong with this order: the fault rejects the next one, and its name is
    // unknown to the broker. Either may answer first, so only a non-empty text is asked for below,
    // not a given wording.
    OrderRequest refusedOrder = market;
    refusedOrder.instrument.name = "NO-SUCH-SYMBOL";
    const PlaceOrderResult refused = gateway->place_order(refusedOrder);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->contains("NOrdNo"));
    EXPECT_FALSE(refused->value("emsg", "").empty()) << refused->dump();

    auto orders = gateway->order_data();
    ASSERT_TRUE(orders);
    ASSERT_GE(orders->size(), 2u);
    // The broker lists the newest order first; find the first one placed by its number.
    auto it = std::find_if(orders->begin(), orders->end(), [&](const OrderRecord& o) {
        // The order book calls the number "Nstordno", while the reply to the placing calls it
        // "NOrdNo". This is the link between the two.
        return o["Nstordno"] == (*placed)["NOrdNo"];
    });
    ASSERT_NE(it, orders->end());
    const auto& record = *it;
    EXPECT_EQ(record["Sym"], "NIFTY");
    EXPECT_EQ(record["optionType"], "CE");
    // The strike is text without decimals, as std::to_string writes a whole number.
    EXPECT_EQ(record["strikePrice"], std::to_string(strike));
    EXPECT_EQ(record["token"], call.token);

    Json balance = gateway->get_balance();
    ASSERT_TRUE(balance.is_array());
    EXPECT_TRUE(balance[0]["net"].is_number());
    for (const char* key : {"cash", "marginused", "collateral", "payin"})
        EXPECT_TRUE(balance[0].contains(key)) << key;
}

TEST_F(ShoonyaPaper, WorkingOrdersAreModifiedAndCancelledAndPositionsListed) {
    auto gateway = signedIn();
    const auto expiry = nearestExpiry("NIFTY");
    const long long strike = atmStrike("NIFTY");
    auto call = std::get<Instrument>(
        gateway->get_instrument_for_fno("NFO", "NIFTY", expiry, false, strike, true));
    // The price is held at 100 and each match fills at most one lot. Together they make the
    // partial fill below certain: of three lots, one fills and two stay open.
    control().setPrice("NFO", call.name, 100.0);
    control().call("fills", {{"units_per_match", *call.lot_size}});

    OrderRequest order;
    order.transaction_type = Shoonya::SELL_ORDER;
    order.instrument = call;
    order.quantity = 3 * *call.lot_size;
    order.order_type = Shoonya::LIMIT_ORDER;
    order.product_type = Shoonya::PRODUCT_NRML;
    // A sell limit of 110 is above the market at 100, so the order rests unfilled until it is
    // modified.
    order.price = 110.0;
    order.order_tag = "S1";
    auto placed = gateway->place_order(order);
    ASSERT_TRUE(placed);
    const std::string number = (*placed)["NOrdNo"];

    // Re-priced to the market: one lot fills at once, the rest stays working.
    ModifyRequest change{number, order};
    // A sell limit of 99.95 is below the market at 100 and so can be matched at once. Unlike 42.35
    // - 0.05, this difference prints as plain "99.95".
    change.order.price = 100.0 - 0.05;
    OrderActionResult modified = gateway->modify_order(change);
    EXPECT_TRUE(modified.accepted) << modified.reason;
    EXPECT_EQ(modified.order_number, number);
    auto sent = bodies("rest", "ModifyOrder");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jData(sent[0])["prc"], "99.95");
    // The quantity sent is that of the full order, three lots.
    EXPECT_EQ(jData(sent[0])["qty"], std::to_string(order.quantity));
    EXPECT_EQ(jData(sent[0])["norenordno"], number);

    // A number that is not in the book gives an empty record, so the checks on its fields fail
    // normally instead of reading past the end of the list.
    auto find = [&](const std::vector<OrderRecord>& records) {
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const OrderRecord& r) { return r["Nstordno"] == number; });
        return it == records.end() ? OrderRecord() : *it;
    };
    auto open = find(*gateway->order_data());
    EXPECT_EQ(open["Status"], "OPEN");
    EXPECT_EQ(open["Fillshares"], std::to_string(*call.lot_size));

    OrderActionResult cancelled = gateway->cancel_order(number);
    EXPECT_TRUE(cancelled.accepted) << cancelled.reason;
    auto gone = find(*gateway->order_data());
    EXPECT_EQ(gone["Status"], "CANCELED");
    // Cancelling ends only the open part; the lot already filled stays on the record and makes the
    // position checked below.
    EXPECT_EQ(gone["Fillshares"], std::to_string(*call.lot_size));

    // An order that is already finished gives a result with accepted false and a reason, not an
    // exception. The late modification behaves the same way.
    OrderActionResult again = gateway->cancel_order(number);
    EXPECT_FALSE(again.accepted);
    EXPECT_NE(again.reason.find("cannot be cancelled"), std::string::npos) << again.reason;
    OrderActionResult late = gateway->modify_order(change);
    EXPECT_FALSE(late.accepted);
    EXPECT_FALSE(late.reason.empty());

    auto positions = gateway->positions();
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0].token, call.token);
    // One lot was sold and nothing bought, so the net quantity is minus one lot. The two cancelled
    // lots do not count.
    EXPECT_EQ((*positions)[0].net_quantity, -*call.lot_size);
    // The fill is at the market price of 100, not at the limit of 99.95.
    EXPECT_DOUBLE_EQ((*positions)[0].sell_average, 100.0);
}

TEST_F(ShoonyaPaper, StreamOpensAfterTheAcknowledgementAndRenewsAfterADropOrAReopen) {
    auto gateway = signedIn();
    gateway->get_contract_master("NSE");
    auto nifty = std::get<Instrument>(gateway->get_instrument_by_symbol("INDICES", "NIFTY 50"));
    // Declared after the gateway and so destroyed before it: the log's destructor calls
    // close_websocket() on the gateway, which must still exist then.
    noren_test::StreamLog log(*gateway);
    // As the desk does: every open subscribes the whole list again.
    gateway->start_websocket(log.callbacks([&] { gateway->subscribe({nifty}); }));
    // A "tk" message for the token answers a subscription, so its count shows how often the
    // subscription was made and accepted. The log is never reset: each later step expects one more
    // than the step before.
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.count("tk", nifty.token) == 1; }));
    EXPECT_EQ(log.opens, 1);
    // The connect message went out first, then the subscription.
    auto frames = bodies("ws", "");
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(nlohmann::ordered_json::parse(frames[0])["t"], "c");
    // Both sides are parsed before they are compared, so white space in the frame does not matter.
    EXPECT_EQ(nlohmann::ordered_json::parse(frames[1]),
              nlohmann::ordered_json::parse(R"({"t":"t","k":"NSE|26000"})"));

    control().dropSockets();
    // The close is awaited before the second open, which shows that the client saw the old link
    // end and did not merely add another.
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.closes >= 1; }));
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.opens == 2; }));
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.count("tk", nifty.token) == 2; }));

    // Reopened at the desk's request, and a half-open link whose pings go unanswered: each
    // connects anew and renews.
    gateway->restart_websocket();
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.opens == 3; }));
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.count("tk", nifty.token) == 3; }));
    control().faults({{"answer_pings", false}});
    // Nothing is closed here; the client can only find out from the missing answers, which takes
    // several pings. Hence the longer wait of 40 seconds.
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.opens == 4; }, std::chrono::seconds(40)));
    // Pings are answered again from here on, or the renewed link would be given up in its turn and
    // the counts would go on rising.
    control().clearFaults();
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.count("tk", nifty.token) == 4; }));
    gateway->close_websocket();
    EXPECT_FALSE(gateway->connected());
}

TEST_F(ShoonyaPaper, SubscriptionsWhileDownGoOutOnceTheBrokerAccepts) {
    auto gateway = signedIn();
    gateway->get_contract_master("NSE");
    auto nifty = std::get<Instrument>(gateway->get_instrument_by_symbol("INDICES", "NIFTY 50"));
    auto bank = std::get<Instrument>(gateway->get_instrument_by_symbol("INDICES", "NIFTY BANK"));
    noren_test::StreamLog log(*gateway);
    // No open callback is given, so nothing in the test subscribes again when the link comes up.
    // What arrives must come from the list that the gateway held.
    gateway->start_websocket(log.callbacks());
    // Sent before the connection is up: held, then delivered.
    gateway->subscribe({nifty, bank});
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return log.count("tk", bank.token) == 1; }));
    // Exactly one: the held list must not go out twice, once when asked for and again when the
    // broker accepts.
    EXPECT_EQ(log.count("tk", nifty.token), 1);
    // Keys are exchange and token joined by "|", with "#" between instruments, in the order of the
    // list given to subscribe().
    EXPECT_EQ(gateway->lastSubscriptionKeys(), "NSE|26000#NSE|26009");

    // An empty list still sends its (empty) message; so does unsubscribing.
    const auto before = bodies("ws", "").size();
    gateway->subscribe({});
    gateway->unsubscribe({bank});
    ASSERT_TRUE(vexlo::test::waitUntil([&] { return bodies("ws", "").size() == before + 2; }));
    auto frames = bodies("ws", "");
    EXPECT_EQ(nlohmann::ordered_json::parse(frames[before]),
              nlohmann::ordered_json::parse(R"({"t":"t","k":""})"));
    EXPECT_EQ(nlohmann::ordered_json::parse(frames[before + 1]),
              nlohmann::ordered_json::parse(R"({"t":"u","k":"NSE|26009"})"));

    // Pings carry the payload the broker expects, every 3 seconds.
    ASSERT_TRUE(vexlo::test::waitUntil(
        [&] { return control().state()["counters"]["pings"].get<int>() >= 1; },
        std::chrono::milliseconds(5000)));
    EXPECT_EQ(control().state()["counters"]["last_ping_payload"], R"({"t":"h"})");
}

TEST_F(ShoonyaPaper, RefusedConnectGoesToTheErrorCallbackOnly) {
    // A gateway that never signed in sends an empty session token.
    Shoonya gateway(settings());
    noren_test::StreamLog log(gateway);
    gateway.start_websocket(log.callbacks());
    ASSERT_TRUE(vexlo::test::waitUntil([&] {
        // The errors are added on the socket thread, so even this look at the list needs the lock.
        // It is released at each return, which lets the callback in between two polls.
        std::lock_guard lock(log.mutex);
        return !log.errors.empty();
    }));
    // The open callback stands for the broker's acceptance, not for the connection: here the link
    // was made and answered, yet no open is reported.
    EXPECT_EQ(log.opens, 0);
    std::lock_guard lock(log.mutex);
    // The broker's answer of type "ck" is passed on in the error text, so the reason for the
    // refusal can be read there.
    EXPECT_NE(log.errors.front().find("\"ck\""), std::string::npos) << log.errors.front();
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(ShoonyaPaper, ASessionsOutputHoldsNoSecret) {
    std::ostringstream captured;
    // Standard output and error go into one buffer, and the old buffers are kept to be put back.
    // The streams must not be left pointing at captured once it is destroyed.
    auto* out = std::cout.rdbuf(captured.rdbuf());
    auto* err = std::cerr.rdbuf(captured.rdbuf());
    std::string token;
    {
        // The gateway and the log live in this inner block so that both are gone, and the stream
        // is closed, before the buffers are put back and the text is read.
        auto gateway = std::make_unique<Shoonya>(settings());
        token = signIn(*gateway).value("susertoken", "");
        for (const char* exchange : {"NFO", "BSE", "NSE", "BFO", "INDICES"})
            gateway->get_contract_master(exchange);
        auto nifty = std::get<Instrument>(gateway->get_instrument_by_symbol("INDICES", "NIFTY 50"));
        gateway->get_instrument_by_symbol("INDICES", "SENSEX");
        noren_test::StreamLog log(*gateway);
        gateway->start_websocket(log.callbacks([&] { gateway->subscribe({nifty}); }));
        vexlo::test::waitUntil([&] { return log.count("tk", nifty.token) >= 1; });
        // The drop makes the stream connect again, so that what is written while reconnecting is
        // searched too.
        control().dropSockets();
        vexlo::test::waitUntil([&] { return log.opens >= 2; });
        auto call = std::get<Instrument>(gateway->get_instrument_for_fno(
            "NFO", "NIFTY", nearestExpiry("NIFTY"), false, atmStrike("NIFTY"), true));
        OrderRequest o;
        o.transaction_type = Shoonya::BUY_ORDER;
        o.instrument = call;
        o.quantity = *call.lot_size;
        o.order_type = Shoonya::MARKET_ORDER;
        o.product_type = Shoonya::PRODUCT_NRML;
        o.order_tag = "S1";
        gateway->place_order(o);
        gateway->order_data();
        gateway->get_balance();
        gateway->logout();
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    const std::string text = captured.str();
    // Proves that output was captured at all. With an empty text the search for secrets would pass
    // without having tested anything.
    EXPECT_NE(text.find("connecting to "), std::string::npos) << text;
    // An empty token would be found in any text, at position 0, and would be reported below as a
    // leak.
    ASSERT_FALSE(token.empty());
    // The list holds the derived values as well as the plain ones: the password's digest and the
    // app key, the SHA-256 of user id, "|" and secret, are what is sent and would serve in place
    // of the originals. The last entry is a name, not a value of the account.
    const std::vector<std::string> secrets = {
        crypto::sha256Hex(demo::kPassword),
        crypto::sha256Hex(std::string(demo::kUserId) + "|" + demo::kApiSecret),
        demo::kApiSecret,
        demo::kTotpSecret,
        demo::kPassword,
        token,
        "jKey"};
    for (const auto& secret : secrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << "'" << secret << "' in:\n" << text;
}
