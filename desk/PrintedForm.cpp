/*
 * Renders JSON values and instrument records as the text Python's repr would give. The JSON
 * overload calls itself for nested members and elements, the list overload calls the record
 * overload for each entry, and strings and object keys alike go through one quoting helper.
 */
#include "desk/PrintedForm.h"

#include <cstdio>

#include "format/NumberText.h"

namespace vexlo {

namespace {
std::string quoted(const std::string& text) {
    // Python prefers single quotes and switches to double ones to avoid escaping.
    const bool hasSingle = text.find('\'') != std::string::npos;
    // it's comes out as "it's" in double quotes. A text holding both kinds of quote stays in
    // single quotes, and its single quotes are escaped in the loop.
    const char quote = hasSingle && text.find('"') == std::string::npos ? '"' : '\'';
    std::string out(1, quote);
    // Unsigned, so that bytes of 0x80 and above are not negative and do not pass the
    // control-character test; UTF-8 sequences are copied as they are.
    for (unsigned char c : text) {
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // Four characters such as \x1b and the terminating null.
            char buffer[5];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
    return out;
}
}  // namespace

std::string printedForm(const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first)
                    out += ", ";
                first = false;
                out += quoted(key) + ": " + printedForm(member);
            }
            return out + "}";
        }
        case nlohmann::ordered_json::value_t::array: {
            std::string out = "[";
            for (std::size_t i = 0; i < value.size(); ++i)
                out += (i ? ", " : "") + printedForm(value[i]);
            return out + "]";
        }
        case nlohmann::ordered_json::value_t::string:
            return quoted(value.get<std::string>());
        case nlohmann::ordered_json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case nlohmann::ordered_json::value_t::number_float:
            return format::pyRepr(value.get<double>());
        case nlohmann::ordered_json::value_t::null:
        case nlohmann::ordered_json::value_t::discarded:
            return "None";
        // Integers, signed or unsigned, land here; their JSON text reads the same in Python.
        default:
            return value.dump();
    }
}

std::string printedForm(const Instrument& i) {
    // A record without a lot size prints lot_size='' here, not None.
    std::string out = "Instrument(exchange=" + quoted(i.exchange) + ", token=" + quoted(i.token) +
                      ", symbol=" + quoted(i.symbol) + ", name=" + quoted(i.name) +
                      ", expiry=" + quoted(i.expiry) +
                      ", lot_size=" + (i.lot_size ? std::to_string(*i.lot_size) : quoted(""));
    // One filled option field brings both into the text, the other then printing as ''.
    if (!i.OptionType.empty() || !i.StrikePrice.empty())
        out += ", OptionType=" + quoted(i.OptionType) + ", StrikePrice=" + quoted(i.StrikePrice);
    return out + ")";
}

std::string printedForm(const std::vector<Instrument>& instruments) {
    std::string out = "[";
    for (std::size_t k = 0; k < instruments.size(); ++k)
        out += (k ? ", " : "") + printedForm(instruments[k]);
    return out + "]";
}

}  // namespace vexlo
