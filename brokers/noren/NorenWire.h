#pragma once
// The Noren trading API's wire forms, as free functions from the broker's JSON and files to our
// records and back. Shared by every broker on the Noren API (Shoonya, Flattrade).
//
// Quirks of the broker that these functions absorb:
// - every reply value is text, numbers included ("qty": "180");
// - the order book answers an array on success but an object ("stat": "Not_Ok") when it is empty;
// - `dname` of an order carries a trailing blank ("NIFTY 04MAY23 18000 CE ");
// - the contract files' header and rows end in a comma.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brokers/BrokerGateway.h"

namespace vexlo::noren {

// ---- Routes ----

struct Route {
    std::string_view name;
    std::string_view path;
};
// The full route table in its fixed order; Flattrade's installation has the first 24 of them.
std::span<const Route> allRoutes();
// The path of `name` in `routes`; throws std::out_of_range for an unknown name.
std::string_view routePath(std::span<const Route> routes, std::string_view name);

// ---- Replies ----

// Reads a reply body as JSON. A body that is not JSON is a transport failure: throws
// std::runtime_error naming the route and the position of the fault, never the body itself.
Json readReply(std::string_view body, std::string_view route);
// "stat": "Ok" marks success.
bool isOk(const Json& reply);

// ---- Requests (members in the order the broker documents them) ----

Json quickAuthRequest(const std::string& uid, const std::string& pwd, const std::string& factor2,
                      const std::string& vc, const std::string& appkey, const std::string& imei);
Json logoutRequest(const std::string& uid);
Json orderBookRequest(const std::string& uid);
Json searchScripRequest(const std::string& uid, const std::string& exch,
                        const std::string& encodedText);
struct LimitsQuery {
    std::optional<std::string> product_type, segment, exchange;
};
Json limitsRequest(const std::string& uid, const std::string& actid, const LimitsQuery& query);
// `encodedTsym` is the trading symbol, already form-encoded.
Json placeOrderRequest(const std::string& uid, const std::string& actid, const OrderRequest& order,
                       const std::string& encodedTsym);

// ModifyOrder: the order as it is to stand; `qty` is the whole order quantity, filled units
// included. `trgprc` goes only with a trigger price.
Json modifyOrderRequest(const std::string& uid, const ModifyRequest& request,
                        const std::string& encodedTsym);
Json cancelOrderRequest(const std::string& uid, const std::string& orderNumber);
Json positionBookRequest(const std::string& uid, const std::string& actid);

// The number text of a price member: the shortest text that reads back as the same double, with
// at least one digit after the point ("0.0", "42.300000000000004").
std::string priceText(double value);

// ---- Reply readers ----

// The QuickAuth reply as the sign-in's result: unchanged on "stat": "Ok", otherwise with
// "login": false. A reply that is not an object throws.
LoginResult readQuickAuth(const Json& reply);

// One order-book element as the desk's OrderRecord.
OrderRecord toOrderRecord(const Json& order);
// The whole order book; nullopt unless the reply is an array.
std::optional<std::vector<OrderRecord>> readOrderBook(const Json& reply);

// The Limits reply as the balance list [{cash, marginused, collateral, payin, net}]. Absent amounts
// count as "0". An amount that is not a number throws std::runtime_error naming the member, and
// so does a reply that is not "Ok", with the broker's reason.
Json readLimits(const Json& reply);
// The broker's "emsg" of a refusal, or the reply itself when it has none.
std::string replyReason(const Json& reply);

// The SearchScrip reply for an index `name`: nothing unless "stat" is "Ok"; the first scrip whose
// `tsym`, upper-cased, equals the name upper-cased; otherwise the "not available" error.
LookupResult readSearchScrip(const Json& reply, const std::string& name);

// PlaceOrder reply: nullopt unless "stat" is "Ok"; otherwise the reply with NOrdNo added.
PlaceOrderResult readPlaceOrder(const Json& reply);

// ModifyOrder and CancelOrder replies: accepted on "stat": "Ok", with the order number of
// `result` (or `orderNumber` when the broker names none); otherwise the broker's `emsg`.
OrderActionResult readOrderAction(const Json& reply, const std::string& orderNumber);

// The PositionBook reply, one entry per instrument (products of one instrument summed); nullopt
// unless the reply is an array. A quantity or price that is not a number throws
// std::runtime_error naming the member.
std::optional<std::vector<NetPosition>> readPositionBook(const Json& reply);

// ---- Price stream ----

enum class FeedType { TOUCHLINE = 1, SNAPQUOTE = 2 };

// "NFO|54957": the exchange, a bar and the token.
std::string instrumentKey(const Instrument& instrument);
Json connectMessage(const std::string& uid, const std::string& sessionToken);
// {"t": "t"|"d"|"u"|"ud", "k": keys joined by "#"}. Other feed types send their number as `t`.
Json subscriptionMessage(bool subscribe, int feedType, const std::vector<std::string>& keys);

// Which callback a received message goes to, by the rules in their fixed order.
enum class StreamRoute { Subscription, Error, OrderUpdate, Open, Drop };
struct PresentCallbacks {
    bool subscription = false, error = false, orderUpdate = false, open = false;
};
StreamRoute routeStreamMessage(const Json& message, PresentCallbacks present);

// ---- Contract files ----

const std::string& errorNotAvailable();  // "The symbol is not available in this exchange"

ErrorResponse _error_response(const std::string& message);

}  // namespace vexlo::noren
