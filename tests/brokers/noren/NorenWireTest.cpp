/*
 * Feeds the Noren wire functions JSON directly, either recorded payloads or small inline texts,
 * and compares what comes back. Request builders are checked for member names, member order and
 * number texts. Reply readers are checked for how they report trouble, which differs: some throw,
 * some return an empty optional, and others return a value that holds the refusal. The stream
 * tests compare whole subscription messages and the route chosen for each incoming one. Several
 * tests change one request object step by step, so their blocks depend on the order in which they
 * stand.
 */
#include "brokers/noren/NorenWire.h"

#include <gtest/gtest.h>

#include "tests/brokers/noren/RecordedPayloads.h"

using namespace vexlo;
using namespace vexlo::noren;
using vexlo::noren_test::inst;
using vexlo::noren_test::norenPayload;

using vexlo::noren_test::keysOf;

TEST(NorenRoutes, TableHoldsEveryRouteInOrderAndFlattradeTakesTheFirst24) {
    auto routes = allRoutes();
    ASSERT_EQ(routes.size(), 27u);
    EXPECT_EQ(routePath(routes, "authorize"), "/QuickAuth");
    EXPECT_EQ(routePath(routes, "placeorder"), "/PlaceOrder");
    EXPECT_EQ(routePath(routes, "orderbook"), "/OrderBook");
    EXPECT_EQ(routePath(routes, "limits"), "/Limits");
    EXPECT_EQ(routePath(routes, "searchscrip"), "/SearchScrip");
    EXPECT_EQ(routePath(routes, "logout"), "/Logout");
    // The first element spells out std::pair to fix the list's type; the bare brace pairs after it
    // convert to that type.
    for (auto [name, path] : {std::pair{"modifyorder", "/ModifyOrder"},
                              {"cancelorder", "/CancelOrder"},
                              {"positions", "/PositionBook"}})
        EXPECT_EQ(routePath(routes.first(24), name), path);
    // Pins the cut between the brokers: index 23 is the last route inside first(24) and index 24
    // the first one outside. A route inserted earlier in the table would push another across that
    // line.
    EXPECT_EQ(routes[23].name, "getquotes");
    EXPECT_EQ(routes[24].name, "span_calculator");
    // Lookup is limited to the span it is given, and a name not found there throws instead of
    // giving an empty path.
    EXPECT_THROW(routePath(routes.first(24), "option_greek"), std::out_of_range);
}

TEST(NorenReplies, ReplyThatIsNotJsonFailsWithoutEchoingTheBody) {
    // A try block instead of EXPECT_THROW, because the message itself is under test. It must name
    // the route and the cause but not quote the body, which can carry a session token.
    try {
        readReply("<html>susertoken=secret</html>", "/QuickAuth");
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("/QuickAuth"), std::string::npos) << what;
        EXPECT_NE(what.find("not JSON"), std::string::npos) << what;
        EXPECT_EQ(what.find("secret"), std::string::npos) << what;
    }
    EXPECT_EQ(readReply(R"({"stat":"Ok"})", "/Limits")["stat"], "Ok");
}

TEST(NorenReplies, QuickAuthSuccessIsReturnedUnchangedAndRefusalCarriesTheBrokersText) {
    Json ok = norenPayload("quickauth.json");
    EXPECT_EQ(readQuickAuth(ok), ok);
    EXPECT_FALSE(loginFailed(readQuickAuth(ok)));

    // A refused sign-in is a normal return value that the caller tests with loginFailed, not an
    // exception.
    LoginResult refused = readQuickAuth(norenPayload("quickauth_refused.json"));
    EXPECT_TRUE(loginFailed(refused));
    EXPECT_EQ(refused["emsg"], "Invalid Input : Wrong Password");
    EXPECT_EQ(refused["stat"], "Not_Ok");

    // When the broker sends no emsg, the reader has to supply a text of its own, so a caller can
    // show emsg without testing for it.
    LoginResult bare = readQuickAuth(Json::parse(R"({"stat":"Not_Ok"})"));
    EXPECT_TRUE(loginFailed(bare));
    EXPECT_FALSE(bare["emsg"].get<std::string>().empty());

    // A reply that is not an object is no answer at all, so it throws where a refusal would not.
    EXPECT_THROW(readQuickAuth(Json::array()), std::runtime_error);
}

TEST(NorenOrderBook, RecordsKeepTheDesksKeyOrderAndDeriveTheOptionFields) {
    auto records = readOrderBook(norenPayload("orderbook.json"));
    // The ASSERT lines end the test here, since the code below dereferences the optional and
    // indexes up to record 4.
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 5u);
    // Comparing vectors makes the position of each key part of the contract: the three derived
    // keys stand between OrderedTime and token.
    EXPECT_EQ(keysOf((*records)[0]),
              (std::vector<std::string>{"Nstordno", "Status", "Qty", "Prctype", "ExchOrdID",
                                        "ExchConfrmtime", "Exchange", "Avgprc", "Trantype", "Trsym",
                                        "OrderedTime", "Sym", "optionType", "strikePrice", "token",
                                        "Fillshares"}));
    EXPECT_EQ((*records)[4]["Rejreason"], "RED:Margin Shortfall:INR 800.00 Available:INR 0.00");
    // A member without a value is left out of the record, not written as null, so the key list
    // varies from order to order.
    EXPECT_FALSE((*records)[1].contains("Fillshares"));

    // The expected values are Json and not strings so that one table can hold texts, the number 0
    // and the null that marks a missing key.
    struct Expect {
        const char* nstordno;
        Json sym, optionType, strikePrice, avgprc, exchOrdId, exchTime, token;
    };
    const Json absent = nullptr;
    const std::vector<Expect> expected = {
        {"25052600000103", "NIFTY", "CE", "24800", "101.55", "1100000012345678",
         "26-05-2025 10:10:21", "54957"},
        // Not filled: no avgprc (the number 0), no exchange id or time (empty text).
        {"25052600000104", "FINNIFTY", "PE", "19000", 0, "", "", "61234"},
        // A future: dname ends in "FUT " with the broker's trailing blank.
        {"25052600000105", "NIFTY", "", "0", "24890.10", "1100000012345690", "26-05-2025 10:12:40",
         "53001"},
        // BFO: derived from the trading symbol.
        {"25052600000106", "SENSEX", "PE", "73200", "42.30", "1700000000001234",
         "26-05-2025 10:13:00", "1123456"},
        // Cash market: no derived keys.
        {"25052600000107", absent, absent, absent, 0, "", "", "3045"},
    };
    for (std::size_t n = 0; n < expected.size(); ++n) {
        const Json& r = (*records)[n];
        const Expect& e = expected[n];
        SCOPED_TRACE(e.nstordno);
        EXPECT_EQ(r["Nstordno"], e.nstordno);
        // Pairs each key with a pointer to its expected value, which avoids copying the Json.
        for (auto [key, value] : {std::pair{"Sym", &e.sym},
                                  {"optionType", &e.optionType},
                                  {"strikePrice", &e.strikePrice}}) {
            // Absence needs contains(), because indexing a const Json with a missing key is not
            // allowed. In the other branch value() turns a missing key into null, so the
            // comparison fails cleanly.
            if (value->is_null())
                EXPECT_FALSE(r.contains(key)) << key;
            else
                EXPECT_EQ(r.value(key, Json()), *value) << key;
        }
        EXPECT_EQ(r["Avgprc"], e.avgprc);
        // Avgprc changes type with the order's state: a text such as "101.55" once filled, but the
        // number 0 before that.
        EXPECT_EQ(r["Avgprc"].is_number(), e.avgprc.is_number());
        EXPECT_EQ(r["ExchOrdID"], e.exchOrdId);
        EXPECT_EQ(r["ExchConfrmtime"], e.exchTime);
        EXPECT_EQ(r["token"], e.token);
    }
    // Values are the broker's texts, unchanged.
    EXPECT_EQ((*records)[0]["Qty"], "75");
    EXPECT_EQ((*records)[0]["Status"], "COMPLETE");
    // OrderedTime puts the time first while ExchConfrmtime puts the date first. Both pass through
    // as they came, so code that reads them must expect two layouts.
    EXPECT_EQ((*records)[0]["OrderedTime"], "10:10:21 26-05-2025");
    EXPECT_EQ((*records)[1]["Prctype"], "MKT");
}

TEST(NorenOrderBook, AnObjectReplyIsNoListAndOddRecordsDoNotFail) {
    // An object in place of the array gives an empty optional, which a caller can tell apart from
    // a list.
    EXPECT_FALSE(readOrderBook(norenPayload("orderbook_empty.json")));

    struct Case {
        const char* order;
        Json sym, optionType, strikePrice, token;
    };
    // For NFO the first word of dname is the symbol; a name ending in FUT gets strike "0", a
    // single word gets an empty strike. The BFO rows fit a cut from the end of tsym:
    // BANKEX25N2753000CE gives "CE", then the five characters before it, "53000", and the leading
    // letters "BANKEX". The three-letter BKX leaves only "B" for the strike, and the cut must not
    // run past the start of the text. A missing token becomes "0".
    const std::vector<Case> cases = {
        {R"({"exch":"NFO","dname":"NIFTY"})", "NIFTY", "", "", "0"},
        {R"({"exch":"NFO","dname":""})", "", "", "", "0"},
        {R"({"exch":"NFO","dname":"BANKNIFTY MAY FUT"})", "BANKNIFTY", "", "0", "0"},
        {R"({"exch":"BFO","tsym":"BKX"})", "BKX", "KX", "B", "0"},
        {R"({"exch":"BFO","tsym":"BANKEX25N2753000CE","token":"8"})", "BANKEX", "CE", "53000", "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        OrderRecord r = toOrderRecord(Json::parse(c.order));
        EXPECT_EQ(r["Sym"], c.sym);
        EXPECT_EQ(r["optionType"], c.optionType);
        EXPECT_EQ(r["strikePrice"], c.strikePrice);
        EXPECT_EQ(r["token"], c.token);
        // Unlike token, a missing order number gets no default; its key is simply not there.
        EXPECT_FALSE(r.contains("Nstordno"));
    }
}

TEST(NorenFunds, NetIsCashPlusCollateralPlusPayinLessMarginUsed) {
    Json balance = readLimits(norenPayload("limits.json"));
    ASSERT_TRUE(balance.is_array());
    ASSERT_EQ(balance.size(), 1u);
    EXPECT_EQ(keysOf(balance[0]),
              (std::vector<std::string>{"cash", "marginused", "collateral", "payin", "net"}));
    EXPECT_EQ(balance[0]["cash"], "1000.5");
    // The amounts stay the broker's texts, but net is computed and must be a floating number even
    // when the sum is whole, as 900.0 is here.
    EXPECT_TRUE(balance[0]["net"].is_number_float());
    // With cash at 1000.5, the other three amounts together contribute -100.5.
    EXPECT_EQ(balance[0]["net"].get<double>(), 900.0);

    // Amounts missing from an accepted reply count as "0", so net is 0.0 and not an error.
    Json bare = readLimits(norenPayload("limits_bare.json"));
    EXPECT_EQ(bare[0]["cash"], "0");
    EXPECT_EQ(bare[0]["marginused"], "0");
    EXPECT_EQ(bare[0]["net"].get<double>(), 0.0);
    // A refusal is no amount.
    for (const char* refusal : {R"({"stat":"Not_Ok","emsg":"Session Expired"})", "{}", "[]"})
        EXPECT_THROW(readLimits(Json::parse(refusal)), std::runtime_error) << refusal;

    // Floating point, as the broker's amounts are summed: 0.1 + 0.2 is not 0.3.
    EXPECT_EQ(readLimits(Json::parse(R"({"stat":"Ok","cash":"0.1","payin":"0.2"})"))[0]["net"]
                  .get<double>(),
              0.1 + 0.2);
    // A parser that stopped at the comma would read 1 and report a wrong balance, so text left
    // over after the number has to throw.
    EXPECT_THROW(readLimits(Json::parse(R"({"stat":"Ok","cash":"1,000.50"})")), std::runtime_error);
}

TEST(NorenSearchScrip, FindsTheIndexByTradingSymbolIgnoringCase) {
    Json reply = norenPayload("searchscrip.json");
    for (const char* name : {"SENSEX", "sensex"}) {
        // The result has three outcomes: an Instrument when found, an ErrorResponse when the list
        // lacks the name, and monostate when the broker returned no data.
        LookupResult r = readSearchScrip(reply, name);
        ASSERT_TRUE(std::holds_alternative<Instrument>(r)) << name;
        const auto& i = std::get<Instrument>(r);
        // The symbol is "SENSEX" for both spellings asked, so the caller's letter case does not
        // reach the instrument.
        EXPECT_EQ(i, inst("BSE", "12", "SENSEX", "", "", std::nullopt));
    }
    // std::get throws if the variant holds another alternative, so this line also checks which
    // outcome was chosen.
    EXPECT_EQ(std::get<ErrorResponse>(readSearchScrip(reply, "BANKEX")).emsg,
              "The symbol is not available in this exchange");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        readSearchScrip(norenPayload("searchscrip_nodata.json"), "SENSEX")));
}

TEST(NorenOrders, PlaceOrderRequestCarriesEveryMemberInOrderWithPythonNumberTexts) {
    Instrument option = inst("NFO", "54957", "NIFTY", "NIFTY29MAY25C24800", "2025-05-29", 75);
    OrderRequest o;
    o.transaction_type = "S";
    o.instrument = option;
    o.quantity = 150;
    o.order_type = "LMT";
    o.product_type = "M";
    // In binary floating point this difference is slightly above 42.3. The request must carry the
    // shortest text that reads back as the same double, 42.300000000000004, with no rounding.
    o.price = 42.35 - 0.05;
    o.order_tag = "S1";
    Json j = placeOrderRequest("FA12345", "FA12345", o, "NIFTY29MAY25C24800");
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"ordersource", "uid", "actid", "trantype", "prd",
                                                   "exch", "tsym", "qty", "dscqty", "prctyp", "prc",
                                                   "trgprc", "ret", "remarks", "amo"}));
    EXPECT_EQ(j["prc"], "42.300000000000004");
    // The trigger price was never set, and the member is still sent, as the text "None".
    EXPECT_EQ(j["trgprc"], "None");
    EXPECT_EQ(j["qty"], "150");
    // dscqty repeats the full quantity.
    EXPECT_EQ(j["dscqty"], "150");
    EXPECT_EQ(j["ret"], "DAY");
    EXPECT_EQ(j["remarks"], "S1");
    // amo is a JSON boolean, unlike the numbers around it, which travel as texts.
    EXPECT_EQ(j["amo"], false);

    struct PriceCase {
        double price;
        const char* text;
    };
    // Whole prices keep their ".0", as Python prints a float; a plain C++ stream would write 101
    // for 101.0.
    for (PriceCase c : {PriceCase{0.0, "0.0"},
                        {101.0, "101.0"},
                        {99.95, "99.95"},
                        {0.05, "0.05"},
                        {24800.0, "24800.0"}}) {
        o.price = c.price;
        EXPECT_EQ(placeOrderRequest("U", "U", o, "X")["prc"], c.text);
    }

    // An empty tag becomes JSON null while the key stays in the request.
    o.order_tag.clear();
    o.trigger_price = 40.0;
    Json untagged = placeOrderRequest("U", "U", o, "X");
    EXPECT_TRUE(untagged["remarks"].is_null());
    EXPECT_EQ(untagged["trgprc"], "40.0");

    // The same order goes on as product "B", which adds three price members. bpprc is sent as
    // "0.0" although nothing set it here.
    o.product_type = "B";
    o.stop_loss = 5.0;
    o.trailing_sl = 1.5;
    Json bracket = placeOrderRequest("U", "U", o, "X");
    EXPECT_EQ(bracket["blprc"], "5.0");
    EXPECT_EQ(bracket["bpprc"], "0.0");
    EXPECT_EQ(bracket["trailprc"], "1.5");
    // stop_loss is still 5.0 from the block above, so "H" sends blprc. It has no bpprc, and with
    // trailing_sl back at 0.0 there is no trailprc either.
    o.product_type = "H";
    o.trailing_sl = 0.0;
    Json cover = placeOrderRequest("U", "U", o, "X");
    EXPECT_TRUE(cover.contains("blprc"));
    EXPECT_FALSE(cover.contains("bpprc"));
    EXPECT_FALSE(cover.contains("trailprc"));
}

TEST(NorenOrders, PlaceOrderReplyGivesNOrdNoOrNothing) {
    auto placed = readPlaceOrder(norenPayload("placeorder.json"));
    ASSERT_TRUE(placed);
    // The reader adds NOrdNo with the same number and keeps the broker's own norenordno beside it.
    EXPECT_EQ((*placed)["NOrdNo"], "25052600000103");
    EXPECT_EQ((*placed)["norenordno"], "25052600000103");
    EXPECT_FALSE(readPlaceOrder(norenPayload("placeorder_refused.json")));
    // A status of Ok without an order number gives nothing, because the caller would have no order
    // to follow.
    EXPECT_FALSE(readPlaceOrder(Json::parse(R"({"stat":"Ok"})")));
}

TEST(NorenWorkingOrders, ModifyAndCancelRequestsCarryTheWholeOrderInTheBrokersOrder) {
    ModifyRequest m;
    m.order_number = "25052600000104";
    m.order.transaction_type = "B";
    m.order.instrument = inst("NFO", "54957", "NIFTY", "NIFTY29MAY25C24800", "2025-05-29", 75);
    m.order.quantity = 150;
    m.order.order_type = "LMT";
    m.order.product_type = "M";
    m.order.price = 42.35 + 0.05;
    Json j = modifyOrderRequest("FA12345", m, "NIFTY29MAY25C24800");
    // trgprc is missing here because no trigger is set; a new order would send "None" instead.
    // Once a trigger is set, the member appears.
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"exch", "norenordno", "prctyp", "prc", "qty",
                                                   "tsym", "ret", "uid"}));
    EXPECT_EQ(j["norenordno"], "25052600000104");
    EXPECT_EQ(j["prc"], "42.4");
    EXPECT_EQ(j["qty"], "150");
    EXPECT_EQ(j["exch"], "NFO");
    m.order.trigger_price = 40.0;
    EXPECT_EQ(modifyOrderRequest("U", m, "X")["trgprc"], "40.0");
    EXPECT_EQ(keysOf(cancelOrderRequest("U", "1")),
              (std::vector<std::string>{"norenordno", "uid"}));
    EXPECT_EQ(keysOf(positionBookRequest("U", "U")), (std::vector<std::string>{"uid", "actid"}));
}

TEST(NorenWorkingOrders, ActionRepliesGiveTheOrderOrTheBrokersReason) {
    // The second argument is the order number the caller asked about. An accepted reply that names
    // its order wins over it, so "asked" does not come back; the refusal below returns the number
    // passed in.
    auto modified = readOrderAction(norenPayload("modifyorder.json"), "asked");
    EXPECT_TRUE(modified.accepted);
    EXPECT_EQ(modified.order_number, "25052600000104");
    auto refused = readOrderAction(norenPayload("cancelorder_refused.json"), "25052600000999");
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.order_number, "25052600000999");
    EXPECT_EQ(refused.reason, "Rejected : ORA:Order not found");
    // A refusal without a text still says something the trader can read.
    auto bare = readOrderAction(Json::parse(R"({"stat":"Not_Ok"})"), "7");
    EXPECT_FALSE(bare.accepted);
    EXPECT_NE(bare.reason.find("Not_Ok"), std::string::npos) << bare.reason;
    // A reply of the wrong shape counts as not accepted and does not throw, unlike in
    // readQuickAuth.
    EXPECT_FALSE(readOrderAction(Json::array(), "7").accepted);
}

TEST(NorenPositions, ProductsOfOneInstrumentAreSummedAndFlatOnesKept) {
    auto positions = readPositionBook(norenPayload("positionbook.json"));
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->size(), 2u);
    const NetPosition& nifty = (*positions)[0];
    EXPECT_EQ(nifty.exchange, "NFO");
    EXPECT_EQ(nifty.token, "54957");
    EXPECT_EQ(nifty.trading_symbol, "NIFTY29MAY25C24800");
    EXPECT_EQ(nifty.net_quantity, -225);  // NRML -150 and MIS -75
    EXPECT_EQ(nifty.buy_quantity, 75);
    EXPECT_EQ(nifty.sell_quantity, 300);
    EXPECT_DOUBLE_EQ(nifty.buy_average, 102.0);
    // Averages are weighted by quantity: (225 * 101.40 + 75 * 103.00) / 300 = 30540 / 300 =
    // 101.80. A plain mean of the two prices would give 102.20.
    EXPECT_DOUBLE_EQ(nifty.sell_average, (225 * 101.40 + 75 * 103.00) / 300);
    const NetPosition& sensex = (*positions)[1];
    // Bought and sold quantities cancel out, yet the entry stays with its quantities and averages.
    EXPECT_EQ(sensex.net_quantity, 0);
    EXPECT_EQ(sensex.buy_quantity, 20);
    EXPECT_DOUBLE_EQ(sensex.sell_average, 42.30);

    EXPECT_FALSE(readPositionBook(norenPayload("positionbook_empty.json")));
    // A fractional quantity, a text that is no number and a price with a comma each have to throw,
    // not be cut to the part that parses.
    for (const char* bad : {R"([{"exch":"NFO","token":"1","netqty":"-7.5"}])",
                            R"([{"exch":"NFO","token":"1","netqty":"abc"}])",
                            R"([{"exch":"NFO","token":"1","daybuyavgprc":"1,00"}])"}) {
        try {
            readPositionBook(Json::parse(bad));
            // ADD_FAILURE lets the loop go on to the remaining inputs, where FAIL would leave the
            // test.
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("PositionBook: the member"), std::string::npos)
                << e.what();
        }
    }
}

TEST(NorenRequests, SignInAndQueriesKeepTheBrokersMemberOrder) {
    EXPECT_EQ(keysOf(quickAuthRequest("U", "digest", "123456", "U_U", "appkey", "uvy849")),
              (std::vector<std::string>{"source", "apkversion", "uid", "pwd", "factor2", "vc",
                                        "appkey", "imei"}));
    EXPECT_EQ(quickAuthRequest("U", "d", "1", "v", "a", "i")["apkversion"], "1.0.0");
    EXPECT_EQ(keysOf(orderBookRequest("U")), (std::vector<std::string>{"ordersource", "uid"}));
    // An empty query leaves out prd, seg and exch altogether; a filled one appends them after
    // actid.
    EXPECT_EQ(keysOf(limitsRequest("U", "U", {})), (std::vector<std::string>{"uid", "actid"}));
    EXPECT_EQ(keysOf(limitsRequest("U", "U", {"M", "FO", "NFO"})),
              (std::vector<std::string>{"uid", "actid", "prd", "seg", "exch"}));
    EXPECT_EQ(keysOf(searchScripRequest("U", "BSE", "SENSEX")),
              (std::vector<std::string>{"uid", "exch", "stext"}));
}

TEST(NorenStream, SubscriptionMessagesJoinKeysWithHash) {
    Instrument a = inst("NFO", "54957", "NIFTY", "N", "2025-05-29", 75);
    Instrument b = inst("NSE", "26000", "Nifty 50", "Nifty 50", "", 1);
    EXPECT_EQ(instrumentKey(b), "NSE|26000");
    EXPECT_EQ(instrumentKey(a), "NFO|54957");
    struct Case {
        bool subscribe;
        int feed;
        std::vector<std::string> keys;
        const char* json;
    };
    // Feed 1 uses "t" and "u", feed 2 uses "d" and "ud", and another number is sent as its own
    // text, so 7 gives "7". An empty key list still sends "k" as an empty text.
    const std::vector<Case> cases = {
        {true, 1, {"NFO|54957", "NSE|26000"}, R"({"t":"t","k":"NFO|54957#NSE|26000"})"},
        {true, 1, {}, R"({"t":"t","k":""})"},
        {false, 1, {"NFO|54957"}, R"({"t":"u","k":"NFO|54957"})"},
        {true, 2, {"NFO|54957"}, R"({"t":"d","k":"NFO|54957"})"},
        {false, 2, {"NFO|54957"}, R"({"t":"ud","k":"NFO|54957"})"},
        {true, 7, {"X|1"}, R"({"t":"7","k":"X|1"})"},
    };
    // Comparing the dumped text checks member order and spacing as well as values.
    for (const Case& c : cases)
        EXPECT_EQ(subscriptionMessage(c.subscribe, c.feed, c.keys).dump(), c.json);
    EXPECT_EQ(connectMessage("FA12345", "tok").dump(),
              R"({"t":"c","uid":"FA12345","actid":"FA12345","susertoken":"tok","source":"API"})");
}

TEST(NorenStream, MessagesAreRoutedByTheRulesInTheirOrder) {
    // The flags are positional: the first stands for the subscription callback, the second for
    // error and the third for order updates.
    const PresentCallbacks all{true, true, true, true};
    const PresentCallbacks noSubscription{false, true, true, true};
    const PresentCallbacks noError{true, false, true, true};
    const PresentCallbacks deskOnes{true, true, false, true};  // the desk gives no order callback
    struct Case {
        const char* file;
        PresentCallbacks present;
        StreamRoute route;
    };
    // The route depends on the message and on which callbacks exist: a message whose callback is
    // missing is dropped, not passed to another one. A tick without a last price, as in
    // ws_tf_nolp.json, is still a subscription message.
    const std::vector<Case> cases = {
        {"ws_tk.json", all, StreamRoute::Subscription},
        {"ws_tf.json", all, StreamRoute::Subscription},
        {"ws_tf_nolp.json", all, StreamRoute::Subscription},
        {"ws_dk.json", all, StreamRoute::Subscription},
        {"ws_df.json", all, StreamRoute::Subscription},
        {"ws_tk.json", noSubscription, StreamRoute::Drop},
        {"ws_ck.json", all, StreamRoute::Open},
        {"ws_ck_refused.json", all, StreamRoute::Error},
        // A refusal never opens, even without an error callback.
        {"ws_ck_refused.json", noError, StreamRoute::Drop},
        {"ws_om.json", all, StreamRoute::OrderUpdate},
        {"ws_om.json", deskOnes, StreamRoute::Drop},
    };
    for (const Case& c : cases)
        EXPECT_EQ(routeStreamMessage(norenPayload(c.file), c.present), c.route) << c.file;
    // Without a "t" member, or when the message is not an object, there is nothing to route by, so
    // it is dropped even with all callbacks present.
    EXPECT_EQ(routeStreamMessage(Json::parse(R"({"lp":"1"})"), all), StreamRoute::Drop);
    EXPECT_EQ(routeStreamMessage(Json::parse(R"(["tk"])"), all), StreamRoute::Drop);
    // A "ck" that carries no status is treated as a refusal, so the stream opens only on an
    // explicit acceptance.
    EXPECT_EQ(routeStreamMessage(Json::parse(R"({"t":"ck"})"), all), StreamRoute::Error);
}
