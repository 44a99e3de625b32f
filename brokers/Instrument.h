#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace vexlo {

// One tradable contract as the gateways hand it to the desk. The token is kept as its decimal
// text, which is the form every comparison and every message uses.
struct Instrument {
    std::string exchange;               // "NSE", "BSE", "NFO", "BFO", ...
    std::string token;                  // decimal text of the exchange token
    std::string symbol;                 // underlying ("NIFTY") or index name
    std::string name;                   // trading symbol
    std::string expiry;                 // "YYYY-MM-DD", empty for an index
    std::optional<long long> lot_size;  // empty where the source has none
    std::string OptionType;             // Stocko only: "CE", "PE", "XX" or empty
    std::string StrikePrice;            // Stocko only

    bool operator==(const Instrument&) const = default;
};

// The record as JSON, fields in their order (lot_size null when absent; the two Stocko fields
// only when set). Used by vexlo-cli and by logs that show an instrument.
nlohmann::ordered_json toJson(const Instrument& instrument);
std::ostream& operator<<(std::ostream& out, const Instrument& instrument);

}  // namespace vexlo
