#include "brokers/noren/NorenApi.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>

#include "brokers/noren/ContractConversion.h"
#include "format/CsvTable.h"
#include "format/Dates.h"
#include "format/FormEncoding.h"
#include "format/JsonText.h"
#include "net/HttpClient.h"
#include "net/WebSocketClient.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {

NorenApi::NamedLog& warningLog() {
    static NorenApi::NamedLog log = [](const std::string& name, const std::string& text) {
        std::cerr << ("WARNING:" + name + ":" + text + "\n") << std::flush;
    };
    return log;
}
std::mutex warningLogMutex;

const std::string kPingPayload = R"({"t":"h"})";

}  // namespace

void NorenApi::setWarningLog(NamedLog log) {
    std::lock_guard lock(warningLogMutex);
    warningLog() = std::move(log);
}

void NorenApi::warn(const std::string& text) const {
    std::lock_guard lock(warningLogMutex);
    if (warningLog())
        warningLog()(broker_, text);
}

void NorenApi::log(const std::string& line) {
    std::cout << (line + "\n") << std::flush;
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
    options.downloadTimeoutSeconds = settings.download_timeout_seconds;
    http_ = std::make_unique<net::HttpClient>(options);
}

NorenApi::~NorenApi() {
    close_websocket();
}

const OrderCodes& NorenApi::codes() const {
    static const OrderCodes codes = [] {
        OrderCodes c;
        c.BUY_ORDER = BUY_ORDER;
        c.SELL_ORDER = SELL_ORDER;
        c.MARKET_ORDER = MARKET_ORDER;
        c.LIMIT_ORDER = LIMIT_ORDER;
        c.PRODUCT_NRML = PRODUCT_NRML;
        c.PRODUCT_INTRADAY = PRODUCT_INTRADAY;
        c.REGULAR_ORDER = REGULAR_ORDER;
        c.RETENTION_DAY = RETENTION_DAY;
        return c;
    }();
    return codes;
}

// ---- Session and REST ----

void NorenApi::setSession(const std::string& uid, const std::string& password,
                          const std::string& token) {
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

Json NorenApi::post(std::string_view routeName, const Json& request, bool withToken,
                    bool logAddress) {
    const std::string_view route = noren::routePath(routes_, routeName);
    const std::string url = endpoints_.rest + std::string(route);
    // The body holds the password digest, the app key or the session token: never logged.
    std::string body = "jData=" + format::toJsonText(request);
    if (withToken) {
        std::lock_guard lock(sessionMutex_);
        body += "&jKey=" + token_;
    }
    if (logAddress)
        log(net::redactUrl(url));
    std::lock_guard lock(httpMutex_);
    net::HttpResponse reply = http_->post(url, std::move(body));
    lastReply_ = reply.body;
    try {
        return noren::readReply(reply.body, route);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + ", HTTP status " +
                                 std::to_string(reply.status));
    }
}

std::optional<Json> NorenApi::logout() {
    Json reply = post("logout", noren::logoutRequest(userId()), true, true);
    log(lastReplyText());
    if (!noren::isOk(reply))
        return std::nullopt;
    setSession({}, {}, {});
    return reply;
}

PlaceOrderResult NorenApi::place_order(const OrderRequest& o) {
    Json request;
    {
        std::lock_guard lock(sessionMutex_);
        request = noren::placeOrderRequest(uid_, actid_, o, format::formEncode(o.instrument.name));
    }
    Json reply = post("placeorder", request);
    log(lastReplyText());
    return noren::readPlaceOrder(reply);
}

std::optional<std::vector<OrderRecord>> NorenApi::order_data() {
    return noren::readOrderBook(post("orderbook", noren::orderBookRequest(userId())));
}

OrderActionResult NorenApi::modify_order(const ModifyRequest& m) {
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
    const fs::path file = exchange + ".csv";
    auto table = files_.table(file);
    if (!table && fetchWhenMissing) {
        get_contract_master(exchange);
        files_.forget(file);
        table = files_.table(file);
    }
    return table;
}

net::HttpResponse NorenApi::downloadContractFile(const std::string& name, const fs::path& file) {
    net::HttpCall call;
    call.url = endpoints_.contracts + name;
    call.followRedirects = true;
    log(net::redactUrl(call.url));
    return http().download(call, file);
}

void NorenApi::convertContractFile(const fs::path& from, const fs::path& to) {
    format::CsvTable table = format::CsvTable::readFile(from);
    noren::convertExpiryColumn(table);
    table.writeFile(to);
    forgetContractFile(to);
}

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
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return table->findExact(name);
}

LookupResult NorenApi::lookupIndex(const std::string& exchange, const std::string& listedName) {
    auto table = contractTable(exchange, false);
    if (!table)
        throw std::runtime_error("No such file: " + exchange + ".csv");
    return table->findIndex(listedName);
}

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

LookupResult NorenApi::get_instrument_for_fno(const std::string& exch, const std::string& symbolIn,
                                              const std::string& expiry_date, bool is_fut,
                                              long long strike, bool is_CE) {
    const std::string symbol = derivativeSymbol(symbolIn);
    static const std::vector<std::string> exchanges = {"NFO", "CDS", "MCX", "BFO", "BCD"};
    if (std::find(exchanges.begin(), exchanges.end(), exch) == exchanges.end())
        return _error_response("Invalid exchange");
    if (symbol.empty())
        return _error_response("Symbol is Null");
    format::CivilDate date;
    try {
        date = format::parseIsoDate(expiry_date);
    } catch (const format::DateError& e) {
        return _error_response(e.what());
    }
    // CDS files are compared in DD-MM-YYYY.
    const std::string expiry =
        exch == "CDS" ? format::dayMonthYearDate(date) : format::isoDate(date);

    std::shared_ptr<const noren::ContractTable> table;
    try {
        table = contractTable(exch, true);
    } catch (const std::exception& e) {
        return _error_response(e.what());
    }
    if (!table)
        return _error_response("No such file: " + exch + ".csv");
    noren::DerivativeQuery query{exch, symbol, expiry, is_fut, std::nullopt, is_CE};
    if (strike != 0)
        query.strike = strike;
    return table->findDerivative(query);
}

// ---- Price stream ----

void NorenApi::start_websocket(StreamCallbacks callbacks) {
    close_websocket();
    std::lock_guard lifetime(lifetimeMutex_);
    callbacks_ = std::move(callbacks);

    net::WebSocketOptions options;
    options.url = endpoints_.websocket;
    options.caFile = settings_.ca_file;
    options.pingPayload = kPingPayload;
    options.pingInterval = std::chrono::seconds(3);
    options.reconnectDelay = std::chrono::milliseconds(100);
    // Held subscriptions go out only after the broker has accepted the connect message.
    options.gateUntilReady = true;

    net::WebSocketHandlers handlers;
    handlers.onOpen = [this] {
        connected_ = true;
        std::string uid, token;
        {
            std::lock_guard lock(sessionMutex_);
            uid = uid_;
            token = token_;
        }
        // Holds the session token: not logged.
        socket_->sendNow(format::toJsonText(noren::connectMessage(uid, token)));
    };
    handlers.onMessage = [this](const std::string& data, bool binary) {
        if (!binary)
            onStreamMessage(data);
    };
    handlers.onError = [this](const std::string& text) {
        warn("websocket run forever ended in exception, " + text);
        if (callbacks_.socket_error_callback)
            callbacks_.socket_error_callback(text);
    };
    handlers.onClose = [this](int code, const std::string& reason) {
        log("Websocket closed, status " + std::to_string(code) +
            (reason.empty() ? std::string() : " " + reason));
        connected_ = false;
        if (callbacks_.socket_close_callback)
            callbacks_.socket_close_callback();
    };
    log("connecting to " + net::redactUrl(endpoints_.websocket));
    std::lock_guard lock(socketMutex_);
    socket_ = std::make_unique<net::WebSocketClient>(options, handlers);
    socket_->start();
}

void NorenApi::onStreamMessage(const std::string& data) {
    Json message;
    try {
        message = format::parseJson(data);
    } catch (const std::exception& e) {
        log("Stream message dropped, it is not JSON: " + std::string(e.what()));
        return;
    }
    noren::PresentCallbacks present{
        bool(callbacks_.subscription_callback), bool(callbacks_.socket_error_callback),
        bool(callbacks_.order_update_callback), bool(callbacks_.socket_open_callback)};
    // Acceptance opens the gate for held subscriptions, whether or not anyone listens.
    if (message.is_object() && message.value("t", Json()) == "ck" &&
        message.value("s", Json()) == "OK")
        socket_->markReady();
    switch (noren::routeStreamMessage(message, present)) {
        case noren::StreamRoute::Subscription:
            callbacks_.subscription_callback(message);
            break;
        case noren::StreamRoute::Error:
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
    std::lock_guard lifetime(lifetimeMutex_);
    net::WebSocketClient* socket = nullptr;
    {
        std::lock_guard lock(socketMutex_);
        socket = socket_.get();
    }
    if (!socket)
        return;
    // Stopped even while reconnecting, so that no socket thread outlives the gateway. The lock
    // is not held: a callback that is running may still send.
    socket->stop();
    std::lock_guard lock(socketMutex_);
    socket_.reset();
    connected_ = false;
}

void NorenApi::send(const Json& message) {
    std::lock_guard lock(socketMutex_);
    if (!socket_)
        throw std::logic_error(broker_ + ": the price stream is not started");
    // The client holds the frame until the connection is up and accepted.
    socket_->sendText(format::toJsonText(message));
}

void NorenApi::subscribe(const std::vector<Instrument>& instruments) {
    subscribe(instruments, noren::FeedType::TOUCHLINE);
}
void NorenApi::unsubscribe(const std::vector<Instrument>& instruments) {
    unsubscribe(instruments, noren::FeedType::TOUCHLINE);
}

namespace {
std::vector<std::string> keysOf(const std::vector<Instrument>& instruments) {
    std::vector<std::string> keys;
    keys.reserve(instruments.size());
    for (const auto& i : instruments)
        keys.push_back(noren::instrumentKey(i));
    return keys;
}
}  // namespace

void NorenApi::subscribe(const std::vector<Instrument>& instruments, noren::FeedType feed) {
    subscribe1(keysOf(instruments), int(feed));
}
void NorenApi::unsubscribe(const std::vector<Instrument>& instruments, noren::FeedType feed) {
    unsubscribe1(keysOf(instruments), int(feed));
}

void NorenApi::subscribe1(const std::vector<std::string>& keys, int feedType) {
    Json message = noren::subscriptionMessage(true, feedType, keys);
    {
        std::lock_guard lock(keysMutex_);
        lastKeys_ = message["k"].get<std::string>();
    }
    send(message);
}

void NorenApi::unsubscribe1(const std::vector<std::string>& keys, int feedType) {
    Json message = noren::subscriptionMessage(false, feedType, keys);
    {
        std::lock_guard lock(keysMutex_);
        lastKeys_ = message["k"].get<std::string>();
    }
    send(message);
}

std::string NorenApi::lastSubscriptionKeys() const {
    std::lock_guard lock(keysMutex_);
    return lastKeys_;
}

}  // namespace vexlo
