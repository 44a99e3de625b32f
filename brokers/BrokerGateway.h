#pragma once
// The one interface through which the desk reaches a broker.
//
// Sign-in differs per broker and is called on the concrete class (each class has its own
// `login`/`get_session_id` with the arguments its broker takes); everything else the desk does
// goes through this interface. Gateways report broker refusals in their results and throw
// (std::exception) only for transport failures: a deadline, a refused connection, a reply that
// cannot be read.
//
// Threads: the desk calls the REST operations (orders, the order list, funds, modifications,
// cancellations, positions) on its broker worker thread, one at a time, while look-ups and
// subscriptions come from the window's thread; a gateway must take both at once.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "brokers/Instrument.h"

namespace vexlo {

using Json = nlohmann::ordered_json;

// {"stat": "Not_ok", "emsg": ...}: what a look-up returns in place of an instrument.
struct ErrorResponse {
    std::string stat = "Not_ok";
    std::string emsg;
    bool operator==(const ErrorResponse&) const = default;
};
Json toJson(const ErrorResponse& error);

// A look-up's answer: nothing (a name the gateway does not know), one instrument, several
// instruments with different tokens, or an error.
using LookupResult =
    std::variant<std::monostate, Instrument, std::vector<Instrument>, ErrorResponse>;
Json toJson(const LookupResult& result);  // null, object, array or the error object

// A JSON object; failed exactly when it holds "login": false.
using LoginResult = Json;
bool loginFailed(const LoginResult& result);

// A decoded market-data message (a JSON object). The AliceBlue adapter passes the message's
// JSON text instead, as a JSON string value, and the desk decodes it.
using FeedMessage = Json;

// One order of the day as the desk reads it (Nstordno, Status, Qty, ...); absent keys stay
// absent. Besides the desk's classic keys every gateway gives, where its broker has them,
// "Fillshares" (units filled so far, a whole number or its text) and "Rejreason" (the broker's
// reason for a rejection, text).
using OrderRecord = Json;

// {"NOrdNo": "..."} for an accepted order. A refusal is nullopt or an object without NOrdNo,
// which carries the broker's reason as "emsg" where the broker gives one.
using PlaceOrderResult = std::optional<Json>;

// The broker's own codes for the desk's six choices, and the codes the desk never sends.
struct OrderCodes {
    std::string BUY_ORDER, SELL_ORDER, MARKET_ORDER, LIMIT_ORDER, PRODUCT_NRML, PRODUCT_INTRADAY;
    std::string PRODUCT_COVER_ODRER = "CO", PRODUCT_CNC = "CNC", PRODUCT_BRACKET_ORDER = "BO",
                STOPLOSS_ORDER = "SL";
    std::optional<std::string> REGULAR_ORDER, RETENTION_DAY;
};

// The codes of a gateway class's constants (BUY_ORDER, ..., and REGULAR_ORDER and RETENTION_DAY
// where the class has them).
template <class Gateway>
OrderCodes codesOf() {
    OrderCodes c;
    c.BUY_ORDER = Gateway::BUY_ORDER;
    c.SELL_ORDER = Gateway::SELL_ORDER;
    c.MARKET_ORDER = Gateway::MARKET_ORDER;
    c.LIMIT_ORDER = Gateway::LIMIT_ORDER;
    c.PRODUCT_NRML = Gateway::PRODUCT_NRML;
    c.PRODUCT_INTRADAY = Gateway::PRODUCT_INTRADAY;
    if constexpr (requires { Gateway::REGULAR_ORDER; })
        c.REGULAR_ORDER = Gateway::REGULAR_ORDER;
    if constexpr (requires { Gateway::RETENTION_DAY; })
        c.RETENTION_DAY = Gateway::RETENTION_DAY;
    return c;
}

struct OrderRequest {
    std::string transaction_type;  // BUY_ORDER or SELL_ORDER of the gateway's codes
    Instrument instrument;
    long long quantity = 0;    // units, not lots
    std::string order_type;    // MARKET_ORDER or LIMIT_ORDER
    std::string product_type;  // PRODUCT_NRML or PRODUCT_INTRADAY
    double price = 0.0;        // rupees; 0.0 for a market order
    std::string order_tag;     // "S1"
    std::optional<double> trigger_price, stop_loss, square_off, trailing_sl;
    bool is_amo = false;
    bool is_ioc = false;
};

// A change of a working order: the broker's order number and the order as it is to stand
// (side, instrument, type, product, the new limit price and the new quantity in units).
struct ModifyRequest {
    std::string order_number;
    OrderRequest order;
};

// The broker's answer to a modification or a cancellation. A refusal is a result with
// `accepted` false and the broker's text in `reason`; transport failures throw, as everywhere.
struct OrderActionResult {
    bool accepted = false;
    std::string order_number;  // as the broker's answer names it (the same order for a modify)
    std::string reason;
};

// The broker's net position of the day in one instrument, in units.
struct NetPosition {
    std::string exchange;
    std::string token;  // decimal text, as the order records carry it
    std::string trading_symbol;
    long long net_quantity = 0;  // bought minus sold
    long long buy_quantity = 0;
    long long sell_quantity = 0;
    double buy_average = 0.0;
    double sell_average = 0.0;
    bool operator==(const NetPosition&) const = default;
};

// The callbacks of the price stream. They run on the gateway's socket thread with no lock of
// the gateway held, so they may call subscribe() themselves.
struct StreamCallbacks {
    std::function<void()> socket_open_callback;
    std::function<void()> socket_close_callback;
    std::function<void(const std::string&)> socket_error_callback;
    std::function<void(const FeedMessage&)> subscription_callback;
    std::function<void(const Json&)> order_update_callback;  // optional; the desk passes none
    bool run_in_background = true;
    bool market_depth = false;
};

class BrokerGateway {
  public:
    virtual ~BrokerGateway() = default;

    // "Shoonya", "Flattrade", "Stocko" or "Aliceblue".
    virtual std::string brokerName() const = 0;
    virtual const OrderCodes& codes() const = 0;

    // Writes "<exchange>.csv" in the current folder.
    virtual void get_contract_master(const std::string& exchange) = 0;

    // Returns at once; connects on the gateway's socket thread and reconnects after 0.1 s
    // whenever the connection ends, until close_websocket() or destruction.
    virtual void start_websocket(StreamCallbacks callbacks) = 0;
    virtual void subscribe(const std::vector<Instrument>& instruments) = 0;
    virtual void unsubscribe(const std::vector<Instrument>& instruments) = 0;

    virtual LookupResult get_instrument_by_symbol(const std::string& exchange,
                                                  const std::string& symbol) = 0;
    virtual LookupResult get_instrument_for_fno(const std::string& exch, const std::string& symbol,
                                                const std::string& expiry_date, bool is_fut,
                                                long long strike, bool is_CE) = 0;

    virtual PlaceOrderResult place_order(const OrderRequest& request) = 0;
    // nullopt when the broker returns no list.
    virtual std::optional<std::vector<OrderRecord>> order_data() = 0;
    // A list whose first element holds "net".
    virtual Json get_balance() = 0;

    // Working orders and the broker's own positions. A gateway that does not offer them yet
    // throws std::logic_error naming itself, so a caller can never take silence for success.
    virtual OrderActionResult modify_order(const ModifyRequest& request);
    virtual OrderActionResult cancel_order(const std::string& order_number);
    // Every instrument the broker lists a position in today, flat ones included; nullopt when
    // the broker returns no list.
    virtual std::optional<std::vector<NetPosition>> positions();

    // Closes the current connection of the price stream and opens a new one at once, as after
    // a drop: the open callback runs again, and the desk renews every subscription from it. For a
    // stream the desk finds silent. Returns at once; does nothing when the stream is not started.
    // A gateway that does not offer it throws std::logic_error naming itself.
    virtual void restart_websocket();

    // Ends the socket thread and joins it; safe to call more than once. The desk calls it only
    // when the program ends.
    virtual void close_websocket() = 0;
};

}  // namespace vexlo
