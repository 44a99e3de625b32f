/*
 * Plays the broker's HTTP side on top of the shared venue: an OAuth code sign-in in HTML pages, a
 * JSON REST API and two contract downloads, with the price stream handed to a feed object. The
 * sign-in runs through authorize, submitLogin, submitTotp and token: a pending entry becomes a
 * one-use grant, which token swaps for a venue session that serveApi looks up on later calls.
 * Order calls translate the broker's words to the venue's and back through small tables. Requests
 * are handled under the state's mutex, while contract files are built after its release, under a
 * lock of their own.
 */
#include "paper/stocko/StockoFrontEnd.h"

#include <cmath>
#include <cstdio>

#include "crypto/Digest.h"
#include "crypto/Encoding.h"
#include "format/FormEncoding.h"
#include "format/NumberText.h"
#include "format/Zip.h"
#include "paper/DemoAccount.h"
#include "paper/noren/NorenFrontEnd.h"  // fixed2, jsonReply

namespace vexlo::paper {

namespace {

// submitLogin shows this one text for an unknown login id, a wrong password and a login refused by
// the fault switch, so the page does not tell them apart.
constexpr const char* kPasswordError =
    "(45001) - Something went wrong, please retry or contract broker";

// get() gives "" for an absent name, so absent and empty look alike. Code that must tell them
// apart asks values directly, as serveApi does for client_id.
struct Form {
    std::map<std::string, std::string> values;
    std::string get(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

// Form bodies and queries: "a=1&b=x+y".
Form readForm(const std::string& text) {
    Form form;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('&', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        // emplace keeps the first of duplicate names, so "a=1&a=2" gives "1". A name without "="
        // is stored with an empty value. Splitting comes before decoding, so an encoded "&" or "="
        // stays inside its value.
        form.values.emplace(format::formDecode(pair.substr(0, eq)),
                            eq == std::string::npos ? "" : format::formDecode(pair.substr(eq + 1)));
        at = end + 1;
    }
    return form;
}

// Quotes are escaped as well because the forms put the result inside attribute values. The text is
// read once, so the "&" of a replacement is not escaped again: "<" ends as "&lt;".
std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Title and body go in as they are, so a caller must pass text from outside through escapeHtml
// first.
net::HttpReply html(int status, const std::string& title, const std::string& body) {
    net::HttpReply reply;
    reply.status = status;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
                 "</title></head><body><h1>Stocko</h1>" + body + "</body></html>";
    return reply;
}

// The failure is told by the status member of the body. A refusal by the venue, such as a rejected
// order, still travels as HTTP 200 unless the caller sets another status.
Json error(const std::string& message) {
    return Json{{"status", "error"}, {"message", message}, {"data", Json::object()}};
}

Json success(Json data, const std::string& message = "") {
    return Json{{"status", "success"}, {"message", message}, {"data", std::move(data)}};
}

long long epoch(SysTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Sixteen random bytes become 32 hex digits. Both the transaction ids of the sign-in pages and the
// authorisation codes come from here.
std::string randomId() {
    return crypto::toHex(crypto::randomBytes(16));
}

// The hidden txn is what ties the posted form to its entry in pending_; no cookie is set. An empty
// message leaves the error paragraph out.
std::string loginForm(const std::string& txn, const std::string& message) {
    return "<form id=\"login_form\" method=\"post\" action=\"/oauth2/login\">"
           "<input type=\"hidden\" name=\"txn\" value=\"" +
           escapeHtml(txn) +
           "\"><label>Login id <input type=\"text\" name=\"login_id\"></label>"
           "<label>Password <input type=\"password\" name=\"password\"></label>"
           "<button type=\"submit\">Sign in</button></form>" +
           (message.empty() ? "" : "<p class=\"error\">" + escapeHtml(message) + "</p>");
}

std::string totpForm(const std::string& txn, const std::string& message) {
    return "<form id=\"totp_form\" method=\"post\" action=\"/oauth2/totp\">"
           "<input type=\"hidden\" name=\"txn\" value=\"" +
           escapeHtml(txn) +
           "\"><label>TOTP <input type=\"password\" name=\"totp\" autocomplete=\"off\"></label>"
           "<button type=\"submit\">Verify</button></form>" +
           (message.empty() ? "" : "<p class=\"error\">" + escapeHtml(message) + "</p>");
}

// Order words of the broker's API and the venue's.
struct Word {
    const char* broker;
    const char* venue;
};
// Each table is read in both directions, so a word may appear only once in each column. "SLM"
// becomes "SL-MKT" on the way to the venue and "SLM" again in the order list.
constexpr Word kSides[] = {{"BUY", "B"}, {"SELL", "S"}};
constexpr Word kProducts[] = {{"NRML", "M"}, {"MIS", "I"}, {"CNC", "C"}};
constexpr Word kOrderTypes[] = {
    {"LIMIT", "LMT"}, {"MARKET", "MKT"}, {"SL", "SL-LMT"}, {"SLM", "SL-MKT"}};

// A word the table does not know passes unchanged, and the venue refuses it.
template <std::size_t N>
std::string translate(const Word (&table)[N], const std::string& word, bool toVenue) {
    for (const Word& w : table)
        if (word == (toVenue ? w.broker : w.venue))
            return toVenue ? w.venue : w.broker;
    return word;
}
template <std::size_t N>
std::string venueWord(const Word (&table)[N], const std::string& word) {
    return translate(table, word, true);
}
template <std::size_t N>
std::string brokerWord(const Word (&table)[N], const std::string& word) {
    return translate(table, word, false);
}

// The broker lists statuses in lower case, and "cancelled" with two l's.
std::string statusName(const std::string& status) {
    if (status == "OPEN")
        return "open";
    if (status == "TRIGGER_PENDING")
        return "trigger pending";
    if (status == "COMPLETE")
        return "complete";
    if (status == "REJECTED")
        return "rejected";
    if (status == "CANCELED")
        return "cancelled";
    return status;
}

// The venue's requests take numbers as text, and a client may send 75 or "75"; both end as "75"
// here. Null becomes an empty text, and other values keep their JSON form.
std::string numberText(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_float())
        return format::pyRepr(value.get<double>());
    if (value.is_null())
        return {};
    return value.dump();
}

// The broker's index names, where the paper's files use other ones.
std::string stockoIndexName(const Contract& c) {
    if (c.tradingSymbol == "Nifty 50")
        return "NIFTY 50";
    if (c.tradingSymbol == "Nifty Bank")
        return "NIFTY BANK";
    if (c.tradingSymbol == "Nifty Fin Services")
        return "NIFTY FIN SERVICE";
    return std::string(c.tradingSymbol);
}

// underlying is an index into the universe's list; a negative one means there is none, and the
// contract's own symbol is used.
std::string underlyingName(const ContractUniverse& u, const Contract& c) {
    return c.underlying >= 0 ? u.underlyings()[std::size_t(c.underlying)].name
                             : std::string(c.symbol);
}

// Compares the expiry with the last day of the same weekday in its month, so no fixed expiry
// weekday is assumed. In a month whose Tuesdays are the 3rd, 10th, 17th and 24th, an expiry on the
// 24th is monthly and one on the 17th is not.
bool monthlyExpiry(std::chrono::sys_days expiry) {
    const std::chrono::year_month_day ymd(expiry);
    const std::chrono::weekday day(expiry);
    return lastWeekdayOfMonth(ymd.year() / ymd.month(), day) == expiry;
}

// The words of a derivative's name before its strike: "NIFTY DEC", "NIFTY 24 FEB26".
std::string namePrefix(const ContractUniverse& u, const Contract& c, bool withDay) {
    const std::chrono::year_month_day ymd(c.expiry);
    const std::string mmm = monthCode(unsigned(ymd.month()));
    if (!withDay)
        return underlyingName(u, c) + " " + mmm;
    // The day keeps two digits, so the 5th is "05", and the year is cut to its last two, 2026
    // giving "26".
    char day[8];
    std::snprintf(day, sizeof day, "%02u", unsigned(ymd.day()));
    return underlyingName(u, c) + " " + day + " " + mmm + std::to_string(int(ymd.year()) % 100);
}

// "NIFTY DEC 16500.0 PE", weekly "BANKNIFTY 19 JAN23 41600.0 PE", "BANKNIFTY DEC FUT".
std::string masterSymbol(const ContractUniverse& u, const Contract& c) {
    // Several weekly expiries can fall into one month, so their names need the day and year; a
    // monthly one is named by its month alone. Strikes here have one decimal, 16500.0, unlike the
    // order lists' names.
    if (c.future())
        return namePrefix(u, c, false) + " FUT";
    char strike[32];
    std::snprintf(strike, sizeof strike, "%.1f", c.strike);
    return namePrefix(u, c, !monthlyExpiry(c.expiry)) + " " + strike + " " +
           std::string(c.optionType);
}

// The order lists' display name: "NIFTY 24 FEB26 25800 CE", with " W" for a weekly expiry.
std::string displayName(const ContractUniverse& u, const Contract& c) {
    if (!c.derivative())
        return std::string(c.tradingSymbol);
    if (c.future())
        return namePrefix(u, c, false) + " FUT";
    return namePrefix(u, c, true) + " " + strikeText(c.strike) + " " + std::string(c.optionType) +
           (monthlyExpiry(c.expiry) ? "" : " W");
}

// Expiries are epoch seconds of the expiry day's close in India (10:00 UTC), so that any
// machine between UTC-10 and UTC+14 reads the same date.
long long expirySeconds(std::chrono::sys_days day) {
    return epoch(SysTime(day) + std::chrono::hours(10));
}

}  // namespace

// One sign-in between its pages, kept under its txn. uid stays empty until the password is
// accepted, and submitTotp takes a filled uid as proof of that step.
struct StockoFrontEnd::Pending {
    std::string clientId, redirectUri, state, uid;
};

// What an authorisation code was given out for. token() compares the client and the redirect
// address of the exchange with these.
struct StockoFrontEnd::Grant {
    std::string uid, clientId, redirectUri;
};

StockoFrontEnd::StockoFrontEnd(BrokerState& state)
    : state_(state), feed_(makeStockoPaperFeed(state)) {}

// Defined here because Pending and Grant are complete only in this file, and destroying the unique
// pointers to them needs the full types.
StockoFrontEnd::~StockoFrontEnd() = default;

std::unique_ptr<FrontEnd> makeStockoFrontEnd(BrokerState& state) {
    return std::make_unique<StockoFrontEnd>(state);
}

// The two handlers sort out the exact path themselves and answer 404 to one they do not know. They
// hold this, so the front end must outlive the calls the server makes to them.
void StockoFrontEnd::mount(net::HttpServer& server) {
    server.route("/oauth2/", [this](const net::HttpRequest& r) { return pages(r); });
    server.route("/api/", [this](const net::HttpRequest& r) { return api(r); });
    if (feed_)
        feed_->mount(server);
}

std::map<std::string, std::string> StockoFrontEnd::endpoints(const std::string& base,
                                                             const std::string& wsBase) const {
    return {{"host", base},
            {"contracts_host", base},
            {"websocket", feed_ ? feed_->endpoint(wsBase) : wsBase + "/ws/v1/feeds"}};
}

DemoConfig StockoFrontEnd::demo() const {
    // The desk passes its API key as the OAuth client secret and its client id as the client id.
    return {demo::kUserId,
            demo::kApiSecret,
            demo::kPassword,
            demo::kTotpSecret,
            "",
            clientIdOf(demo::kUserId)};
}

void StockoFrontEnd::publishPrices(Outbox& outbox, const PriceScope* moved) {
    if (feed_)
        feed_->publishPrices(outbox, moved);
}

void StockoFrontEnd::publishOrders(const std::vector<std::string>&, Outbox&) {
    // The broker's order updates are not part of its price stream.
}

int StockoFrontEnd::sendMalformed(const std::string& kind, Outbox& outbox) {
    return feed_ ? feed_->sendMalformed(kind, outbox) : -1;
}

// Tells whether a fault switch fires for this call and uses up one count. A value of 2 fires twice
// and then rests at 0, a negative number or true fires each time, and a missing switch or another
// type does not fire. It changes the shared state, so the caller holds the state's lock.
bool StockoFrontEnd::countDown(const char* name) {
    auto it = state_.faults.frontEnd.find(name);
    if (it == state_.faults.frontEnd.end())
        return false;
    Json& count = it->second;
    if (count.is_boolean())
        return count.get<bool>();
    if (!count.is_number_integer() || count.get<long long>() == 0)
        return false;
    if (count.get<long long>() > 0)
        count = count.get<long long>() - 1;
    return true;
}

// ---------------------------------------------------------------------------------- Sign-in

net::HttpReply StockoFrontEnd::pages(const net::HttpRequest& request) {
    try {
        return servePages(request);
    } catch (const std::exception& e) {
        // servePages gave up its lock when the exception left it, so taking the mutex here does
        // not block on itself.
        std::lock_guard lock(state_.mutex);
        ++state_.counters.internalErrors;
        return html(500, "Error", "<p>Internal error</p>");
    }
}

net::HttpReply StockoFrontEnd::servePages(const net::HttpRequest& request) {
    // The name under which faults are looked up and the request is recorded. Only the two OAuth
    // endpoints get a short one; the login and TOTP posts keep their path.
    const std::string name = request.path == "/oauth2/auth"    ? "authurl"
                             : request.path == "/oauth2/token" ? "tokenurl"
                                                               : request.path;
    std::lock_guard lock(state_.mutex);
    ++state_.counters.restRequests;
    // Sign-in bodies hold passwords, codes and secrets: never recorded.
    RequestRecord rec{norenTime(state_.clock()), "rest", name, request.remoteAddress, 0, {}};
    recordTransport(rec, request);
    net::HttpReply reply;
    // A fault with neither a drop nor a status only delays: the request then runs as usual.
    // Otherwise the reply ends here, with 500 when no status was given, and a dropped connection
    // is recorded as -1.
    if (const auto fault = state_.takeRestFault(name)) {
        reply.delay = fault->delay;
        if (fault->drop || fault->status != 0) {
            reply.dropConnection = fault->drop;
            reply.status = fault->status ? fault->status : 500;
            reply.body = fault->body.value_or(error("Internal Server Error").dump());
            rec.status = fault->drop ? -1 : reply.status;
            state_.record(std::move(rec));
            return reply;
        }
    }
    // The handlers return a fresh reply that replaces this one, so the fault's delay is kept aside
    // and put back after them.
    const auto delay = reply.delay;
    if (request.path == "/oauth2/auth" && request.method == "GET")
        reply = authorize(request);
    else if (request.path == "/oauth2/login" && request.method == "POST")
        reply = submitLogin(request);
    else if (request.path == "/oauth2/totp" && request.method == "POST")
        reply = submitTotp(request);
    else if (request.path == "/oauth2/token" && request.method == "POST")
        reply = token(request);
    else
        reply = html(404, "Not found", "<p>Not found</p>");
    reply.delay = delay;
    rec.status = reply.status;
    state_.record(std::move(rec));
    return reply;
}

net::HttpReply StockoFrontEnd::authorize(const net::HttpRequest& request) {
    const Form q = readForm(request.query);
    if (q.get("response_type") != "code" || q.get("client_id").empty() ||
        q.get("redirect_uri").empty() || q.get("state").empty())
        return html(400, "Bad request",
                    "<p>response_type=code, client_id, redirect_uri and state are needed</p>");
    // Only the loopback redirect of a desktop app (RFC 8252) is registered.
    if (q.get("redirect_uri").rfind("http://127.0.0.1:", 0) != 0)
        return html(400, "Bad request", "<p>redirect_uri is not registered</p>");
    // The entry exists before anyone has signed in. It carries the client's redirect address and
    // state through the pages until submitTotp needs them for the redirect.
    const std::string txn = randomId();
    pending_[txn] = std::make_unique<Pending>(
        Pending{q.get("client_id"), q.get("redirect_uri"), q.get("state"), {}});
    // Looked up with count first because operator[] would add the missing switch to the shared
    // map.
    Json slowSwitch = state_.faults.frontEnd.count("slow_login_form_ms")
                          ? state_.faults.frontEnd["slow_login_form_ms"]
                          : Json(0);
    // A value that is not an integer counts as 0, and so only digits reach the script text below.
    const long long slowMs = slowSwitch.is_number_integer() ? slowSwitch.get<long long>() : 0;
    if (slowMs > 0) {
        // The page loads at once; its form comes late, as on a busy sign-in service.
        return html(200, "Sign in",
                    "<div id=\"slot\"></div><template id=\"later\">" + loginForm(txn, "") +
                        "</template><script>setTimeout(function(){document.getElementById("
                        "'slot').appendChild(document.getElementById('later').content."
                        "cloneNode(true));}," +
                        std::to_string(slowMs) + ");</script>");
    }
    return html(200, "Sign in", loginForm(txn, ""));
}

net::HttpReply StockoFrontEnd::submitLogin(const net::HttpRequest& request) {
    const Form form = readForm(request.body);
    auto it = pending_.find(form.get("txn"));
    if (it == pending_.end())
        return html(400, "Expired", "<p>This sign-in has expired, please start again</p>");
    const Account* account = state_.venue.account(form.get("login_id"));
    bool refused = !account || !passwordMatches(*account, form.get("password"));
    auto& f = state_.faults;
    // Only a login with the right password uses up a count: a value of 2 refuses the next two good
    // ones. A negative value keeps refusing and is not changed.
    if (!refused && f.refuseLogins != 0) {
        if (f.refuseLogins > 0)
            --f.refuseLogins;
        refused = true;
    }
    // The entry stays in pending_ and the form comes back with the same txn, so the user can try
    // again without starting over.
    if (refused)
        return html(200, "Sign in", loginForm(it->first, kPasswordError));
    // account is not null here, since a missing account was refused above. From now on the TOTP
    // page accepts this txn.
    it->second->uid = account->uid;
    return html(200, "Verify", totpForm(it->first, ""));
}

net::HttpReply StockoFrontEnd::submitTotp(const net::HttpRequest& request) {
    const Form form = readForm(request.body);
    auto it = pending_.find(form.get("txn"));
    // An entry without a uid has not passed the password page, so posting straight to the TOTP
    // address is answered like an expired sign-in.
    if (it == pending_.end() || it->second->uid.empty())
        return html(400, "Expired", "<p>This sign-in has expired, please start again</p>");
    const Account* account = state_.venue.account(it->second->uid);
    // Asked before the code is checked, so each attempt uses up a count, also one with a wrong
    // code.
    const bool forced = countDown("wrong_totp");
    if (forced || !account || !acceptsTotp(*account, form.get("totp"), state_.clock()))
        return html(200, "Verify", totpForm(it->first, "Invalid TOTP"));
    // Copied because the erase destroys the entry. With it gone, posting the same TOTP page again
    // finds no sign-in and cannot produce a second code.
    const Pending p = *it->second;
    pending_.erase(it);
    const std::string code = randomId();
    grants_[code] = std::make_unique<Grant>(Grant{p.uid, p.clientId, p.redirectUri});
    net::HttpReply reply;
    reply.status = 302;
    reply.contentType = "text/plain";
    // state goes back as the client sent it. It is encoded because a bare "&" in it would start
    // another member of the query.
    reply.headers.emplace_back("Location", p.redirectUri + "?code=" + format::formEncode(code) +
                                               "&state=" + format::formEncode(p.state));
    return reply;
}

net::HttpReply StockoFrontEnd::token(const net::HttpRequest& request) {
    const Form form = readForm(request.body);
    std::string clientId = form.get("client_id"), secret = form.get("client_secret");
    const std::string basic = request.header("Authorization");
    // Credentials in a Basic header replace those of the form. Id and secret are form-encoded
    // inside the pair, so it is split at the first colon before decoding, and an encoded colon in
    // the id survives. A pair without a colon leaves the form's values in place.
    if (basic.rfind("Basic ", 0) == 0) {
        const std::string pair = crypto::base64Decode(basic.substr(6));
        const std::size_t colon = pair.find(':');
        if (colon != std::string::npos) {
            clientId = format::formDecode(pair.substr(0, colon));
            secret = format::formDecode(pair.substr(colon + 1));
        }
    }
    auto oauthError = [](const std::string& code, const std::string& description) {
        return jsonReply(400, Json{{"error", code}, {"error_description", description}});
    };
    if (form.get("grant_type") != "authorization_code")
        return oauthError("unsupported_grant_type", "grant_type must be authorization_code");
    // Tested before the code is looked up, so a refused exchange leaves the code usable for the
    // next try.
    if (countDown("refuse_token"))
        return oauthError("invalid_grant", "The paper broker refuses tokens (fault switch)");
    auto it = grants_.find(form.get("code"));
    if (it == grants_.end())
        return oauthError("invalid_grant", "unknown or used authorisation code");
    // The code is spent before the checks below, so a wrong secret or redirect address costs the
    // client a new sign-in.
    const Grant grant = *it->second;
    grants_.erase(it);  // a code is good for one exchange
    const Account* account = state_.venue.account(grant.uid);
    // The client id must be the one that started the sign-in and also the user's own. The account
    // holds only a hash of uid, "|" and secret, so the same text is hashed here and the two
    // digests are compared in constant time.
    if (!account || clientId != grant.clientId || clientId != clientIdOf(grant.uid) ||
        !crypto::constantTimeEqual(crypto::sha256Hex(grant.uid + "|" + secret),
                                   account->appKeySha256))
        return jsonReply(401, Json{{"error", "invalid_client"},
                                   {"error_description", "client id or secret not accepted"}});
    if (form.get("redirect_uri") != grant.redirectUri)
        return oauthError("invalid_grant", "redirect_uri differs from the authorisation's");
    // The access token is a session of the venue: serveApi and the feed's sign-in both find the
    // user through sessionUser with it.
    return jsonReply(200, Json{{"access_token", state_.venue.openSession(grant.uid)},
                               {"token_type", "bearer"},
                               {"expires_in", 86400},
                               {"scope", "orders holdings"}});
}

// --------------------------------------------------------------------------------------- REST

net::HttpReply StockoFrontEnd::api(const net::HttpRequest& request) {
    // The same guard as in pages(), but the exception's text goes into the JSON message.
    try {
        return serveApi(request);
    } catch (const std::exception& e) {
        std::lock_guard lock(state_.mutex);
        ++state_.counters.internalErrors;
        return jsonReply(500, error(std::string("Internal error: ") + e.what()));
    }
}

net::HttpReply StockoFrontEnd::serveApi(const net::HttpRequest& request) {
    const std::string& path = request.path;
    const Form q = readForm(request.query);
    std::string name;
    // The name stands for path and method together and drives the faults, the record and route();
    // an empty one means 404. On the orders path a method other than POST and PUT becomes
    // "orders", where route() refuses what is not a GET. The single-order path exists for DELETE
    // alone.
    if (path == "/api/v1/user/profile")
        name = "profile";
    else if (path == "/api/v2/contracts.json")
        name = "master_contract";
    else if (path == "/api/v1/contract/Compact")
        name = "compact";
    else if (path == "/api/v1/orders")
        name = request.method == "POST"  ? "place_order"
               : request.method == "PUT" ? "modify_order"
                                         : "orders";
    else if (path == "/api/v1/order" && request.method == "DELETE")
        name = "cancel_order";
    else if (path == "/api/v1/funds/view")
        name = "funds";
    else if (path == "/api/v1/positions")
        name = "positions";

    std::shared_ptr<const std::string> file;
    net::HttpReply reply;
    {
        std::lock_guard lock(state_.mutex);
        ++state_.counters.restRequests;
        // The query is kept (it holds no secret) so that tests see the client_id.
        RequestRecord rec{norenTime(state_.clock()), "rest", name.empty() ? path : name,
                          request.remoteAddress,     0,      request.target + " " + request.body};
        recordTransport(rec, request);
        // Moves the record away, so it may run only once per request, as the last step before
        // returning. The two file downloads do not use it and record themselves, without a status.
        auto finish = [&](net::HttpReply r) {
            rec.status = r.dropConnection ? -1 : r.status;
            state_.record(std::move(rec));
            return r;
        };
        if (const auto fault = state_.takeRestFault(name)) {
            reply.delay = fault->delay;
            if (fault->drop || fault->status != 0) {
                reply.dropConnection = fault->drop;
                reply.status = fault->status ? fault->status : 500;
                reply.body = fault->body.value_or(error("Internal Server Error").dump());
                return finish(reply);
            }
        }
        const auto delay = reply.delay;
        if (name.empty()) {
            ++state_.counters.unknownRoutes;
            reply = jsonReply(404, error("No such route " + path));
            reply.delay = delay;
            return finish(reply);
        }
        if (name == "compact") {
            // The Compact scrip file is public.
            state_.record(std::move(rec));
        } else {
            std::string token = request.header("X-Authorization-Token");
            const std::string bearer = request.header("authorization");
            // The broker's own header wins; a Bearer token is read only when that one is empty.
            if (token.empty() && bearer.rfind("Bearer ", 0) == 0)
                token = bearer.substr(7);
            const std::string uid = state_.venue.sessionUser(token);
            const std::string clientHeader = request.header("client_id");
            // Presence is tested, not the value: "client_id=" counts as given and ends in 403,
            // while a GET without it ends in 400.
            const bool hasQueryClient = q.values.count("client_id") > 0;
            int status = 200;
            Json body;
            // The order of the checks decides the answer: an unknown session is 401 whatever else
            // is wrong, then a foreign client id is 403, then a missing one is 400. The profile
            // needs no client_id, so a client can learn it there.
            if (uid.empty()) {
                status = 401;
                body = error("Invalid or expired access token");
            } else if ((!clientHeader.empty() && clientHeader != uid) ||
                       (hasQueryClient && q.get("client_id") != uid)) {
                status = 403;
                body = error("client_id does not belong to the access token");
            } else if (request.method == "GET" && name != "profile" && !hasQueryClient) {
                status = 400;
                body = error("client_id is missing");
            } else if (name == "master_contract") {
                // A placeholder that is not sent: with the status still 200 the master is built
                // below, once the lock is released.
                body = nullptr;
            } else {
                body = route(name, request.method, request, uid, status);
            }
            if (name != "master_contract" || status != 200) {
                reply = jsonReply(status, body);
                reply.delay = delay;
                return finish(reply);
            }
            state_.record(std::move(rec));
        }
        reply.delay = delay;
    }
    // Built outside the broker's lock: the NFO master takes a moment.
    file = name == "compact" ? compactArchive() : contractsJson(q.get("exchanges"));
    reply.status = 200;
    reply.contentType = name == "compact" ? "application/zip" : "application/json";
    // A copy, since the cached text is shared with other requests.
    reply.body = *file;
    return reply;
}

// Runs under the state's lock taken by serveApi. status comes in as 200 and is changed only for
// malformed requests; what the venue refuses stays 200 with an error body.
Json StockoFrontEnd::route(const std::string& name, const std::string& method,
                           const net::HttpRequest& request, const std::string& uid, int& status) {
    const Form q = readForm(request.query);
    // Null doubles as the failure sign, with status already set to 400. An empty body and a JSON
    // array both end there, while {} passes and is judged by the order methods.
    auto body = [&]() -> Json {
        Json data = Json::parse(request.body, nullptr, false);
        if (data.is_discarded() || !data.is_object()) {
            status = 400;
            return nullptr;
        }
        return data;
    };
    if (name == "profile") {
        // A text in this switch takes the place of the profile, still as HTTP 200; a value of
        // another type is ignored.
        auto it = state_.faults.frontEnd.find("profile_error");
        if (it != state_.faults.frontEnd.end() && it->second.is_string())
            return Json{{"status", "error"}, {"message", it->second}, {"data", Json::object()}};
        const Account* a = state_.venue.account(uid);
        return success(Json{{"client_id", uid},
                            {"name", a ? a->name : ""},
                            {"email_id", a ? a->email : ""},
                            {"exchanges_subscribed", Json::array({"NSE", "BSE", "NFO", "BFO"})},
                            {"products_enabled", Json::array({"MIS", "NRML", "CNC"})}});
    }
    if (name == "place_order" || name == "modify_order") {
        Json data = body();
        if (data.is_null())
            return error("The body is not a JSON object");
        return name == "place_order" ? placeOrder(data, uid, status)
                                     : modifyOrder(data, uid, status);
    }
    if (name == "cancel_order")
        return cancelOrder(q.get("oms_order_id"), uid);
    if (name == "orders") {
        if (method != "GET") {
            status = 405;
            return error("Method not allowed");
        }
        return orderList(uid, q.get("type"));
    }
    if (name == "funds")
        return funds(uid);
    // Only "positions" is left at this point, so a new name in serveApi needs its own branch
    // above.
    return positions(uid);
}

Json StockoFrontEnd::placeOrder(const Json& data, const std::string& uid, int& status) {
    // Each key must be there, but its value may be null, as order_tag is for an order without a
    // tag. The first missing key is named in the reply.
    for (const char* key : {"exchange", "order_type", "instrument_token", "quantity",
                            "disclosed_quantity", "price", "order_side", "trigger_price",
                            "validity", "product", "source", "order_tag", "user_order_id"}) {
        if (!data.contains(key)) {
            status = 400;
            return error(std::string(key) + " is missing");
        }
    }
    const std::string exchange = numberText(data["exchange"]);
    const Contract* c = state_.universe->byToken(exchange, numberText(data["instrument_token"]));
    if (!c)
        return error("Invalid instrument_token for " + exchange);
    // The words are translated and the numbers handed on as text. No range is checked here: the
    // venue's answer decides, and its message goes to the client.
    OrderRequest r;
    r.uid = uid;
    r.actid = uid;
    r.exchange = exchange;
    r.tradingSymbol = c->tradingSymbol;
    r.side = venueWord(kSides, numberText(data["order_side"]));
    r.product = venueWord(kProducts, numberText(data["product"]));
    r.priceType = venueWord(kOrderTypes, numberText(data["order_type"]));
    r.retention = numberText(data["validity"]);
    r.quantity = numberText(data["quantity"]);
    r.price = numberText(data["price"]);
    r.trigger = numberText(data["trigger_price"]);
    r.disclosed = numberText(data["disclosed_quantity"]);
    // A null tag leaves the remarks unset and does not become an empty text.
    if (!data["order_tag"].is_null())
        r.remarks = numberText(data["order_tag"]);
    const PlaceResult placed = state_.venue.place(r);
    if (!placed.accepted)
        return error(placed.message);
    return success(Json{{"oms_order_id", placed.number}}, "Order placed successfully");
}

std::string StockoFrontEnd::venueNumber(const std::string& listed) const {
    // Undoes the prefix orderJson adds under the listed_numbers_differ switch: "OMS123" gives
    // "123" and "123" stays. Both forms work whatever the switch says now, so numbers listed
    // before it was turned still do.
    return listed.rfind("OMS", 0) == 0 ? listed.substr(3) : listed;
}

Json StockoFrontEnd::modifyOrder(const Json& data, const std::string& uid, int& status) {
    if (!data.contains("oms_order_id")) {
        status = 400;
        return error("oms_order_id is missing");
    }
    const std::string number = venueNumber(numberText(data["oms_order_id"]));
    const Order* order = state_.venue.order(number);
    ModifyRequest m;
    m.uid = uid;
    m.number = number;
    // Only the order number is required; the other members that are absent reach the venue as
    // empty texts.
    m.exchange = numberText(data.value("exchange", Json("")));
    // An unknown order number is not refused here: the request still goes to the venue, which
    // words the refusal.
    if (order && data.contains("instrument_token")) {
        const Contract* c =
            state_.universe->byToken(m.exchange, numberText(data["instrument_token"]));
        // A token that names no contract becomes "?", so it is not mistaken for a request that
        // left the token out.
        m.tradingSymbol = c ? c->tradingSymbol : "?";
    }
    m.priceType = venueWord(kOrderTypes, numberText(data.value("order_type", Json(""))));
    m.quantity = numberText(data.value("quantity", Json("")));
    m.price = numberText(data.value("price", Json("")));
    m.trigger = numberText(data.value("trigger_price", Json("")));
    const ActionResult result = state_.venue.modify(m);
    if (!result.accepted)
        return error(result.message);
    // The number goes back in the form the client used, with its prefix if it had one.
    return success(Json{{"oms_order_id", numberText(data["oms_order_id"])}},
                   "Order modified successfully");
}

// There is no status to set here, so each refusal, a missing number included, goes out as HTTP 200
// with an error body.
Json StockoFrontEnd::cancelOrder(const std::string& listed, const std::string& uid) {
    if (listed.empty())
        return error("oms_order_id is missing");
    const ActionResult result = state_.venue.cancel(uid, venueNumber(listed));
    if (!result.accepted)
        return error(result.message);
    return success(Json{{"oms_order_id", listed}}, "Order cancelled successfully");
}

Json StockoFrontEnd::orderJson(const Order& o) const {
    const Contract& c = *o.contract;
    // count comes first because at() throws for a missing switch. Only a JSON true turns it on;
    // the number 1 does not.
    const bool differ = state_.faults.frontEnd.count("listed_numbers_differ") &&
                        state_.faults.frontEnd.at("listed_numbers_differ") == true;
    Json j;
    j["oms_order_id"] = differ ? "OMS" + o.number : o.number;
    // With the switch on, the plain venue number is still listed here beside the prefixed one.
    if (differ)
        j["client_order_id"] = o.number;
    j["order_status"] = statusName(o.status);
    j["exchange"] = c.exchange;
    j["product"] = brokerWord(kProducts, o.product);
    j["order_side"] = brokerWord(kSides, o.side);
    j["order_type"] = brokerWord(kOrderTypes, o.priceType);
    j["instrument_token"] = std::stoll(std::string(c.token));
    j["trading_symbol"] = c.tradingSymbol;
    j["display_name"] = displayName(*state_.universe, c);
    j["quantity"] = o.quantity;
    j["filled_quantity"] = o.filled;
    j["remaining_quantity"] = o.quantity - o.filled;
    j["price"] = o.price;
    j["trigger_price"] = o.trigger;
    // Without a fill there is no average to report, so 0 is sent.
    j["average_trade_price"] = o.filled > 0 ? o.averagePrice : 0.0;
    j["exchange_order_id"] = o.exchangeOrderId;
    // The member is left out, not null, while the order has no exchange time.
    if (o.exchangeTime)
        j["exchange_time"] = epoch(*o.exchangeTime);
    j["order_entry_time"] = epoch(o.entered);
    j["validity"] = o.retention;
    j["order_tag"] = o.remarks ? Json(*o.remarks) : Json(nullptr);
    j["rejection_reason"] = o.rejectReason;
    j["user_order_id"] = 10002;
    return j;
}

Json StockoFrontEnd::orderList(const std::string& uid, const std::string& type) {
    if (type != "pending" && type != "completed")
        return error("type must be pending or completed");
    Json list = Json::array();
    for (const Order* o : state_.venue.ordersOf(uid)) {
        // Judged by the venue's status words, not the broker's. Whatever is neither open nor
        // waiting for its trigger counts as completed, so rejected and cancelled orders are listed
        // there too.
        const bool pending = o->status == "OPEN" || o->status == "TRIGGER_PENDING";
        if (pending == (type == "pending"))
            list.push_back(orderJson(*o));
    }
    return success(Json{{"orders", list}});
}

Json StockoFrontEnd::funds(const std::string& uid) {
    // The reply is a table for display: a header row and rows of label and amount, the amounts as
    // text with two decimals, so 1500.5 is sent as "1500.50".
    const Funds f = state_.venue.funds(uid);
    return success(
        Json{{"headers", Json::array({"Description", ""})},
             {"values", Json::array({Json::array({"Available", fixed2(f.available())}),
                                     Json::array({"Used Margin", fixed2(f.marginUsed)}),
                                     Json::array({"Cash", fixed2(f.cash)}),
                                     Json::array({"Collateral", fixed2(f.collateral)})})}});
}

Json StockoFrontEnd::positions(const std::string& uid) {
    Json list = Json::array();
    // Averages are value over quantity, so 150 bought for 15300 in total gives 102. A side without
    // trades gives 0 and avoids the division by zero.
    for (const Position* p : state_.venue.positionsOf(uid)) {
        const Contract& c = *p->contract;
        list.push_back(
            Json{{"exchange", c.exchange},
                 {"instrument_token", std::stoll(std::string(c.token))},
                 {"trading_symbol", c.tradingSymbol},
                 {"product", brokerWord(kProducts, p->product)},
                 {"net_quantity", p->net()},
                 {"buy_quantity", p->boughtQty},
                 {"sell_quantity", p->soldQty},
                 {"average_buy_price", p->boughtQty ? p->boughtValue / p->boughtQty : 0.0},
                 {"average_sell_price", p->soldQty ? p->soldValue / p->soldQty : 0.0},
                 {"ltp", state_.market.price(c)}});
    }
    return success(Json{{"positions", list}});
}

// ---------------------------------------------------------------------------------- Contracts

std::shared_ptr<const std::string> StockoFrontEnd::contractsJson(const std::string& exchange) {
    // Held through the whole build, so two first requests at once build the file only once and the
    // second gets the cached text.
    std::lock_guard lock(filesMutex_);
    // The prefix keeps exchange names apart from the "compact" key. operator[] leaves a null entry
    // until the build succeeds, so a build that throws is tried again on the next request.
    auto& cached = files_["json:" + exchange];
    if (cached)
        return cached;
    const ContractUniverse& u = *state_.universe;
    Json scrips = Json::array();
    auto add = [&](const Contract& c, const std::string& symbol) {
        Json s;
        s["code"] = c.token;
        s["exchange"] = c.exchange;
        s["symbol"] = symbol;
        s["trading_symbol"] = c.tradingSymbol;
        // Only derivatives have an expiry. A cash contract gets a lot size only if it can be
        // traded, so an index that cannot be has neither member.
        if (c.derivative()) {
            s["expiry"] = expirySeconds(c.expiry);
            s["lotSize"] = c.lotSize;
        } else if (c.tradable()) {
            s["lotSize"] = c.lotSize;
        }
        s["company"] = c.displayName;
        scrips.push_back(std::move(s));
    };
    for (const Contract& c : u.contracts()) {
        // The index list gathers index rows from all exchanges. The same rows also appear in the
        // list of their own exchange, under the same name.
        if (exchange == "INDICES") {
            if (c.instrument == "UNDIND")
                add(c, stockoIndexName(c));
        } else if (c.exchange == exchange) {
            add(c, c.derivative()             ? masterSymbol(u, c)
                   : c.instrument == "UNDIND" ? stockoIndexName(c)
                                              : std::string(c.tradingSymbol));
        }
    }
    Json master = Json::object();
    // The object has a single member, "NFO-ALL" for NFO but plain "INDICES" for the indices. An
    // exchange that matches no contract gives an empty list, not an error.
    master[exchange == "INDICES" ? "INDICES" : exchange + "-" + "ALL"] = std::move(scrips);
    cached = std::make_shared<const std::string>(master.dump());
    return cached;
}

std::shared_ptr<const std::string> StockoFrontEnd::compactArchive() {
    std::lock_guard lock(filesMutex_);
    auto& cached = files_["compact"];
    if (cached)
        return cached;
    const ContractUniverse& u = *state_.universe;
    std::string csv =
        "exchange,token,trading_symbol,company_name,expiry,lot_size,option_type,"
        "strike\n";
    for (const Contract& c : u.contracts()) {
        // The archive lists every segment; the gateway keeps BFO. Cash rows show the filter.
        if (c.exchange != "BFO" && c.exchange != "BSE")
            continue;
        // Cash rows keep these defaults, an empty expiry and strike 0. Futures are marked with
        // -0.01, and options carry their strike as text.
        std::string expiry, strike = "0";
        if (c.derivative()) {
            const std::chrono::year_month_day ymd(c.expiry);
            char text[16];
            std::snprintf(text, sizeof text, "%02u-%s-%04d", unsigned(ymd.day()),
                          monthCode(unsigned(ymd.month())), int(ymd.year()));
            expiry = text;
            strike = c.future() ? "-0.01" : strikeText(c.strike);
        }
        // Fields are joined without quoting, in the order of the header line above, so no value
        // may contain a comma.
        csv.append(c.exchange).append(",").append(c.token).append(",").append(c.tradingSymbol);
        csv += "," + (c.derivative() ? underlyingName(u, c) : std::string(c.tradingSymbol)) + "," +
               expiry + "," + std::to_string(c.lotSize) + ",";
        csv.append(c.optionType).append(",").append(strike).append("\n");
    }
    // Stored zipped, so later requests skip both the listing and the compression.
    cached = std::make_shared<const std::string>(format::zipToBytes({{"CompactScrip.csv", csv}}));
    return cached;
}

}  // namespace vexlo::paper
