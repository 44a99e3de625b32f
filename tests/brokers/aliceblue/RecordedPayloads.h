/*
 * Finds the recorded files under the source folder and parses them for the tests.
 */
#pragma once
// The AliceBlue service's recorded replies and files in tests/data/aliceblue/.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vexlo::aliceblue_test {

inline std::filesystem::path payloadPath(const std::string& name) {
    // Built from the source folder set at build time, so it does not depend on the current folder.
    return std::filesystem::path(VEXLO_SOURCE_DIR) / "tests" / "data" / "aliceblue" / name;
}

// ordered_json keeps the keys in the recorded order.
inline nlohmann::ordered_json payload(const std::string& name) {
    std::ifstream in(payloadPath(name), std::ios::binary);
    if (!in)
        throw std::runtime_error("missing recorded payload " + payloadPath(name).string());
    std::ostringstream text;
    text << in.rdbuf();
    return nlohmann::ordered_json::parse(text.str());
}

}  // namespace vexlo::aliceblue_test
