#pragma once
// Stocko's wire forms as free functions: the JSON contract master and the Compact scrip file
// to our contract files, the place-order body and answer, the order lists to OrderRecords, funds
// and positions. Quirks of the broker are noted where they are handled.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brokers/BrokerGateway.h"
#include "format/CsvTable.h"

namespace vexlo::stocko {

using Json = nlohmann::ordered_json;

// The JSON master ({"<segment>": [scrip, ...], ...}) as the table the gateway writes first:
// "index", "exchange", "token", "symbol", "name", "expiry", "lot_size", "OptionType",
// "StrikePrice". A later scrip of a token already seen replaces it in place. Expiries (epoch
// seconds) become local dates "%Y-%m-%d". Throws std::runtime_error for a master that is not
// an object of lists or a scrip without a "code", "symbol", "trading_symbol" or "exchange".
format::CsvTable contractsFromJson(const Json& master);

// The columns renamed to the desk's names ("expiry" -> "Expiry Date" with every value as
// "%Y-%m-%d", "exchange" -> "Exchange", ...), each only where present, and an "Instrument"
// column derived where the file has none: "OPTIDX"/"FUTIDX" for options and futures of the six
// indices, "OPTSTK"/"FUTSTK" for those of other underlyings, "EQ" for the rest. Throws
// format::DateError for an expiry that is not a date.
void toDeskColumns(format::CsvTable& table);

// The body of a new order, keys in the broker's order. Throws std::invalid_argument with the
// broker API's message for a value of the wrong kind (e.g. a cover order without a trigger).
Json placeOrderBody(const OrderRequest& request);
// "place_order", "place_amo" or "place_bracket_order".
std::string placeOrderRoute(const OrderRequest& request);

// The numbers an order answer or a listed order carries: "oms_order_id" and
// "client_order_id", each empty when absent.
struct OrderNumbers {
    std::string oms, client;
};
OrderNumbers orderNumbers(const Json& order);
// The place-order answer's "data" with "NOrdNo" added; NOrdNo is the answer's
// "client_order_id", or its "oms_order_id" where it has no client number. std::nullopt when the
// answer names no order (a refusal); its message is then in `refusal`.
std::optional<Json> readPlaceOrder(const Json& answer, std::string* refusal = nullptr);

// One listed order as the desk reads it (Nstordno from "oms_order_id"). Throws
// std::runtime_error for an order without "display_name".
OrderRecord readOrder(const Json& order);
// The "orders" under "data" of a list answer; an empty list when there are none.
const Json& listedOrders(const Json& answer);

// [{"net": available}] from the funds answer's "values" table.
Json readBalance(const Json& answer);

// The body of a modification, and the answer of a modification or a cancellation.
Json modifyOrderBody(const ModifyRequest& request);
OrderActionResult readOrderAction(const Json& answer, const std::string& orderNumber);

// The positions answer's list ("data" -> "positions", or "data" itself when it is a list).
std::vector<NetPosition> readPositions(const Json& answer);

}  // namespace vexlo::stocko
