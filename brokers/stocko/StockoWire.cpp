/*
 * Translates between the broker's JSON and the desk's tables, records and request bodies, keeping
 * nothing between calls. On the contract side, contractsFromJson builds the table, and
 * toDeskColumns then gives columns their desk names and derives the instrument kind from marks set
 * in the first step. On the order side, modifyOrderBody builds on placeOrderBody, so a change
 * passes the same checks as a new order. The readers turn ids into strings with text(), so a
 * number and a string of the same id compare equal. Some malformed answers throw while others
 * yield empty values, so callers have to handle both.
 */
#include "brokers/stocko/StockoWire.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "format/Dates.h"
#include "format/NumberText.h"

namespace vexlo::stocko {

namespace {

// Texts as the broker gives them: a string unchanged, a whole number without ".0".
std::string text(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return value.dump();
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // The bound sits just under 2^53, up to which a double holds whole numbers exactly, and it
        // keeps the cast in range. So 22000.0 gives "22000", while 0.05, NaN and infinity go on to
        // pyRepr.
        if (v == std::floor(v) && std::fabs(v) < 9e15)
            return std::to_string(static_cast<long long>(v));
        return format::pyRepr(v);
    }
    // Null reads like an absent key, so callers need just one test for empty.
    if (value.is_null())
        return {};
    return value.dump();
}

// Splits at each single blank, so two blanks in a row give an empty part. There is at least one
// part even for an empty string, which is why callers may use front() and back() unchecked. A
// non-zero maxParts leaves the rest unsplit in the last part: "A B C D" with 3 gives "A", "B" and
// "C D".
std::vector<std::string> splitBlanks(const std::string& s, std::size_t maxParts = 0) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (true) {
        if (maxParts && parts.size() + 1 == maxParts) {
            parts.push_back(s.substr(at));
            break;
        }
        const std::size_t blank = s.find(' ', at);
        if (blank == std::string::npos) {
            parts.push_back(s.substr(at));
            break;
        }
        parts.push_back(s.substr(at, blank - at));
        at = blank + 1;
    }
    return parts;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks has to leave here, since substr throws for a start of npos.
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The reference points into the scrip and lives as long as it does. A key that is present but null
// passes this check; what happens then is up to the caller's conversion.
const Json& member(const Json& scrip, const char* name) {
    auto it = scrip.find(name);
    if (it == scrip.end())
        throw std::runtime_error(std::string("a scrip of the contract master has no \"") + name +
                                 "\"");
    return *it;
}

// Takes the seconds as a number or as digits in a string; std::stoll throws for text that does not
// start with a number. The day is a local one, unlike the India time of indiaTimeText.
std::string epochDate(const Json& seconds) {
    const auto value =
        seconds.is_string() ? std::stoll(seconds.get<std::string>()) : seconds.get<long long>();
    return format::isoDate(format::localTime(value).date);
}

// Expects a JSON number: get throws for a string, so readOrder tests the type before it calls
// this.
std::string indiaTimeText(const Json& seconds) {
    const format::DateTime t = format::indiaTime(seconds.get<long long>());
    return format::isoDate(t.date) + " " + format::clockText(t);
}

const std::vector<std::string>& indexUnderlyings() {
    static const std::vector<std::string> names = {"NIFTY",      "BANKNIFTY", "FINNIFTY",
                                                   "MIDCPNIFTY", "SENSEX",    "BANKEX"};
    return names;
}

// Reads the side marks that contractsFromJson writes, "XX" standing for a future. Without a known
// mark the result is "EQ", even for an index: "NIFTY" with "CE" gives "OPTIDX", "NIFTY" with an
// empty side gives "EQ".
std::string instrumentKind(std::string_view symbol, std::string_view optionType) {
    const bool index = std::find(indexUnderlyings().begin(), indexUnderlyings().end(), symbol) !=
                       indexUnderlyings().end();
    if (optionType == "CE" || optionType == "PE")
        return index ? "OPTIDX" : "OPTSTK";
    if (optionType == "XX")
        return index ? "FUTIDX" : "FUTSTK";
    return "EQ";
}

}  // namespace

format::CsvTable contractsFromJson(const Json& master) {
    if (!master.is_object())
        throw std::runtime_error("the contract master is not a JSON object");
    // Rows stay in order of first appearance, and the map finds the row of a token again. One map
    // serves all segments, so a repeat in a later segment also replaces the earlier row.
    std::vector<std::vector<std::string>> rows;
    std::map<std::string, std::size_t> rowOfToken;
    for (const auto& [segment, scrips] : master.items()) {
        if (!scrips.is_array())
            throw std::runtime_error("the contract master's \"" + segment + "\" is not a list");
        for (const Json& scrip : scrips) {
            const Json& code = member(scrip, "code");
            // Going through a number gives both JSON forms one spelling: "00123" and 123 both
            // become "123" and count as the same token.
            const std::string token = code.is_string()
                                          ? std::to_string(std::stoll(code.get<std::string>()))
                                          : std::to_string(code.get<long long>());
            std::string symbol = text(member(scrip, "symbol"));
            const std::string expiry = scrip.contains("expiry") && !scrip["expiry"].is_null()
                                           ? epochDate(scrip["expiry"])
                                           : std::string();
            const std::string lot = scrip.contains("lotSize") ? text(scrip["lotSize"]) : "";
            std::string optionType, strike = "0";
            // Side and strike are read from the end of the symbol and the underlying from its
            // start, so the words between them do not matter. "NIFTY 30 JAN 22000 CE" gives side
            // "CE", strike "22000" and symbol "NIFTY". The size test keeps the second last word in
            // range. A symbol with neither ending stays whole, with no side and strike "0".
            const auto words = splitBlanks(symbol);
            if (words.size() >= 2 && (words.back() == "CE" || words.back() == "PE")) {
                optionType = words.back();
                strike = words[words.size() - 2];
                symbol = words.front();
            } else if (words.size() >= 2 && words.back() == "FUT") {
                optionType = "XX";
                strike = "-0.01";
                symbol = words.front();
            }
            // The values follow the order of the table's header below, so a change to one needs
            // the same change in the other. The token fills two columns, "index" and "token", and
            // the trading symbol goes under "name".
            std::vector<std::string> row = {token,
                                            text(member(scrip, "exchange")),
                                            token,
                                            symbol,
                                            text(member(scrip, "trading_symbol")),
                                            expiry,
                                            lot,
                                            optionType,
                                            strike};
            // rows.size() is the place a new row is about to take, so the entry has to be made
            // before push_back. For a known token emplace changes nothing and returns the old
            // entry. Tokens 5, 7, 5 end as two rows, the first holding the values of the third
            // scrip.
            auto [it, fresh] = rowOfToken.emplace(token, rows.size());
            if (fresh)
                rows.push_back(std::move(row));
            else
                rows[it->second] = std::move(row);
        }
    }
    format::CsvTable table({"index", "exchange", "token", "symbol", "name", "expiry", "lot_size",
                            "OptionType", "StrikePrice"});
    for (auto& row : rows)
        table.addRow(std::move(row));
    return table;
}

void toDeskColumns(format::CsvTable& table) {
    // Some desk names have two sources, such as "name" and "trading_symbol", so that files with
    // either header end up with the same column.
    static const std::pair<const char*, const char*> renames[] = {
        {"expiry", "Expiry Date"},
        {"exchange", "Exchange"},
        {"symbol", "Symbol"},
        {"company_name", "Symbol"},
        {"token", "Token"},
        {"lot_size", "Lotsize"},
        {"name", "Tradingsymbol"},
        {"trading_symbol", "Tradingsymbol"},
        {"option_type", "OptionType"},
        {"strike", "StrikePrice"},
        {"exchange_token", "Token"},
    };
    for (const auto& [from, to] : renames) {
        if (!table.hasColumn(from))
            continue;
        table.renameColumn(from, to);
        // Dates are rewritten right after the rename because the transform looks the column up by
        // its new name. A table that already says "Expiry Date" keeps its values as they are.
        // Empty values pass through, as contracts without an expiry have them.
        if (std::string_view(from) == "expiry")
            table.transformColumn("Expiry Date", [](std::string_view value) {
                return value.empty() ? std::string() : format::expiryToIso(value);
            });
    }
    // Has to follow the renames, because both lookups use desk names. A table with an "Instrument"
    // column keeps it, and one without "OptionType" gets "EQ" in each row.
    if (!table.hasColumn("Instrument") && table.hasColumn("Symbol")) {
        const auto symbol = table.columnIndex("Symbol");
        const auto side = table.findColumn("OptionType");
        std::vector<std::string> kinds;
        kinds.reserve(table.rowCount());
        for (std::size_t r = 0; r < table.rowCount(); ++r)
            kinds.push_back(
                instrumentKind(table.cell(r, symbol), side ? table.cell(r, *side) : ""));
        table.addColumn("Instrument", std::move(kinds));
    }
}

// The bracket test comes first, so a bracket order marked is_amo still takes the bracket route.
std::string placeOrderRoute(const OrderRequest& r) {
    if (r.product_type == "BO")
        return "place_bracket_order";
    return r.is_amo ? "place_amo" : "place_order";
}

Json placeOrderBody(const OrderRequest& r) {
    // Each failed check leaves the function by exception, so no partial body reaches the caller.
    // With several faults in one request, the first check in this order decides the message.
    auto fail = [](const char* message) { throw std::invalid_argument(message); };
    if (r.transaction_type.empty())
        fail("Required parameter transaction_type not of type TransactionType");
    if (r.instrument.token.empty() || r.instrument.exchange.empty())
        fail("Required parameter instrument not of type Instrument");
    if (r.order_type.empty())
        fail("Required parameter order_type not of type OrderType");
    if (r.product_type.empty())
        fail("Required parameter product_type not of type ProductType");
    // JSON has no form for NaN or infinity and the library would write null in their place, so
    // such prices stop here.
    if (!std::isfinite(r.price))
        fail("Optional parameter price not of type float");
    if (r.trigger_price && !std::isfinite(*r.trigger_price))
        fail("Optional parameter trigger_price not of type float");

    // The JSON type keeps keys in order of insertion, so the order of these assignments is the
    // order in the sent body.
    Json body;
    body["exchange"] = r.instrument.exchange;
    body["order_type"] = r.order_type;
    body["instrument_token"] = r.instrument.token;
    body["quantity"] = r.quantity;
    body["disclosed_quantity"] = 0;
    body["price"] = r.price;
    body["order_side"] = r.transaction_type;
    // The trigger goes out as text while the price stays a number. A missing trigger is sent as
    // the text of 0.0, so the key is present in any case.
    body["trigger_price"] = format::pyRepr(r.trigger_price.value_or(0.0));
    body["validity"] = "DAY";
    body["product"] = r.product_type;
    body["source"] = "web";
    // An empty tag is sent as an explicit null; the key itself stays.
    body["order_tag"] = r.order_tag.empty() ? Json(nullptr) : Json(r.order_tag);
    // The broker wants a user order id; it is the same on every order, so it names none.
    body["user_order_id"] = 10002;
    // Unlike the trigger, these three values leave no key behind when they are not set.
    if (r.stop_loss)
        body["stop_loss_value"] = *r.stop_loss;
    if (r.square_off)
        body["square_off_value"] = *r.square_off;
    if (r.trailing_sl) {
        // A fraction is refused, not cut off: 2.0 is sent as 2, while 2.5 throws.
        if (*r.trailing_sl != std::floor(*r.trailing_sl))
            fail("Optional parameter trailing_sl not of type int");
        body["trailing_stop_loss"] = static_cast<long long>(*r.trailing_sl);
    }
    // Tests the request and not the body, because the body already holds the text of 0.0 for a
    // missing trigger.
    if (r.product_type == "CO" && !r.trigger_price)
        fail("Required parameter trigger_price not of type float");
    // A bracket order is told by its route, so the product key goes. Both exit values are
    // compulsory here, though the body treats them as optional above.
    if (r.product_type == "BO") {
        body.erase("product");
        if (!r.stop_loss)
            fail("Required parameter stop_loss not of type float");
        if (!r.square_off)
            fail("Required parameter square_off not of type float");
    }
    return body;
}

// Anything but an object gives two empty numbers, and so does an object whose ids are null.
// readPlaceOrder relies on this when an answer has no "data".
OrderNumbers orderNumbers(const Json& order) {
    OrderNumbers n;
    if (!order.is_object())
        return n;
    if (auto it = order.find("oms_order_id"); it != order.end())
        n.oms = text(*it);
    if (auto it = order.find("client_order_id"); it != order.end())
        n.client = text(*it);
    return n;
}

std::optional<Json> readPlaceOrder(const Json& answer, std::string* refusal) {
    const Json data = answer.is_object() ? answer.value("data", Json()) : Json();
    const OrderNumbers numbers = orderNumbers(data);
    // The listed order carries the client number where the broker gives one in both.
    const std::string number = !numbers.client.empty() ? numbers.client : numbers.oms;
    // The order number alone decides between success and refusal; the answer's status is not
    // looked at. A refusal without a "message" hands over the whole answer as text, so that the
    // reason is not lost.
    if (number.empty()) {
        if (refusal)
            *refusal = answer.is_object() && answer.contains("message") ? text(answer["message"])
                                                                        : answer.dump();
        return std::nullopt;
    }
    // A number can only have come from an object, so adding a key to the copy works here.
    Json result = data;
    result["NOrdNo"] = number;
    return result;
}

// Returns a reference into the answer, so the answer must outlive its use and must not be a
// temporary. The static empty array lets the other cases return a reference too.
const Json& listedOrders(const Json& answer) {
    static const Json none = Json::array();
    if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_object())
        return none;
    const Json& data = answer["data"];
    auto it = data.find("orders");
    return it != data.end() && it->is_array() ? *it : none;
}

OrderRecord readOrder(const Json& o) {
    OrderRecord r = Json::object();
    // Copies the value with its JSON type and leaves the key out when the broker sends none. Ids
    // and texts go through text() instead, to become strings.
    auto copy = [&](const char* key, const char* from) {
        if (auto it = o.find(from); it != o.end())
            r[key] = *it;
    };
    if (auto it = o.find("oms_order_id"); it != o.end())
        r["Nstordno"] = text(*it);
    copy("Status", "order_status");
    copy("Qty", "quantity");
    copy("Prctype", "product");
    r["ExchOrdID"] = o.contains("exchange_order_id") ? text(o["exchange_order_id"]) : "";
    // The current platform gives the exchange's time as epoch seconds; shown as India time.
    if (auto it = o.find("exchange_time"); it != o.end() && it->is_number_integer())
        r["ExchConfrmtime"] = indiaTimeText(*it);
    else
        r["ExchConfrmtime"] = it != o.end() ? text(*it) : "";
    copy("Exchange", "exchange");
    r["Avgprc"] = o.contains("average_trade_price") ? o["average_trade_price"] : Json(0);
    // Keeps the first letter, so "BUY" becomes "B". An absent or empty side leaves the key out.
    if (auto it = o.find("order_side"); it != o.end() && !text(*it).empty())
        r["Trantype"] = text(*it).substr(0, 1);
    copy("Trsym", "trading_symbol");
    if (auto it = o.find("order_entry_time"); it != o.end() && it->is_number_integer())
        r["OrderedTime"] = indiaTimeText(*it);

    auto name = o.find("display_name");
    if (name == o.end())
        throw std::runtime_error("an order of the broker's list has no display_name");
    // The limit of eight leaves any further words together in the last part. Since there is at
    // least one part, front() and back() are valid.
    const auto parts = splitBlanks(text(*name), 8);
    r["Sym"] = parts.front();
    std::string optionType, strike;
    // Steps over a closing "W" to reach the side. "NIFTY 30 JAN 22000 CE W" has six parts, so last
    // is 4: the side is "CE" and the strike parts[3], "22000". A name of one word has last 0 and
    // gets an empty strike.
    const std::size_t last =
        parts.back() == "W" && parts.size() >= 2 ? parts.size() - 2 : parts.size() - 1;
    optionType = trim(parts[last]);
    strike = last >= 1 ? trim(parts[last - 1]) : std::string();
    // A future's name ends in FUT: the desk's form is no side and strike 0.
    if (optionType == "FUT") {
        optionType.clear();
        strike = "0";
    }
    r["optionType"] = optionType;
    r["strikePrice"] = strike;
    r["token"] = o.contains("instrument_token") ? text(o["instrument_token"]) : "0";
    if (auto it = o.find("filled_quantity"); it != o.end())
        r["Fillshares"] = *it;
    if (auto it = o.find("rejection_reason"); it != o.end())
        r["Rejreason"] = text(*it);
    return r;
}

// Takes the second cell of the first row: "values" of [["Cash", 500.5]] gives [{"net": 500.5}]. A
// missing key or cell throws from at().
Json readBalance(const Json& answer) {
    const Json& values = answer.at("data").at("values");
    return Json::array({Json{{"net", values.at(0).at(1)}}});
}

// Starts a new object because an ordered one appends new keys at the end: this way "oms_order_id"
// comes first and the rest keeps its order. Throws whatever placeOrderBody throws.
Json modifyOrderBody(const ModifyRequest& m) {
    Json body = placeOrderBody(m.order);
    Json out;
    out["oms_order_id"] = m.order_number;
    for (auto& [key, value] : body.items())
        out[key] = value;
    return out;
}

OrderActionResult readOrderAction(const Json& answer, const std::string& orderNumber) {
    OrderActionResult result;
    result.order_number = orderNumber;
    // With a JSON value as default, a status that is missing or not a string simply compares
    // unequal; a string default would throw for a wrong type.
    const bool ok = answer.is_object() && answer.value("status", Json()) == "success";
    result.accepted = ok;
    if (answer.is_object()) {
        if (auto data = answer.find("data"); data != answer.end() && data->is_object()) {
            const OrderNumbers n = orderNumbers(*data);
            // The caller's number stands unless the answer brings one of its own.
            if (!n.oms.empty())
                result.order_number = n.oms;
        }
        if (!ok)
            result.reason = answer.contains("message") ? text(answer["message"]) : answer.dump();
    }
    return result;
}

std::vector<NetPosition> readPositions(const Json& answer) {
    const Json& data = answer.at("data");
    // Both shapes of "data" end in one list. If it is neither a list nor an object with
    // "positions", at() throws.
    const Json& list = data.is_array() ? data : data.at("positions");
    std::vector<NetPosition> out;
    // Missing and null count as 0, and numbers sent as strings are parsed. An empty or non-numeric
    // string makes std::stod throw, which ends the whole read.
    auto number = [](const Json& p, const char* key) {
        auto it = p.find(key);
        if (it == p.end() || it->is_null())
            return 0.0;
        return it->is_string() ? std::stod(it->get<std::string>()) : it->get<double>();
    };
    for (const Json& p : list) {
        NetPosition n;
        n.exchange = text(p.value("exchange", Json("")));
        n.token = text(p.value("instrument_token", Json("")));
        n.trading_symbol = text(p.value("trading_symbol", Json("")));
        n.buy_quantity = static_cast<long long>(number(p, "buy_quantity"));
        n.sell_quantity = static_cast<long long>(number(p, "sell_quantity"));
        // The broker's own net wins where it is given. Otherwise 75 bought and 25 sold make 50,
        // and a short position comes out negative.
        n.net_quantity = p.contains("net_quantity")
                             ? static_cast<long long>(number(p, "net_quantity"))
                             : n.buy_quantity - n.sell_quantity;
        n.buy_average = number(p, "average_buy_price");
        n.sell_average = number(p, "average_sell_price");
        out.push_back(std::move(n));
    }
    return out;
}

}  // namespace vexlo::stocko
