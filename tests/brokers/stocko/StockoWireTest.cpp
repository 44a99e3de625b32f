// Stocko's wire forms from recorded payloads in tests/data/stocko/, without a network.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "brokers/stocko/StockoRest.h"
#include "brokers/stocko/StockoSignIn.h"
#include "brokers/stocko/StockoWire.h"
#include "format/CsvTable.h"

using namespace vexlo;
using namespace vexlo::stocko;

namespace {

// The path starts at the source directory, so the tests run from any working directory. Binary
// mode keeps line ends as recorded, and a missing file throws here by name, not later as a parsing
// error.
std::string payloadText(const std::string& name) {
    std::ifstream in(std::string(VEXLO_SOURCE_DIR) + "/tests/data/stocko/" + name,
                     std::ios::binary);
    if (!in)
        throw std::runtime_error("missing recorded payload " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Json payload(const std::string& name) {
    return Json::parse(payloadText(name));
}

// Lists keys in the order the object holds them, which is insertion order here, as the expected
// order body shows: "exchange" comes first and "user_order_id" last.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

std::vector<std::string> column(const format::CsvTable& table, const std::string& name) {
    return table.columnValues(name);
}

// A complete order that passes every check. Tests copy it and change only the fields they are
// about; stop loss, square off, trailing stop and trigger price keep their defaults.
OrderRequest deskOrder() {
    OrderRequest r;
    r.transaction_type = "SELL";
    r.instrument =
        Instrument{"NFO", "35001", "NIFTY", "NIFTY2622425800CE", "2026-02-24", 65, "CE", "25800"};
    r.quantity = 75;
    r.order_type = "LIMIT";
    r.product_type = "NRML";
    r.price = 101.5;
    r.order_tag = "S1";
    return r;
}

}  // namespace

TEST(StockoRest, PathsFillPlaceHoldersEncodedAndGetCarriesTheClientId) {
    // Adding or removing a route means changing this number too.
    EXPECT_EQ(routes().size(), 27u);
    EXPECT_EQ(routePath("master_contract"), "/api/v2/contracts.json?exchanges={exchange}");
    EXPECT_THROW(routePath("no_such_route"), std::out_of_range);

    const std::string orders = fillPath(routePath("orders"), {{"order_type", "pending"}});
    EXPECT_EQ(orders, "/api/v1/orders?type=pending");
    // The path already has a query, so the id is joined with "&"; the profile path below has none
    // and gets "?". The "&" inside the id becomes %26 and cannot start another parameter.
    EXPECT_EQ(withClientId(orders, "AB 12&x"), "/api/v1/orders?type=pending&client_id=AB%2012%26x");
    EXPECT_EQ(withClientId("/api/v1/user/profile", "PAPER01"),
              "/api/v1/user/profile?client_id=PAPER01");
    // A value cannot add to the path or the query.
    EXPECT_EQ(fillPath(routePath("get_order_info"), {{"order_id", "1/../2?x=1"}}),
              "/api/v1/order/1%2F..%2F2%3Fx%3D1/history");
    // A place holder without a value throws, so braces never reach the broker as part of a path.
    EXPECT_THROW(fillPath(routePath("funds"), {}), std::invalid_argument);
}

TEST(StockoRest, HeadersFollowTheTokenLength) {
    struct Case {
        std::size_t length;
        net::HeaderList expected;
    };
    // These two lengths lie on either side of the switch: 100 characters go as a Bearer token
    // together with client_id, 101 go in X-Authorization-Token without it.
    const std::string t100(100, 'a'), t101(101, 'b');
    const Case cases[] = {
        {100,
         {{"Content-Type", "application/json"},
          {"client_id", "PAPER01"},
          {"authorization", "Bearer " + t100}}},
        {101,
         {{"Content-Type", "application/json"},
          {"X-Authorization-Token", t101},
          {"Connection", "keep-alive"}}},
    };
    // The whole list is compared, so a header too many fails as surely as one missing.
    for (const Case& c : cases)
        EXPECT_EQ(requestHeaders(c.length == 100 ? t100 : t101, "PAPER01"), c.expected) << c.length;
}

TEST(StockoContracts, JsonMasterBecomesTheDeskColumnsWithDerivedInstrument) {
    // Expiries are read in the machine's zone; the recorded ones are the same date everywhere
    // between UTC-7 and UTC+16.
    format::CsvTable table = contractsFromJson(payload("contracts_nfo.json"));
    // These are the names before toDeskColumns(), which the code further down expects to find in
    // the table.
    EXPECT_EQ(table.columns(),
              (std::vector<std::string>{"index", "exchange", "token", "symbol", "name", "expiry",
                                        "lot_size", "OptionType", "StrikePrice"}));
    // Token 35001 repeats: the later scrip replaces it in its first place.
    EXPECT_EQ(column(table, "token"),
              (std::vector<std::string>{"35001", "35002", "35003", "35004", "2885"}));
    EXPECT_EQ(column(table, "lot_size")[0], "75");

    // Changes the table in place: it renames columns, rewrites expiries and adds Instrument at the
    // end, so nine columns become ten.
    toDeskColumns(table);
    EXPECT_EQ(table.columns(),
              (std::vector<std::string>{"index", "Exchange", "Token", "Symbol", "Tradingsymbol",
                                        "Expiry Date", "Lotsize", "OptionType", "StrikePrice",
                                        "Instrument"}));
    EXPECT_EQ(column(table, "Symbol"), (std::vector<std::string>{"NIFTY", "BANKNIFTY", "RELIANCE",
                                                                 "BANKNIFTY", "RELIANCE"}));
    EXPECT_EQ(
        column(table, "Expiry Date"),
        (std::vector<std::string>{"2021-12-23", "2023-01-19", "2021-12-23", "2021-12-23", ""}));
    EXPECT_EQ(column(table, "OptionType"), (std::vector<std::string>{"PE", "CE", "CE", "XX", ""}));
    // Strikes stay text as delivered, including -0.01 on the row of type XX and plain 0 on the
    // equity.
    EXPECT_EQ(column(table, "StrikePrice"),
              (std::vector<std::string>{"16500.0", "41600.0", "2500.0", "-0.01", "0"}));
    // Read together with the columns above: NIFTY with PE gives OPTIDX, RELIANCE with CE gives
    // OPTSTK, BANKNIFTY with type XX gives FUTIDX, and RELIANCE with neither expiry nor option
    // type gives EQ.
    EXPECT_EQ(column(table, "Instrument"),
              (std::vector<std::string>{"OPTIDX", "OPTIDX", "OPTSTK", "FUTIDX", "EQ"}));
    // The equity's lot size stays empty and is not turned into 0, so a reader must allow for a
    // cell without a number.
    EXPECT_EQ(column(table, "Lotsize")[4], "");

    // A scrip that lacks its other fields is refused, not filled with blanks. So is an array where
    // an object keyed by exchange belongs.
    EXPECT_THROW(contractsFromJson(Json::parse(R"({"NSE": [{"exchange": "NSE"}]})")),
                 std::runtime_error);
    EXPECT_THROW(contractsFromJson(Json::array()), std::runtime_error);
}

TEST(StockoContracts, CompactScripFileRenamedWithDatesRewritten) {
    format::CsvTable table = format::CsvTable::parse(payloadText("CompactScrip.csv"));
    // Filtering comes first, while the column still has its lower-case name; afterwards it is
    // called Exchange.
    table = table.rowsWhere("exchange", "BFO");
    toDeskColumns(table);
    // Unlike the JSON master, this table has no index column, and Tradingsymbol stands before
    // Symbol. Code that uses both sources must look columns up by name, not by position.
    EXPECT_EQ(table.columns(), (std::vector<std::string>{
                                   "Exchange", "Token", "Tradingsymbol", "Symbol", "Expiry Date",
                                   "Lotsize", "OptionType", "StrikePrice", "Instrument"}));
    EXPECT_EQ(column(table, "Expiry Date"), std::vector<std::string>(4, "2026-02-26"));
    EXPECT_EQ(column(table, "Instrument"),
              (std::vector<std::string>{"FUTIDX", "OPTIDX", "OPTIDX", "OPTSTK"}));

    // The text has the right shape but February has no 31st. It must throw, not roll over into
    // March. One column is enough to reach the date step.
    format::CsvTable bad({"expiry"});
    bad.addRow({"31-FEB-2026"});
    EXPECT_ANY_THROW(toDeskColumns(bad));
}

TEST(StockoOrders, DeskOrderBodyKeepsTheBrokerKeyOrder) {
    const Json body = placeOrderBody(deskOrder());
    // Order is checked apart from the values, so a failure shows at once whether a key moved or a
    // value changed.
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{
                                "exchange", "order_type", "instrument_token", "quantity",
                                "disclosed_quantity", "price", "order_side", "trigger_price",
                                "validity", "product", "source", "order_tag", "user_order_id"}));
    // Types matter as much as values: the token is text, the price a number, and the unset trigger
    // price goes out as the text "0.0". The quantity of 75 passes unchanged although the
    // instrument's lot is 65.
    EXPECT_EQ(body.dump(),
              R"({"exchange":"NFO","order_type":"LIMIT","instrument_token":"35001","quantity":75,)"
              R"("disclosed_quantity":0,"price":101.5,"order_side":"SELL","trigger_price":"0.0",)"
              R"("validity":"DAY","product":"NRML","source":"web","order_tag":"S1",)"
              R"("user_order_id":10002})");
    EXPECT_EQ(placeOrderRoute(deskOrder()), "place_order");

    OrderRequest untagged = deskOrder();
    untagged.order_tag.clear();
    untagged.is_amo = true;
    // An order without a tag still sends the key, with null and not with an empty text.
    EXPECT_TRUE(placeOrderBody(untagged)["order_tag"].is_null());
    EXPECT_EQ(placeOrderRoute(untagged), "place_amo");

    // A bracket order needs both a stop loss and a square off; the next test shows that either one
    // alone is refused.
    OrderRequest bracket = deskOrder();
    bracket.product_type = "BO";
    bracket.stop_loss = 5.0;
    bracket.square_off = 10.0;
    bracket.trailing_sl = 2;
    const Json bo = placeOrderBody(bracket);
    // The bracket route replaces the product, so the body leaves that key out. The desk's
    // trailing_sl appears under the broker's name trailing_stop_loss.
    EXPECT_FALSE(bo.contains("product"));
    EXPECT_EQ(bo["trailing_stop_loss"], 2);
    EXPECT_EQ(placeOrderRoute(bracket), "place_bracket_order");
}

TEST(StockoOrders, WrongOrMissingValuesSendNothingAndNameTheParameter) {
    struct Case {
        // Breaks one thing in an otherwise valid order, so the message can only come from that
        // change.
        std::function<void(OrderRequest&)> spoil;
        std::string message;
    };
    // Some rules depend on the product: CO needs a trigger price, and BO needs both of its
    // distances. A trailing stop of 1.5 is refused because it must be whole, while the 2 of the
    // bracket order above passes.
    const Case cases[] = {
        {[](OrderRequest& r) { r.transaction_type.clear(); },
         "Required parameter transaction_type not of type TransactionType"},
        {[](OrderRequest& r) { r.instrument.token.clear(); },
         "Required parameter instrument not of type Instrument"},
        {[](OrderRequest& r) { r.order_type.clear(); },
         "Required parameter order_type not of type OrderType"},
        {[](OrderRequest& r) { r.product_type.clear(); },
         "Required parameter product_type not of type ProductType"},
        {[](OrderRequest& r) { r.price = std::nan(""); },
         "Optional parameter price not of type float"},
        {[](OrderRequest& r) { r.product_type = "CO"; },
         "Required parameter trigger_price not of type float"},
        {[](OrderRequest& r) { r.product_type = "BO", r.square_off = 1.0; },
         "Required parameter stop_loss not of type float"},
        {[](OrderRequest& r) { r.product_type = "BO", r.stop_loss = 1.0; },
         "Required parameter square_off not of type float"},
        {[](OrderRequest& r) { r.trailing_sl = 1.5; },
         "Optional parameter trailing_sl not of type int"},
    };
    for (const Case& c : cases) {
        // A fresh order for each case, so that one case's damage does not carry over into the
        // next.
        OrderRequest r = deskOrder();
        c.spoil(r);
        try {
            placeOrderBody(r);
            // Reached only when nothing was thrown. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(StockoOrders, PlaceOrderAnswerNamesTheOrderByTheNumberTheListCarries) {
    auto placed = readPlaceOrder(payload("placeorder.json"));
    // Stops the test here if the answer was refused, because the lines below dereference the
    // result.
    ASSERT_TRUE(placed);
    EXPECT_EQ((*placed)["NOrdNo"], "260223000001");
    EXPECT_EQ((*placed)["oms_order_id"], "260223000001");

    // Where the answer carries both, the client number is the one lists repeat.
    auto both = readPlaceOrder(
        Json::parse(R"({"status":"success","data":{"oms_order_id":"X1","client_order_id":7}})"));
    // The client number arrives as the JSON number 7 and is kept as the text "7", the same type as
    // the number above.
    EXPECT_EQ((*both)["NOrdNo"], "7");

    std::string refusal;
    // A refusal gives an empty result and writes the broker's reason to the optional second
    // argument.
    EXPECT_FALSE(readPlaceOrder(payload("placeorder_refused.json"), &refusal));
    EXPECT_EQ(refusal, "Insufficient funds");
}

TEST(StockoOrders, ListedOrdersBecomeDeskRecords) {
    std::vector<OrderRecord> records;
    // The order of the two names matters: both files feed one list, and the checks below address
    // records by position.
    for (const char* name : {"orders_pending.json", "orders_completed.json"}) {
        const Json answer = payload(name);
        for (const Json& order : listedOrders(answer))
            records.push_back(readOrder(order));
    }
    ASSERT_EQ(records.size(), 5u);  // pending ones first

    // Keys in the desk's order.
    EXPECT_EQ(records[0].dump(),
              R"({"Nstordno":"260223000001","Status":"open","Qty":130,"Prctype":"NRML",)"
              R"("ExchOrdID":"","ExchConfrmtime":"","Exchange":"NFO","Avgprc":0,"Trantype":"S",)"
              R"("Trsym":"NIFTY2622425800CE","OrderedTime":"2026-02-23 10:30:00","Sym":"NIFTY",)"
              R"("optionType":"CE","strikePrice":"25800","token":"35001","Fillshares":0})");

    struct Expect {
        std::string sym, side, strike, token, status;
    };
    // Strikes and tokens are compared as text. A future has no side, and its missing strike and
    // token become "0", not an empty text.
    const Expect expected[] = {
        {"NIFTY", "CE", "25800", "35001", "open"},  // weekly: "W" shifts the words
        {"NIFTY", "PE", "25500", "35002", "trigger pending"},
        {"NIFTY", "", "0", "0", "open"},  // a future; no token listed
        {"SENSEX", "CE", "84000", "825002", "complete"},
        {"NIFTY", "CE", "25800", "35001", "rejected"},
    };
    // The count was asserted above, so the index stays inside the expected table.
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["Sym"], expected[i].sym) << i;
        EXPECT_EQ(records[i]["optionType"], expected[i].side) << i;
        EXPECT_EQ(records[i]["strikePrice"], expected[i].strike) << i;
        EXPECT_EQ(records[i]["token"], expected[i].token) << i;
        EXPECT_EQ(records[i]["Status"], expected[i].status) << i;
    }
    EXPECT_EQ(records[3]["ExchConfrmtime"], "2026-02-23 10:33:20");
    EXPECT_EQ(records[3]["Avgprc"], 101.5);
    EXPECT_EQ(records[3]["Fillshares"], 40);
    EXPECT_EQ(records[4]["Rejreason"], "RMS:Margin Exceeds");
    // Here the key is missing, while record 0 carries it with 0. Readers must check that it exists
    // before they use it.
    EXPECT_FALSE(records[1].contains("Fillshares"));

    // An empty list and a refused answer both give no orders, so a caller cannot tell them apart
    // by this result.
    EXPECT_TRUE(listedOrders(payload("orders_empty.json")).empty());
    EXPECT_TRUE(listedOrders(payload("placeorder_refused.json")).empty());
    // The next test reads an order from display_name alone, so it is the missing display_name that
    // makes this one throw.
    EXPECT_THROW(readOrder(Json::parse(R"({"oms_order_id":"1"})")), std::runtime_error);
}

TEST(StockoOrders, DisplayNameWordsTable) {
    struct Case {
        std::string name, side, strike;
    };
    // The side is the last part of the name and the strike the one before it, with a closing "W"
    // passed over. In the nine-word name, A to G fill seven parts and the eighth is "H I", so that
    // becomes the side and G the strike.
    const Case cases[] = {
        {"NIFTY 24 FEB26 25800 CE", "CE", "25800"},
        {"NIFTY 24 FEB26 25800 CE W", "CE", "25800"},
        {"BANKNIFTY FEB 60000 PE", "PE", "60000"},
        // At most eight parts: the eighth keeps the rest.
        {"A B C D E F G H I", "H I", "G"},
    };
    for (const Case& c : cases) {
        const OrderRecord r = readOrder(Json{{"display_name", c.name}});
        EXPECT_EQ(r["optionType"], c.side) << c.name;
        EXPECT_EQ(r["strikePrice"], c.strike) << c.name;
    }
}

TEST(StockoFunds, AvailableAmountIsTheSecondCellOfTheFirstRow) {
    // The amount stays text, inside an array of one record.
    EXPECT_EQ(readBalance(payload("funds.json")).dump(), R"([{"net":"39.99"}])");
    // An error answer throws and is not read as a balance of zero.
    EXPECT_ANY_THROW(readBalance(Json::parse(R"({"status":"error","data":{}})")));
}

TEST(StockoSignIn, AuthorisationAddressAndTheRedirectRead) {
    const std::string url = authorizationUrl({"https://h.example", "APP 1", "st/1"});
    // Values are percent-encoded, the redirect address included, while the host is used as given.
    // The redirect names the same loopback port as the addresses read below.
    EXPECT_EQ(url,
              "https://h.example/oauth2/auth?response_type=code&client_id=APP%201&redirect_uri="
              "http%3A%2F%2F127.0.0.1%3A65015%2F&scope=orders%20holdings&state=st%2F1&access_"
              "type=authorization_code");
    // The state ties an answer to the sign-in that asked for it. A constant one would let the
    // answer to another sign-in pass.
    EXPECT_NE(newState(), newState());

    struct Case {
        std::string address;
        std::optional<std::string> code;
    };
    // The first case shows decoding, %2B back to "+", and the second that parameter order does not
    // matter. The rest must give no code, even where the address contains one.
    const Case cases[] = {
        {"http://127.0.0.1:65015/?code=ab%2Bc&state=S", "ab+c"},
        {"http://127.0.0.1:65015/?state=S&code=x1", "x1"},
        {"http://127.0.0.1:65015/?code=x1&state=T", std::nullopt},  // another sign-in's
        {"http://127.0.0.1:65015/?error=access_denied&state=S", std::nullopt},
        {"http://127.0.0.1:65015/?state=S", std::nullopt},
        {"https://broker.example/oauth2/totp?code=x1&state=S", std::nullopt},  // not redirected
    };
    for (const Case& c : cases) {
        const AuthResponse r = readAuthResponse(c.address, "S");
        EXPECT_EQ(r.code, c.code) << c.address;
        // Without a code there must be an error text, and it must not contain the code value x1
        // that two of the refused addresses carry.
        if (!r.code) {
            EXPECT_FALSE(r.error.empty());
            EXPECT_EQ(r.error.find("x1"), std::string::npos) << "the code is never echoed";
        }
    }
}

TEST(StockoSignIn, ChromeArgumentsHoldNothingSecretAndNoSandboxOnlyForRoot) {
    // The argument says whether the browser runs as root. Chrome does not start as root with its
    // sandbox on, so only that case may carry --no-sandbox.
    const auto user = chromeArguments(false), root = chromeArguments(true);
    for (const char* a :
         {"--start-maximized", "--disable-gpu", "--disable-dev-shm-usage", "window-size=800,600"})
        EXPECT_NE(std::find(user.begin(), user.end(), a), user.end()) << a;
    EXPECT_EQ(std::find(user.begin(), user.end(), "--no-sandbox"), user.end());
    EXPECT_NE(std::find(root.begin(), root.end(), "--no-sandbox"), root.end());
}
