/*
 * Reads test payloads from the source tree at run time and returns them as raw text or as JSON,
 * with helpers that list an object's keys and fill an Instrument. The path starts at
 * VEXLO_SOURCE_DIR, so the source tree must still be there when the tests run.
 */
#pragma once
// The broker's recorded replies and files in tests/data/noren/.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brokers/Instrument.h"

namespace vexlo::noren_test {

// The members of a JSON object in their order.
template <typename Json>
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

inline std::string norenPayloadText(const std::string& name) {
    std::string path = std::string(VEXLO_SOURCE_DIR) + "/tests/data/noren/" + name;
    // Binary mode keeps the line endings as they were recorded.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing recorded payload " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ordered_json keeps the members in the order of the text; plain nlohmann::json would sort them by
// key and hide a difference in order.
inline nlohmann::ordered_json norenPayload(const std::string& name) {
    return nlohmann::ordered_json::parse(norenPayloadText(name));
}

// The six fields of a Noren instrument.
inline Instrument inst(std::string exchange, std::string token, std::string symbol,
                       std::string name, std::string expiry, std::optional<long long> lot) {
    Instrument i;
    i.exchange = std::move(exchange);
    i.token = std::move(token);
    i.symbol = std::move(symbol);
    i.name = std::move(name);
    i.expiry = std::move(expiry);
    i.lot_size = lot;
    return i;
}

}  // namespace vexlo::noren_test
