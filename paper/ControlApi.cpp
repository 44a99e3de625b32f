/*
 * Lets a caller on the same machine steer and inspect the running paper broker: move prices, force
 * or place orders, inject faults, drop sockets and read a full snapshot. http() checks the
 * caller's address, cuts the operation name out of the path and parses the body; execute() then
 * picks the branch by that name while holding state_.mutex. The branches change the shared
 * BrokerState and queue client messages in an Outbox, which is sent after the lock is released. A
 * change that can fill orders or move quotes goes through afterPriceChange, so that matching comes
 * before publishing. Bad arguments surface as exceptions, which execute() turns into a 400 reply.
 */
#include "paper/ControlApi.h"

#include <cmath>

#include "paper/DemoAccount.h"
#include "paper/noren/NorenFrontEnd.h"

namespace vexlo::paper {

namespace {

// Success body. Branches with more to report add their fields to it through result.second.
Json ok() {
    return Json{{"stat", "Ok"}};
}
// Pairs the HTTP status with the error body; the message reaches the caller as emsg.
std::pair<int, Json> refuse(int status, const std::string& message) {
    return {status, Json{{"stat", "Not_Ok"}, {"emsg", message}}};
}

// Reads an optional number with three outcomes: a missing key or a null gives nullopt, a JSON
// number or wholly numeric text gives the value, and anything else throws. Branches can thus tell
// "not given" from "given wrongly"; the throw ends as a 400 in execute().
std::optional<double> number(const Json& args, const char* key) {
    if (!args.contains(key) || args.at(key).is_null()) {
        return std::nullopt;
    }
    const auto& v = args.at(key);
    if (v.is_number()) {
        return v.get<double>();
    }
    if (v.is_string()) {
        // stod throws on text without a number and on values out of range. Swallowing that here
        // leads both cases to the one message below, which names the key.
        try {
            std::size_t used = 0;
            double d = std::stod(v.get<std::string>(), &used);
            // stod stops at the first character it can't use. For "12x" it returns 12 with used =
            // 2, while the text has 3 characters, so the value is not accepted.
            if (used == v.get<std::string>().size()) {
                return d;
            }
        } catch (const std::exception&) {
        }
    }
    throw std::invalid_argument(std::string(key) + " is not a number");
}

}  // namespace

bool isLoopback(const std::string& address) {
    std::string a = address;
    if (a.rfind("::ffff:", 0) == 0) {
        a = a.substr(7);
    }
    return a == "::1" || a.rfind("127.", 0) == 0;
}

// dropAllSockets must return how many sockets it closed, as the count goes into the reply and the
// counters. It is called with state_.mutex free, so its close handlers may lock it.
ControlApi::ControlApi(BrokerState& state, FrontEnd& frontEnd, std::function<int()> dropAllSockets)
    : state_(state), frontEnd_(frontEnd), dropAllSockets_(std::move(dropAllSockets)) {}

// Runs a matching pass and queues what came of it: first the orders that repriceAll reports as
// changed, then prices. The caller holds state_.mutex and sends the outbox later. A null moved
// names no particular instruments, as when a pass runs without a price having been set.
void ControlApi::afterPriceChange(Outbox& outbox, const PriceScope* moved) {
    auto changed = state_.venue.repriceAll();
    frontEnd_.publishOrders(changed, outbox);
    frontEnd_.publishPrices(outbox, moved);
}

// Finds the instrument by exch plus token, or by exch plus tsym when no token is given; a token
// wins if both are present. A numeric token is turned into its decimal text, so 35001 and "35001"
// find the same row. Returns nullptr when unknown, which callers must test.
const Contract* ControlApi::contractOf(const Json& args) const {
    std::string exch = args.value("exch", "");
    if (args.contains("token")) {
        const auto& t = args.at("token");
        return state_.universe->byToken(exch, t.is_string() ? t.get<std::string>() : t.dump());
    }
    return state_.universe->byTradingSymbol(exch, args.value("tsym", ""));
}

// Turns one HTTP request into an operation and its arguments. The address is checked before path
// and body are looked at. The mutex is taken here only around the counters and is free again when
// execute() takes it.
net::HttpReply ControlApi::http(const net::HttpRequest& request) {
    net::HttpReply reply;
    if (!isLoopback(request.remoteAddress)) {
        std::lock_guard lock(state_.mutex);
        ++state_.counters.refusedControl;
        reply.status = 403;
        reply.body =
            Json{{"stat", "Not_Ok"}, {"emsg", "control is served to loopback only"}}.dump();
        return reply;
    }
    std::string operation = request.path;
    // The 9 skipped characters are "/control/" itself, so "/control/order/status/" becomes
    // "order/status" once the trailing slash is gone. A path without that part gives an empty
    // name, which execute() answers with 404.
    auto at = operation.find("/control/");
    operation = at == std::string::npos ? std::string() : operation.substr(at + 9);
    while (!operation.empty() && operation.back() == '/') {
        operation.pop_back();
    }
    // An empty body counts as an empty object, so operations without arguments, such as state or
    // match, can be called with no body.
    Json args = Json::object();
    if (!request.body.empty()) {
        // With exceptions turned off, parse returns a discarded value for broken text. Valid JSON
        // that is not an object, such as [1], is refused too, because the operations read their
        // arguments by key.
        args = Json::parse(request.body, nullptr, false);
        if (args.is_discarded() || !args.is_object()) {
            std::lock_guard lock(state_.mutex);
            ++state_.counters.malformedJson;
            reply.status = 400;
            reply.body = Json{{"stat", "Not_Ok"}, {"emsg", "body is not a JSON object"}}.dump();
            return reply;
        }
    }
    auto [status, body] = execute(operation, args);
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

// Runs one operation and returns its status and body. The lock lasts for the try block, so an
// operation sees and changes the state as one step. An exception does not undo what was done
// before it: changes already made stay, and messages already queued are still sent.
std::pair<int, Json> ControlApi::execute(const std::string& operation, const Json& args) {
    Outbox outbox;
    std::pair<int, Json> result;
    int dropped = 0;
    bool dropNow = false;
    try {
        std::lock_guard lock(state_.mutex);
        // Recorded before the dispatch, so refused and unknown operations leave a trace as well.
        // The arguments pass through maskSecrets first because state() hands the recorded bodies
        // out again.
        state_.record(
            {norenTime(state_.clock()), "control", operation, {}, 0, maskSecrets(args).dump()});
        if (operation == "state") {
            result = {200, state()};
        } else if (operation == "spot") {
            std::string symbol = args.value("symbol", "");
            int ui = state_.universe->underlyingIndex(symbol);
            // Text that is not a number throws here, before the symbol is judged, so such a
            // request gets 400 even for an unknown underlying.
            auto level = number(args, "price");
            if (ui < 0) {
                result = refuse(404, "unknown underlying " + symbol);
            } else if (!level || *level <= 0) {
                result = refuse(400, "price must be a positive number");
            } else {
                state_.market.setSpot(ui, *level);
                PriceScope moved;
                moved.underlyings.insert(ui);
                afterPriceChange(outbox, &moved);
                result = {200, ok()};
                // Reports the level read back from the market instead of echoing the argument.
                result.second["spot"] = state_.market.spot(ui);
            }
        } else if (operation == "price") {
            const Contract* c = contractOf(args);
            auto price = number(args, "price");
            if (!c) {
                // Unlike spot and prices, this branch lets a missing or null price through;
                // setPrice then receives an empty optional.
                result = refuse(404, "unknown instrument");
            } else if (price && *price <= 0) {
                result = refuse(400, "price must be positive");
            } else {
                state_.market.setPrice(*c, price);
                PriceScope moved;
                moved.contracts.insert(c);
                // A cash-segment row stands for its underlying, so the underlying joins the scope
                // of what moved. A derivative names only itself, and the test against -1 leaves
                // out rows without an underlying.
                if (!c->derivative() && c->underlying >= 0) {
                    moved.underlyings.insert(c->underlying);
                }
                afterPriceChange(outbox, &moved);
                result = {200, ok()};
                result.second["lp"] = state_.market.price(*c);
            }
        } else if (operation == "prices") {
            // Many at once, one pass over the feed: [{"exch", "token" or "tsym", "price"}, ...].
            PriceScope moved;
            // The two arms differ in value category, so the result is a temporary copy; binding it
            // to a const reference keeps it alive through the loop.
            const Json& list = args.contains("prices") ? args.at("prices") : Json::array();
            result = {200, ok()};
            for (const auto& item : list) {
                const Contract* c = contractOf(item);
                auto price = number(item, "price");
                // Stops at the first entry with an unknown instrument or a missing or non-positive
                // price. Earlier entries stay set: if the second of three is bad, the first is
                // applied and published below, the third is not looked at, and the reply is 400.
                if (!c || !price || *price <= 0) {
                    result = refuse(400, "bad entry " + item.dump());
                    break;
                }
                state_.market.setPrice(*c, price);
                moved.contracts.insert(c);
                if (!c->derivative() && c->underlying >= 0) {
                    moved.underlyings.insert(c->underlying);
                }
            }
            // Called once after the loop, so a batch of any size costs one matching pass, and
            // orders are matched against the new prices together, not against a half-applied set.
            afterPriceChange(outbox, &moved);
        } else if (operation == "quote") {
            const Contract* c = contractOf(args);
            if (!c) {
                result = refuse(404, "unknown instrument");
            } else {
                const Quote& q = state_.market.quote(*c);
                result = {200, ok()};
                result.second["exch"] = c->exchange;
                result.second["token"] = c->token;
                result.second["tsym"] = c->tradingSymbol;
                result.second["lp"] = q.last;
                result.second["c"] = q.close;
                result.second["ls"] = c->lotSize;
            }
        } else if (operation == "order/status") {
            // The trailing underscore matters: a local called number would hide the parsing
            // function used below.
            std::string number_ = args.value("norenordno", "");
            std::string status = args.value("status", "");
            std::optional<int> filled;
            // Stays empty when fillshares is not given, so forceStatus can tell that from an
            // explicit 0.
            if (auto f = number(args, "fillshares")) {
                filled = int(std::lround(*f));
            }
            std::optional<std::string> reason;
            if (args.contains("rejreason")) {
                reason = args.at("rejreason").get<std::string>();
            }
            if (status.empty()) {
                // forceStatus returning false is taken as an unknown order number. Once it
                // succeeds the order exists and the lock is still held, so the pointer from
                // order() can be dereferenced below.
                result = refuse(400, "status is missing");
            } else if (!state_.venue.forceStatus(number_, status, number(args, "avgprc"), filled,
                                                 reason)) {
                result = refuse(404, "unknown order " + number_);
            } else {
                frontEnd_.publishOrders({number_}, outbox);
                result = {200, ok()};
                result.second["order"] =
                    NorenFrontEnd::orderJson(*state_.venue.order(number_), state_.clock());
            }
        } else if (operation == "order/place") {
            // Builds the request from plain arguments and hands it to the venue's own place().
            // With the defaults (demo user, product M, MKT, DAY), a caller needs to give just
            // exch, tsym, trantype and qty.
            OrderRequest r;
            r.uid = args.value("uid", std::string(demo::kUserId));
            r.actid = r.uid;
            r.exchange = args.value("exch", "");
            r.tradingSymbol = args.value("tsym", "");
            r.side = args.value("trantype", "");
            r.product = args.value("prd", "M");
            r.priceType = args.value("prctyp", "MKT");
            r.retention = args.value("ret", "DAY");
            // The request carries its amounts as text. This accepts either JSON form: 75 and "75"
            // both become "75", and 142.5 becomes "142.5". The fallback is used only when the key
            // is absent.
            auto text = [&](const char* key, const std::string& fallback) {
                if (!args.contains(key)) {
                    return fallback;
                }
                return args.at(key).is_string() ? args.at(key).get<std::string>()
                                                : args.at(key).dump();
            };
            // A missing quantity is passed on as empty text, leaving the verdict to place().
            r.quantity = text("qty", "");
            r.price = text("prc", "0");
            r.trigger = text("trgprc", "");
            // Set only when given, so an order without remarks keeps the field's default.
            if (args.contains("remarks")) {
                r.remarks = text("remarks", "");
            }
            r.source = "WEB";
            auto placed = state_.venue.place(r);
            if (!placed.accepted) {
                result = refuse(400, placed.message);
            } else {
                frontEnd_.publishOrders({placed.number}, outbox);
                result = {200, ok()};
                result.second["norenordno"] = placed.number;
            }
        } else if (operation == "fills") {
            // {"units_per_match": N}: fill N units per match; 0 fills orders whole.
            // {"hold": true}: nothing fills until {"hold": false}.
            auto units = number(args, "units_per_match");
            // A negative count is refused before either setting is touched, so a request that also
            // carries hold leaves that unchanged too.
            if (units && *units < 0) {
                result = refuse(400, "units_per_match must be a whole number from 0");
            } else {
                if (units) {
                    state_.venue.setFillUnitsPerMatch(int(std::lround(*units)));
                }
                if (args.contains("hold")) {
                    state_.venue.setHoldFills(args.at("hold").get<bool>());
                    // Ending the hold runs a matching pass at once, so waiting orders need not
                    // wait for the next price change.
                    if (!state_.venue.holdFills()) {
                        afterPriceChange(outbox, nullptr);
                    }
                }
                result = {200, ok()};
            }
        } else if (operation == "match") {
            // One tick of matching without moving the market, for deterministic brokers.
            afterPriceChange(outbox, nullptr);
            result = {200, ok()};
        } else if (operation == "faults") {
            result = faults(args, outbox);
            // Only noted here. The sockets are closed after the lock is released, and not at all
            // if faults() throws.
            dropNow = args.value("drop_sockets_now", false);
        } else if (operation == "faults/clear") {
            // Read before the reset below overwrites it; it decides whether clients need prices
            // published again after a silent spell.
            const bool wasSilent = state_.faults.feedSilent;
            state_.faults = Faults{};
            // The order rejection is held by the venue, not in Faults, so the reset above does not
            // reach it; a count of 0 ends it.
            state_.venue.rejectNextOrders({}, 0);
            if (wasSilent) {
                frontEnd_.publishPrices(outbox);
            }
            // Ping answering is also set on each open connection, so resetting the flag in Faults
            // alone would leave those connections as they were.
            for (auto& [id, client] : state_.feedClients) {
                client.connection->setAnswerPings(true);
            }
            result = {200, ok()};
        } else if (operation == "drop") {
            dropNow = true;
            result = {200, ok()};
        } else if (operation == "malformed") {
            std::string kind = args.value("kind", "text");
            // A negative result means the kind is unknown; otherwise it is the count reported as
            // "sent".
            int n = frontEnd_.sendMalformed(kind, outbox);
            result = n < 0 ? refuse(400, "unknown kind " + kind) : std::pair<int, Json>{200, ok()};
            if (n >= 0) {
                result.second["sent"] = n;
            }
        } else {
            // An empty operation name, from a path without "/control/", ends here as well.
            result = refuse(404, "unknown control operation " + operation);
        }
    } catch (const std::exception& e) {
        result = refuse(400, e.what());
    }
    // The lock went out of scope with the try block, so sending does not hold up other users of
    // the state. It comes before the drop, so that queued messages are handed over while the
    // sockets are still open.
    send(outbox);
    if (dropNow) {
        // Outside the lock: the server calls our close handlers, which take it.
        dropped = dropAllSockets_();
        // Locks again for the counter alone. The "dropped" field appears only in replies to
        // requests that asked for a drop.
        std::lock_guard lock(state_.mutex);
        state_.counters.droppedSockets += dropped;
        result.second["dropped"] = dropped;
    }
    return result;
}

// Applies only the keys that are present, so {"feed_silent": true} leaves every other fault as it
// was. The keys are handled in the order of the code; if a later one throws or is refused, the
// earlier ones stay in force. The caller holds state_.mutex.
std::pair<int, Json> ControlApi::faults(const Json& args, Outbox& outbox) {
    auto& f = state_.faults;
    if (args.contains("rest")) {
        for (auto& [route, fault] : args.at("rest").items()) {
            // Null removes the fault of this one route and leaves the other routes alone.
            if (fault.is_null()) {
                f.rest.erase(route);
                continue;
            }
            // Built afresh and stored whole, so nothing carries over from an earlier fault on the
            // route: sending {"status": 500} and then {"delay_ms": 200} leaves status 0 with a
            // delay of 200 ms.
            RestFault r;
            r.status = fault.value("status", 0);
            r.delay = std::chrono::milliseconds(fault.value("delay_ms", 0));
            if (fault.contains("body")) {
                r.body = fault.at("body").get<std::string>();
            }
            r.drop = fault.value("drop", false);
            r.remaining = fault.value("count", -1);
            f.rest[route] = r;
        }
    }
    if (args.contains("front_end")) {
        for (auto& [name, value] : args.at("front_end").items()) {
            // Null removes the entry, while false, 0 or an empty text is stored as a value. The
            // value is kept as raw JSON, without a check of name or type.
            if (value.is_null()) {
                f.frontEnd.erase(name);
            } else {
                f.frontEnd[name] = value;
            }
        }
    }
    if (args.contains("refuse_logins")) {
        const auto& fault = args.at("refuse_logins");
        // An empty object is enough: {} means a count of 1 and an empty message. The same defaults
        // hold for empty_token, and the count for redirect_without_code.
        f.refuseLogins = fault.value("count", 1);
        f.refuseLoginMessage = fault.value("message", "");
    }
    if (args.contains("empty_token")) {
        const auto& fault = args.at("empty_token");
        f.emptyTokens = fault.value("count", 1);
        f.emptyTokenMessage = fault.value("message", "");
    }
    if (args.contains("redirect_without_code")) {
        f.redirectsWithoutCode = args.at("redirect_without_code").value("count", 1);
    }
    if (args.contains("reject_orders")) {
        const auto& fault = args.at("reject_orders");
        state_.venue.rejectNextOrders(fault.value("message", "RMS:Blocked by the paper broker"),
                                      fault.value("count", -1));
    }
    if (args.contains("drop_every_seconds")) {
        f.dropEverySeconds = args.at("drop_every_seconds").get<int>();
    }
    if (args.contains("answer_pings")) {
        f.answerPings = args.at("answer_pings").get<bool>();
        // Carries the new setting to the connections already open; f.answerPings keeps it in the
        // shared state.
        for (auto& [id, client] : state_.feedClients) {
            client.connection->setAnswerPings(f.answerPings);
        }
    }
    if (args.contains("order_events")) {
        f.orderEvents = args.at("order_events").get<bool>();
    }
    if (args.contains("feed_silent")) {
        const bool wasSilent = f.feedSilent;
        f.feedSilent = args.at("feed_silent").get<bool>();
        // Prices are published only on the change from silent to live. Sending false to a feed
        // that is already live publishes nothing extra.
        if (wasSilent && !f.feedSilent) {
            frontEnd_.publishPrices(outbox);
        }
    }
    if (args.contains("malformed_frames")) {
        for (const auto& kind : args.at("malformed_frames")) {
            // The first unknown kind ends the loop with a 400, but frames queued for the kinds
            // before it remain in the outbox and are still sent.
            if (frontEnd_.sendMalformed(kind.get<std::string>(), outbox) < 0) {
                return refuse(400, "unknown malformed frame kind " + kind.get<std::string>());
            }
        }
    }
    return {200, ok()};
}

// Builds the snapshot. It reads many parts of the shared state without locking, so the caller must
// hold state_.mutex; the figures then belong to one moment. The clock is read once, so all orders
// are rendered against the same time.
Json ControlApi::state() {
    auto now = state_.clock();
    Json j;
    j["trading_day"] = isoDate(state_.universe->day());
    j["deterministic"] = state_.market.deterministic();
    j["model_time"] = norenTime(state_.market.modelTime());
    j["fill_units_per_match"] = state_.venue.fillUnitsPerMatch();
    j["hold_fills"] = state_.venue.holdFills();
    Json spots = Json::object();
    for (std::size_t i = 0; i < state_.universe->underlyings().size(); ++i) {
        const auto& u = state_.universe->underlyings()[i];
        // Only indices are listed, not the stocks. The position in underlyings() is also the
        // number the market knows the underlying by, so the loop must count over the full list.
        if (u.index) {
            spots[u.name] = state_.market.spot(int(i));
        }
    }
    j["spots"] = spots;
    Json accounts = Json::array();
    for (const auto& [uid, a] : state_.venue.accounts()) {
        Funds f = state_.venue.funds(uid);
        accounts.push_back(Json{{"uid", uid},
                                {"name", a.name},
                                {"vendor_code", a.vendorCode},
                                {"cash", f.cash},
                                {"payin", f.payin},
                                {"collateral", f.collateral},
                                {"span", f.span},
                                {"premium", f.premium},
                                {"marginused", f.marginUsed},
                                {"available", f.available()}});
    }
    j["accounts"] = accounts;
    Json sessions = Json::array();
    for (const auto& [token, uid] : state_.venue.sessions()) {
        // The real session token is the map's key and is never copied out; the uid is enough to
        // see who is logged in.
        sessions.push_back(Json{{"uid", uid}, {"susertoken", "****"}});
    }
    j["sessions"] = sessions;
    Json orders = Json::array();
    for (const auto& o : state_.venue.orders()) {
        orders.push_back(NorenFrontEnd::orderJson(o, now));
    }
    j["orders"] = orders;
    Json positions = Json::array();
    for (const auto& [key, p] : state_.venue.positions()) {
        // Averages are value divided by quantity, for example 15000 / 150 = 100. A side without
        // trades reports 0, which avoids dividing by zero.
        positions.push_back(Json{{"uid", p.uid},
                                 {"exch", p.contract->exchange},
                                 {"tsym", p.contract->tradingSymbol},
                                 {"token", p.contract->token},
                                 {"prd", p.product},
                                 {"netqty", p.net()},
                                 {"buyqty", p.boughtQty},
                                 {"sellqty", p.soldQty},
                                 {"buyavg", p.boughtQty ? p.boughtValue / p.boughtQty : 0.0},
                                 {"sellavg", p.soldQty ? p.soldValue / p.soldQty : 0.0},
                                 {"lp", state_.market.price(*p.contract)}});
    }
    j["positions"] = positions;
    Json feed = Json::array();
    for (const auto& [id, client] : state_.feedClients) {
        Json subs = Json::array();
        // Only the keys of the subscriptions are reported; the value stored beside each key is
        // left out.
        for (const auto& [key, last] : client.touchline) {
            subs.push_back(key);
        }
        Json depth = Json::array();
        for (const auto& [key, last] : client.depth) {
            depth.push_back(key);
        }
        feed.push_back(Json{{"connection", id},
                            {"uid", client.uid},
                            {"accepted", client.accepted},
                            {"order_events", client.orders},
                            {"touchline", subs},
                            {"depth", depth}});
    }
    j["feed"] = feed;
    Json requests = Json::array();
    for (const auto& r : state_.requests) {
        // Headers are listed as name and value pairs, not as an object, since an object would
        // merge headers that share a name.
        Json headers = Json::array();
        for (const auto& [name, value] : r.headers)
            headers.push_back(Json::array({name, value}));
        requests.push_back(Json{{"time", r.time},
                                {"channel", r.channel},
                                {"route", r.route},
                                {"remote", r.remote},
                                {"status", r.status},
                                {"body", r.body},
                                {"protocol", r.protocol},
                                {"headers", headers}});
    }
    j["requests"] = requests;
    const auto& c = state_.counters;
    j["counters"] = Json{{"rest_requests", c.restRequests},
                         {"malformed_envelopes", c.malformedEnvelopes},
                         {"malformed_json", c.malformedJson},
                         {"unknown_routes", c.unknownRoutes},
                         {"refused_control", c.refusedControl},
                         {"ws_connections", c.wsConnections},
                         {"ws_frames", c.wsFrames},
                         {"bad_frames", c.badFrames},
                         {"pings", c.pings},
                         {"last_ping_payload", c.lastPingPayload},
                         {"dropped_sockets", c.droppedSockets},
                         {"internal_errors", c.internalErrors}};
    const auto& f = state_.faults;
    Json rest = Json::object();
    for (const auto& [route, r] : f.rest) {
        // Uses the key names that faults() reads, so an entry can be compared with what was set; a
        // replacement body is not included.
        rest[route] = Json{{"status", r.status},
                           {"delay_ms", r.delay.count()},
                           {"drop", r.drop},
                           {"count", r.remaining}};
    }
    j["faults"] = Json{{"rest", rest},
                       {"refuse_logins", f.refuseLogins},
                       {"drop_every_seconds", f.dropEverySeconds},
                       {"answer_pings", f.answerPings},
                       {"order_events", f.orderEvents},
                       {"feed_silent", f.feedSilent}};
    Json frontEnd = Json::object();
    for (const auto& [name, value] : f.frontEnd) {
        frontEnd[name] = value;
    }
    // Has to follow the assignment of j["faults"] above, which would otherwise replace the object
    // and lose this entry.
    j["faults"]["front_end"] = frontEnd;
    return j;
}

}  // namespace vexlo::paper
