/*
 * Carries the Noren REST calls, contract look-ups and price stream that broker gateways share.
 * Each REST method builds its request from the session fields, sends it through post() and has a
 * noren:: reader turn the reply into a result. Look-ups go through contractTable(), which can have
 * the broker's get_contract_master() fetch a missing file. The session fields are guarded by
 * sessionMutex_, which post() and the stream's connect message also take, so it must not be held
 * when calling them.
 */
#include "brokers/noren/NorenApi.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "brokers/noren/ContractConversion.h"
#include "format/CsvTable.h"
#include "format/Dates.h"
#include "format/FormEncoding.h"
#include "format/JsonText.h"
#include "net/HttpClient.h"
#include "net/HttpLanes.h"
#include "platform/Console.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {

// One log serves all gateways in the process. Being a local static, it is made on first use,
// whatever the order in which other globals are initialised.
NorenApi::NamedLog& warningLog() {
    static NorenApi::NamedLog log = [](const std::string& name, const std::string& text) {
        printErrorLine("WARNING:" + name + ":" + text);
    };
    return log;
}
std::mutex warningLogMutex;

}  // namespace

void NorenApi::setWarningLog(NamedLog log) {
    std::lock_guard lock(warningLogMutex);
    // An empty function switches warnings off, since warn() tests for one before calling.
    warningLog() = std::move(log);
}

void NorenApi::warn(const std::string& text) const {
    // The log runs while the mutex is held, so its calls do not overlap. It must not itself call
    // warn() or setWarningLog(), which would lock the same mutex again.
    std::lock_guard lock(warningLogMutex);
    if (warningLog())
        warningLog()(broker_, text);
}

void NorenApi::log(const std::string& line) {
    printLine(line);
}

NorenApi::NorenApi(std::string broker, const Settings& settings, Endpoints endpoints,
                   std::span<const noren::Route> routes, noren::ContractColumns columns)
    : broker_(std::move(broker)),
      endpoints_(std::move(endpoints)),
      routes_(routes),
      settings_(settings),
      files_(std::move(columns)) {
    net::HttpClientOptions options;
    options.caFile = settings.ca_file;
    options.timeoutSeconds = settings.http_timeout_seconds;
    options.connectTimeoutSeconds = std::min(settings.http_timeout_seconds, 30.0);
    // Contract files have a deadline of their own, apart from that of ordinary requests.
    options.downloadTimeoutSeconds = settings.download_timeout_seconds;
    http_ = std::make_unique<net::HttpLanes>(options);
}

net::HttpClient& NorenApi::http() {
    return http_->session();
}

NorenApi::~NorenApi() {
    // The stream's handlers hold this object's address and use its callbacks and session fields,
    // so the stream is closed while those members still exist.
    close_websocket();
}

const OrderCodes& NorenApi::codes() const {
    static const OrderCodes codes = codesOf<NorenApi>();
    return codes;
}

// ---- Session and REST ----

void NorenApi::setSession(const std::string& uid, const std::string& password,
                          const std::string& token) {
    // All four fields change under one lock, so a reader holding it cannot pair a new user with an
    // old token. The account id is set to the user id.
    std::lock_guard lock(sessionMutex_);
    uid_ = uid;
    actid_ = uid;
    password_ = password;
    token_ = token;
}

std::string NorenApi::userId() const {
    std::lock_guard lock(sessionMutex_);
    return uid_;
}

// Sends one form body, "jData=" with the JSON text and, if asked, "&jKey=" with the token, then
// parses the reply. The JSON is not form-encoded here, so callers must encode values that may
// contain "&". A reply that cannot be read throws.
Json NorenApi::post(std::string_view routeName, const Json& request, bool withToken,
                    bool logAddress) {
    const std::string_view route = noren::routePath(routes_, routeName);
    const std::string url = endpoints_.rest + std::string(route);
    // The body holds the password digest, the app key or the session token: never logged.
    std::string body = "jData=" + format::toJsonText(request);
    if (withToken) {
        // The lock covers only the copying of the token and is released before the request goes
        // out, so a slow broker does not block other users of the session.
        std::lock_guard lock(sessionMutex_);
        body += "&jKey=" + token_;
    }
    if (logAddress)
        log(net::redactUrl(url));
    net::HttpCall call;
    call.method = net::HttpMethod::Post;
    call.url = url;
    call.body = std::move(body);
    // An order is never sent twice by the transport.
    call.freshConnection =
        routeName == "placeorder" || routeName == "modifyorder" || routeName == "cancelorder";
    // Orders on a session of their own: never behind a read waiting for its deadline.
    net::HttpResponse reply = http_->send(call, call.freshConnection);
    {
        std::lock_guard replyLock(replyMutex_);
        // Kept before parsing, so the raw text is available even when readReply() throws.
        lastReply_ = reply.body;
    }
    try {
        return noren::readReply(reply.body, route);
    } catch (const std::runtime_error& e) {
        // The HTTP status is added because an unreadable body, such as an HTML error page, says
        // little without it.
        throw std::runtime_error(std::string(e.what()) + ", HTTP status " +
                                 std::to_string(reply.status));
    }
}

std::optional<Json> NorenApi::logout() {
    Json reply = post("logout", noren::logoutRequest(userId()), true, true);
    log(lastReplyText());
    // A refused logout leaves the session fields as they are; they are cleared only after the
    // broker confirms.
    if (!noren::isOk(reply))
        return std::nullopt;
    setSession({}, {}, {});
    return reply;
}

PlaceOrderResult NorenApi::place_order(const OrderRequest& o) {
    Json request;
    {
        // User and account id are read under one lock so that they belong together. The block ends
        // before post(), which takes the same mutex for the token.
        std::lock_guard lock(sessionMutex_);
        // The name is encoded because post() puts the JSON into a form body as it is: the "&" in
        // "M&M-EQ" would otherwise end the jData field, while "M%26M-EQ" passes through.
        request = noren::placeOrderRequest(uid_, actid_, o, format::formEncode(o.instrument.name));
    }
    Json reply = post("placeorder", request);
    log(lastReplyText());
    // Success is whatever readPlaceOrder() can read as a placed order; all other replies go on as
    // a refusal in JSON form, the non-objects rebuilt with a stat and an emsg.
    if (auto placed = noren::readPlaceOrder(reply))
        return placed;
    // A refusal: the broker's answer without an order number, so its reason reaches the desk.
    if (reply.is_object())
        reply.erase("NOrdNo");
    else
        reply = Json{{"stat", "Not_Ok"}, {"emsg", noren::replyReason(reply)}};
    return reply;
}

std::optional<std::vector<OrderRecord>> NorenApi::order_data() {
    const Json reply = post("orderbook", noren::orderBookRequest(userId()));
    if (auto records = noren::readOrderBook(reply))
        return records;
    // The broker answers a day without orders with "no data"; any other answer is a failure
    // the desk must show, never an empty book.
    const std::string reason = noren::replyReason(reply);
    // The words may stand anywhere in the reason, but must be in lower case.
    if (reason.find("no data") != std::string::npos)
        return std::vector<OrderRecord>{};
    throw std::runtime_error("the broker gave no order list: " + reason);
}

OrderActionResult NorenApi::modify_order(const ModifyRequest& m) {
    // The instrument name is encoded for the same reason as in place_order().
    Json reply = post("modifyorder", noren::modifyOrderRequest(
                                         userId(), m, format::formEncode(m.order.instrument.name)));
    log(lastReplyText());
    return noren::readOrderAction(reply, m.order_number);
}

OrderActionResult NorenApi::cancel_order(const std::string& order_number) {
    Json reply = post("cancelorder", noren::cancelOrderRequest(userId(), order_number));
    log(lastReplyText());
    return noren::readOrderAction(reply, order_number);
}

std::optional<std::vector<NetPosition>> NorenApi::positions() {
    Json request;
    {
        std::lock_guard lock(sessionMutex_);
        request = noren::positionBookRequest(uid_, actid_);
    }
    // The request was built in its own block so that the session lock is free again when post()
    // needs it.
    return noren::readPositionBook(post("positions", request));
}

Json NorenApi::get_balance() {
    return get_balance(noren::LimitsQuery{});
}

Json NorenApi::get_balance(const noren::LimitsQuery& query) {
    Json request;
    {
        std::lock_guard lock(sessionMutex_);
        request = noren::limitsRequest(uid_, actid_, query);
    }
    return noren::readLimits(post("limits", request));
}

// ---- Contract files and look-ups ----

std::shared_ptr<const noren::ContractTable> NorenApi::contractTable(const std::string& exchange,
                                                                    bool fetchWhenMissing) {
    return contractTable(exchange, exchange + ".csv", fetchWhenMissing);
}

// Looks for the table, and if there is none and fetching is allowed, fetches the exchange's file
// and looks once more. The result is still null when the fetch left no such file, as for an
// exchange the broker has no file for; an exception from the fetch passes to the caller.
std::shared_ptr<const noren::ContractTable> NorenApi::contractTable(const std::string& exchange,
                                                                    const fs::path& file,
                                                                    bool fetchWhenMissing) {
    auto table = files_.table(file);
    if (!table && fetchWhenMissing) {
        get_contract_master(exchange);
        // Whatever is held for this path from the first look is dropped, so that the second one
        // goes by the file just fetched.
        files_.forget(file);
        table = files_.table(file);
    }
    return table;
}

net::HttpResponse NorenApi::downloadContractFile(const std::string& name, const fs::path& file) {
    net::HttpCall call;
    // The name is appended as it is, so the configured contracts address must bring its own
    // separator at the end.
    call.url = endpoints_.contracts + name;
    call.followRedirects = true;
    log(net::redactUrl(call.url));
    // The status is not examined here: the caller must check it before using the file.
    return http_->download(call, file);
}

void NorenApi::convertContractFile(const fs::path& from, const fs::path& to) {
    writeContractFile(format::CsvTable::readFile(from), to);
}

void NorenApi::convertContractText(std::string bytes, const std::string& name, const fs::path& to) {
    format::CsvTable table;
    try {
        table = format::CsvTable::parseOwned(std::move(bytes));
    } catch (const format::CsvError& e) {
        // Parsing from memory knows no file name, so the name is put in front of the message.
        throw format::CsvError(name + ": " + e.what());
    }
    writeContractFile(std::move(table), to);
}

void NorenApi::writeContractFile(format::CsvTable table, const fs::path& to) {
    noren::convertExpiryColumn(table);
    table.writeFile(to);
    // Forgetting comes after writing. The other way round, a look-up in between could load the old
    // file again and keep it.
    forgetContractFile(to);
}

// Fetches the file when it is missing and reports failures to get it as an error result, whereas
// lookupIndex() does not fetch and throws.
LookupResult NorenApi::lookupListed(const std::string& exchange, const std::string& symbol) {
    std::shared_ptr<const noren::ContractTable> table;
    try {
        table = contractTable(exchange, true);
    } catch (const std::exception& e) {
        return _error_response(e.what());
    }
    if (!table)
        return _error_response("No such file: " + exchange + ".csv");
    std::string name = symbol;
    // findExact() compares letter by letter, so "sbin-eq" is raised to "SBIN-EQ" first. The cast
    // matters because toupper is undefined for negative char values.
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return table->findExact(name);
}

LookupResult NorenApi::lookupIndex(const std::string& exchange, const std::string& listedName) {
    // The table is looked for without a fetch, so the exchange's file must already have been
    // obtained.
    auto table = contractTable(exchange, false);
    if (!table)
        throw std::runtime_error("No such file: " + exchange + ".csv");
    return table->findIndex(listedName);
}

// Maps the desk's index names to the names in the NSE file. The financial services name is a
// parameter because it depends on the broker; nullopt tells the caller to try its other indices.
std::optional<LookupResult> NorenApi::lookupNseIndex(const std::string& symbol,
                                                     const std::string& finService) {
    if (symbol == "NIFTY 50" || symbol == "NIFTY BANK")
        return lookupIndex("NSE", symbol);
    if (symbol == "NIFTY FIN SERVICE")
        return lookupIndex("NSE", finService);
    if (symbol == "NIFTY MIDCAP SELECT")
        return lookupIndex("NSE", "NIFTY MID SELECT");
    return std::nullopt;
}

LookupResult NorenApi::get_instrument_for_fno(const std::string& exch, const std::string& symbol,
                                              const std::string& expiry_date, bool is_fut,
                                              long long strike, bool is_CE) {
    // lookUpDerivative() names the exchange and file it wants and gets the table through the
    // callback, which fetches a missing file. The symbol first goes through derivativeSymbol().
    return noren::lookUpDerivative(exch, derivativeSymbol(symbol), expiry_date, is_fut, strike,
                                   is_CE,
                                   [this](const std::string& exchange, const fs::path& file) {
                                       return contractTable(exchange, file, true);
                                   });
}

// ---- Price stream ----

void NorenApi::start_websocket(StreamCallbacks callbacks) {
    // The old stream is closed before callbacks_ is replaced, because its handlers read that
    // member.
    stream_.close();
    callbacks_ = std::move(callbacks);
    noren::NorenStream::Handlers handlers;
    // The message is built when the stream asks for it, not now, so it carries the user and token
    // held at that moment.
    handlers.connectMessage = [this] {
        std::lock_guard lock(sessionMutex_);
        return format::toJsonText(noren::connectMessage(uid_, token_));
    };
    handlers.onMessage = [this](const std::string&, const Json& message) {
        onStreamMessage(message);
    };
    handlers.onError = [this](const std::string& text) {
        if (callbacks_.socket_error_callback)
            callbacks_.socket_error_callback(text);
    };
    handlers.onClose = [this] {
        if (callbacks_.socket_close_callback)
            callbacks_.socket_close_callback();
    };
    handlers.log = [](const std::string& line) { log(line); };
    handlers.warn = [this](const std::string& text) { warn(text); };
    stream_.start(endpoints_.websocket, settings_.ca_file, std::move(handlers));
}

// The router is told which callbacks are set, and the switch then calls the chosen one without
// testing it. It therefore relies on the router returning Drop, or another route, where a callback
// is absent.
void NorenApi::onStreamMessage(const Json& message) {
    noren::PresentCallbacks present{
        bool(callbacks_.subscription_callback), bool(callbacks_.socket_error_callback),
        bool(callbacks_.order_update_callback), bool(callbacks_.socket_open_callback)};
    switch (noren::routeStreamMessage(message, present)) {
        case noren::StreamRoute::Subscription:
            callbacks_.subscription_callback(message);
            break;
        case noren::StreamRoute::Error:
            // The error callback takes text, so the message is passed on as serialised JSON;
            // connection errors reach the same callback through the onError handler.
            callbacks_.socket_error_callback(message.dump());
            break;
        case noren::StreamRoute::OrderUpdate:
            callbacks_.order_update_callback(message);
            break;
        case noren::StreamRoute::Open:
            callbacks_.socket_open_callback();
            break;
        case noren::StreamRoute::Drop:
            break;
    }
}

void NorenApi::close_websocket() {
    stream_.close();
}

void NorenApi::restart_websocket() {
    stream_.restart();
}

void NorenApi::subscribe(const std::vector<Instrument>& instruments) {
    subscribe(instruments, noren::FeedType::TOUCHLINE);
}
void NorenApi::unsubscribe(const std::vector<Instrument>& instruments) {
    unsubscribe(instruments, noren::FeedType::TOUCHLINE);
}

void NorenApi::subscribe(const std::vector<Instrument>& instruments, noren::FeedType feed) {
    // Instruments are reduced to their key strings here; callers that already have keys can use
    // subscribe1() directly. The matching unsubscribe must name the same feed type.
    subscribe1(noren::instrumentKeys(instruments), int(feed));
}
void NorenApi::unsubscribe(const std::vector<Instrument>& instruments, noren::FeedType feed) {
    unsubscribe1(noren::instrumentKeys(instruments), int(feed));
}

void NorenApi::subscribe1(const std::vector<std::string>& keys, int feedType) {
    stream_.subscribe(keys, feedType, broker_);
}

void NorenApi::unsubscribe1(const std::vector<std::string>& keys, int feedType) {
    stream_.unsubscribe(keys, feedType, broker_);
}

std::string NorenApi::lastSubscriptionKeys() const {
    return stream_.lastKeys();
}

}  // namespace vexlo
