/*
 * Adapts the aliceblue client to the gateway interface: it translates order codes into the
 * client's enums and the client's replies into the results the desk expects. Operations run
 * through caught print an exception under the operation's name and give an empty or refused result
 * in its place. A placement that was sent without an answer is the exception to this and leaves as
 * a TransportError, because the order may exist. Replies are told apart in two steps:
 * failedRequest marks failures of the client's own making, and other refusals come from the
 * broker.
 */
#include "brokers/aliceblue/Alice.h"

#include <stdexcept>
#include "platform/Console.h"

#include "net/TransportError.h"

namespace vexlo {

namespace {

using aliceblue::OrderType;
using aliceblue::ProductType;
using aliceblue::TransactionType;

void printFailure(const char* function, const std::string& text) {
    printLine(std::string("Module: aliceblue - Function: ") + function + " - " + text);
}

// A placement sent without an answer: it passes caught() and reaches the desk as the transport
// failure it is, since the broker may have taken the order.
struct Unanswered {
    net::TransportError error;
};

// Runs `call`; a failure is printed under the operation's name and gives nothing.
template <class Call>
auto caught(const char* function, Call&& call) -> std::optional<decltype(call())> {
    // The result is wrapped in one more optional, so a call that itself returns an optional gives
    // a nested one. Callers flatten it with value_or, which also supplies their answer for a
    // failure.
    try {
        return call();
    } catch (const Unanswered& unanswered) {
        // Rethrows the transport error itself, so callers never see the wrapper. Without this
        // clause the catch-all below would take it, print "unknown failure" and return nothing.
        throw unanswered.error;
    } catch (const std::exception& e) {
        printFailure(function, e.what());
    } catch (...) {
        printFailure(function, "unknown failure");
    }
    return std::nullopt;
}

template <class Call>
void caughtVoid(const char* function, Call&& call) {
    // caught needs a value to wrap, as there is no optional of void, hence the dummy true. The
    // result is dropped: the caller learns of a failure from the printed line alone.
    caught(function, [&] {
        call();
        return true;
    });
}

// The client's own failure form (transport or HTTP status), as against a refusal the broker
// answered: the client writes "Not_ok", the broker "Not_Ok".
bool failedRequest(const Json& reply) {
    // The key "encKey" is required along with the status text, and the comparison is
    // case-sensitive: a broker's "Not_Ok" gives false.
    return reply.is_object() && reply.value("stat", Json()) == "Not_ok" && reply.contains("encKey");
}

// This and the next two functions give nothing for an unknown code instead of picking a default
// side, type or product; clientOrder turns that into an exception.
std::optional<TransactionType> transactionType(const std::string& code) {
    if (code == Alice::BUY_ORDER)
        return TransactionType::Buy;
    if (code == Alice::SELL_ORDER)
        return TransactionType::Sell;
    return std::nullopt;
}
std::optional<OrderType> orderType(const std::string& code) {
    if (code == Alice::MARKET_ORDER)
        return OrderType::Market;
    if (code == Alice::LIMIT_ORDER)
        return OrderType::Limit;
    return std::nullopt;
}
std::optional<ProductType> productType(const std::string& code) {
    if (code == Alice::PRODUCT_INTRADAY)
        return ProductType::Intraday;
    if (code == Alice::PRODUCT_NRML)
        return ProductType::Normal;
    return std::nullopt;
}

// An order in the client's terms; throws with the client's message for a code it has no
// member for.
aliceblue::PlaceOrder clientOrder(const OrderRequest& r) {
    // The three codes are checked before anything is copied, so an order with an unknown code
    // never gets as far as a request.
    auto side = transactionType(r.transaction_type);
    auto type = orderType(r.order_type);
    auto product = productType(r.product_type);
    if (!side)
        throw std::invalid_argument(
            "Required parameter transaction_type not of type TransactionType");
    if (!type)
        throw std::invalid_argument("Required parameter order_type not of type OrderType");
    if (!product)
        throw std::invalid_argument("Required parameter product_type not of type ProductType");
    aliceblue::PlaceOrder o;
    o.transaction_type = *side;
    o.instrument = r.instrument;
    o.quantity = r.quantity;
    o.order_type = *type;
    o.product_type = *product;
    o.price = r.price;
    o.trigger_price = r.trigger_price;
    o.stop_loss = r.stop_loss;
    o.square_off = r.square_off;
    o.trailing_sl = r.trailing_sl;
    o.is_amo = r.is_amo;
    // An empty tag leaves o.order_tag as the client's type initialises it, instead of setting it
    // to empty text.
    if (!r.order_tag.empty())
        o.order_tag = r.order_tag;
    o.is_ioc = r.is_ioc;
    return o;
}

}  // namespace

Alice::Alice(const std::string& userid, const std::string& apikey, const Settings& settings)
    : client_(userid, apikey, settings) {}

// Copies the class's constants once into the common structure. The conversions above compare with
// the same constants, so a code taken from here is understood by place_order and modify_order.
const OrderCodes& Alice::codes() const {
    static const OrderCodes codes = [] {
        OrderCodes c;
        c.BUY_ORDER = BUY_ORDER;
        c.SELL_ORDER = SELL_ORDER;
        c.MARKET_ORDER = MARKET_ORDER;
        c.LIMIT_ORDER = LIMIT_ORDER;
        c.PRODUCT_NRML = PRODUCT_NRML;
        c.PRODUCT_INTRADAY = PRODUCT_INTRADAY;
        c.REGULAR_ORDER = REGULAR_ORDER;
        return c;
    }();
    return codes;
}

// Empty when the call threw or the reply is no object. A refusal is still returned, with the
// reply's own content, so the caller must look inside the result and not just test that there is
// one.
std::optional<LoginResult> Alice::get_session_id() {
    return caught("get_session_id", [&] {
        LoginResult reply = client_.get_session_id();
        if (!reply.is_object())
            throw std::runtime_error("the session reply is not an object");
        if (aliceblue::isOk(reply))
            return reply;
        // Only a failed request is printed; a broker's refusal goes back without a line. Both are
        // marked with "login" false.
        if (failedRequest(reply))
            printFailure("get_session_id", aliceblue::messageOf(reply));
        reply["login"] = false;
        return reply;
    });
}

void Alice::get_contract_master(const std::string& exchange) {
    caughtVoid("get_contract_master", [&] {
        const ErrorResponse report = client_.get_contract_master(exchange);
        // The client reports success in an ErrorResponse too, so the exact text is what marks it.
        // Other texts are thrown, to be printed by caughtVoid with the exchange in front.
        if (report.emsg != "Today contract File Downloaded")
            throw std::runtime_error(exchange + ": " + report.emsg);
    });
}

void Alice::start_websocket(StreamCallbacks callbacks) {
    caughtVoid("start_websocket", [&] {
        // A returned value means the feed was refused; an empty one means that it was started.
        if (auto stopped = client_.start_websocket(std::move(callbacks)))
            throw std::runtime_error("the feed session was refused: " +
                                     aliceblue::messageOf(*stopped));
    });
}

void Alice::close_websocket() {
    client_.stop_websocket();
}

void Alice::restart_websocket() {
    client_.restart_websocket();
}

void Alice::subscribe(const std::vector<Instrument>& instruments) {
    caughtVoid("subscribe", [&] { client_.subscribe(instruments); });
}

void Alice::unsubscribe(const std::vector<Instrument>& instruments) {
    caughtVoid("unsubscribe", [&] { client_.unsubscribe(instruments); });
}

LookupResult Alice::get_instrument_by_symbol(const std::string& exchange,
                                             const std::string& symbol) {
    // A failure gives a default-constructed LookupResult, after the printed line.
    return caught("get_instrument_by_symbol",
                  [&] { return client_.get_instrument_by_symbol(exchange, symbol); })
        .value_or(LookupResult{});
}

LookupResult Alice::get_instrument_for_fno(const std::string& exch, const std::string& symbol,
                                           const std::string& expiry_date, bool is_fut,
                                           long long strike, bool is_CE) {
    // Strike 0 stands for no strike and is passed as an empty optional; other strikes are widened
    // to double.
    return client_.get_instrument_for_fno(
        exch, symbol, expiry_date, is_fut,
        strike == 0 ? std::nullopt : std::optional<double>(double(strike)), is_CE);
}

PlaceOrderResult Alice::place_order(const OrderRequest& request) {
    return caught("place_order", [&]() -> Json {
        // Converted outside the inner try: a wrong code is thrown before sending, so it is printed
        // and gives an empty result instead of passing for an unanswered order.
        const aliceblue::PlaceOrder o = clientOrder(request);
        Json reply;
        try {
            reply =
                client_.place_order(o.transaction_type, o.instrument, o.quantity, o.order_type,
                                    o.product_type, o.price, o.trigger_price, o.stop_loss,
                                    o.square_off, o.trailing_sl, o.is_amo, o.order_tag, o.is_ioc);
        } catch (const net::TransportError& e) {
            // Sent without an answer: the desk looks for it in the order book.
            printFailure("place_order", e.what());
            // The wrapper is needed because a bare TransportError would be taken by caught as an
            // ordinary failure, and the desk would see an empty result for an order that may be
            // live.
            throw Unanswered{e};
        }
        // A reply without "NOrdNo" carries no order number. It is printed as a failure but still
        // returned, so that the caller can read the refusal.
        if (!reply.is_object() || !reply.contains("NOrdNo"))
            printFailure("place_order", aliceblue::messageOf(reply));
        return reply;
    });
}

// Distinguishes an order book that was read, perhaps with no orders, from one that could not be:
// the latter is an empty optional and says nothing about open orders.
std::optional<std::vector<OrderRecord>> Alice::order_data() {
    return caught("order_data",
                  [&]() -> std::optional<std::vector<OrderRecord>> {
                      Json reply = client_.order_data();
                      if (reply.is_array())
                          return reply.get<std::vector<OrderRecord>>();
                      if (failedRequest(reply))
                          printFailure("order_data", aliceblue::messageOf(reply));
                      return std::nullopt;
                  })
        .value_or(std::nullopt);
}

// Gives the broker's list as it came, or JSON null after a printed line for a reply of another
// kind or an exception.
Json Alice::get_balance() {
    return caught("get_balance",
                  [&]() -> Json {
                      Json reply = client_.get_balance();
                      if (reply.is_array())
                          return reply;
                      printFailure("get_balance", aliceblue::messageOf(reply));
                      return nullptr;
                  })
        .value_or(nullptr);
}

OrderActionResult Alice::modify_order(const ModifyRequest& request) {
    return caught("modify_order",
                  [&] {
                      // The order is converted inside the guarded call, so an unknown code ends in
                      // the refused result below, with the order number kept for the caller.
                      aliceblue::ModifyOrder m{request.order_number, clientOrder(request.order)};
                      Json reply = client_.modify_order(m);
                      if (failedRequest(reply))
                          printFailure("modify_order", aliceblue::messageOf(reply));
                      return aliceblue::readOrderAction(reply, request.order_number);
                  })
        .value_or(OrderActionResult{false, request.order_number, "the modification failed"});
}

std::optional<OrderRecord> Alice::findOrder(const std::string& order_number) {
    Json book = client_.order_data();
    // An unreadable book throws instead of looking like a missing order: cancel_order then answers
    // "the cancellation failed" and not that the broker lists no such order.
    if (!book.is_array())
        throw std::runtime_error("the order book cannot be read: " + aliceblue::messageOf(book));
    for (const Json& order : book)
        if (order.value("Nstordno", Json()) == order_number)
            return order;
    return std::nullopt;
}

OrderActionResult Alice::cancel_order(const std::string& order_number) {
    return caught("cancel_order",
                  [&] {
                      // The client needs the exchange and trading symbol along with the number, so
                      // the order book is fetched first and both are taken from the order's entry.
                      const auto order = findOrder(order_number);
                      if (!order)
                          return OrderActionResult{false, order_number,
                                                   "the broker lists no order " + order_number};
                      Json reply = client_.cancel_order(order->value("Exchange", ""), order_number,
                                                        order->value("Trsym", ""));
                      if (failedRequest(reply))
                          printFailure("cancel_order", aliceblue::messageOf(reply));
                      return aliceblue::readOrderAction(reply, order_number);
                  })
        .value_or(OrderActionResult{false, order_number, "the cancellation failed"});
}

std::optional<std::vector<NetPosition>> Alice::positions() {
    return caught("positions",
                  [&]() -> std::optional<std::vector<NetPosition>> {
                      Json reply = client_.positionbook();
                      // No position today is answered as a refusal, not as an empty list.
                      if (reply.is_object() && !failedRequest(reply) &&
                          aliceblue::messageOf(reply) == "No Data")
                          return std::vector<NetPosition>{};
                      auto list = aliceblue::readPositions(reply);
                      if (!list)
                          printFailure("positions", aliceblue::messageOf(reply));
                      return list;
                  })
        .value_or(std::nullopt);
}

}  // namespace vexlo
