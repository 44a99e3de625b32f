/*
 * Signs in to Flattrade in two steps, fetches its contract files and looks up its instruments on
 * top of the shared Noren base class. login() exchanges the credentials for a one-time code in
 * get_authcode(), exchanges that for a token in get_apitoken(), and hands the token to
 * setSession() for the base class's later requests. Both steps use HTTP clients of their own. A
 * contract file is downloaded beside its target and converted into it, and the look-ups then read
 * the converted file through the base class.
 */
#include "brokers/noren/Flattrade.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "crypto/Digest.h"
#include "format/FormEncoding.h"
#include "net/HttpClient.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {

constexpr const char* kBroker = "Flattrade";
constexpr const char* kLoginFailed = "Error in login, please try again...";

// The values go in by position, so their order here must follow that of the Endpoints members.
NorenApi::Endpoints flattradeEndpoints(const Settings& settings) {
    return {settings.endpoint(kBroker, "rest"), settings.endpoint(kBroker, "websocket"),
            settings.endpoint(kBroker, "contracts")};
}

// Flattrade's installation lacks the last three routes of the full table.
std::span<const noren::Route> flattradeRoutes() {
    // The cut is by position: a route added at the end of the full table changes which three are
    // left out. The table must hold at least three routes, or the unsigned subtraction wraps.
    auto all = noren::allRoutes();
    return all.first(all.size() - 3);
}

noren::ContractColumns flattradeColumns() {
    noren::ContractColumns c;
    c.tradingSymbol = "Tradingsymbol";
    c.lotSize = "Lotsize";
    c.optionType = "Optiontype";
    c.strike = "Strike";
    return c;
}

std::string withoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// "host" or "host:port" of an absolute URL.
std::string authority(const std::string& url) {
    // Without "://" the search starts at 0, so "user@host:81/x" is first cut to "user@host:81" and
    // then, after the last "@", to "host:81".
    auto from = url.find("://");
    from = from == std::string::npos ? 0 : from + 3;
    auto to = url.find_first_of("/?#", from);
    std::string a = url.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (auto at = a.rfind('@'); at != std::string::npos)
        a.erase(0, at + 1);
    return a;
}

net::HttpClientOptions signInOptions(const Settings& settings) {
    net::HttpClientOptions o;
    o.caFile = settings.ca_file;
    o.http2 = true;
    o.timeoutSeconds = settings.http_timeout_seconds;
    // Connecting gets at most 30 seconds: a configured timeout of 10 stays 10, one of 60 becomes
    // 30.
    o.connectTimeoutSeconds = std::min(settings.http_timeout_seconds, 30.0);
    return o;
}

// A missing key, a null and a value of another type all give an empty string, so callers need one
// emptiness test and no type checks.
std::string text(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reply of a refused step, for the log. Replies of the authorisation API carry no secret
// of ours when they refuse; a long page is cut.
std::string refusal(const char* step, const net::HttpResponse& reply) {
    return std::string(step) + " answered HTTP " + std::to_string(reply.status) + ": " +
           reply.body.substr(0, 2000);
}

Json parsedObject(const std::string& body) {
    // With exceptions switched off, bad JSON yields a discarded value that is not an object. It
    // and valid arrays or plain values become {}, so callers can search the result at once.
    Json j = Json::parse(body, nullptr, false);
    return j.is_object() ? j : Json::object();
}

}  // namespace

// The paths appended to authBase_ start with "/", so trailing slashes are removed here to keep the
// joined address from having two in a row.
Flattrade::Flattrade(const Settings& settings)
    : NorenApi(kBroker, settings, flattradeEndpoints(settings), flattradeRoutes(),
               flattradeColumns()),
      authBase_(withoutTrailingSlash(settings.endpoint(kBroker, "auth"))),
      origin_(withoutTrailingSlash(settings.endpoint(kBroker, "origin"))) {}

// Opens a session, posts the credentials with its id, repeats the post with an override unless the
// reply has an empty emsg, and reads the code from the redirect address in the reply. Both posts
// share one client and the same headers.
std::optional<std::string> Flattrade::get_authcode(const std::string& userid,
                                                   const std::string& pwd,
                                                   const std::string& api_key,
                                                   const std::string& totp) {
    net::HttpClient client(signInOptions(settings()));
    const net::HeaderList headers = {{"Accept", "application/json"},
                                     {"Accept-Language", "en-US,en;q=0.5"},
                                     {"Host", authority(authBase_)},
                                     {"Origin", origin_},
                                     {"Referer", origin_ + "/"}};
    net::HttpResponse session = client.post(authBase_ + "/auth/session", "", headers);
    if (session.status != 200) {
        log(refusal("/auth/session", session));
        return std::nullopt;
    }
    Json body;
    body["UserName"] = userid;
    body["Password"] = pwd;
    body["App"] = "";
    body["ClientID"] = "";
    body["Key"] = "";
    body["APIKey"] = api_key;
    body["PAN_DOB"] = totp;
    // The session reply is used whole as the id, without being parsed as JSON.
    body["Sid"] = session.body;
    body["Override"] = "";
    net::HttpResponse first = client.postJson(authBase_ + "/ftauth", body.dump(), headers);
    if (first.status != 200) {
        log(refusal("/ftauth", first));
        return std::nullopt;
    }
    Json reply = parsedObject(first.body);
    auto emsg = reply.find("emsg");
    // Only an emsg that is present, a string and empty counts as accepted. A reply of {} therefore
    // also leads to the second post.
    if (emsg == reply.end() || !emsg->is_string() || !emsg->get<std::string>().empty()) {
        // Another session of the account is open: the service asks to override it.
        body["Override"] = "Y";
        net::HttpResponse again = client.postJson(authBase_ + "/ftauth", body.dump(), headers);
        // When the second post fails, the first reply stays in place and its RedirectURL is still
        // the one examined below.
        if (again.status == 200)
            reply = parsedObject(again.body);
        else
            log(refusal("/ftauth", again));
    }
    // A reply without a RedirectURL gives an empty text, which has no "?" and so ends as nullopt.
    return flattrade::queryParameter(text(reply, "RedirectURL"), "code");
}

std::optional<Json> Flattrade::get_apitoken(const std::string& code, const std::string& api_key,
                                            const std::string& api_secret) {
    net::HttpClient client(signInOptions(settings()));
    Json body;
    body["api_key"] = api_key;
    body["request_code"] = code;
    // The digest covers key, code and secret joined in this order with nothing between them; the
    // secret itself is not put in the request.
    body["api_secret"] = crypto::sha256Hex(api_key + code + api_secret);
    net::HttpResponse reply = client.postJson(authBase_ + "/trade/apitoken", body.dump());
    if (reply.status != 200) {
        log(refusal("/trade/apitoken", reply));
        return std::nullopt;
    }
    // A 200 reply that is no JSON object becomes {} here, which login() then treats as a reply
    // without a token.
    return parsedObject(reply.body);
}

LoginResult Flattrade::login(const std::string& userid, const std::string& password,
                             const std::string& totp, const std::string& api_key,
                             const std::string& api_secret) {
    auto refused = [] {
        Json r;
        r["login"] = false;
        r["emsg"] = kLoginFailed;
        return r;
    };
    const auto code = get_authcode(userid, password, api_key, totp);
    if (!code)
        return refused();
    auto reply = get_apitoken(*code, api_key, api_secret);
    if (!reply)
        return refused();
    const std::string token = text(*reply, "token");
    setSession(userid, password, token);
    // The reply may be a 200 and still lack a token. The broker's own emsg is kept when it has
    // one, and the general text fills in only when it is missing or empty.
    if (token.empty()) {
        (*reply)["login"] = false;
        if (text(*reply, "emsg").empty())
            (*reply)["emsg"] = kLoginFailed;
    }
    return *reply;
}

void Flattrade::get_contract_master(const std::string& exchange) {
    std::string exch = exchange;
    for (char& c : exch)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string name;
    if (exch == "NSE" || exch == "BSE")
        name = exch + "_Equity.csv";
    else if (exch == "NFO" || exch == "BFO")
        name = std::string(1, exch[0]) + char(std::tolower(exch[1])) + char(std::tolower(exch[2])) +
               "_Index_Derivatives.csv";
    else
        return;  // INDICES and the rest have no file
    const fs::path target = exch + ".csv";
    // The download lands beside the file, so that a refused one leaves the last good file.
    const fs::path part = exch + ".csv.download";
    net::HttpResponse reply = downloadContractFile(name, part);
    std::error_code ec;
    if (reply.status != 200) {
        // The error code overload does not throw on a file system error, so a failed clean-up
        // cannot replace the error reported next.
        fs::remove(part, ec);
        throw std::runtime_error("The contract file " + name +
                                 " could not be fetched (HTTP status " +
                                 std::to_string(reply.status) + ")");
    }
    try {
        // Conversion also drops the cached table of the target, so the next look-up reads the new
        // file.
        convertContractFile(part, target);
    } catch (...) {
        fs::remove(part, ec);
        throw;
    }
    fs::remove(part, ec);
}

LookupResult Flattrade::get_instrument_by_symbol(const std::string& exchange,
                                                 const std::string& symbol) {
    if (exchange != "INDICES")
        return lookupListed(exchange, symbol);
    // The second argument is the name under which this broker's file lists "NIFTY FIN SERVICE". An
    // empty result means the symbol is no NSE index known there, and the BSE names are tried next.
    if (auto index = lookupNseIndex(symbol, "NIFTY FIN"))
        return *index;
    if (symbol == "SENSEX" || symbol == "BANKEX")
        return lookupIndex("BSE", symbol);
    return std::monostate{};
}

namespace flattrade {

std::optional<std::string> queryParameter(const std::string& url, const std::string& name) {
    auto q = url.find('?');
    if (q == std::string::npos)
        return std::nullopt;
    std::string query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    std::size_t from = 0;
    // For "?code=&code=ab#top" the query is "code=&code=ab": the first pair has no value and is
    // passed over, the second gives "ab". The last step sets from to size + 1, which ends the
    // loop.
    while (from <= query.size()) {
        auto to = query.find('&', from);
        if (to == std::string::npos)
            to = query.size();
        const std::string pair = query.substr(from, to - from);
        const auto eq = pair.find('=');
        // As parse_qs: a parameter without "=" or without a value is no value.
        if (eq != std::string::npos && eq + 1 < pair.size() &&
            format::formDecode(pair.substr(0, eq)) == name)
            return format::formDecode(pair.substr(eq + 1));
        from = to + 1;
    }
    return std::nullopt;
}

}  // namespace flattrade

}  // namespace vexlo
