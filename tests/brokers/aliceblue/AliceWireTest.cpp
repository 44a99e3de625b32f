// AliceBlue's wire forms from recorded replies and files, without a network.

#include <gtest/gtest.h>

#include "brokers/aliceblue/AliceWire.h"
#include "format/JsonText.h"
#include "tests/brokers/aliceblue/RecordedPayloads.h"

using namespace vexlo;
using namespace vexlo::aliceblue;
using vexlo::aliceblue_test::payload;
using vexlo::aliceblue_test::payloadPath;

namespace {

// The token 54957 and the lot of 65 recur in the recorded book and positions, so the expected
// values of several tests hang together.
Instrument nfoCall() {
    return Instrument{"NFO", "54957", "NIFTY", "NIFTY24FEB2625800CE", "2026-02-24", 65, "", ""};
}

}  // namespace

// The rows of the table stand in the order of the recorded book and are matched by index, which is
// why the size is asserted to be 3 first.
TEST(AliceWire, OrderBookCarriesTheKeysTheDeskReads) {
    const auto book = readOrderBook(payload("orderbook.json"));
    ASSERT_TRUE(book);
    ASSERT_EQ(book->size(), 3u);
    struct Case {
        const char *status, *optionType, *strike, *token, *exchange, *rejreason;
        long long filled;
    } cases[] = {
        {"complete", "CE", "25800", "54957", "NFO", "--", 65},
        // No "Exchange": taken from the segment; a numeric token as text.
        {"rejected", "PE", "25800", "54958", "NFO", "RMS:Margin Exceeds", 0},
        // What is no option has no option type and strike 0.
        {"open", "", "0", "14732", "NSE", "--", 0},
    };
    for (std::size_t i = 0; i < book->size(); ++i) {
        const OrderRecord& r = (*book)[i];
        const Case& c = cases[i];
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(r.at("Status"), c.status);  // the desk upper-cases it itself
        // at() throws on a missing key, so a dropped field fails the test and does not pass as a
        // null.
        EXPECT_EQ(r.at("optionType"), c.optionType);
        EXPECT_EQ(r.at("strikePrice"), c.strike);
        EXPECT_EQ(r.at("token"), c.token);
        EXPECT_EQ(r.at("Exchange"), c.exchange);
        EXPECT_EQ(r.at("Rejreason"), c.rejreason);
        EXPECT_EQ(r.at("Fillshares"), c.filled);
        // These keys need only be present; their values are not compared here.
        for (const char* key : {"Nstordno", "Qty", "Prctype", "Sym", "ExchOrdID", "ExchConfrmtime",
                                "Avgprc", "Trantype", "Trsym", "OrderedTime"})
            EXPECT_TRUE(r.contains(key)) << key;
    }
    // The rejected order keeps the key, with empty text, so a reader does not have to test for its
    // absence.
    EXPECT_EQ((*book)[1].at("ExchOrdID"), "");
    // A reply without orders gives no value, not an empty list.
    EXPECT_FALSE(readOrderBook(payload("orderbook_empty.json")));
}

// The first part pins the exact text of one order, the second how exchange, product and flags
// choose three of its codes.
TEST(AliceWire, PlaceOrderBodyIsAListOfOneWithTheBrokersKeyOrder) {
    PlaceOrder o;
    o.transaction_type = TransactionType::Buy;
    o.instrument = nfoCall();
    // 130 units are two lots of 65, and the body carries units.
    o.quantity = 130;
    o.order_type = OrderType::Limit;
    o.product_type = ProductType::Normal;
    o.price = 101.5;
    o.order_tag = "S1";
    // Compared as text because comparing parsed values could miss a changed key order or number
    // form. Prices that were not set are sent as null and not left out.
    EXPECT_EQ(
        format::toJsonText(placeOrderBody(o)),
        R"([{"complexty": "regular", "discqty": 0, "exch": "NFO", "pCode": "NRML", )"
        R"("price": 101.5, "prctyp": "L", "qty": 130, "ret": "DAY", "symbol_id": "54957", )"
        R"("trading_symbol": "NIFTY24FEB2625800CE", "transtype": "BUY", "stopLoss": null, )"
        R"("target": null, "trailing_stop_loss": null, "trigPrice": null, "orderTag": "S1"}])");

    // Delivery depends on the exchange: NRML on NFO and MCX, but CNC on BSE. A bracket order has
    // no product code of its own here; it is sent as MIS with the complexty "BO". The last row
    // sets both flags, which change different keys: AMO goes to complexty and IOC to ret.
    struct Case {
        const char* exchange;
        ProductType product;
        bool amo, ioc;
        const char *pCode, *complexty, *ret;
    } cases[] = {
        {"NFO", ProductType::Delivery, false, false, "NRML", "regular", "DAY"},
        {"MCX", ProductType::Delivery, false, false, "NRML", "regular", "DAY"},
        {"BSE", ProductType::Delivery, false, false, "CNC", "regular", "DAY"},
        {"NFO", ProductType::BracketOrder, false, false, "MIS", "BO", "DAY"},
        {"NFO", ProductType::Intraday, true, true, "MIS", "AMO", "IOC"},
    };
    for (const Case& c : cases) {
        // The same order is reused, so every field the table varies is set in each round and
        // nothing carries over from the row before.
        o.instrument.exchange = c.exchange;
        o.product_type = c.product;
        o.is_amo = c.amo;
        o.is_ioc = c.ioc;
        const Json body = placeOrderBody(o).at(0);
        EXPECT_EQ(body["pCode"], c.pCode) << c.exchange << " " << value(c.product);
        EXPECT_EQ(body["complexty"], c.complexty) << c.exchange << " " << value(c.product);
        EXPECT_EQ(body["ret"], c.ret);
    }
}

// A list of exactly one reply is unwrapped to its object. A list of two and a bare object come
// back unchanged, so no reply is dropped.
TEST(AliceWire, RepliesOfOneElementAndRefusals) {
    EXPECT_EQ(readPlaceOrder(payload("placeorder.json")),
              (Json{{"stat", "Ok"}, {"NOrdNo", "220801000171142"}}));
    const Json two = Json::array({Json{{"stat", "Ok"}}, Json{{"stat", "Ok"}}});
    EXPECT_EQ(readPlaceOrder(two), two);
    const Json object = payload("encryption_key_refused.json");
    EXPECT_EQ(readPlaceOrder(object), object);
    EXPECT_EQ(messageOf(readPlaceOrder(payload("placeorder_refused.json"))),
              "Invalid Order Type or Product Code");

    // The order number is the one handed in, so the result can be matched to its order even if the
    // reply names none.
    const OrderActionResult refused = readOrderAction(payload("modify_refused.json"), "42");
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.reason, "Error Occurred!");  // the capitalised "Emsg"
    EXPECT_EQ(refused.order_number, "42");
    EXPECT_TRUE(readOrderAction(Json{{"stat", "Ok"}}, "42").accepted);
}

// With a status of 500 the body is not used: the result says "Not_ok" where the body had "Not_Ok",
// and emsg is built from the status and the reason. With a status of 200 the body has to be JSON.
TEST(AliceWire, HttpFailuresTakeTheFailureForm) {
    net::HttpResponse reply;
    reply.status = 500;
    reply.reason = "Internal Server Error";
    reply.body = R"({"stat":"Not_Ok"})";
    EXPECT_EQ(format::toJsonText(readReply(reply, "placeorder")),
              R"({"stat": "Not_ok", "emsg": "500 - Internal Server Error", "encKey": null})");
    reply.status = 200;
    // The text is cut off in the middle of a session id, which lets the test check that the error
    // names the request but does not repeat the body.
    reply.body = R"({"sessionID": "eyJsecret)";
    try {
        readReply(reply, "getsessiondata");
        FAIL() << "a body that is not JSON must raise";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("getsessiondata"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find("eyJsecret"), std::string::npos) << e.what();
    }
}

// Pins the digests to fixed results, since a wrong one would show up only as a refusal by the
// service.
TEST(AliceWire, DigestsAndTheConnectMessage) {
    EXPECT_EQ(sessionDigest("AB123", "apikey-1", "ENCKEY9"),
              "3c6f63cb9eaaf53ba2a0b33870b805b81cc05af239faf8cd714531158d4862ee");
    // The digest of the first digest's hexadecimal text, not of its bytes
    // (28945f85... would be that).
    EXPECT_EQ(feedToken("session-xyz"),
              "973aba9d8b8774a6eccde777fcd121c3a567964e0ee7edac365d79590cb8d3c5");
    // The user id gets the suffix "_API" in both fields, and the key order is part of the
    // comparison.
    EXPECT_EQ(format::toJsonText(connectMessage("AB123", "tok")),
              R"({"susertoken": "tok", "t": "c", "actid": "AB123_API", "uid": "AB123_API", )"
              R"("source": "API"})");
    // The Authorization header is sent even without a session, with an empty value, so there are
    // three headers in either case. With a session it holds "Bearer", the user id and the session
    // id.
    const auto headers = requestHeaders("AB123", "");
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"Authorization", ""}));
    EXPECT_EQ(requestHeaders("AB123", "sid")[2].second, "Bearer AB123 sid");
}

// prepareContractFile changes the table in place. The expected lists follow the rows: the fourth
// NFO row is a future, so it has FUTIDX and the option type "XX".
TEST(AliceWire, ContractFilesGetTheColumnsTheDeskReads) {
    auto nfo = format::CsvTable::readFile(payloadPath("NFO.csv"));
    prepareContractFile(nfo);
    EXPECT_EQ(nfo.columnValues("Instrument"),
              (std::vector<std::string>{"OPTIDX", "OPTIDX", "OPTIDX", "FUTIDX", "OPTSTK"}));
    EXPECT_EQ(nfo.columnValues("LotSize"), nfo.columnValues("Lot Size"));
    EXPECT_EQ(nfo.columnValues("Option Type"),
              (std::vector<std::string>{"CE", "PE", "CE", "XX", "CE"}));

    auto bfo = format::CsvTable::readFile(payloadPath("BFO.csv"));
    prepareContractFile(bfo);
    EXPECT_EQ(bfo.columnValues("Instrument"), (std::vector<std::string>{"OPTIDX", "FUTIDX"}));
    EXPECT_EQ(bfo.columnValues("Option Type"), (std::vector<std::string>{"CE", "XX"}));

    // The index file must come through unchanged, so the same preparation can be run on it without
    // a special case.
    const auto indices = format::CsvTable::readFile(payloadPath("INDICES.csv"));
    auto copy = indices;
    prepareContractFile(copy);
    EXPECT_EQ(copy, indices);
}

// Net quantities are signed: the recorded position is sold, so it reads -65.
TEST(AliceWire, PositionsAreReadAsNetPositions) {
    const auto list = readPositions(payload("positions.json"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front(),
              (NetPosition{"NFO", "54957", "NIFTY24FEB2625800CE", -65, 0, 65, 0.0, 99.85}));
    // The empty order book reply serves here too, and again gives no value.
    EXPECT_FALSE(readPositions(payload("orderbook_empty.json")));
    // A quantity that is no number raises an error; reading it as 0 would hide an open position.
    EXPECT_THROW(readPositions(Json::array({Json{{"Netqty", "x"}}})), std::runtime_error);
}
