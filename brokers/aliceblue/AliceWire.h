#pragma once
// The AliceBlue trading service's wire forms, as free functions from the broker's JSON and files
// to our records and back.
//
// What these functions absorb so that the desk reads AliceBlue as it reads every broker:
// - the contract files carry "Instrument Type" and "Lot Size" where the desk reads "Instrument"
//   and "LotSize", and leave "Option Type" empty on futures;
// - the order book gives strikes as "25800.00", "XX" as the option type of what is no option,
//   "RejReason" for the rejection reason, and "Exseg" ("nse_fo") where "Exchange" may be absent;
// - a failed modification names its message "Emsg".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brokers/BrokerGateway.h"
#include "format/CsvTable.h"
#include "net/HttpClient.h"

namespace vexlo::aliceblue {

enum class TransactionType { Buy, Sell };
enum class OrderType { Market, Limit, StopLossLimit, StopLossMarket };
enum class ProductType { Intraday, Delivery, CoverOrder, BracketOrder, Normal };

// "BUY", "L", "NRML": the values that go on the wire.
std::string_view value(TransactionType type);
std::string_view value(OrderType type);
std::string_view value(ProductType type);

// The REST route paths appended to the base, by route name; throws std::out_of_range naming an
// unknown one.
std::string_view routePath(std::string_view name);

inline constexpr const char* kUserAgent = "Vexlo-Aliceblue 1.0.30";

// "X-SAS-Version", "User-Agent" and "Authorization" ("Bearer <user> <session>", or empty text
// without a session).
net::HeaderList requestHeaders(const std::string& userId, const std::string& sessionId);

// {"stat": "Not_ok", "emsg": text, "encKey": null}: how a failed request ends.
Json failure(const std::string& text);
// Whether a reply is that failure form (or any object whose "stat" is not "Ok").
bool isOk(const Json& reply);
// The reply's message: "emsg", else "Emsg", else the whole reply's text.
std::string messageOf(const Json& reply);

// An HTTP reply as the REST helper's result: the parsed body for status 200, else the failure
// form "<status> - <reason>". A 200 body that is not JSON throws std::runtime_error naming the
// route, never the body.
Json readReply(const net::HttpResponse& reply, std::string_view route);

// The session digest: SHA-256, in lower-case hexadecimal, of user id + API key + encKey.
std::string sessionDigest(const std::string& userId, const std::string& apiKey,
                          const std::string& encKey);
// The feed's connect token: the SHA-256 hex digest of the SHA-256 hex text of the session id.
std::string feedToken(const std::string& sessionId);
Json connectMessage(const std::string& userId, const std::string& feedToken);

struct PlaceOrder {
    TransactionType transaction_type = TransactionType::Buy;
    Instrument instrument;
    long long quantity = 0;
    OrderType order_type = OrderType::Limit;
    ProductType product_type = ProductType::Normal;
    double price = 0.0;
    std::optional<double> trigger_price, stop_loss, square_off, trailing_sl;
    bool is_amo = false;
    std::optional<std::string> order_tag;
    bool is_ioc = false;
};
// The body: a list of one object, keys in the broker's order, with the product-code rules.
Json placeOrderBody(const PlaceOrder& order);
// A list of exactly one element gives that element; any other reply comes back whole.
Json readPlaceOrder(const Json& reply);

struct ModifyOrder {
    std::string order_number;
    PlaceOrder order;
};
Json modifyOrderBody(const ModifyOrder& modify);
Json cancelOrderBody(const std::string& exchange, const std::string& orderNumber,
                     const std::string& tradingSymbol);
// "stat": "Ok" accepts; anything else refuses with the broker's message.
OrderActionResult readOrderAction(const Json& reply, const std::string& orderNumber);

// One order-book element with the keys the desk reads, and the whole book (nullopt unless the
// reply is a list).
OrderRecord toOrderRecord(const Json& order);
std::optional<std::vector<OrderRecord>> readOrderBook(const Json& reply);

// The position book (a list) as net positions; nullopt unless the reply is a list.
std::optional<std::vector<NetPosition>> readPositions(const Json& reply);

// A downloaded contract file made ready for the desk: "Instrument" from "Instrument Type" (the
// BSE codes "IO" and "IF" as "OPTIDX" and "FUTIDX"), "LotSize" from "Lot Size", and "XX" as the
// option type of a future. A file without those columns (INDICES) is left as it is.
void prepareContractFile(format::CsvTable& table);

}  // namespace vexlo::aliceblue
