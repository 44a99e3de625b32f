/*
 * Turns the desk's orders into AliceBlue's JSON bodies, and the broker's replies and contract
 * files into the desk's records, with no network access. Each function works on its arguments and
 * constant tables alone, so nothing carries over from one call to the next. A reply normally
 * passes through readReply, which settles the HTTP status and the parsing, and then through the
 * reader for its kind. Refusals share the shape that failure() makes, and isOk() and messageOf()
 * read it. The record readers accept a number either as a JSON number or as text.
 */
#include "brokers/aliceblue/AliceWire.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "crypto/Digest.h"
#include "format/JsonText.h"

namespace vexlo::aliceblue {

namespace {

struct Route {
    std::string_view name, path;
};
// The size is written out: a route added without raising 25 does not compile, while a size set too
// high leaves entries with an empty name and path. Names may share a path, as "placeorder",
// "marketorder" and "bracketorder" do, but each name must be unique because routePath returns the
// first match.
constexpr std::array<Route, 25> kRoutes{{
    {"encryption_key", "customer/getAPIEncpkey"},
    {"getsessiondata", "customer/getUserSID"},
    {"placeorder", "placeOrder/executePlaceOrder"},
    {"orderbook", "placeOrder/fetchOrderBook"},
    {"fundsrecord", "limits/getRmsLimits"},
    {"marketwatch_scrips", "marketWatch/fetchMWScrips"},
    {"addscrips", "marketWatch/addScripToMW"},
    {"getmarketwatch_list", "marketWatch/fetchMWList"},
    {"scripdetails", "ScripDetails/getScripQuoteDetails"},
    {"getdelete_scrips", "marketWatch/deleteMWScrip"},
    {"squareoffposition", "positionAndHoldings/sqrOofPosition"},
    {"position_conversion", "positionAndHoldings/positionConvertion"},
    {"modifyorder", "placeOrder/modifyOrder"},
    {"marketorder", "placeOrder/executePlaceOrder"},
    {"exitboorder", "placeOrder/exitBracketOrder"},
    {"bracketorder", "placeOrder/executePlaceOrder"},
    {"positiondata", "positionAndHoldings/positionBook"},
    {"tradebook", "placeOrder/fetchTradeBook"},
    {"holding", "positionAndHoldings/holdings"},
    {"orderhistory", "placeOrder/orderHistory"},
    {"cancelorder", "placeOrder/cancelOrder"},
    {"profile", "customer/accountDetails"},
    {"basket_margin", "basket/getMargin"},
    // The feed session, outside the broker's own table.
    {"invalidate_socket", "ws/invalidateSocketSess"},
    {"create_socket", "ws/createSocketSess"},
}};

// A string comes back without its quotes, null as empty text, and anything else as its JSON text.
// A token sent as 26000 or as "26000" therefore reads the same.
std::string textOf(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return value.dump();
}

// Text counts only when the whole of it is a number: "12.5" gives 12.5, while "", " 5", "5 " and
// "1,200" give nothing.
std::optional<double> numberOf(const Json& value) {
    if (value.is_number())
        return value.get<double>();
    if (!value.is_string())
        return std::nullopt;
    const std::string text = value.get<std::string>();
    double number = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars takes a minus sign but refuses a plus.
    if (begin != end && *begin == '+')
        ++begin;
    auto [stop, ec] = std::from_chars(begin, end, number);
    // from_chars also reads "inf" and "nan", which std::llround could not turn into a whole number
    // later, so they are dropped here.
    if (ec != std::errc() || stop != end || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// An absent value is sent as null, so that its key still appears in the body.
Json optionalNumber(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The exchange of an order's segment code.
std::string exchangeOfSegment(const std::string& segment) {
    if (segment == "nse_fo")
        return "NFO";
    if (segment == "bse_fo")
        return "BFO";
    if (segment == "nse_cm")
        return "NSE";
    if (segment == "bse_cm")
        return "BSE";
    // An unknown segment, or an empty one, comes back unchanged.
    return segment;
}

}  // namespace

std::string_view value(TransactionType type) {
    return type == TransactionType::Buy ? "BUY" : "SELL";
}

std::string_view value(OrderType type) {
    switch (type) {
        case OrderType::Market:
            return "MKT";
        case OrderType::Limit:
            return "L";
        case OrderType::StopLossLimit:
            return "SL";
        case OrderType::StopLossMarket:
            return "SL-M";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so that the
    // compiler can warn when a new enumerator lacks its case.
    return "L";
}

std::string_view value(ProductType type) {
    switch (type) {
        case ProductType::Intraday:
            return "MIS";
        case ProductType::Delivery:
            return "CNC";
        case ProductType::CoverOrder:
            return "CO";
        case ProductType::BracketOrder:
            return "BO";
        case ProductType::Normal:
            return "NRML";
    }
    return "NRML";
}

// The returned view points into the constant table, so it stays valid for as long as the program
// runs.
std::string_view routePath(std::string_view name) {
    for (const Route& r : kRoutes)
        if (r.name == name)
            return r.path;
    throw std::out_of_range("no AliceBlue route named " + std::string(name));
}

net::HeaderList requestHeaders(const std::string& userId, const std::string& sessionId) {
    return {{"X-SAS-Version", "2.0"},
            {"User-Agent", kUserAgent},
            {"Authorization", sessionId.empty() ? "" : "Bearer " + userId + " " + sessionId}};
}

Json failure(const std::string& text) {
    Json j;
    j["stat"] = "Not_ok";
    j["emsg"] = text;
    // get_session_id looks for a text here; null makes it hand this failure back to its caller
    // instead of going on to the digest.
    j["encKey"] = nullptr;
    return j;
}

// True only for an object whose "stat" is exactly the text "Ok". A list is not Ok by this test, so
// the readers of the order and position books check for a list instead.
bool isOk(const Json& reply) {
    if (!reply.is_object())
        return false;
    auto it = reply.find("stat");
    return it != reply.end() && it->is_string() && it->get<std::string>() == "Ok";
}

std::string messageOf(const Json& reply) {
    // A null "emsg" is passed over in favour of "Emsg".
    if (reply.is_object())
        for (const char* key : {"emsg", "Emsg"})
            if (auto it = reply.find(key); it != reply.end() && !it->is_null())
                return textOf(*it);
    return reply.dump();
}

Json readReply(const net::HttpResponse& reply, std::string_view route) {
    // Only 200 counts as success, and the body of any other status is dropped: a 404 becomes "404
    // - Not Found".
    if (reply.status != 200)
        return failure(std::to_string(reply.status) + " - " + reply.reason);
    try {
        return format::parseJson(reply.body);
    } catch (const std::exception& e) {
        // The body may hold a session id: only where it went wrong is told.
        throw std::runtime_error("the reply of " + std::string(route) +
                                 " is not JSON: " + e.what());
    }
}

std::string sessionDigest(const std::string& userId, const std::string& apiKey,
                          const std::string& encKey) {
    // The three parts are joined with no separator, in this order; any other order gives a
    // different digest.
    return crypto::sha256Hex(userId + apiKey + encKey);
}

std::string feedToken(const std::string& sessionId) {
    // The digest of the first digest's hexadecimal text, not of its bytes.
    return crypto::sha256Hex(crypto::sha256Hex(sessionId));
}

Json connectMessage(const std::string& userId, const std::string& token) {
    Json j;
    j["susertoken"] = token;
    j["t"] = "c";
    // The suffix is added here, so userId must come without it.
    j["actid"] = userId + "_API";
    j["uid"] = userId + "_API";
    j["source"] = "API";
    return j;
}

Json placeOrderBody(const PlaceOrder& o) {
    std::string complexty = o.is_amo ? "AMO" : "regular";
    std::string product(value(o.product_type));
    const std::string& exch = o.instrument.exchange;
    // The exchange rule applies to Delivery alone: Delivery on NFO goes out as "NRML", on NSE as
    // "CNC". A bracket order takes the second branch on every exchange and goes out with product
    // "MIS" and complexty "BO", which replaces "AMO" or "regular".
    if ((exch == "NFO" || exch == "MCX") && o.product_type == ProductType::Delivery) {
        product = "NRML";
    } else if (o.product_type == ProductType::BracketOrder) {
        product = "MIS";
        complexty = "BO";
    }
    Json j;
    j["complexty"] = complexty;
    j["discqty"] = 0;
    j["exch"] = exch;
    j["pCode"] = product;
    j["price"] = o.price;
    j["prctyp"] = value(o.order_type);
    j["qty"] = o.quantity;
    j["ret"] = o.is_ioc ? "IOC" : "DAY";
    j["symbol_id"] = o.instrument.token;
    j["trading_symbol"] = o.instrument.name;
    j["transtype"] = value(o.transaction_type);
    j["stopLoss"] = optionalNumber(o.stop_loss);
    j["target"] = optionalNumber(o.square_off);
    j["trailing_stop_loss"] = optionalNumber(o.trailing_sl);
    j["trigPrice"] = optionalNumber(o.trigger_price);
    j["orderTag"] = o.order_tag ? Json(*o.order_tag) : Json(nullptr);
    return Json::array({j});
}

// An empty or longer list stays a list, which isOk() refuses, so readOrderAction then gives its
// whole text as the reason.
Json readPlaceOrder(const Json& reply) {
    if (reply.is_array() && reply.size() == 1)
        return reply.front();
    return reply;
}

// A bare object, unlike the list that a placement sends. Of the order's optional fields only the
// trigger price goes out; stop loss, target, trailing stop, tag and the AMO and IOC flags are not
// sent.
Json modifyOrderBody(const ModifyOrder& m) {
    const PlaceOrder& o = m.order;
    Json j;
    j["discqty"] = 0;
    j["exch"] = o.instrument.exchange;
    j["filledQuantity"] = 0;
    j["nestOrderNumber"] = m.order_number;
    j["prctyp"] = value(o.order_type);
    j["price"] = o.price;
    j["qty"] = o.quantity;
    j["trading_symbol"] = o.instrument.name;
    j["trigPrice"] = optionalNumber(o.trigger_price);
    j["transtype"] = value(o.transaction_type);
    j["pCode"] = value(o.product_type);
    return j;
}

Json cancelOrderBody(const std::string& exchange, const std::string& orderNumber,
                     const std::string& tradingSymbol) {
    Json j;
    j["exch"] = exchange;
    j["nestOrderNumber"] = orderNumber;
    j["trading_symbol"] = tradingSymbol;
    return j;
}

// Takes an answer either bare or in a list of one. The number passed in stands unless an accepted
// answer carries "nestOrderNumber" as text.
OrderActionResult readOrderAction(const Json& reply, const std::string& orderNumber) {
    const Json answer = readPlaceOrder(reply);
    OrderActionResult result;
    result.order_number = orderNumber;
    if (isOk(answer)) {
        result.accepted = true;
        if (auto it = answer.find("nestOrderNumber"); it != answer.end() && it->is_string())
            result.order_number = it->get<std::string>();
        return result;
    }
    result.reason = messageOf(answer);
    return result;
}

// Keys not touched below pass through as the broker sent them. An element that is no object
// becomes a record of defaults, so the book keeps its length.
OrderRecord toOrderRecord(const Json& order) {
    OrderRecord r = order.is_object() ? order : Json::object();
    auto text = [&](const char* key) {
        auto it = r.find(key);
        return it == r.end() ? std::string() : textOf(*it);
    };
    // Fills a key that is missing or null; a value already there keeps its type.
    auto ensure = [&](const char* key, Json fallback) {
        if (!r.contains(key) || r[key].is_null())
            r[key] = std::move(fallback);
    };
    // "XX" marks what is no option; the desk reads empty text there.
    const std::string optionType = text("optionType");
    r["optionType"] = optionType == "XX" ? "" : optionType;
    // The strike as a whole number: "25800.00" is 25800, "00.00" 0.
    const auto strike = r.contains("strikePrice") ? numberOf(r["strikePrice"]) : std::nullopt;
    // Halves round away from zero, so "25800.50" becomes "25801". A missing or unreadable strike
    // becomes "0".
    r["strikePrice"] = std::to_string(strike ? std::llround(*strike) : 0LL);
    r["token"] = r.contains("token") && !r["token"].is_null() ? textOf(r["token"]) : "0";
    // An exchange given by the broker wins; otherwise "nse_fo" in "Exseg" becomes "NFO".
    if (!r.contains("Exchange") || r["Exchange"].is_null())
        r["Exchange"] = exchangeOfSegment(text("Exseg"));
    ensure("Sym", "");
    ensure("ExchOrdID", "");
    ensure("ExchConfrmtime", "");
    ensure("Avgprc", 0);
    ensure("OrderedTime", "");
    // The two keys differ only in the case of one letter. The broker's own "RejReason" stays in
    // the record as well.
    if (!r.contains("Rejreason"))
        r["Rejreason"] = text("RejReason");
    ensure("Fillshares", 0);
    return r;
}

std::optional<std::vector<OrderRecord>> readOrderBook(const Json& reply) {
    // An empty list gives an empty book, while a failure object gives nullopt, so callers can tell
    // no orders from no answer.
    if (!reply.is_array())
        return std::nullopt;
    std::vector<OrderRecord> records;
    records.reserve(reply.size());
    for (const Json& order : reply)
        records.push_back(toOrderRecord(order));
    return records;
}

// An entry that is no object is skipped, but an object lacking one of its numbers makes the whole
// read throw: a zero put in its place would pass for a real quantity or price.
std::optional<std::vector<NetPosition>> readPositions(const Json& reply) {
    if (!reply.is_array())
        return std::nullopt;
    std::vector<NetPosition> list;
    for (const Json& p : reply) {
        if (!p.is_object())
            continue;
        auto text = [&](const char* key) {
            auto it = p.find(key);
            return it == p.end() ? std::string() : textOf(*it);
        };
        auto number = [&](const char* key) {
            auto it = p.find(key);
            auto n = it == p.end() ? std::nullopt : numberOf(*it);
            if (!n)
                throw std::runtime_error(std::string("a position has no number in ") + key);
            return *n;
        };
        NetPosition n;
        n.exchange = text("Exchange");
        n.token = text("Token");
        n.trading_symbol = text("Tsym");
        // Quantities become whole numbers with their sign kept, "-50" giving -50; the averages
        // below keep their fractions.
        n.net_quantity = std::llround(number("Netqty"));
        n.buy_quantity = std::llround(number("Bqty"));
        n.sell_quantity = std::llround(number("Sqty"));
        n.buy_average = number("Buyavgprc");
        n.sell_average = number("Sellavgprc");
        list.push_back(std::move(n));
    }
    return list;
}

void prepareContractFile(format::CsvTable& table) {
    // The test for an existing "Instrument" keeps a second run over a prepared table from adding
    // the column again. The codes are translated in a copy, so "Instrument Type" keeps its own
    // values.
    if (table.hasColumn("Instrument Type") && !table.hasColumn("Instrument")) {
        std::vector<std::string> kinds = table.columnValues("Instrument Type");
        for (auto& kind : kinds) {
            if (kind == "IO")
                kind = "OPTIDX";
            else if (kind == "IF")
                kind = "FUTIDX";
        }
        table.addColumn("Instrument", kinds);
        if (table.hasColumn("Option Type")) {
            const std::size_t option = table.columnIndex("Option Type");
            // Must follow the translation above: a row of kind "IF" is recognised only once it
            // reads "FUTIDX". Only empty cells are filled, so an option type already there stays.
            for (std::size_t r = 0; r < kinds.size(); ++r)
                if (kinds[r].rfind("FUT", 0) == 0 && table.cell(r, option).empty())
                    table.setCell(r, option, "XX");
        }
    }
    if (table.hasColumn("Lot Size") && !table.hasColumn("LotSize"))
        table.addColumn("LotSize", table.columnValues("Lot Size"));
}

}  // namespace vexlo::aliceblue
