/*
 * Renders an instrument as ordered JSON, and as one line of that JSON on a stream.
 */
#include "brokers/Instrument.h"

namespace vexlo {

nlohmann::ordered_json toJson(const Instrument& i) {
    nlohmann::ordered_json j;
    j["exchange"] = i.exchange;
    j["token"] = i.token;
    j["symbol"] = i.symbol;
    j["name"] = i.name;
    j["expiry"] = i.expiry;
    // Both branches write the key, so a record without a lot size still carries lot_size, as empty
    // text.
    if (i.lot_size)
        j["lot_size"] = *i.lot_size;
    else
        j["lot_size"] = "";
    if (!i.OptionType.empty() || !i.StrikePrice.empty()) {
        j["OptionType"] = i.OptionType;
        j["StrikePrice"] = i.StrikePrice;
    }
    return j;
}

std::ostream& operator<<(std::ostream& out, const Instrument& i) {
    return out << toJson(i).dump();
}

}  // namespace vexlo
