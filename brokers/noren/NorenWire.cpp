/*
 * Translates between the desk's types and the JSON of the Noren REST routes and price stream; it
 * does no network work itself. Builders make the request bodies, readReply parses an answer, and a
 * reader for that kind of answer turns it into a result. The order and position books count as
 * read when the reply is an array, while the other readers go by the "Ok" status. For the stream
 * it builds the connect and subscription messages and picks the callback a received message
 * belongs to. Apart from constants, nothing is kept between calls.
 */
#include "brokers/noren/NorenWire.h"

#include "format/JsonText.h"
#include "format/NumberText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace vexlo::noren {

namespace {

// The size must be raised with each route added: too many entries do not compile, and a size set
// too large leaves blank entries at the end. Names are matched exactly, letter case included.
constexpr std::array<Route, 27> kRoutes{{
    {"authorize", "/QuickAuth"},
    {"logout", "/Logout"},
    {"forgot_password", "/ForgotPassword"},
    {"change_password", "/Changepwd"},
    {"watchlist_names", "/MWList"},
    {"watchlist", "/MarketWatch"},
    {"watchlist_add", "/AddMultiScripsToMW"},
    {"watchlist_delete", "/DeleteMultiMWScrips"},
    {"placeorder", "/PlaceOrder"},
    {"modifyorder", "/ModifyOrder"},
    {"cancelorder", "/CancelOrder"},
    {"exitorder", "/ExitSNOOrder"},
    {"product_conversion", "/ProductConversion"},
    {"orderbook", "/OrderBook"},
    {"tradebook", "/TradeBook"},
    {"singleorderhistory", "/SingleOrdHist"},
    {"searchscrip", "/SearchScrip"},
    {"TPSeries", "/TPSeries"},
    {"optionchain", "/GetOptionChain"},
    {"holdings", "/Holdings"},
    {"limits", "/Limits"},
    {"positions", "/PositionBook"},
    {"scripinfo", "/GetSecurityInfo"},
    {"getquotes", "/GetQuotes"},
    {"span_calculator", "/SpanCalc"},
    {"option_greek", "/GetOptionGreek"},
    {"get_daily_price_series", "/EODChartData"},
}};

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold for bytes outside ASCII.
std::string upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The member as text when it is a string; empty otherwise.
std::string textOf(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// text[from:to] with Python's rules for negative and out-of-range bounds.
std::string pySlice(const std::string& text, long from, long to) {
    long n = long(text.size());
    // A negative bound counts from the end, and the result is then held within 0 and n. A text
    // that is too short therefore gives a shorter or empty piece, where substr alone could throw.
    auto clamp = [n](long i) {
        if (i < 0)
            i += n;
        return std::clamp(i, 0L, n);
    };
    long a = clamp(from), b = clamp(to);
    return b > a ? text.substr(size_t(a), size_t(b - a)) : std::string();
}

// Takes a JSON number, or a string that is a number from end to end once blanks are trimmed. "
// 12.5 " gives 12.5, while "12abc", "1,000" and an empty string throw, with `what` opening the
// message. from_chars ignores the locale, so the decimal point is the same on every machine.
double number(const Json& value, const std::string& what) {
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        std::string text = trimmed(value.get<std::string>());
        double n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty())
            return n;
    }
    throw std::runtime_error(what + " is not a number: " + value.dump());
}

double amount(const Json& value, const char* member) {
    return number(value, std::string("Limits: the member ") + member);
}

}  // namespace

std::span<const Route> allRoutes() {
    return kRoutes;
}

// Searches the table from the front and throws for an unknown name, so a mistyped route fails
// before a request can be sent to a wrong address.
std::string_view routePath(std::span<const Route> routes, std::string_view name) {
    for (const Route& r : routes)
        if (r.name == name)
            return r.path;
    throw std::out_of_range("No route named " + std::string(name));
}

Json readReply(std::string_view body, std::string_view route) {
    try {
        return Json::parse(body.begin(), body.end());
    } catch (const Json::parse_error& e) {
        // The body may echo what was sent; only the position of the fault is told.
        throw std::runtime_error("The reply of " + std::string(route) + " is not JSON (" +
                                 std::to_string(body.size()) + " bytes, fault at byte " +
                                 std::to_string(e.byte) + ")");
    }
}

// The status must be exactly "Ok", letter case included. An array is never ok here, which is why
// the two book readers test for an array instead.
bool isOk(const Json& reply) {
    if (!reply.is_object())
        return false;
    auto it = reply.find("stat");
    return it != reply.end() && it->is_string() && it->get<std::string>() == "Ok";
}

Json quickAuthRequest(const std::string& uid, const std::string& pwd, const std::string& factor2,
                      const std::string& vc, const std::string& appkey, const std::string& imei) {
    Json j;
    j["source"] = "API";
    j["apkversion"] = "1.0.0";
    j["uid"] = uid;
    j["pwd"] = pwd;
    j["factor2"] = factor2;
    j["vc"] = vc;
    j["appkey"] = appkey;
    j["imei"] = imei;
    return j;
}

Json logoutRequest(const std::string& uid) {
    Json j;
    j["ordersource"] = "API";
    j["uid"] = uid;
    return j;
}

// Shares its body with the sign-out request, so a member added there is sent here too.
Json orderBookRequest(const std::string& uid) {
    return logoutRequest(uid);
}

// The search text is put in as given; any encoding it needs has to be done by the caller.
Json searchScripRequest(const std::string& uid, const std::string& exch,
                        const std::string& encodedText) {
    Json j;
    j["uid"] = uid;
    j["exch"] = exch;
    j["stext"] = encodedText;
    return j;
}

Json limitsRequest(const std::string& uid, const std::string& actid, const LimitsQuery& query) {
    Json j;
    j["uid"] = uid;
    j["actid"] = actid;
    // A filter that is not set is left out of the request altogether, not sent as null or as an
    // empty text.
    if (query.product_type)
        j["prd"] = *query.product_type;
    if (query.segment)
        j["seg"] = *query.segment;
    if (query.exchange)
        j["exch"] = *query.exchange;
    return j;
}

// The prices in both order requests pass through here, so their text form is decided in one place.
std::string priceText(double value) {
    return format::pyRepr(value);
}

Json placeOrderRequest(const std::string& uid, const std::string& actid, const OrderRequest& o,
                       const std::string& encodedTsym) {
    Json j;
    j["ordersource"] = "API";
    j["uid"] = uid;
    j["actid"] = actid;
    j["trantype"] = o.transaction_type;
    j["prd"] = o.product_type;
    j["exch"] = o.instrument.exchange;
    j["tsym"] = encodedTsym;
    // Quantities travel as text, as the prices do, and dscqty repeats the full quantity.
    j["qty"] = std::to_string(o.quantity);
    j["dscqty"] = std::to_string(o.quantity);
    j["prctyp"] = o.order_type;
    j["prc"] = priceText(o.price);
    // Without a trigger price the member still goes out, as the text "None"; modifyOrderRequest
    // leaves it out instead.
    j["trgprc"] = o.trigger_price ? priceText(*o.trigger_price) : std::string("None");
    j["ret"] = "DAY";
    // An order without a tag keeps the remarks member, with null as its value.
    if (o.order_tag.empty())
        j["remarks"] = nullptr;
    else
        j["remarks"] = o.order_tag;
    j["amo"] = o.is_amo;
    // Cover and bracket orders carry their legs; the desk sends neither.
    if (o.product_type == "H" || o.product_type == "B") {
        // A leg price that is not set goes out as zero, whereas a trailing_sl that is unset or
        // zero is left out.
        j["blprc"] = priceText(o.stop_loss.value_or(0.0));
        if (o.product_type == "B")
            j["bpprc"] = priceText(o.square_off.value_or(0.0));
        if (o.trailing_sl.value_or(0.0) != 0.0)
            j["trailprc"] = priceText(*o.trailing_sl);
    }
    return j;
}

Json modifyOrderRequest(const std::string& uid, const ModifyRequest& m,
                        const std::string& encodedTsym) {
    // Order type, price and quantity are sent on every change, so m.order must also hold the
    // values that are meant to stay as they are.
    const OrderRequest& o = m.order;
    Json j;
    j["exch"] = o.instrument.exchange;
    j["norenordno"] = m.order_number;
    j["prctyp"] = o.order_type;
    j["prc"] = priceText(o.price);
    j["qty"] = std::to_string(o.quantity);
    j["tsym"] = encodedTsym;
    j["ret"] = "DAY";
    if (o.trigger_price)
        j["trgprc"] = priceText(*o.trigger_price);
    j["uid"] = uid;
    return j;
}

Json cancelOrderRequest(const std::string& uid, const std::string& orderNumber) {
    Json j;
    j["norenordno"] = orderNumber;
    j["uid"] = uid;
    return j;
}

Json positionBookRequest(const std::string& uid, const std::string& actid) {
    Json j;
    j["uid"] = uid;
    j["actid"] = actid;
    return j;
}

// A refusal is returned, not thrown: the caller gets the broker's reply with login set to false
// and emsg certain to be a text. An accepted reply comes back unchanged, and a reply that is no
// object throws.
LoginResult readQuickAuth(const Json& reply) {
    if (!reply.is_object())
        throw std::runtime_error("The sign-in reply is not a JSON object");
    if (isOk(reply))
        return reply;
    Json result = reply;
    result["login"] = false;
    // The desk shows emsg; a refusal without one still needs a text.
    if (!result.contains("emsg") || !result["emsg"].is_string())
        result["emsg"] = "Sign-in refused by the broker";
    return result;
}

OrderRecord toOrderRecord(const Json& order) {
    OrderRecord r = Json::object();
    // A member the broker did not send leaves no key in the record, while copyOr writes its key in
    // either case. Readers of the record must therefore test for the keys filled by copy.
    auto copy = [&](const char* to, const char* from) {
        if (auto it = order.find(from); it != order.end())
            r[to] = *it;
    };
    auto copyOr = [&](const char* to, const char* from, Json fallback) {
        auto it = order.find(from);
        r[to] = it != order.end() ? *it : std::move(fallback);
    };
    copy("Nstordno", "norenordno");
    copy("Status", "status");
    copy("Qty", "qty");
    copy("Prctype", "prctyp");
    copyOr("ExchOrdID", "exchordid", "");
    copyOr("ExchConfrmtime", "exch_tm", "");
    copy("Exchange", "exch");
    copyOr("Avgprc", "avgprc", 0);
    copy("Trantype", "trantype");
    copy("Trsym", "tsym");
    copy("OrderedTime", "norentm");

    std::string exch = textOf(order, "exch");
    // An NFO order without dname, like an order of an exchange other than NFO and BFO, gets no
    // Sym, optionType or strikePrice key.
    if (exch == "NFO" && order.contains("dname")) {
        std::string dname = textOf(order, "dname");
        // Without a blank, find gives npos and the whole of dname becomes the symbol.
        r["Sym"] = dname.substr(0, dname.find(' '));
        // dname ends in a blank ("NIFTY 25APR24 FUT "), so the test ignores it.
        std::string bare = trimmed(dname);
        // The size test comes first because the subtraction would wrap around for a text shorter
        // than three characters.
        if (bare.size() >= 3 && bare.compare(bare.size() - 3, 3, "FUT") == 0) {
            r["optionType"] = "";
            r["strikePrice"] = "0";
        } else {
            // Cut at the first three blanks: underlying, expiry, strike, side.
            std::vector<std::string> pieces;
            size_t start = 0;
            // "NIFTY 25APR24 22500 CE " gives "NIFTY", "25APR24" and "22500", and the rest, "CE ",
            // is added after the loop and trimmed to "CE". A name with fewer blanks ends the loop
            // early: "NIFTY 25APR24" gives two pieces, so side and strike both stay empty.
            while (pieces.size() < 3) {
                size_t blank = dname.find(' ', start);
                if (blank == std::string::npos)
                    break;
                pieces.push_back(dname.substr(start, blank - start));
                start = blank + 1;
            }
            pieces.push_back(dname.substr(std::min(start, dname.size())));
            r["optionType"] = pieces.size() > 3 ? trimmed(pieces[3]) : std::string();
            r["strikePrice"] = pieces.size() > 2 ? trimmed(pieces[2]) : std::string();
        }
    } else if (exch == "BFO") {
        // "SENSEX24N2273200PE": underlying, expiry code, five-digit strike, side.
        std::string tsym = textOf(order, "tsym");
        r["Sym"] = pySlice(tsym, 0, 6);
        r["optionType"] = pySlice(tsym, -2, long(tsym.size()));
        // In the 18 characters of "SENSEX24N2273200PE" the bounds -7 and -2 become 11 and 16,
        // which cuts out "73200".
        r["strikePrice"] = pySlice(tsym, -7, -2);
    }
    copyOr("token", "token", "0");
    // After the desk's classic keys, so that their order stays what the session files hold.
    copy("Fillshares", "fillshares");
    copy("Rejreason", "rejreason");
    return r;
}

// An empty array gives an empty list and any other kind of reply gives nullopt, so a caller can
// tell no orders from orders that could not be read. Array entries that are not objects are
// skipped.
std::optional<std::vector<OrderRecord>> readOrderBook(const Json& reply) {
    if (!reply.is_array())
        return std::nullopt;
    std::vector<OrderRecord> records;
    records.reserve(reply.size());
    for (const Json& order : reply)
        if (order.is_object())
            records.push_back(toOrderRecord(order));
    return records;
}

// Falls back to the whole reply as text when emsg is missing, empty or not a string, so the reason
// is never blank.
std::string replyReason(const Json& reply) {
    if (reply.is_object())
        if (const auto emsg = reply.find("emsg");
            emsg != reply.end() && emsg->is_string() && !emsg->get<std::string>().empty())
            return emsg->get<std::string>();
    return "the broker's answer was " + format::toJsonText(reply);
}

Json readLimits(const Json& reply) {
    // A refusal is no amount: an account read as 0 and one not read at all must differ.
    if (!isOk(reply))
        throw std::runtime_error("the broker gave no funds: " + replyReason(reply));
    static const Json zero = "0";
    Json balance = Json::object();
    // A missing member counts as "0", but one that is present and not a number makes the sum below
    // throw. The four members keep the form the broker sent, while net is a number.
    for (const char* member : {"cash", "marginused", "collateral", "payin"}) {
        auto it = reply.is_object() ? reply.find(member) : reply.end();
        balance[member] = (reply.is_object() && it != reply.end()) ? *it : zero;
    }
    // With cash "1000", collateral "500", payin "0" and marginused "300", net is 1200.
    balance["net"] = amount(balance["cash"], "cash") + amount(balance["collateral"], "collateral") +
                     amount(balance["payin"], "payin") -
                     amount(balance["marginused"], "marginused");
    return Json::array({balance});
}

const std::string& errorNotAvailable() {
    static const std::string text = "The symbol is not available in this exchange";
    return text;
}

ErrorResponse _error_response(const std::string& message) {
    return ErrorResponse{"Not_ok", message};
}

// There are three outcomes: monostate when the broker did not answer "Ok", an Instrument for the
// first match, and an error response when the answer was fine but no scrip matches.
LookupResult readSearchScrip(const Json& reply, const std::string& name) {
    if (!isOk(reply))
        return std::monostate{};
    // The found scrips are the reply's second member ("values").
    const Json* values = nullptr;
    // When no member is called "values", the second one in the object's own order is tried. The
    // size test keeps std::next within the object, and a member that is no array is passed over
    // below.
    if (auto it = reply.find("values"); it != reply.end())
        values = &*it;
    else if (reply.size() > 1)
        values = &*std::next(reply.begin());
    std::string wanted = upper(name);
    if (values && values->is_array()) {
        for (const Json& scrip : *values) {
            // The whole symbol must match, letter case aside; a scrip that merely contains the
            // name is skipped.
            if (!scrip.is_object() || upper(textOf(scrip, "tsym")) != wanted)
                continue;
            Instrument i;
            i.exchange = textOf(scrip, "exch");
            auto token = scrip.find("token");
            // The token is kept as text whichever way it arrives: the number 54957 and the string
            // "54957" both give "54957".
            if (token != scrip.end())
                i.token = token->is_string() ? token->get<std::string>() : token->dump();
            i.symbol = textOf(scrip, "tsym");
            return i;
        }
    }
    return _error_response(errorNotAvailable());
}

PlaceOrderResult readPlaceOrder(const Json& reply) {
    // Without an order number the desk could never match the order, so it counts as refused.
    if (!isOk(reply) || !reply.contains("norenordno"))
        return std::nullopt;
    Json result = reply;
    // The order number is repeated under NOrdNo, and the broker's own members stay beside it.
    result["NOrdNo"] = reply["norenordno"];
    return result;
}

OrderActionResult readOrderAction(const Json& reply, const std::string& orderNumber) {
    OrderActionResult result;
    result.order_number = orderNumber;
    if (isOk(reply)) {
        result.accepted = true;
        // The number asked about stands unless the broker names one of its own in result.
        if (auto it = reply.find("result"); it != reply.end() && it->is_string())
            result.order_number = it->get<std::string>();
        return result;
    }
    // The whole reply is quoted when there is no emsg text, so a refused action always carries a
    // reason.
    result.reason = reply.is_object() ? textOf(reply, "emsg") : std::string();
    if (result.reason.empty())
        result.reason = "The broker refused without a reason: " + reply.dump();
    return result;
}

std::optional<std::vector<NetPosition>> readPositionBook(const Json& reply) {
    if (!reply.is_array())
        return std::nullopt;
    std::vector<NetPosition> positions;
    // Averages are carried as amounts while products of one instrument are summed.
    std::vector<std::pair<double, double>> amounts;
    for (const Json& entry : reply) {
        if (!entry.is_object())
            continue;
        // A missing member counts as 0, but one that cannot be read throws. That abandons the
        // whole book, so the caller never gets a partial list of positions.
        auto field = [&](const char* member) -> double {
            auto it = entry.find(member);
            if (it == entry.end())
                return 0;
            return number(*it, std::string("PositionBook: the member ") + member);
        };
        // "50.00" passes as 50, while "12.5" throws, so the cast to an integer drops no fraction.
        auto units = [&](const char* member) {
            double value = field(member);
            if (value != std::floor(value))
                throw std::runtime_error(std::string("PositionBook: the member ") + member +
                                         " is not a whole number: " + entry[member].dump());
            return static_cast<long long>(value);
        };
        std::string exch = textOf(entry, "exch");
        std::string token;
        if (auto it = entry.find("token"); it != entry.end())
            token = it->is_string() ? it->get<std::string>() : it->dump();
        long long bought = units("daybuyqty") + units("cfbuyqty");
        long long sold = units("daysellqty") + units("cfsellqty");
        // Net quantity is the broker's own figure; it is not worked out from the bought and sold
        // totals.
        long long net = units("netqty");
        double boughtAmount =
            units("daybuyqty") * field("daybuyavgprc") + units("cfbuyqty") * field("cfbuyavgprc");
        double soldAmount = units("daysellqty") * field("daysellavgprc") +
                            units("cfsellqty") * field("cfsellavgprc");
        // Entries with the same exchange and token are merged into one position, which keeps the
        // trading symbol of the first. The search is linear over the positions found so far.
        auto same = std::find_if(positions.begin(), positions.end(), [&](const NetPosition& p) {
            return p.exchange == exch && p.token == token;
        });
        if (same == positions.end()) {
            NetPosition p;
            p.exchange = exch;
            p.token = token;
            p.trading_symbol = textOf(entry, "tsym");
            positions.push_back(p);
            // Grows in step with positions, because the sums of a position are found by its index.
            // The iterator is taken anew afterwards, since push_back may have moved the elements.
            amounts.emplace_back(0, 0);
            same = positions.end() - 1;
        }
        auto& sums = amounts[size_t(same - positions.begin())];
        same->net_quantity += net;
        same->buy_quantity += bought;
        same->sell_quantity += sold;
        sums.first += boughtAmount;
        sums.second += soldAmount;
        // Dividing the summed amounts weights each entry by its quantity: 50 bought at 100 and 150
        // at 120 give 23000 / 200 = 115, where the plain mean of the averages would be 110.
        // Nothing bought gives 0 and avoids a division by zero.
        same->buy_average = same->buy_quantity ? sums.first / double(same->buy_quantity) : 0.0;
        same->sell_average = same->sell_quantity ? sums.second / double(same->sell_quantity) : 0.0;
    }
    return positions;
}

std::string instrumentKey(const Instrument& instrument) {
    return instrument.exchange + "|" + instrument.token;
}

// The user id is sent as actid too, unlike the REST requests, which take the account id
// separately.
Json connectMessage(const std::string& uid, const std::string& sessionToken) {
    Json j;
    j["t"] = "c";
    j["uid"] = uid;
    j["actid"] = uid;
    j["susertoken"] = sessionToken;
    j["source"] = "API";
    return j;
}

// Subscribing to TOUCHLINE for "NFO|54957" and "NSE|22" gives t as "t" and k as
// "NFO|54957#NSE|22". A feed type other than the two named ones is sent as its number. An empty
// list still produces k, as an empty text, and NorenStream::send relies on that member being a
// string.
Json subscriptionMessage(bool subscribe, int feedType, const std::vector<std::string>& keys) {
    std::string t;
    if (feedType == int(FeedType::TOUCHLINE))
        t = subscribe ? "t" : "u";
    else if (feedType == int(FeedType::SNAPQUOTE))
        t = subscribe ? "d" : "ud";
    else
        t = std::to_string(feedType);
    std::string k;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i)
            k += '#';
        k += keys[i];
    }
    Json j;
    j["t"] = t;
    j["k"] = k;
    return j;
}

// A message is routed only to a callback that is present; otherwise it falls through to Drop. A
// "ck" goes to Open when its s is "OK" and to Error for any other or missing s. The null that
// NorenStream passes on for a frame that is not JSON is dropped by the first test.
StreamRoute routeStreamMessage(const Json& message, PresentCallbacks present) {
    if (!message.is_object())
        return StreamRoute::Drop;
    std::string t = textOf(message, "t");
    bool ck = t == "ck";
    bool accepted = ck && textOf(message, "s") == "OK";
    if (present.subscription && (t == "tk" || t == "tf" || t == "dk" || t == "df"))
        return StreamRoute::Subscription;
    if (present.error && ck && !accepted)
        return StreamRoute::Error;
    if (present.orderUpdate && t == "om")
        return StreamRoute::OrderUpdate;
    if (present.open && accepted)
        return StreamRoute::Open;
    return StreamRoute::Drop;
}

}  // namespace vexlo::noren
