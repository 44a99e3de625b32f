/*
 * Answers the Noren trading protocol for a paper broker: JSON requests over REST, contract file
 * downloads and a WebSocket feed, all working on one shared BrokerState. A REST request passes
 * from rest to serveRest, which checks the envelope, and on to dispatch, which checks the session
 * and picks a handler. Handlers note the orders they changed, and those become order events for
 * the feed clients. The outer entry points take state_.mutex; the handlers, publishPrices,
 * publishOrders and sendMalformed do not, and need it held by their caller. Outgoing frames gather
 * in an Outbox and are sent once the lock is released.
 */
#include "paper/noren/NorenFrontEnd.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "crypto/Digest.h"
#include "crypto/Totp.h"
#include "format/FormEncoding.h"
#include "paper/DemoAccount.h"

namespace vexlo::paper {

namespace {

// Answered by dispatch when the key has no session or the session belongs to another uid.
constexpr const char* kSessionExpired = "Session Expired :  Invalid Session Key";

// The second argument, the contract's tick size, has no effect: a price has two decimals whatever
// the tick.
std::string priceText(double v, double) {
    return fixed2(v);
}

// The error envelope. It carries no HTTP status; the caller picks that, and refusals that come out
// of dispatch travel with 200.
Json notOk(const std::string& emsg, SysTime now) {
    Json j;
    j["request_time"] = norenTime(now);
    j["stat"] = "Not_Ok";
    j["emsg"] = emsg;
    return j;
}

// Drops the fraction of a second rather than rounding: 1.9 seconds after the epoch gives "1".
std::string epochSeconds(SysTime t) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace

// Rounds to two decimals, so 12.346 gives "12.35", and a tiny negative such as -0.001 keeps its
// sign as "-0.00". snprintf cuts a text longer than 47 characters instead of writing past the
// buffer.
std::string fixed2(double v) {
    char t[48];
    std::snprintf(t, sizeof t, "%.2f", v);
    return t;
}

// Works byte by byte on its own copy of the text.
std::string upperText(std::string s) {
    for (auto& c : s) {
        // toupper is undefined for negative values, which a plain char can hold for bytes above
        // 127, hence the cast.
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// Leaves every other member of the reply at its default, so a caller that needs a delay must set
// it after this call.
net::HttpReply jsonReply(int status, const Json& body) {
    net::HttpReply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

// Reads a member as text whatever its JSON type: {"qty":50} and {"qty":"50"} both give "50". A
// missing member, a null and a non-object all give an empty string, so a caller that must tell
// missing from empty has to ask contains first.
std::string textOf(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_boolean()) {
        return it->get<bool>() ? "true" : "false";
    }
    return it->dump();
}

// The values are matched to the fields of NorenFlavour by position, so a change in the order of
// those fields must be made here too. The last one is a pointer to the ContractFiles method that
// serveContracts calls for a file name.
NorenFlavour shoonyaFlavour() {
    return {"Shoonya", "/NorenWClientTP/", "/NorenWSTP",
            "/",       "application/zip",  &ContractFiles::archive};
}

NorenFrontEnd::NorenFrontEnd(BrokerState& state, ContractFiles& files, NorenFlavour flavour)
    : state_(state), files_(files), flavour_(std::move(flavour)) {}

// The handlers capture this, so the front end has to live as long as the server may call them.
void NorenFrontEnd::mount(net::HttpServer& server) {
    server.route(flavour_.restBase, [this](const net::HttpRequest& r) { return rest(r); });
    server.route(flavour_.contractsBase,
                 [this](const net::HttpRequest& r) { return contracts(r); });
    server.websocket(flavour_.websocketPath, websocketHandlers());
}

// The WebSocket path is mounted without a trailing slash but published with one, so "/NorenWSTP"
// is handed out as "/NorenWSTP/".
std::map<std::string, std::string> NorenFrontEnd::endpoints(const std::string& base,
                                                            const std::string& wsBase) const {
    return {{"rest", base + flavour_.restBase},
            {"websocket", wsBase + flavour_.websocketPath + "/"},
            {"contracts", base + flavour_.contractsBase}};
}

DemoConfig NorenFrontEnd::demo() const {
    // The desk passes its API key as the api_secret of the appkey digest.
    return {demo::kUserId, demo::kApiSecret, demo::kPassword, demo::kTotpSecret, "", ""};
}

namespace {
// Owns the contract files its front end serves.
class OwningNorenFrontEnd : public NorenFrontEnd {
  public:
    // The base is built before owned_, so *files is read while the pointer still holds the object.
    // Moving the unique_ptr afterwards changes its owner but not the object's address, so what the
    // base was given stays valid.
    OwningNorenFrontEnd(BrokerState& state, std::unique_ptr<ContractFiles> files,
                        NorenFlavour flavour)
        : NorenFrontEnd(state, *files, std::move(flavour)), owned_(std::move(files)) {}

  private:
    std::unique_ptr<ContractFiles> owned_;
};
}  // namespace

// The front end works on the caller's state, which must outlive it.
std::unique_ptr<FrontEnd> makeNorenFrontEnd(BrokerState& state, NorenFlavour flavour) {
    return std::make_unique<OwningNorenFrontEnd>(
        state, std::make_unique<ContractFiles>(state.universe), std::move(flavour));
}

// ---------------------------------------------------------------------------------------- REST

net::HttpReply NorenFrontEnd::rest(const net::HttpRequest& request) {
    // Whatever a request holds, the server answers and keeps running.
    try {
        return serveRest(request);
    } catch (const std::exception& e) {
        // Unwinding has already released the lock guard of serveRest, so internalError can take
        // the mutex again.
        return internalError(e.what());
    }
}

net::HttpReply NorenFrontEnd::contracts(const net::HttpRequest& request) {
    try {
        return serveContracts(request);
    } catch (const std::exception& e) {
        return internalError(e.what());
    }
}

// Takes the lock itself, so it must be called without it. The exception's text goes to the client
// in emsg.
net::HttpReply NorenFrontEnd::internalError(const std::string& what) {
    std::lock_guard lock(state_.mutex);
    ++state_.counters.internalErrors;
    return jsonReply(500, notOk("Internal Error : " + what, state_.clock()));
}

// Holds the lock for the whole request, so the checks, the handler, the record and the order
// events see one state. The first check that fails decides the answer: fault switch, route,
// method, envelope, JSON, then session key.
net::HttpReply NorenFrontEnd::serveRest(const net::HttpRequest& request) {
    // The min keeps substr from throwing when the path is shorter than the base. With the
    // 16-character base "/NorenWClientTP/", the path "/NorenWClientTP//PlaceOrder" leaves
    // "/PlaceOrder", and the erase below makes it "PlaceOrder".
    std::string route =
        request.path.substr(std::min(request.path.size(), flavour_.restBase.size()));
    // The gateway joins a base ending in "/" and a route starting with "/".
    route.erase(0, route.find_first_not_of('/') == std::string::npos
                       ? route.size()
                       : route.find_first_not_of('/'));
    // Numbers of the orders the handler changed; publishOrders turns them into events before the
    // lock is released.
    std::vector<std::string> changed;
    Outbox outbox;
    net::HttpReply reply;
    {
        std::lock_guard lock(state_.mutex);
        auto now = state_.clock();
        ++state_.counters.restRequests;
        // The status starts at 0 and is filled in once the outcome is known. The body passes
        // through maskSecrets before it is kept.
        RequestRecord rec{norenTime(now),        "rest", route,
                          request.remoteAddress, 0,      maskSecrets(request.body)};
        recordTransport(rec, request);

        // Fault switches first: the broker is down or slow before it reads anything.
        const std::optional<RestFault> fault = state_.takeRestFault(route);
        // Nothing sleeps here: the delay travels in the reply, so the broker's lock is not held
        // for it. A fault with neither drop nor status only slows the request, which is then
        // served as usual.
        std::chrono::milliseconds delay{0};
        if (fault) {
            delay = fault->delay;
            if (fault->drop) {
                reply.dropConnection = true;
                reply.delay = delay;
                // In the records, -1 stands for a connection dropped without an HTTP status.
                rec.status = -1;
                state_.record(std::move(rec));
                return reply;
            }
            if (fault->status != 0) {
                reply.status = fault->status;
                reply.body = fault->body.value_or(notOk("Internal Server Error", now).dump());
                reply.delay = delay;
                rec.status = reply.status;
                state_.record(std::move(rec));
                return reply;
            }
        }

        // Names are matched exactly, case included. A new route needs an entry here and a branch
        // in dispatch, which treats whatever it has not matched as SearchScrip.
        static const char* const routes[] = {"QuickAuth",    "Logout",      "PlaceOrder",
                                             "ModifyOrder",  "CancelOrder", "OrderBook",
                                             "PositionBook", "Limits",      "SearchScrip"};
        bool known = std::find(std::begin(routes), std::end(routes), route) != std::end(routes);
        if (!known) {
            // Tested before the method, so a GET on an unknown route gets 404 and not 405.
            ++state_.counters.unknownRoutes;
            reply = jsonReply(404, notOk("Invalid Request : " + route, now));
        } else if (request.method != "POST") {
            reply = jsonReply(405, notOk("Invalid Request : use POST", now));
        } else if (request.body.rfind("jData=", 0) != 0) {
            ++state_.counters.malformedEnvelopes;
            reply = jsonReply(400, notOk("Invalid Input :  jData is Missing.", now));
        } else {
            // jData is raw JSON up to the last "&jKey="; only members that clients encode are
            // decoded later.
            std::string body = request.body.substr(6);
            std::string jKey;
            bool hasKey = false;
            // Searching from the end lets the JSON itself hold the marker: in
            // jData={"remarks":"a&jKey=b"}&jKey=T the key is T and the remark stays whole. Both
            // "jData=" and "&jKey=" are 6 characters long, which is the 6 in the two substr calls.
            if (auto at = body.rfind("&jKey="); at != std::string::npos) {
                jKey = body.substr(at + 6);
                body.resize(at);
                hasKey = true;
            }
            // With exceptions turned off, bad JSON comes back as a discarded value, so it ends as
            // a 400 here and not as a 500 from rest.
            auto data = Json::parse(body, nullptr, false);
            if (data.is_discarded() || !data.is_object()) {
                ++state_.counters.malformedJson;
                reply = jsonReply(400, notOk("Invalid Input :  Invalid jData", now));
            } else if (route != "QuickAuth" && !hasKey) {
                // Only the presence of the key is tested here; dispatch checks whose session it
                // is. QuickAuth is exempt because it is the call that creates the key.
                ++state_.counters.malformedEnvelopes;
                reply = jsonReply(400, notOk("Invalid Input :  jKey is Missing.", now));
            } else {
                // A refusal from a handler is a 200 as well, so clients have to read "stat" and
                // not the HTTP status.
                reply = jsonReply(200, dispatch(route, data, jKey, changed));
            }
        }
        // Set last, because each jsonReply assignment above replaces the whole reply.
        reply.delay = delay;
        rec.status = reply.status;
        state_.record(std::move(rec));
        if (!changed.empty()) {
            // Needs the lock, since it reads the venue's orders and the list of feed clients.
            publishOrders(changed, outbox);
        }
    }
    // Sent after the block has released the mutex, so writing to the connections does not hold up
    // other requests.
    send(outbox);
    return reply;
}

// Runs under the lock of serveRest and answers with a JSON body in every case. Except for
// QuickAuth, no route is reached before the session check has passed, so the handlers can take the
// "uid" in data as the session's owner.
Json NorenFrontEnd::dispatch(const std::string& route, const Json& data, const std::string& jKey,
                             std::vector<std::string>& changed) {
    auto now = state_.clock();
    if (route == "QuickAuth") {
        // Set by the flavour: one that signs in by other means refuses this route.
        if (!flavour_.quickAuth) {
            return notOk("Invalid Request : sign in through the authorisation API", now);
        }
        return quickAuth(data);
    }
    std::string uid = textOf(data, "uid");
    std::string owner = state_.venue.sessionUser(jKey);
    // The empty test matters: a request without "uid" also reads as an empty string and would
    // otherwise match a key that has no owner.
    if (owner.empty() || owner != uid) {
        return notOk(kSessionExpired, now);
    }
    if (route == "Logout") {
        state_.venue.closeSession(jKey);
        Json j;
        j["request_time"] = norenTime(now);
        j["stat"] = "Ok";
        return j;
    }
    if (route == "PlaceOrder") {
        return placeOrder(data, changed);
    }
    if (route == "ModifyOrder") {
        return modifyOrder(data, changed);
    }
    if (route == "CancelOrder") {
        return cancelOrder(data, changed);
    }
    if (route == "OrderBook") {
        return orderBook(uid);
    }
    if (route == "PositionBook") {
        std::string actid = textOf(data, "actid");
        // The account id may be left out, but if given it must equal the user id: here a user has
        // exactly one account, of the same name.
        if (!actid.empty() && actid != uid) {
            return notOk("Invalid Input : Invalid Account Id", now);
        }
        return positionBook(uid);
    }
    if (route == "Limits") {
        std::string actid = textOf(data, "actid");
        if (!actid.empty() && actid != uid) {
            return notOk("Invalid Input : Invalid Account Id", now);
        }
        return limits(uid);
    }
    // Reached for SearchScrip alone, since serveRest lets only the listed routes through.
    return searchScrip(data);
}

// Signs a user in. The checks run in a fixed order and the first failure gives the message, so a
// wrong password is reported before a wrong OTP. No session is opened until all have passed.
Json NorenFrontEnd::quickAuth(const Json& data) {
    auto now = state_.clock();
    // Asks only that the members exist. The values of source, apkversion and imei are not looked
    // at.
    for (const char* key :
         {"source", "apkversion", "uid", "pwd", "factor2", "vc", "appkey", "imei"}) {
        if (!data.contains(key)) {
            return notOk(std::string("Invalid Input : Missing ") + key, now);
        }
    }
    auto& f = state_.faults;
    // Comes after the member check and before the credentials, so a request with a missing member
    // does not reach takeCount, while one with a wrong password does.
    if (takeCount(f.refuseLogins)) {
        return notOk(f.refuseLoginMessage.empty() ? "Invalid Input : Login not allowed"
                                                  : f.refuseLoginMessage,
                     now);
    }
    std::string uid = textOf(data, "uid");
    const Account* a = state_.venue.account(uid);
    if (!a) {
        return notOk("Invalid Input : Invalid User Id", now);
    }
    // Compared as received with the stored digest: the client must hash the password itself,
    // because nothing is hashed here. The same holds for appkey below.
    if (!crypto::constantTimeEqual(textOf(data, "pwd"), a->passwordSha256)) {
        return notOk("Invalid Input : Wrong Password", now);
    }
    if (!acceptsTotp(*a, textOf(data, "factor2"), now)) {
        return notOk("Invalid Input : Invalid OTP", now);
    }
    if (textOf(data, "vc") != a->vendorCode) {
        return notOk("Invalid Input : Invalid Vendor Code", now);
    }
    if (!crypto::constantTimeEqual(textOf(data, "appkey"), a->appKeySha256)) {
        return notOk("Invalid Input : Invalid App Key", now);
    }
    // The client returns this token as jKey on REST calls and as susertoken in the WebSocket
    // connect frame.
    std::string token = state_.venue.openSession(uid);
    Json j;
    j["request_time"] = norenTime(now);
    j["actid"] = uid;
    j["uname"] = a->name;
    j["stat"] = "Ok";
    j["susertoken"] = token;
    j["email"] = a->email;
    j["uid"] = uid;
    j["brnchid"] = "HO";
    j["totalmtomlogin"] = "0";
    j["lastaccesstime"] = epochSeconds(now);
    j["brkname"] = "PAPER";
    j["exarr"] = Json::array({"NSE", "BSE", "NFO", "BFO"});
    Json prarr = Json::array();
    prarr.push_back(Json{{"prd", "C"}, {"s_prdt_ali", "CNC"}, {"exch", {"NSE", "BSE"}}});
    prarr.push_back(Json{{"prd", "M"}, {"s_prdt_ali", "NRML"}, {"exch", {"NFO", "BFO"}}});
    prarr.push_back(
        Json{{"prd", "I"}, {"s_prdt_ali", "MIS"}, {"exch", {"NSE", "BSE", "NFO", "BFO"}}});
    j["prarr"] = prarr;
    j["orarr"] = Json::array({"MKT", "LMT", "SL-LMT", "SL-MKT"});
    return j;
}

// Copies the members as text into an OrderRequest and leaves the judging of quantity, price and
// symbol to the venue. Reading before the check for missing members does no harm, since textOf
// gives an empty string for those.
Json NorenFrontEnd::placeOrder(const Json& data, std::vector<std::string>& changed) {
    auto now = state_.clock();
    OrderRequest r;
    r.uid = textOf(data, "uid");
    r.actid = textOf(data, "actid");
    r.exchange = textOf(data, "exch");
    // The envelope is not decoded as a whole, so an encoded symbol is decoded here: "M%26M-EQ"
    // becomes "M&M-EQ".
    r.tradingSymbol = format::formDecode(textOf(data, "tsym"));
    r.side = textOf(data, "trantype");
    r.product = textOf(data, "prd");
    r.priceType = textOf(data, "prctyp");
    // The default applies only when the member is absent; a null or empty "ret" is passed on as an
    // empty string.
    r.retention = data.contains("ret") ? textOf(data, "ret") : "DAY";
    r.quantity = textOf(data, "qty");
    r.price = textOf(data, "prc");
    r.trigger = textOf(data, "trgprc");
    // The literal text "None" counts as no trigger price, the same as leaving trgprc out.
    if (r.trigger == "None") {
        r.trigger.clear();
    }
    r.disclosed = textOf(data, "dscqty");
    // Stays unset when absent or null, which is different from an empty remark: orderJson writes
    // the member only when the order has one.
    if (data.contains("remarks") && !data.at("remarks").is_null()) {
        r.remarks = textOf(data, "remarks");
    }
    r.source = data.contains("ordersource") ? textOf(data, "ordersource") : "API";
    // Only a JSON true counts. The strings "true" and "Yes" both give false.
    r.amo = data.contains("amo") && data.at("amo").is_boolean() && data.at("amo").get<bool>();
    // The members without a default. trgprc, dscqty and the others read above may be absent.
    for (const char* key : {"exch", "tsym", "qty", "prc", "prd", "trantype", "prctyp"}) {
        if (!data.contains(key)) {
            return notOk(std::string("Invalid Input : ") + key + " is Missing", now);
        }
    }
    auto result = state_.venue.place(r);
    if (!result.accepted) {
        return notOk(result.message, now);
    }
    // Only an accepted request has a number to announce; a refused one returns above without an
    // event.
    changed.push_back(result.number);
    Json j;
    j["request_time"] = norenTime(now);
    j["stat"] = "Ok";
    j["norenordno"] = result.number;
    return j;
}

namespace {
// Shared by modify and cancel, where "result" holds the number of the order and not an outcome.
Json actionReply(const ActionResult& result, const std::string& number, SysTime now) {
    if (!result.accepted) {
        return notOk(result.message, now);
    }
    Json j;
    j["request_time"] = norenTime(now);
    j["stat"] = "Ok";
    j["result"] = number;
    return j;
}
}  // namespace

// Unlike placeOrder, does not insist on a price: a missing prc or trgprc reaches the venue as an
// empty string.
Json NorenFrontEnd::modifyOrder(const Json& data, std::vector<std::string>& changed) {
    auto now = state_.clock();
    for (const char* key : {"norenordno", "exch", "tsym", "prctyp", "qty"}) {
        if (!data.contains(key)) {
            return notOk(std::string("Invalid Input : ") + key + " is Missing", now);
        }
    }
    ModifyRequest r;
    r.uid = textOf(data, "uid");
    r.number = textOf(data, "norenordno");
    r.exchange = textOf(data, "exch");
    r.tradingSymbol = format::formDecode(textOf(data, "tsym"));
    r.priceType = textOf(data, "prctyp");
    r.quantity = textOf(data, "qty");
    r.price = textOf(data, "prc");
    r.trigger = textOf(data, "trgprc");
    if (r.trigger == "None") {
        r.trigger.clear();
    }
    auto result = state_.venue.modify(r);
    if (result.accepted) {
        // A refused change left no new state to report, so it causes no order event.
        changed.push_back(r.number);
    }
    return actionReply(result, r.number, now);
}

Json NorenFrontEnd::cancelOrder(const Json& data, std::vector<std::string>& changed) {
    auto now = state_.clock();
    std::string number = textOf(data, "norenordno");
    // Covers a missing member, a null and an empty string alike.
    if (number.empty()) {
        return notOk("Invalid Input : norenordno is Missing", now);
    }
    auto result = state_.venue.cancel(textOf(data, "uid"), number);
    if (result.accepted) {
        changed.push_back(number);
    }
    return actionReply(result, number, now);
}

// Returns an array with one entry for each position. With no positions it returns an error object
// instead of an empty array, so a client has to accept both shapes.
Json NorenFrontEnd::positionBook(const std::string& uid) {
    auto now = state_.clock();
    auto positions = state_.venue.positionsOf(uid);
    if (positions.empty()) {
        return notOk("Error Occurred : 5 \"no data\"", now);
    }
    Json list = Json::array();
    for (const Position* p : positions) {
        const Contract& c = *p->contract;
        // The test for zero avoids a division by zero when only the other side has traded.
        double buyAvg = p->boughtQty ? p->boughtValue / p->boughtQty : 0;
        double sellAvg = p->soldQty ? p->soldValue / p->soldQty : 0;
        int net = p->net();
        // The open part is valued at the average of the side that opened it: buys for a long
        // position, sells for a short one. A flat position gets 0.
        double netAvg = net > 0 ? buyAvg : net < 0 ? sellAvg : 0;
        // Shares both bought and sold are closed. With 100 bought at an average of 10, 40 sold at
        // 12, a net of 60 and a last price of 11, rpnl is 40 * (12 - 10) = 80.00 and urmtom is 60
        // * (11 - 10) = 60.00.
        int closed = std::min(p->boughtQty, p->soldQty);
        double last = state_.market.price(c);
        Json j;
        j["stat"] = "Ok";
        j["uid"] = p->uid;
        j["actid"] = p->uid;
        j["exch"] = c.exchange;
        j["tsym"] = c.tradingSymbol;
        j["token"] = c.token;
        j["prd"] = p->product;
        j["s_prdt_ali"] = p->product == "M" ? "NRML" : p->product == "I" ? "MIS" : "CNC";
        j["netqty"] = std::to_string(net);
        j["netavgprc"] = fixed2(netAvg);
        j["daybuyqty"] = std::to_string(p->boughtQty);
        j["daysellqty"] = std::to_string(p->soldQty);
        j["daybuyavgprc"] = fixed2(buyAvg);
        j["daysellavgprc"] = fixed2(sellAvg);
        j["daybuyamt"] = fixed2(p->boughtValue);
        j["daysellamt"] = fixed2(p->soldValue);
        // Nothing is reported as carried forward; the whole position shows in the day's figures.
        j["cfbuyqty"] = "0";
        j["cfsellqty"] = "0";
        j["lp"] = fixed2(last);
        j["rpnl"] = fixed2(closed * (sellAvg - buyAvg));
        // The sign of net makes this work for shorts too: -60 sold at 12 with a last price of 11
        // gives -60 * (11 - 12) = 60.00, a gain.
        j["urmtom"] = fixed2(net * (last - netAvg));
        j["mult"] = "1";
        j["pp"] = "2";
        j["prcftr"] = "1.000000";
        // Compares against a value between the two ticks, so a 0.01 that is not exact in binary
        // still matches.
        j["ti"] = c.tickSize < 0.02 ? "0.01" : "0.05";
        j["ls"] = std::to_string(c.lotSize);
        j["instname"] = c.instrument;
        list.push_back(j);
    }
    return list;
}

// Builds the order as both the order book and the "om" feed event show it, so a change here
// reaches both. Members that have no value yet are left out rather than sent empty.
Json NorenFrontEnd::orderJson(const Order& o, SysTime) {
    const Contract& c = *o.contract;
    Json j;
    j["stat"] = "Ok";
    j["norenordno"] = o.number;
    j["kidid"] = "1";
    j["uid"] = o.uid;
    j["actid"] = o.actid;
    j["exch"] = c.exchange;
    j["tsym"] = c.tradingSymbol;
    j["qty"] = std::to_string(o.quantity);
    j["ordenttm"] = epochSeconds(o.entered);
    j["trantype"] = o.side;
    j["prctyp"] = o.priceType;
    j["ret"] = o.retention;
    j["token"] = c.token;
    j["mult"] = "1";
    j["prcftr"] = "1.000000";
    j["instname"] = c.instrument;
    j["ordersource"] = o.source;
    j["dname"] = c.displayName;
    j["pp"] = "2";
    j["ls"] = std::to_string(c.lotSize);
    j["ti"] = c.tickSize < 0.02 ? "0.01" : "0.05";
    j["prc"] = fixed2(o.price);
    // Only the stop types have a trigger, so other orders carry no trgprc.
    if (o.priceType == "SL-LMT" || o.priceType == "SL-MKT") {
        j["trgprc"] = fixed2(o.trigger);
    }
    j["rprc"] = fixed2(o.price);
    // An average exists only after a fill; before that the member is absent, not "0.00".
    if (o.filled > 0) {
        j["avgprc"] = fixed2(o.averagePrice);
    }
    j["dscqty"] = std::to_string(o.disclosed);
    j["prd"] = o.product;
    j["status"] = o.status;
    j["st_intrn"] = o.status;
    if (o.filled > 0) {
        j["fillshares"] = std::to_string(o.filled);
    }
    if (o.status == "CANCELED") {
        // The part that never traded: 100 ordered with 30 filled gives "70".
        j["cancelqty"] = std::to_string(o.quantity - o.filled);
    }
    j["norentm"] = norenTime(o.updated);
    if (o.exchangeTime) {
        j["exch_tm"] = exchangeTime(*o.exchangeTime);
    }
    if (!o.exchangeOrderId.empty()) {
        j["exchordid"] = o.exchangeOrderId;
    }
    if (o.remarks) {
        j["remarks"] = *o.remarks;
    }
    if (!o.rejectReason.empty()) {
        j["rejreason"] = o.rejectReason;
    }
    j["amo"] = o.amo ? "Yes" : "No";
    return j;
}

// As in positionBook, an empty list becomes the "no data" error object and not an empty array.
Json NorenFrontEnd::orderBook(const std::string& uid) {
    auto now = state_.clock();
    auto orders = state_.venue.ordersOf(uid);
    if (orders.empty()) {
        return notOk("Error Occurred : 5 \"no data\"", now);
    }
    Json list = Json::array();
    for (const Order* o : orders) {
        list.push_back(orderJson(*o, now));
    }
    return list;
}

// The amounts come from the venue's funds; the members set to fixed texts are placeholders that do
// not follow the account.
Json NorenFrontEnd::limits(const std::string& uid) {
    auto now = state_.clock();
    Funds f = state_.venue.funds(uid);
    Json j;
    j["request_time"] = norenTime(now);
    j["stat"] = "Ok";
    j["prfname"] = "PAPER";
    j["cash"] = fixed2(f.cash);
    j["payin"] = fixed2(f.payin);
    j["payout"] = "0.00";
    j["brkcollamt"] = "0.00";
    j["unclearedcash"] = "0.00";
    j["daycash"] = "0.00";
    j["turnoverlmt"] = "999999999999.00";
    j["pendordvallmt"] = "999999999999.00";
    // As the real service does, these appear only when they are not zero.
    if (std::fabs(f.marginUsed) >= 0.005) {
        // The bound of 0.005 leaves out amounts that would print as 0.00, such as 0.004. fabs
        // keeps negative amounts in the reply.
        j["marginused"] = fixed2(f.marginUsed);
    }
    if (std::fabs(f.collateral) >= 0.005) {
        j["collateral"] = fixed2(f.collateral);
    }
    if (std::fabs(f.span) >= 0.005) {
        j["span"] = fixed2(f.span);
    }
    if (std::fabs(f.premium) >= 0.005) {
        j["premium"] = fixed2(f.premium);
    }
    return j;
}

// Goes through the whole universe and keeps contracts whose trading symbol or symbol contains the
// text, ignoring case. The exchange must match exactly, so "nse" finds nothing listed under "NSE".
Json NorenFrontEnd::searchScrip(const Json& data) {
    auto now = state_.clock();
    std::string exch = textOf(data, "exch");
    std::string text = upperText(format::formDecode(textOf(data, "stext")));
    if (exch.empty() || text.empty()) {
        return notOk("Invalid Input : exch or stext is Missing", now);
    }
    Json values = Json::array();
    for (const Contract& c : state_.universe->contracts()) {
        if (c.exchange != exch) {
            continue;
        }
        if (upperText(std::string(c.tradingSymbol)).find(text) == std::string::npos &&
            upperText(std::string(c.symbol)).find(text) == std::string::npos) {
            continue;
        }
        Json v;
        v["exch"] = c.exchange;
        v["token"] = c.token;
        v["tsym"] = c.tradingSymbol;
        // For contracts marked UNDIND the name is the trading symbol in capitals; others show
        // their display name.
        v["cname"] = c.instrument == "UNDIND" ? upperText(std::string(c.tradingSymbol))
                                              : std::string(c.displayName);
        v["instname"] = c.instrument;
        v["pp"] = "2";
        v["ls"] = std::to_string(c.lotSize);
        v["ti"] = c.tickSize < 0.02 ? "0.01" : "0.05";
        values.push_back(v);
        // Stops at the first 50 matches in the universe's own order, with no ranking, so a short
        // text can leave out a contract that a longer one finds.
        if (values.size() >= 50) {
            break;
        }
    }
    if (values.empty()) {
        return notOk("Error Occurred : 5 \"no data\"", now);
    }
    // The gateway reads the list from the reply's second member.
    Json j;
    j["stat"] = "Ok";
    // Set between the two others for that reason; this counts on Json writing members in the order
    // they were added.
    j["values"] = values;
    j["request_time"] = norenTime(now);
    return j;
}

// Serves one contract file. The lock is taken for the fault switch and the record, released while
// the file is made, and taken again only to note a failure.
net::HttpReply NorenFrontEnd::serveContracts(const net::HttpRequest& request) {
    // Removes the base only if the path really starts with it; otherwise the whole path, less its
    // leading slashes, is taken as the name.
    std::string name = request.path.substr(
        request.path.rfind(flavour_.contractsBase, 0) == 0 ? flavour_.contractsBase.size() : 0);
    name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size()
                                                                   : name.find_first_not_of('/'));
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(state_.mutex);
        auto now = state_.clock();
        ++state_.counters.restRequests;
        RequestRecord rec{norenTime(now), "contracts", name, request.remoteAddress, 200, {}};
        recordTransport(rec, request);
        auto it = state_.faults.rest.find("contracts");
        // A count of 0 means the switch is off. A positive one is used up by one per download, so
        // 2 affects the next two; a negative one is not counted down and stays on.
        if (it != state_.faults.rest.end() && it->second.remaining != 0) {
            auto& fault = it->second;
            if (fault.remaining > 0) {
                --fault.remaining;
            }
            delay = fault.delay;
            if (fault.drop || fault.status != 0) {
                net::HttpReply reply;
                reply.dropConnection = fault.drop;
                // A fault that only drops has status 0, so 500 fills the reply while the record
                // below gets -1.
                reply.status = fault.status ? fault.status : 500;
                reply.contentType = "text/plain";
                reply.body = fault.body.value_or("Internal Server Error");
                reply.delay = delay;
                rec.status = fault.drop ? -1 : reply.status;
                state_.record(std::move(rec));
                return reply;
            }
        }
        // Recorded as 200 before the file is looked up; the branch for a missing file below sets
        // 404.
        state_.record(std::move(rec));
    }
    // Built outside the broker's lock: the first NFO file takes a moment.
    auto bytes = request.method == "GET" || request.method == "HEAD"
                     ? (files_.*flavour_.contractFile)(name)
                     : nullptr;
    net::HttpReply reply;
    reply.delay = delay;
    // Null stands for a name that gives no file and also for a method other than GET or HEAD, so a
    // POST gets 404 too.
    if (!bytes) {
        std::lock_guard lock(state_.mutex);
        ++state_.counters.unknownRoutes;
        if (!state_.requests.empty()) {
            state_.requests.back().status = 404;
        }
        reply.status = 404;
        reply.contentType = "text/html";
        reply.body = "<html><body><h1>404 Not Found</h1></body></html>";
        return reply;
    }
    reply.contentType = flavour_.contractType;
    reply.body = *bytes;
    return reply;
}

// ------------------------------------------------------------------------------------ WebSocket

net::WsHandlers NorenFrontEnd::websocketHandlers() {
    // The default sign-in check; a front end with another way to sign in passes its own to the
    // overload below.
    return websocketHandlers([this](const Json& message, std::string& refusal) {
        return norenConnect(message, refusal);
    });
}

// The check is called from serveFrame with state_.mutex held, so it must not take the lock itself.
// The handlers capture this, as in mount.
net::WsHandlers NorenFrontEnd::websocketHandlers(ConnectCheck check) {
    net::WsHandlers h;
    h.onOpen = [this](const std::shared_ptr<net::WsConnection>& c) { onOpen(c); };
    h.onMessage = [this, check = std::move(check)](const std::shared_ptr<net::WsConnection>& c,
                                                   const std::string& d,
                                                   bool binary) { onMessage(c, d, binary, check); };
    h.onPing = [this](const std::shared_ptr<net::WsConnection>& c, const std::string& p) {
        onPing(c, p);
    };
    h.onClose = [this](const std::shared_ptr<net::WsConnection>& c) { onClose(c); };
    return h;
}

// Creates the client entry that serveFrame looks up by connection id. The ping switch is read once
// here, so a later change does not reach this connection through this call.
void NorenFrontEnd::onOpen(const std::shared_ptr<net::WsConnection>& connection) {
    std::lock_guard lock(state_.mutex);
    ++state_.counters.wsConnections;
    connection->setAnswerPings(state_.faults.answerPings);
    state_.feedClients[connection->id()].connection = connection;
}

// Sign-in and subscriptions go with the entry, so a client that connects again has to send its
// connect frame and subscriptions anew.
void NorenFrontEnd::onClose(const std::shared_ptr<net::WsConnection>& connection) {
    std::lock_guard lock(state_.mutex);
    state_.feedClients.erase(connection->id());
}

// Only keeps count and the last payload; whether a ping is answered was settled by setAnswerPings
// in onOpen.
void NorenFrontEnd::onPing(const std::shared_ptr<net::WsConnection>&, const std::string& payload) {
    std::lock_guard lock(state_.mutex);
    ++state_.counters.pings;
    state_.counters.lastPingPayload = payload;
}

// Builds the full set of feed fields without "t", which the callers add. Touchline and depth
// subscriptions both use it, and publishPrices compares two of its results to find what changed.
Json NorenFrontEnd::touchline(const Contract& c) {
    const Quote& q = state_.market.quote(c);
    Json j;
    j["e"] = c.exchange;
    j["tk"] = c.token;
    j["ts"] = c.tradingSymbol;
    j["pp"] = "2";
    j["ls"] = std::to_string(c.lotSize);
    j["ti"] = c.tickSize < 0.02 ? "0.01" : "0.05";
    j["lp"] = priceText(q.last, c.tickSize);
    // Change from the close in percent: a last price of 102 on a close of 100 gives "2.00". A
    // close of 0 gives "0.00" instead of a division by zero.
    j["pc"] = fixed2(q.close > 0 ? (q.last - q.close) / q.close * 100 : 0);
    j["c"] = priceText(q.close, c.tickSize);
    j["o"] = priceText(q.open, c.tickSize);
    j["h"] = priceText(q.high, c.tickSize);
    j["l"] = priceText(q.low, c.tickSize);
    if (c.tradable()) {
        j["v"] = std::to_string(q.volume);
    }
    j["ft"] = epochSeconds(q.time);
    if (c.derivative()) {
        j["toi"] = std::to_string(q.openInterest);
    }
    return j;
}

// Keeps an exception from one frame from leaving the handler. The client gets no answer; only the
// counter shows it, and its lock is free because serveFrame has been unwound.
void NorenFrontEnd::onMessage(const std::shared_ptr<net::WsConnection>& connection,
                              const std::string& data, bool binary, const ConnectCheck& check) {
    try {
        serveFrame(connection, data, binary, check);
    } catch (const std::exception&) {
        std::lock_guard lock(state_.mutex);
        ++state_.counters.internalErrors;
    }
}

// Returns the account when the token's owner, uid and actid all agree and a source is named. The
// test for an empty uid stops a frame without one from matching a token that has no owner.
std::optional<std::string> NorenFrontEnd::norenConnect(const Json& message, std::string& refusal) {
    std::string uid = textOf(message, "uid");
    std::string actid = textOf(message, "actid");
    std::string owner = state_.venue.sessionUser(textOf(message, "susertoken"));
    if (!uid.empty() && owner == uid && actid == uid && !textOf(message, "source").empty()) {
        return uid;
    }
    // Names the first cause in a fixed order: session, then account, then source. An empty uid
    // ends as a session error.
    refusal = owner.empty() || owner != uid ? "Invalid Session Key"
              : actid != uid                ? "Invalid Account Id"
                                            : "Invalid Input : source";
    return std::nullopt;
}

// Handles one frame under the lock and sends the answers after it. The connect frame "c" has to
// succeed before other types have an effect.
void NorenFrontEnd::serveFrame(const std::shared_ptr<net::WsConnection>& connection,
                               const std::string& data, bool binary, const ConnectCheck& check) {
    Outbox outbox;
    {
        std::lock_guard lock(state_.mutex);
        auto now = state_.clock();
        ++state_.counters.wsFrames;
        auto it = state_.feedClients.find(connection->id());
        // The connection may have closed, and onClose removed its entry, before this frame got the
        // lock.
        if (it == state_.feedClients.end()) {
            return;
        }
        FeedClient& client = it->second;
        // A binary frame is not parsed: it becomes a null value, fails the object test below and
        // counts as a bad frame.
        auto message = binary ? Json() : Json::parse(data, nullptr, false);
        std::string t = message.is_object() ? textOf(message, "t") : std::string();
        state_.record({norenTime(now),
                       "ws",
                       t.empty() ? "?" : t,
                       {},
                       0,
                       message.is_object() ? maskSecrets(message).dump()
                                           : "<" + std::to_string(data.size()) + " bytes>"});
        if (!message.is_object() || t.empty()) {
            // The real feed ignores what it cannot read; so do we, and count it.
            ++state_.counters.badFrames;
            return;
        }
        if (t == "c") {
            std::string refusal;
            std::optional<std::string> account = check(message, refusal);
            Json ck;
            ck["t"] = "ck";
            if (account) {
                client.uid = *account;
                client.accepted = true;
                ck["s"] = "OK";
                ck["uid"] = textOf(message, "uid");
            } else {
                // A failed connect also signs out a connection that was accepted before. Its
                // subscriptions stay stored, but publishPrices skips the client until it is
                // accepted again.
                client.accepted = false;
                ck["s"] = "Not_Ok";
                ck["emsg"] = refusal;
            }
            outbox.push_back({connection, ck.dump()});
        } else if (!client.accepted) {
            ++state_.counters.badFrames;
        } else if (t == "t" || t == "d" || t == "u" || t == "ud") {
            bool depth = t == "d" || t == "ud";
            // The two kinds are kept apart, so "u" ends only touchline and "ud" only depth for the
            // same key.
            auto& subs = depth ? client.depth : client.touchline;
            std::string k = textOf(message, "k");
            std::size_t start = 0;
            // Splits a list such as "NSE|22#BSE|500". The first turn takes "NSE|22" and moves
            // start to 7; the second finds no "#", takes the rest and sets start to 15, past the
            // size of 14, which ends the loop. A trailing "#" yields an empty key, which has no
            // "|" and is skipped.
            while (start <= k.size() && !k.empty()) {
                auto end = k.find('#', start);
                std::string key =
                    k.substr(start, end == std::string::npos ? std::string::npos : end - start);
                start = end == std::string::npos ? k.size() + 1 : end + 1;
                auto bar = key.find('|');
                const Contract* c =
                    bar == std::string::npos
                        ? nullptr
                        : state_.universe->byToken(key.substr(0, bar), key.substr(bar + 1));
                if (!c) {
                    continue;  // unknown keys get no acknowledgement
                }
                if (t == "u" || t == "ud") {
                    // Ending a subscription is not acknowledged.
                    subs.erase(key);
                    continue;
                }
                Json ack = touchline(*c);
                // The acknowledged values become the baseline for publishPrices, so the first
                // update carries only what changed since this frame. Subscribing again to the same
                // key resets it.
                subs[key] = ack;
                Json frame;
                frame["t"] = depth ? "dk" : "tk";
                for (auto& [name, value] : ack.items()) {
                    frame[name] = value;
                }
                outbox.push_back({connection, frame.dump()});
            }
        } else if (t == "o") {
            // Asks for order events; publishOrders can also send them without this when the
            // orderEvents switch is on.
            client.orders = true;
            Json ok;
            ok["t"] = "ok";
            outbox.push_back({connection, ok.dump()});
        } else if (t == "uo") {
            client.orders = false;
        } else if (t == "h") {
            // Text heartbeats need no answer.
        } else {
            ++state_.counters.badFrames;
        }
    }
    send(outbox);
}

void NorenFrontEnd::publishPrices(Outbox& outbox, const PriceScope* moved) {
    for (auto& [id, client] : state_.feedClients) {
        if (!client.accepted) {
            continue;
        }
        for (int pass = 0; pass < 2; ++pass) {
            auto& subs = pass == 0 ? client.touchline : client.depth;
            for (auto& [key, last] : subs) {
                // The separator is there for certain: serveFrame stores a key only after splitting
                // it at "|" and finding its contract.
                auto bar = key.find('|');
                const Contract* c =
                    state_.universe->byToken(key.substr(0, bar), key.substr(bar + 1));
                if (!c || (moved && !moved->covers(*c))) {
                    continue;
                }
                Json now = touchline(*c);
                Json frame;
                frame["t"] = pass == 0 ? "tf" : "df";
                frame["e"] = c->exchange;
                frame["tk"] = c->token;
                bool changed = false;
                for (auto& [name, value] : now.items()) {
                    // e and tk are already in the frame as its address, and a newer time alone is
                    // no reason to send one.
                    if (name == "ft" || name == "e" || name == "tk") {
                        continue;
                    }
                    if (!last.contains(name) || last[name] != value) {
                        frame[name] = value;
                        changed = true;
                    }
                }
                if (!changed) {
                    continue;
                }
                frame["ft"] = now["ft"];
                // Moved only after ft has been copied out. When nothing changed the old baseline
                // stays, which loses nothing but the newer time.
                last = std::move(now);
                outbox.push_back({client.connection, frame.dump()});
            }
        }
    }
}

// Queues one event per order and entitled connection, built from the order's state at this moment.
// A number the venue does not know is passed over.
void NorenFrontEnd::publishOrders(const std::vector<std::string>& numbers, Outbox& outbox) {
    auto now = state_.clock();
    for (const auto& number : numbers) {
        const Order* o = state_.venue.order(number);
        if (!o) {
            continue;
        }
        for (auto& [id, client] : state_.feedClients) {
            // Events go only to connections signed in as the order's own user, and only if they
            // asked with "o" or the orderEvents switch forces them.
            if (!client.accepted || client.uid != o->uid ||
                !(client.orders || state_.faults.orderEvents)) {
                continue;
            }
            Json om;
            om["t"] = "om";
            Json element = orderJson(*o, now);
            for (auto& [name, value] : element.items()) {
                // stat belongs to a REST answer, so the event leaves it out.
                if (name != "stat") {
                    om[name] = value;
                }
            }
            // Follows from the order's present status, not from what was done to it: an accepted
            // change to an order that is still open is reported as "New" too.
            om["reporttype"] = o->status == "COMPLETE"   ? "Fill"
                               : o->status == "REJECTED" ? "Rejected"
                               : o->status == "CANCELED" ? "Canceled"
                                                         : "New";
            outbox.push_back({client.connection, om.dump()});
        }
    }
}

// Queues a deliberately broken frame for testing how clients cope. It goes to every connection,
// signed in or not, and the result is how many that was: 0 with nobody connected, -1 for an
// unknown kind.
int NorenFrontEnd::sendMalformed(const std::string& kind, Outbox& outbox) {
    std::string text;
    if (kind == "text") {
        text = R"({"t":"tf","e":"NFO","tk":)";
    } else if (kind == "no_t") {
        text = R"({"e":"NSE","tk":"26000","lp":"1.00"})";
    } else if (kind == "array") {
        text = R"([{"t":"tf"},1,2])";
    } else if (kind == "unknown") {
        text = R"({"t":"zz","x":"1"})";
    } else if (kind == "binary") {
        // The length is given because the text starts with a zero byte, where a plain C string
        // would end: 3 bytes and the 7 letters of "garbage" make 10.
        text = std::string("\x00\xff\x13garbage", 10);
    } else {
        return -1;
    }
    int n = 0;
    for (auto& [id, client] : state_.feedClients) {
        // The third value marks the frame as binary; the other kinds go out as text.
        outbox.push_back({client.connection, text, kind == "binary"});
        ++n;
    }
    return n;
}

}  // namespace vexlo::paper
