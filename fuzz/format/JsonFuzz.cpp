// JSON reader and writer: the reader never crashes and refuses only with JsonError; whatever it
// accepts the writer writes, and that text reads back and writes again the same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "format/JsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::ordered_json value;
    try {
        value = vexlo::format::parseJson(text);
    } catch (const vexlo::format::JsonError&) {
        return 0;
    }
    const std::string written = vexlo::format::toJsonText(value);
    nlohmann::ordered_json again;
    try {
        again = vexlo::format::parseJson(written);
    } catch (const vexlo::format::JsonError&) {
        std::abort();  // the writer wrote something the reader refuses
    }
    if (vexlo::format::toJsonText(again) != written)
        std::abort();
    for (char c : written) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\n')
            std::abort();  // one ASCII line
    }
    return 0;
}
