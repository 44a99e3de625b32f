/*
 * Puts a second broker's REST, contract file and websocket protocol in front of the shared venue,
 * translating codes and field names both ways. A REST request goes through faults, route and
 * method checks and the session check before dispatch hands it to a handler; numbers of changed
 * orders come back in a list that is published to the feed. Signing in takes two calls in order, a
 * key and then a digest made with it, and the feed needs a further call to register the session
 * before it can connect. Broker state is used under one lock, while the contract files have their
 * own, so building them does not stall trading.
 */
#include "paper/aliceblue/AliceFrontEnd.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "crypto/Digest.h"
#include "format/CsvTable.h"
#include "format/NumberText.h"

namespace vexlo::paper {

namespace {

Json notOk(const std::string& emsg) {
    Json j;
    j["stat"] = "Not_Ok";
    j["emsg"] = emsg;
    return j;
}

// "28-Nov-2022 09:37:10" in IST, the form of the order book's times.
std::string aliceTime(SysTime t) {
    // A fixed table keeps the month names English whatever the locale.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::chrono::year_month_day day{istDay(t)};
    // Seconds since midnight in IST: 34630 gives 9 hours, 577 % 60 = 37 minutes and 10 seconds,
    // hence "09:37:10".
    const long long s = istTimeOfDay(t).count();
    char text[64];
    std::snprintf(text, sizeof text, "%02u-%s-%04d %02lld:%02lld:%02lld", unsigned(day.day()),
                  months[unsigned(day.month()) - 1], int(day.year()), s / 3600, s / 60 % 60,
                  s % 60);
    return text;
}

// Two statuses need a wording of their own: one loses its underscore and the other gains a second
// "l". The rest are just lowered.
std::string statusText(const std::string& status) {
    if (status == "TRIGGER_PENDING")
        return "trigger pending";
    if (status == "CANCELED")
        return "cancelled";
    std::string lower = status;
    // The cast matters because tolower is undefined for negative char values.
    for (auto& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string segmentOf(std::string_view exchange) {
    if (exchange == "NFO")
        return "nse_fo";
    if (exchange == "BFO")
        return "bse_fo";
    if (exchange == "BSE")
        return "bse_cm";
    // Anything that is not NFO, BFO or BSE ends up here, so a new exchange needs its own branch
    // above.
    return "nse_cm";
}

// Between AliceBlue's codes and the venue's (Noren's).
constexpr std::pair<const char*, const char*> kProducts[] = {
    {"NRML", "M"}, {"MIS", "I"}, {"CNC", "C"}};
// Take care with the short codes: "SL" is the stop order with a limit and "SL-M" the one without.
constexpr std::pair<const char*, const char*> kPriceTypes[] = {
    {"L", "LMT"}, {"MKT", "MKT"}, {"SL", "SL-LMT"}, {"SL-M", "SL-MKT"}};

// One table serves both directions: "NRML" becomes "M" for the venue and "M" becomes "NRML" for
// the client. An unknown code gives an empty text, which the order handlers treat as invalid
// input.
template <std::size_t N>
std::string translate(const std::pair<const char*, const char*> (&table)[N],
                      const std::string& code, bool toVenue) {
    for (const auto& [alice, venue] : table)
        if (code == (toVenue ? alice : venue))
            return toVenue ? venue : alice;
    return {};
}

// The underlying as AliceBlue names it ("SENSEX" where the Noren files say "BSXOPT").
std::string underlyingName(const ContractUniverse& universe, const Contract& c) {
    // Shares, and contracts without an underlying index, keep their own symbol.
    if (c.underlying >= 0 && c.derivative())
        return universe.underlyings().at(std::size_t(c.underlying)).name;
    return std::string(c.symbol);
}

// The index names INDICES.csv lists for the desk's six indices.
std::string indexName(const ContractUniverse& universe, const Contract& c) {
    static const std::pair<const char*, const char*> names[] = {
        {"NIFTY", "NIFTY 50"},
        {"BANKNIFTY", "NIFTY BANK"},
        {"FINNIFTY", "NIFTY FIN SERVICE"},
        {"MIDCPNIFTY", "NIFTY MIDCAP SELECT"},
        {"SENSEX", "SENSEX"},
        {"BANKEX", "BANKEX"}};
    // The index is recognised by its cash exchange and token, not by its text. One that is missing
    // from the table falls through to its trading symbol in capitals.
    for (const auto& u : universe.underlyings())
        if (u.index && u.cashExchange == c.exchange && u.cashToken == c.token)
            for (const auto& [underlying, name] : names)
                if (u.name == underlying)
                    return name;
    return upperText(std::string(c.tradingSymbol));
}

// Only these members may be sent to a route; any other is refused as the service does.
bool onlyKnownMembers(const Json& body, std::initializer_list<const char*> known) {
    // Only surplus members are refused; a missing one passes here and reads as a bad value later.
    if (!body.is_object())
        return false;
    for (const auto& [key, value] : body.items())
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; }))
            return false;
    return true;
}

}  // namespace

// The feed is built from norenFiles_, so the class must declare norenFiles_ before feed_: members
// are initialised in declaration order, not in the order of this list.
AliceFrontEnd::AliceFrontEnd(BrokerState& state)
    : state_(state), norenFiles_(state.universe), feed_(state, norenFiles_) {}

// The handlers capture `this`, so the front end must live as long as the server can call them.
void AliceFrontEnd::mount(net::HttpServer& server) {
    server.route(kRestBase, [this](const net::HttpRequest& r) { return rest(r); });
    server.route(kContractsBase, [this](const net::HttpRequest& r) { return contracts(r); });
    server.websocket(kFeedPath, websocketHandlers());
}

std::map<std::string, std::string> AliceFrontEnd::endpoints(const std::string& base,
                                                            const std::string& wsBase) const {
    return {{"rest", base + kRestBase},
            {"contracts", base + kContractsBase},
            {"websocket", wsBase + kFeedPath}};
}

DemoConfig AliceFrontEnd::demo() const {
    // The user id and the API key are all the AliceBlue sign-in takes.
    return {demo::kUserId, demo::kApiSecret, "", "", "", ""};
}

void AliceFrontEnd::publishPrices(Outbox& outbox, const PriceScope* moved) {
    feed_.publishPrices(outbox, moved);
}

// For changes made outside this front end's own REST calls; serveRest publishes those itself.
void AliceFrontEnd::publishOrders(const std::vector<std::string>& numbers, Outbox& outbox) {
    feed_.publishOrders(numbers, outbox);
}

int AliceFrontEnd::sendMalformed(const std::string& kind, Outbox& outbox) {
    return feed_.sendMalformed(kind, outbox);
}

// Taking the lock in the handler cannot deadlock: the guard inside serveRest has already been
// released by the unwinding.
net::HttpReply AliceFrontEnd::rest(const net::HttpRequest& request) {
    // Whatever a request holds, the server answers and keeps running.
    try {
        return serveRest(request);
    } catch (const std::exception& e) {
        std::lock_guard lock(state_.mutex);
        ++state_.counters.internalErrors;
        return jsonReply(500, notOk(std::string("Internal Error : ") + e.what()));
    }
}

// The whole request is handled under one hold of the broker's lock, so checks, order changes and
// the request log agree with each other. Only the sending of feed messages waits until it is
// released.
net::HttpReply AliceFrontEnd::serveRest(const net::HttpRequest& request) {
    const std::string base = kRestBase;
    // The min keeps substr from throwing on a path shorter than the base; the route is then empty
    // and answered as unknown.
    std::string route = request.path.substr(std::min(request.path.size(), base.size()));
    std::vector<std::string> changed;
    Outbox outbox;
    net::HttpReply answer;
    {
        std::lock_guard lock(state_.mutex);
        auto now = state_.clock();
        ++state_.counters.restRequests;
        // The record is prepared before any fault applies, so dropped and failed requests are
        // logged too, with secrets in the body masked.
        RequestRecord rec{norenTime(now),        "rest", route,
                          request.remoteAddress, 0,      maskSecrets(request.body)};
        recordTransport(rec, request);
        // Fault switches first: the broker is down or slow before it reads anything.
        const std::optional<RestFault> fault = state_.takeRestFault(route);
        // A fault with neither a drop nor a status is a pure delay: the request is served normally
        // and the delay is added to its answer further down.
        if (fault && (fault->drop || fault->status != 0)) {
            answer.dropConnection = fault->drop;
            answer.status = fault->status ? fault->status : 500;
            answer.body = fault->body.value_or(notOk("Internal Server Error").dump());
            answer.delay = fault->delay;
            // -1 in the log stands for a connection that was dropped without an answer.
            rec.status = fault->drop ? -1 : answer.status;
            state_.record(std::move(rec));
            return answer;
        }
        // These two tables decide which routes exist and which method each takes. A route added to
        // dispatch alone would still get a 404.
        static const char* const posts[] = {
            "customer/getAPIEncpkey",  "customer/getUserSID",    "placeOrder/executePlaceOrder",
            "placeOrder/modifyOrder",  "placeOrder/cancelOrder", "positionAndHoldings/positionBook",
            "ws/invalidateSocketSess", "ws/createSocketSess"};
        static const char* const gets[] = {"placeOrder/fetchOrderBook", "limits/getRmsLimits"};
        const bool isPost = std::find(std::begin(posts), std::end(posts), route) != std::end(posts);
        const bool isGet = std::find(std::begin(gets), std::end(gets), route) != std::end(gets);
        Json body;
        if (isPost) {
            // Parsing without exceptions turns bad text into a discarded value, which is answered
            // with a 400 below instead of ending up as an internal error.
            body = Json::parse(request.body, nullptr, false);
        }
        if (!isPost && !isGet) {
            ++state_.counters.unknownRoutes;
            answer = jsonReply(404, notOk("Invalid Request : " + route));
        } else if (request.method != (isPost ? "POST" : "GET")) {
            answer = jsonReply(405, notOk("Method Not Allowed"));
        } else if (isPost && body.is_discarded()) {
            ++state_.counters.malformedJson;
            answer = jsonReply(400, notOk("Invalid Input : the body is not JSON"));
        } else if (route == "customer/getAPIEncpkey" || route == "customer/getUserSID") {
            // The two sign-in routes come before the session check, as the client has no session
            // yet.
            answer = jsonReply(
                200, route == "customer/getAPIEncpkey" ? encryptionKey(body) : sessionData(body));
            // The handlers return a null value for a body with unexpected members; it is turned
            // into a plain-text 400 here.
            if (answer.body == "null") {
                answer.status = 400;
                answer.contentType = "text/plain";
                answer.body = "Unrecognized field in the request";
            }
        } else {
            // "Bearer <user id> <session id>".
            const std::string auth = request.header("Authorization");
            std::string uid, session;
            if (auth.rfind("Bearer ", 0) == 0) {
                // "Bearer ab12 f00d" gives the user "AB12" and the session "f00d". Without the
                // second blank both stay empty and the request is unauthorised.
                const std::string rest = auth.substr(7);
                const auto blank = rest.find(' ');
                if (blank != std::string::npos) {
                    uid = upperText(rest.substr(0, blank));
                    session = rest.substr(blank + 1);
                }
            }
            // The empty check is essential: sessionUser answers an unknown token with an empty
            // text, which would equal an empty uid.
            if (uid.empty() || state_.venue.sessionUser(session) != uid) {
                answer = jsonReply(401, notOk("Unauthorized"));
            } else {
                // Refusals from the handlers also go out with status 200; the client has to read
                // "stat".
                answer = jsonReply(200, dispatch(route, uid, body, session, changed));
            }
        }
        answer.delay = fault ? fault->delay : std::chrono::milliseconds(0);
        rec.status = answer.status;
        state_.record(std::move(rec));
        // Still under the lock, so the messages are built from the orders as this request left
        // them.
        if (!changed.empty()) {
            feed_.publishOrders(changed, outbox);
        }
    }
    // Sent after the lock is released, so other requests need not wait for the sockets.
    send(outbox);
    return answer;
}

// First step of the sign-in: hands out a random key that sessionData expects to find in the
// client's digest.
Json AliceFrontEnd::encryptionKey(const Json& body) {
    if (!onlyKnownMembers(body, {"userId"})) {
        return nullptr;
    }
    const std::string uid = upperText(textOf(body, "userId"));
    Json j;
    j["userId"] = uid;
    j["userData"] = nullptr;
    auto& f = state_.faults;
    // A positive count refuses that many sign-ins and a negative one refuses until it is changed.
    // This comes before the account check, so unknown users use up the count as well.
    if (f.refuseLogins != 0) {
        if (f.refuseLogins > 0) {
            --f.refuseLogins;
        }
        j["encKey"] = nullptr;
        j["stat"] = "Not_Ok";
        j["emsg"] = f.refuseLoginMessage.empty() ? "Login not allowed" : f.refuseLoginMessage;
        return j;
    }
    if (!state_.venue.account(uid)) {
        j["encKey"] = nullptr;
        j["stat"] = "Not_Ok";
        j["emsg"] = "User does not exist";
        return j;
    }
    const std::string key = crypto::toHex(crypto::randomBytes(16));
    // A second request replaces the key, so a digest made with the earlier one no longer works.
    encKeys_[uid] = key;
    j["encKey"] = key;
    j["stat"] = "Ok";
    j["emsg"] = nullptr;
    j["login"] = true;
    return j;
}

// Second step: the client proves that it knows the API secret by sending the SHA-256 of user id,
// secret and key joined in that order. The secret itself is not sent.
Json AliceFrontEnd::sessionData(const Json& body) {
    if (!onlyKnownMembers(body, {"userId", "userData"})) {
        return nullptr;
    }
    const std::string uid = upperText(textOf(body, "userId"));
    const Account* account = state_.venue.account(uid);
    auto key = encKeys_.find(uid);
    // An unknown user, a key that was not requested and a wrong digest all get the same text, so
    // the answer does not tell them apart.
    if (!account || key == encKeys_.end()) {
        return notOk("Invalid Input");
    }
    const std::string expected = crypto::sha256Hex(uid + account->apiSecret + key->second);
    // The comparison takes constant time, so its duration does not show how much of the digest was
    // right.
    if (!crypto::constantTimeEqual(textOf(body, "userData"), expected)) {
        return notOk("Invalid Input");
    }
    // Erased on success only: after a wrong digest the client may try again with the same key. The
    // iterator must not be used past this line.
    encKeys_.erase(key);  // a key serves one sign-in
    Json j;
    j["stat"] = "Ok";
    j["sessionID"] = state_.venue.openSession(uid);
    return j;
}

// Expects a checked session and an upper-case uid. Handlers that change an order add its number to
// `changed`, which is what makes the feed report it.
Json AliceFrontEnd::dispatch(const std::string& route, const std::string& uid, const Json& body,
                             const std::string& session, std::vector<std::string>& changed) {
    if (route == "placeOrder/executePlaceOrder") {
        return placeOrder(body, uid, changed);
    }
    if (route == "placeOrder/fetchOrderBook") {
        return orderBook(uid);
    }
    if (route == "limits/getRmsLimits") {
        return limits(uid);
    }
    if (route == "positionAndHoldings/positionBook") {
        return positions(uid);
    }
    if (route == "placeOrder/modifyOrder") {
        return modifyOrder(body, uid, changed);
    }
    if (route == "placeOrder/cancelOrder") {
        return cancelOrder(body, uid, changed);
    }
    // Registers or withdraws the REST session for the feed; the session itself stays open either
    // way. feedConnect looks at registered sessions only, so the create call has to come before
    // the websocket connects.
    if (route == "ws/invalidateSocketSess" || route == "ws/createSocketSess") {
        if (textOf(body, "loginType") != "API") {
            return notOk("Invalid loginType");
        }
        Json j;
        j["stat"] = "Ok";
        if (route == "ws/createSocketSess") {
            feedSessions_.insert(session);
            // This value is not stored; the feed checks a hash of the REST session instead.
            j["result"] = Json{{"wsSess", crypto::toHex(crypto::randomBytes(8))}};
        } else {
            feedSessions_.erase(session);
        }
        return j;
    }
    // Reached only when a route is in the tables of serveRest but has no branch here.
    return notOk("Not available in the paper broker: " + route);
}

// Both the request and the answer are lists, and exactly one order is accepted per call. Refusals
// are wrapped in a list as well.
Json AliceFrontEnd::placeOrder(const Json& body, const std::string& uid,
                               std::vector<std::string>& changed) {
    if (!body.is_array() || body.size() != 1 || !body.front().is_object()) {
        return Json::array({notOk("Invalid Input : a list of one order is expected")});
    }
    const Json& o = body.front();
    // Only these are compulsory. Price, trigger and the other texts may be absent, and the venue
    // decides whether the order type needs them.
    for (const char* key :
         {"exch", "pCode", "prctyp", "qty", "symbol_id", "trading_symbol", "transtype"}) {
        if (!o.contains(key) || o.at(key).is_null()) {
            return Json::array({notOk(std::string("Invalid Input : ") + key + " is Missing")});
        }
    }
    OrderRequest r;
    r.uid = uid;
    r.actid = uid;
    r.exchange = textOf(o, "exch");
    const std::string side = textOf(o, "transtype");
    // An unknown side becomes empty and is refused below, before the venue sees it.
    r.side = side == "BUY" ? "B" : side == "SELL" ? "S" : "";
    r.product = translate(kProducts, textOf(o, "pCode"), true);
    r.priceType = translate(kPriceTypes, textOf(o, "prctyp"), true);
    if (r.side.empty()) {
        return Json::array({notOk("Invalid Transaction Type")});
    }
    if (r.product.empty() || r.priceType.empty()) {
        return Json::array({notOk("Invalid Order Type or Product Code")});
    }
    // Token and trading symbol must name the same contract, so a token from an outdated list
    // cannot place an order in something else.
    const Contract* c = state_.universe->byToken(r.exchange, textOf(o, "symbol_id"));
    if (!c || c->tradingSymbol != textOf(o, "trading_symbol")) {
        return Json::array({notOk("Invalid Symbol")});
    }
    r.tradingSymbol = c->tradingSymbol;
    r.retention = o.contains("ret") ? textOf(o, "ret") : "DAY";
    r.quantity = textOf(o, "qty");
    r.price = textOf(o, "price");
    r.trigger = textOf(o, "trigPrice");
    r.disclosed = textOf(o, "discqty");
    // Left unset when no tag is sent, so the order can tell a missing tag from an empty one.
    if (o.contains("orderTag") && !o.at("orderTag").is_null()) {
        r.remarks = textOf(o, "orderTag");
    }
    r.amo = textOf(o, "complexty") == "AMO";
    auto result = state_.venue.place(r);
    // Accepted also covers orders rejected for margin: the client gets "Ok" and a number here and
    // finds the rejection in the order book.
    if (!result.accepted) {
        return Json::array({notOk(result.message)});
    }
    changed.push_back(result.number);
    Json j;
    j["stat"] = "Ok";
    j["NOrdNo"] = result.number;
    return Json::array({j});
}

Json AliceFrontEnd::orderJson(const Order& o) {
    const Contract& c = *o.contract;
    Json j;
    j["Nstordno"] = o.number;
    j["Status"] = statusText(o.status);
    j["Qty"] = o.quantity;
    j["Prc"] = fixed2(o.price);
    j["Prctype"] = translate(kPriceTypes, o.priceType, false);
    j["Trsym"] = c.tradingSymbol;
    j["Exseg"] = segmentOf(c.exchange);
    j["Exchange"] = c.exchange;
    // Left empty for derivatives because the underlying's name needs the universe, which is not at
    // hand here; orderBook fills it in under the same condition.
    j["Sym"] = c.derivative() && c.underlying >= 0 ? std::string() : c.symbol;
    j["token"] = c.token;
    j["optionType"] = c.derivative() ? c.optionType : "XX";
    j["strikePrice"] = fixed2(c.strike);
    // An order without fills has no average, so a fixed text is sent instead of a computed one.
    j["Avgprc"] = o.filled > 0 ? fixed2(o.averagePrice) : "00.00";
    j["Fillshares"] = o.filled;
    j["Unfilledsize"] = o.quantity - o.filled;
    j["Trgprc"] = fixed2(o.trigger);
    j["Trantype"] = o.side;
    j["Pcode"] = translate(kProducts, o.product, false);
    j["ExchOrdID"] = o.exchangeOrderId;
    j["ExchConfrmtime"] = o.exchangeTime ? aliceTime(*o.exchangeTime) : "--";
    j["OrderedTime"] = aliceTime(o.entered);
    // The same moment as "OrderedTime", as seconds since the epoch in text form.
    j["orderentrytime"] = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(o.entered.time_since_epoch()).count());
    j["RejReason"] = o.rejectReason.empty() ? "--" : o.rejectReason;
    j["InstName"] = c.instrument;
    j["Validity"] = o.retention;
    j["remarks"] = o.remarks.value_or("");
    return j;
}

// An empty book is answered with a "Not_Ok" object and not an empty list, so clients must check
// the type first. Orders come newest first.
Json AliceFrontEnd::orderBook(const std::string& uid) {
    auto orders = state_.venue.ordersOf(uid);
    if (orders.empty()) {
        return notOk("No Data");
    }
    Json list = Json::array();
    for (const Order* o : orders) {
        Json j = orderJson(*o);
        if (o->contract->derivative() && o->contract->underlying >= 0) {
            j["Sym"] = underlyingName(*state_.universe, *o->contract);
        }
        list.push_back(std::move(j));
    }
    return list;
}

// "net" is what can still be spent: cash 100,000, payin 5,000 and collateral 20,000 with 30,000
// used give 95,000.
Json AliceFrontEnd::limits(const std::string& uid) {
    Funds f = state_.venue.funds(uid);
    Json j;
    j["stat"] = "Ok";
    j["segment"] = "ALL";
    j["net"] = fixed2(f.available());
    // Payin is already included here, so it must not be added again from its own member.
    j["cashmarginavailable"] = fixed2(f.cash + f.payin);
    j["collateralvalue"] = fixed2(f.collateral);
    j["payin"] = fixed2(f.payin);
    j["utilizedMargin"] = fixed2(f.marginUsed);
    j["premium"] = fixed2(f.premium);
    return Json::array({j});
}

// Positions closed during the day stay in the list with a net quantity of "0". Quantities are sent
// as text here, whereas the order book sends numbers.
Json AliceFrontEnd::positions(const std::string& uid) {
    auto list = state_.venue.positionsOf(uid);
    if (list.empty()) {
        return notOk("No Data");
    }
    Json out = Json::array();
    for (const Position* p : list) {
        const Contract& c = *p->contract;
        Json j;
        j["stat"] = "Ok";
        j["Exchange"] = c.exchange;
        j["Tsym"] = c.tradingSymbol;
        j["Token"] = c.token;
        j["Pcode"] = translate(kProducts, p->product, false);
        j["Netqty"] = std::to_string(p->net());
        j["Bqty"] = std::to_string(p->boughtQty);
        j["Sqty"] = std::to_string(p->soldQty);
        // A side that has not traded shows 0, which also avoids a division by zero.
        j["Buyavgprc"] = fixed2(p->boughtQty ? p->boughtValue / p->boughtQty : 0);
        j["Sellavgprc"] = fixed2(p->soldQty ? p->soldValue / p->soldQty : 0);
        j["LTP"] = fixed2(state_.market.price(c));
        out.push_back(std::move(j));
    }
    return out;
}

// Takes a single object, unlike placing an order. A body that is not an object contains none of
// the keys and is answered as missing the first one.
Json AliceFrontEnd::modifyOrder(const Json& body, const std::string& uid,
                                std::vector<std::string>& changed) {
    for (const char* key : {"nestOrderNumber", "exch", "trading_symbol", "prctyp", "qty"}) {
        if (!body.contains(key) || body.at(key).is_null()) {
            return Json{{"stat", "Not_Ok"}, {"Emsg", std::string(key) + " is Missing"}};
        }
    }
    ModifyRequest r;
    r.uid = uid;
    r.number = textOf(body, "nestOrderNumber");
    r.exchange = textOf(body, "exch");
    r.tradingSymbol = textOf(body, "trading_symbol");
    r.priceType = translate(kPriceTypes, textOf(body, "prctyp"), true);
    r.quantity = textOf(body, "qty");
    // An empty price or trigger tells the venue to keep the order's own.
    r.price = textOf(body, "price");
    r.trigger = textOf(body, "trigPrice");
    // Must be caught here: the venue reads an empty type as "unchanged", so an unknown code would
    // otherwise pass unnoticed.
    if (r.priceType.empty()) {
        return Json{{"stat", "Not_Ok"}, {"Emsg", "Invalid Order Type"}};
    }
    auto result = state_.venue.modify(r);
    if (!result.accepted) {
        // The service names this member with a capital letter.
        return Json{{"stat", "Not_Ok"}, {"Emsg", result.message}};
    }
    changed.push_back(r.number);
    return Json{{"stat", "Ok"}, {"Result", " Success"}};
}

// Only the order number is read from the body. The venue compares the uid, so a user cannot cancel
// someone else's order.
Json AliceFrontEnd::cancelOrder(const Json& body, const std::string& uid,
                                std::vector<std::string>& changed) {
    const std::string number = textOf(body, "nestOrderNumber");
    if (number.empty()) {
        return notOk("nestOrderNumber is Missing");
    }
    auto result = state_.venue.cancel(uid, number);
    if (!result.accepted) {
        return notOk(result.message);
    }
    changed.push_back(number);
    return Json{{"stat", "Ok"}, {"nestOrderNumber", number}};
}

// ------------------------------------------------------------------------------ Contract files

net::HttpReply AliceFrontEnd::contracts(const net::HttpRequest& request) {
    const std::string base = kContractsBase;
    std::string name = request.path.substr(std::min(request.path.size(), base.size()));
    net::HttpReply answer;
    {
        std::lock_guard lock(state_.mutex);
        ++state_.counters.restRequests;
        RequestRecord rec{norenTime(state_.clock()), "contracts", name,
                          request.remoteAddress,     200,         {}};
        recordTransport(rec, request);
        // All contract files share one fault name, whichever file is asked for.
        const std::optional<RestFault> fault = state_.takeRestFault("contract_master");
        // Kept for the normal answer too, so a fault with only a delay slows the download without
        // failing it.
        if (fault) {
            answer.delay = fault->delay;
        }
        if (fault && (fault->drop || fault->status != 0)) {
            answer.dropConnection = fault->drop;
            answer.status = fault->status ? fault->status : 500;
            answer.contentType = "text/plain";
            answer.body = fault->body.value_or("Internal Server Error");
            rec.status = fault->drop ? -1 : answer.status;
            state_.record(std::move(rec));
            return answer;
        }
        state_.record(std::move(rec));
    }
    // "NFO.csv" asks for "NFO"; the length check refuses a bare ".csv".
    const bool csv = name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0;
    // Built outside the broker's lock: the first NFO file takes a moment.
    auto text =
        request.method == "GET" && csv ? contractFile(name.substr(0, name.size() - 4)) : nullptr;
    // A wrong method, a name without ".csv" and an unknown exchange all end in the same 404.
    if (!text) {
        answer.status = 404;
        answer.contentType = "text/html";
        answer.body = "<html><body><h1>404 Not Found</h1></body></html>";
        return answer;
    }
    answer.contentType = "text/csv";
    answer.body = *text;
    return answer;
}

// Builds each file on first request and then serves the stored text. The lock is held while
// building, so a second request waits instead of doing the work twice. The shared pointer lets the
// caller read the text after the lock is gone.
std::shared_ptr<const std::string> AliceFrontEnd::contractFile(const std::string& exchange) {
    std::lock_guard lock(filesMutex_);
    if (auto it = files_.find(exchange); it != files_.end()) {
        return it->second;
    }
    const ContractUniverse& universe = *state_.universe;
    std::shared_ptr<const std::string> text;
    if (exchange == "INDICES") {
        format::CsvTable table({"exch", "token", "symbol"});
        for (const Contract& c : universe.contracts()) {
            if (c.instrument == "UNDIND") {
                table.addRow(
                    {std::string(c.exchange), std::string(c.token), indexName(universe, c)});
            }
        }
        text = std::make_shared<const std::string>(table.toText());
    } else if (exchange == "NFO" || exchange == "BFO" || exchange == "NSE" || exchange == "BSE") {
        format::CsvTable table({"Exch", "Exchange Segment", "Symbol", "Token", "Instrument Type",
                                "Option Type", "Strike Price", "Instrument Name",
                                "Formatted Ins Name", "Trading Symbol", "Expiry Date", "Lot Size",
                                "Tick Size"});
        for (const Contract* c : universe.ofExchange(exchange)) {
            if (c->instrument == "UNDIND") {
                continue;  // the indices are listed in INDICES.csv
            }
            const bool derivative = c->derivative();
            const std::string underlying = underlyingName(universe, *c);
            std::string formatted(c->displayName);
            // Strike and expiry are blank for shares, and the option type is blank for anything
            // but options, futures included.
            table.addRow({std::string(c->exchange), segmentOf(c->exchange), underlying,
                          std::string(c->token), std::string(c->instrument),
                          std::string(c->option() ? c->optionType : ""),
                          derivative ? format::pyRepr(c->strike) : "", std::string(c->instrument),
                          formatted, std::string(c->tradingSymbol),
                          derivative ? isoDate(c->expiry) : "", std::to_string(c->lotSize),
                          fixed2(c->tickSize)});
        }
        text = std::make_shared<const std::string>(table.toText());
    } else {
        // Returned before the store below, so unknown names do not fill the cache.
        return nullptr;
    }
    // Kept for the life of the front end; a later change of the universe would not show in a file
    // already built.
    files_[exchange] = text;
    return text;
}

// ------------------------------------------------------------------------------------ The feed

net::WsHandlers AliceFrontEnd::websocketHandlers() {
    // The feed runs the protocol and calls back here only to decide who is connecting.
    return feed_.websocketHandlers([this](const Json& message, std::string& refusal) {
        return feedConnect(message, refusal);
    });
}

// Returns the account of a connecting client, or nothing with the reason in `refusal`.
std::optional<std::string> AliceFrontEnd::feedConnect(const Json& message, std::string& refusal) {
    const std::string uid = textOf(message, "uid");
    const std::string suffix = "_API";
    // The uid has to be longer than the suffix, so the account is never empty: "AB12_API" gives
    // "AB12". An empty account would equal the empty text that sessionUser returns for a closed
    // session.
    if (uid.size() <= suffix.size() ||
        uid.compare(uid.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        textOf(message, "actid") != uid || textOf(message, "source") != "API") {
        refusal = "Invalid Input : uid, actid or source";
        return std::nullopt;
    }
    const std::string account = uid.substr(0, uid.size() - suffix.size());
    const std::string token = textOf(message, "susertoken");
    // The client sends the SHA-256 of the SHA-256 of its session. A hash cannot be turned back, so
    // each registered session is hashed and compared. The user is compared first, which skips
    // other users' sessions and those that have been closed.
    for (const std::string& session : feedSessions_) {
        if (state_.venue.sessionUser(session) == account &&
            crypto::constantTimeEqual(crypto::sha256Hex(crypto::sha256Hex(session)), token)) {
            return account;
        }
    }
    refusal = "Invalid Session Key";
    return std::nullopt;
}

}  // namespace vexlo::paper
