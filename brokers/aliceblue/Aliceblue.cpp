/*
 * Signs in to AliceBlue, sends orders and queries over HTTP, looks instruments up in contract
 * files kept on disk, and runs the price stream. The sign-in comes first: the session id it stores
 * goes into the headers of later requests and is the source of the stream's connect token.
 * Look-ups read their tables through contractTable, which downloads a file only when it cannot be
 * had locally. Stream events pass through handlers that call the callbacks last given to
 * start_websocket. The session id is guarded by a mutex, and callers work on copies of it.
 */
#include "brokers/aliceblue/Aliceblue.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "brokers/noren/NorenWire.h"
#include "format/CsvTable.h"
#include "format/Dates.h"
#include "format/JsonText.h"
#include "net/HttpClient.h"
#include "net/HttpLanes.h"
#include "platform/Console.h"

namespace fs = std::filesystem;

namespace vexlo {

namespace {

std::string upper(std::string text) {
    // The cast matters: std::toupper is undefined for a negative char, which a byte above 127 can
    // be.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void log(const std::string& line) {
    printLine(line);
}

ErrorResponse errorResponse(const std::string& message) {
    return ErrorResponse{"Not_ok", message};
}

// Built on first use and kept, so the reference stays valid. Fields not named here keep the
// defaults of ContractColumns.
const noren::ContractColumns& exchangeColumns() {
    static const noren::ContractColumns columns{.tradingSymbol = "Trading Symbol",
                                                .lotSize = "Lot Size",
                                                .optionType = "Option Type",
                                                .strike = "Strike Price",
                                                .exchange = "Exch"};
    return columns;
}

// INDICES.csv: "exch", "token", "symbol" and no lot size.
const noren::ContractColumns& indexColumns() {
    static const noren::ContractColumns columns{.tradingSymbol = "symbol",
                                                .lotSize = "",
                                                .optionType = "",
                                                .strike = "",
                                                .exchange = "exch",
                                                .token = "token",
                                                .symbol = "symbol"};
    return columns;
}

}  // namespace

// The user id is put in capitals once, here, because the session digest, the request headers and
// the connect message all use it and must agree.
Aliceblue::Aliceblue(const std::string& user_id, std::string api_key, const Settings& settings)
    : userId_(upper(user_id)),
      apiKey_(std::move(api_key)),
      settings_(settings),
      restBase_(settings.endpoint("Aliceblue", "rest")),
      contractsBase_(settings.endpoint("Aliceblue", "contracts")),
      websocket_(settings.endpoint("Aliceblue", "websocket")),
      exchangeFiles_(exchangeColumns()),
      indexFiles_(indexColumns()) {
    net::HttpClientOptions options;
    options.caFile = settings.ca_file;
    options.timeoutSeconds = settings.http_timeout_seconds;
    // Connecting never gets more than 30 seconds: a request timeout of 60 gives 30 here, one of 10
    // gives 10.
    options.connectTimeoutSeconds = std::min(settings.http_timeout_seconds, 30.0);
    options.downloadTimeoutSeconds = settings.download_timeout_seconds;
    options.userAgent = aliceblue::kUserAgent;
    http_ = std::make_unique<net::HttpLanes>(options);
}

// The stream's handlers hold this object's address, so the stream is closed before the members
// they use are destroyed.
Aliceblue::~Aliceblue() {
    stop_websocket();
}

// Returns a copy made under the lock, so a sign-in on another thread cannot change the text while
// a request is using it.
std::string Aliceblue::sessionId() const {
    std::lock_guard lock(sessionMutex_);
    return sessionId_;
}

// ---- REST ----

Json Aliceblue::request(net::HttpMethod method, std::string_view route, const Json* body) {
    net::HttpCall call;
    call.method = method;
    // An unknown route name throws std::out_of_range here, before anything is sent.
    call.url = restBase_ + std::string(aliceblue::routePath(route));
    call.headers = aliceblue::requestHeaders(userId_, sessionId());
    // An order is never sent twice by the transport.
    call.freshConnection =
        route == "placeorder" || route == "modifyorder" || route == "cancelorder";
    if (body) {
        call.headers.emplace_back("Content-Type", "application/json");
        call.body = format::toJsonText(*body);
    }
    net::HttpResponse reply;
    try {
        // Orders on a session of their own: never behind a read waiting for its deadline.
        reply = http_->send(call, call.freshConnection);
    } catch (const net::TransportError& e) {
        // A placement without an answer may have been taken: its caller must not read it as
        // refused.
        if (route == "placeorder")
            throw;
        // Other routes, modification and cancellation included, report a transport error as the
        // failure form, which isOk() refuses like a refusal from the broker.
        return aliceblue::failure(e.what());
    }
    // This stands outside the try block, so a 200 reply that is not JSON throws to the caller on
    // any route.
    return aliceblue::readReply(reply, route);
}

// Signs in with two requests: the first fetches encKey, the second sends the digest made from it.
// The API key itself goes out only inside that digest.
Json Aliceblue::get_session_id() {
    Json key = post("encryption_key", Json{{"userId", userId_}});
    auto enc = key.is_object() ? key.find("encKey") : key.end();
    // The object test must come first, since the iterator means nothing for other replies. A
    // failed first request carries a null encKey and so returns here as it came.
    if (!key.is_object() || enc == key.end() || !enc->is_string())
        return key;
    const std::string userData =
        aliceblue::sessionDigest(userId_, apiKey_, enc->get<std::string>());
    Json reply = post("getsessiondata", Json{{"userId", userId_}, {"userData", userData}});
    // A refused sign-in leaves the earlier session id in place.
    if (aliceblue::isOk(reply)) {
        auto sid = reply.find("sessionID");
        // Locked only now, after both requests: request() takes the same mutex through
        // sessionId(), so holding it across post() could block this thread on itself.
        std::lock_guard lock(sessionMutex_);
        // An accepted reply without a text id clears the session, and start_websocket then refuses
        // to start.
        sessionId_ = sid != reply.end() && sid->is_string() ? sid->get<std::string>() : "";
    }
    return reply;
}

Json Aliceblue::place_order(std::optional<aliceblue::TransactionType> transaction_type,
                            const std::optional<Instrument>& instrument, long long quantity,
                            std::optional<aliceblue::OrderType> order_type,
                            std::optional<aliceblue::ProductType> product_type, double price,
                            std::optional<double> trigger_price, std::optional<double> stop_loss,
                            std::optional<double> square_off, std::optional<double> trailing_sl,
                            bool is_amo, std::optional<std::string> order_tag, bool is_ioc) {
    // The arguments are checked in this order before anything is sent, so the exception names the
    // first one missing.
    if (!transaction_type)
        throw std::invalid_argument(
            "Required parameter transaction_type not of type TransactionType");
    if (!instrument)
        throw std::invalid_argument("Required parameter instrument not of type Instrument");
    if (!order_type)
        throw std::invalid_argument("Required parameter order_type not of type OrderType");
    if (!product_type)
        throw std::invalid_argument("Required parameter product_type not of type ProductType");
    // Filled by position, so the order must match the fields of PlaceOrder. The four optional
    // prices share one type, and swapping two of them would still compile.
    aliceblue::PlaceOrder o{*transaction_type,
                            *instrument,
                            quantity,
                            *order_type,
                            *product_type,
                            price,
                            trigger_price,
                            stop_loss,
                            square_off,
                            trailing_sl,
                            is_amo,
                            std::move(order_tag),
                            is_ioc};
    // A transport error passes through here as an exception, so the caller can tell an order of
    // unknown fate from a refused one.
    return aliceblue::readPlaceOrder(post("placeorder", aliceblue::placeOrderBody(o)));
}

Json Aliceblue::modify_order(const aliceblue::ModifyOrder& modify) {
    return post("modifyorder", aliceblue::modifyOrderBody(modify));
}

Json Aliceblue::cancel_order(const std::string& exchange, const std::string& order_number,
                             const std::string& trading_symbol) {
    return post("cancelorder", aliceblue::cancelOrderBody(exchange, order_number, trading_symbol));
}

// A list comes back with each order in the desk's form; anything else, such as a failure, is
// returned unchanged for the caller to inspect.
Json Aliceblue::order_data() {
    Json reply = get("orderbook");
    if (auto book = aliceblue::readOrderBook(reply))
        return Json(*book);
    return reply;
}

Json Aliceblue::get_balance() {
    return get("fundsrecord");
}

Json Aliceblue::positionbook() {
    return post("positiondata", Json{{"ret", "NET"}});
}

// ---- Contract files ----

ErrorResponse Aliceblue::get_contract_master(const std::string& exchange) {
    // The length is tested on the text as given: "nfo" passes and becomes NFO below, while
    // "indices" in small letters is refused.
    if (exchange.size() != 3 && exchange != "INDICES")
        return errorResponse("Invalid Exchange parameter");
    log("NOTE: Today's contract master file will be updated after 08:00 AM. Before 08:00 AM "
        "previous day contract file be downloaded.");
    const std::string name = upper(exchange);
    const fs::path target = name + ".csv";
    // The download goes to a separate file, and the target is written only after a 200 status and
    // a successful read, so a broken transfer leaves the last file alone. Both paths are relative
    // to the working directory.
    const fs::path part = name + ".csv.part";
    net::HttpCall call;
    call.url = contractsBase_ + name + ".csv";
    // With an error code, fs::remove does not throw, even when there is no partial file to delete.
    std::error_code ec;
    try {
        net::HttpResponse reply = http_->download(call, part);
        if (reply.status != 200) {
            fs::remove(part, ec);
            // An error page must not take the place of the last good file.
            return errorResponse(std::to_string(reply.status) + " - " + reply.reason);
        }
        // The table is prepared before it is saved, so the file on disk already holds the added
        // columns.
        format::CsvTable table = format::CsvTable::readFile(part);
        aliceblue::prepareContractFile(table);
        table.writeFile(target);
    } catch (const std::exception& e) {
        fs::remove(part, ec);
        return errorResponse(e.what());
    }
    // Besides the partial file, the table held in memory is dropped, so that the next look-up
    // reads the new file.
    fs::remove(part, ec);
    (name == "INDICES" ? indexFiles_ : exchangeFiles_).forget(target);
    // Success comes back in the same "Not_ok" form as a failure; only the message tells them
    // apart.
    return errorResponse("Today contract File Downloaded");
}

std::shared_ptr<const noren::ContractTable> Aliceblue::contractTable(const std::string& exchange) {
    return contractTable(exchange, exchange + ".csv");
}

std::shared_ptr<const noren::ContractTable> Aliceblue::contractTable(const std::string& exchange,
                                                                     const fs::path& file) {
    noren::ContractFiles& files = exchange == "INDICES" ? indexFiles_ : exchangeFiles_;
    // The table at hand is tried first. If there is none, one download follows and one more try;
    // if that fails too, the download's message becomes the exception.
    auto table = files.table(file);
    if (!table) {
        const ErrorResponse report = get_contract_master(exchange);
        // get_contract_master forgets only the path it builds itself, and only when it succeeds.
        // This clears the caller's path before the second try.
        files.forget(file);
        table = files.table(file);
        if (!table)
            throw std::runtime_error(report.emsg);
    }
    // The shared pointer keeps the table alive for its user even if a later download makes the
    // cache forget it.
    return table;
}

LookupResult Aliceblue::get_instrument_by_symbol(const std::string& exchange,
                                                 const std::string& symbol) {
    std::shared_ptr<const noren::ContractTable> table;
    try {
        table = contractTable(exchange);
    } catch (const std::exception& e) {
        // A missing contract file is reported as a look-up result here, whereas the derivative
        // look-up's loader lets the exception out.
        return errorResponse(e.what());
    }
    LookupResult found =
        exchange == "INDICES" ? table->findIndex(upper(symbol)) : table->findExact(upper(symbol));
    if (auto* i = std::get_if<Instrument>(&found)) {
        // The files name their expiry "Expiry Date", never "expiry_date": no expiry here.
        i->expiry.clear();
        // The index file has no lot size, and its trading symbol column is the symbol itself, so
        // neither is reported.
        if (exchange == "INDICES") {
            i->name.clear();
            i->lot_size.reset();
        }
    }
    return found;
}

LookupResult Aliceblue::get_instrument_for_fno(const std::string& exch, const std::string& symbol,
                                               const std::string& expiry_date, bool is_fut,
                                               std::optional<double> strike,
                                               std::optional<bool> is_CE) {
    // The option side must be given even for a future, where is_fut is true.
    if (!is_CE)
        return errorResponse("is_fut is not boolean value");
    // No strike and a strike of 0 are treated alike. A strike of 25800.0 becomes 25800, while
    // 25800.5 truncates to 25800, differs from itself and is turned away.
    long long wholeStrike = 0;
    if (strike && *strike != 0) {
        // A strike with a fraction matches no row of whole-rupee strikes.
        if (*strike != double(static_cast<long long>(*strike)))
            return is_fut ? errorResponse("No strike price for future") : errorResponse("No Data");
        wholeStrike = static_cast<long long>(*strike);
    }
    // The look-up fetches its files through this callback, so a contract file not yet on disk is
    // downloaded on demand.
    return noren::lookUpDerivative(exch, symbol, expiry_date, is_fut, wholeStrike, *is_CE,
                                   [this](const std::string& exchange, const fs::path& file) {
                                       return contractTable(exchange, file);
                                   });
}

// ---- Price stream ----

std::optional<Json> Aliceblue::start_websocket(StreamCallbacks callbacks) {
    // The old stream is closed before callbacks_ is replaced, because its handlers read that
    // member.
    stream_.close();
    callbacks_ = std::move(callbacks);
    const std::string sid = sessionId();
    if (sid.empty())
        return aliceblue::failure("there is no session: sign in first");
    const Json body{{"loginType", "API"}};
    // The old feed session must be invalidated before a new one is created. A refusal at either
    // step is returned and no stream starts.
    Json invalidated = post("invalidate_socket", body);
    if (!aliceblue::isOk(invalidated))
        return invalidated;
    // The text can be read without a check, because isOk() has just found it to be "Ok".
    log("STAGE 1: Invalidate the previous session : " + invalidated["stat"].get<std::string>());
    Json created = post("create_socket", body);
    if (!aliceblue::isOk(created))
        return created;
    log("STAGE 2: Create the new session : " + created["stat"].get<std::string>());
    log("Connecting to Socket ...");

    noren::NorenStream::Handlers handlers;
    // Holds the connect token: never logged.
    handlers.connectMessage = [this, token = aliceblue::feedToken(sid)] {
        // The token comes from the session held at the start, so a later sign-in reaches the
        // stream only through another start_websocket.
        return format::toJsonText(aliceblue::connectMessage(userId_, token));
    };
    handlers.onMessage = [this](const std::string& text, const Json& message) {
        onStreamMessage(text, message);
    };
    handlers.onError = [this](const std::string& text) {
        if (callbacks_.socket_error_callback)
            callbacks_.socket_error_callback(text);
    };
    handlers.onClose = [this] {
        if (callbacks_.socket_close_callback)
            callbacks_.socket_close_callback();
    };
    handlers.log = log;
    handlers.warn = [](const std::string& text) { log("WARNING: " + text); };
    stream_.start(websocket_, settings_.ca_file, std::move(handlers));
    // Nothing returned means the stream was started, not that the broker accepted it; that news
    // comes through socket_open_callback.
    return std::nullopt;
}

void Aliceblue::onStreamMessage(const std::string& text, const Json& message) {
    if (!message.is_object())
        return;  // the stream has logged it
    // The callback gets the raw message as one JSON string, not as a parsed object, and it also
    // sees the replies to the connect message.
    if (callbacks_.subscription_callback)
        callbacks_.subscription_callback(Json(text));
    // A missing "t" reads as null, so the message ends here instead of throwing.
    if (message.value("t", Json()) != "ck")
        return;
    // Subscriptions are taken only once the broker has accepted the connect message.
    if (message.value("s", Json()) == "OK") {
        if (callbacks_.socket_open_callback)
            callbacks_.socket_open_callback();
    } else if (callbacks_.socket_error_callback) {
        // Any connect status other than "OK", or none at all, is handed over as an error with the
        // whole message.
        callbacks_.socket_error_callback(text);
    }
}

void Aliceblue::stop_websocket() {
    stream_.close();
}

// Subscribing and unsubscribing both take their type from here, so they match as long as
// callbacks_ stays the same.
int Aliceblue::feedType() const {
    return int(callbacks_.market_depth ? noren::FeedType::SNAPQUOTE : noren::FeedType::TOUCHLINE);
}

void Aliceblue::subscribe(const std::vector<Instrument>& instruments) {
    stream_.subscribe(noren::instrumentKeys(instruments), feedType(), "Aliceblue");
}

void Aliceblue::unsubscribe(const std::vector<Instrument>& instruments) {
    stream_.unsubscribe(noren::instrumentKeys(instruments), feedType(), "Aliceblue");
}

}  // namespace vexlo
