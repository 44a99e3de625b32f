#pragma once
// The broker's feed frames recorded in tests/data/stocko/: one frame per .hex file, its bytes as
// hexadecimal pairs with '#' comments that name the fields; decoded.json holds what each decodes
// to and where it goes.

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexlo::stocko_test {

inline std::string stockoDataPath(const std::string& name) {
    return std::string(VEXLO_SOURCE_DIR) + "/tests/data/stocko/" + name;
}

inline std::string readStockoData(const std::string& name) {
    std::ifstream in(stockoDataPath(name), std::ios::binary);
    if (!in)
        throw std::runtime_error("missing recorded frame " + stockoDataPath(name));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The frame of "<name>.hex" as its bytes.
inline std::string recordedFrame(const std::string& name) {
    std::istringstream lines(readStockoData(name + ".hex"));
    std::string bytes, line;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream pairs(line);
        std::string pair;
        while (pairs >> pair) {
            if (pair.size() != 2 || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
                !std::isxdigit(static_cast<unsigned char>(pair[1])))
                throw std::runtime_error("'" + pair + "' in " + name + ".hex is not a byte");
            bytes += char(std::stoi(pair, nullptr, 16));
        }
    }
    return bytes;
}

// {"<name>": {"route": ..., "message": {...}}, ...}; the names are those of the .hex files.
inline nlohmann::ordered_json decodedFrames() {
    return nlohmann::ordered_json::parse(readStockoData("decoded.json"));
}

}  // namespace vexlo::stocko_test
