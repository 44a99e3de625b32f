/*
 * Writes nlohmann JSON values as one line of ASCII text and reads JSON text back with a
 * recursive-descent parser. Writing walks the value tree and appends to a single string, with
 * finite floats spelled by pyRepr. Reading moves one cursor, pos_, over the text: a method for a
 * value starts with the cursor on the first byte of its item and leaves it just past the last,
 * while its callers skip the blanks between items. Bad text ends the read with a JsonError, whose
 * line and column are worked out from the byte offset only at that moment.
 */
#include "format/JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "format/NumberText.h"
#include "format/Utf8.h"

namespace vexlo::format {

namespace {

std::string positionText(std::size_t line, std::size_t column, std::size_t offset) {
    return ": line " + std::to_string(line) + " column " + std::to_string(column) + " (char " +
           std::to_string(offset) + ")";
}

}  // namespace

JsonError::JsonError(const std::string& what, std::size_t line, std::size_t column,
                     std::size_t offset)
    : std::runtime_error(what + positionText(line, column, offset)),
      line_(line),
      column_(column),
      offset_(offset) {}

JsonError::JsonError(const std::string& what) : std::runtime_error(what) {}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    out.push_back(kHex[(unit >> 12) & 0xF]);
    out.push_back(kHex[(unit >> 8) & 0xF]);
    out.push_back(kHex[(unit >> 4) & 0xF]);
    out.push_back(kHex[unit & 0xF]);
}

void appendString(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && byte < 0x7F) {
            if (byte == '"' || byte == '\\')
                out.push_back('\\');
            out.push_back(static_cast<char>(byte));
            ++p;
            continue;
        }
        if (byte < 0x80) {
            switch (byte) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    appendUnicodeEscape(out, byte);
            }
            ++p;
            continue;
        }
        // On success decodeUtf8 moves p past the whole sequence. On failure U+FFFD takes the place
        // of the bad byte and p is stepped on by one here, so that the loop makes progress and the
        // bytes after it get their own try.
        std::uint32_t cp = decodeUtf8(p, end);
        if (cp == kInvalidUtf8) {
            cp = 0xFFFD;
            ++p;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            appendUnicodeEscape(out, 0xD800 + (cp >> 10));
            appendUnicodeEscape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            appendUnicodeEscape(out, cp);
        }
    }
    out.push_back('"');
}

// The special values are spelled here because pyRepr writes them as nan and inf, which the parser
// below does not accept.
void appendFloat(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
    } else {
        out += pyRepr(value);
    }
}

// One body serves both nlohmann types. They differ here in member order: ordered_json iterates as
// inserted, json sorted by key. Nested values append to the same string, so no level builds a text
// of its own.
template <class Json>
void appendValue(std::string& out, const Json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
            out += "null";
            break;
        // nlohmann returns a discarded value from a parse that failed with exceptions turned off.
        // It is written as null, so a later reader cannot tell it from a real null.
        case Type::discarded:
            out += "null";
            break;
        case Type::boolean:
            out += value.template get<bool>() ? "true" : "false";
            break;
        case Type::number_integer:
            out += std::to_string(value.template get<std::int64_t>());
            break;
        // Kept apart from the signed case because values above the int64 range would come out
        // negative there: 18446744073709551615 would be written as -1.
        case Type::number_unsigned:
            out += std::to_string(value.template get<std::uint64_t>());
            break;
        case Type::number_float:
            appendFloat(out, value.template get<double>());
            break;
        case Type::string:
            appendString(out, value.template get_ref<const std::string&>());
            break;
        case Type::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first)
                    out += ", ";
                first = false;
                appendValue(out, element);
            }
            out.push_back(']');
            break;
        }
        case Type::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, element] : value.items()) {
                if (!first)
                    out += ", ";
                first = false;
                appendString(out, key);
                out += ": ";
                appendValue(out, element);
            }
            out.push_back('}');
            break;
        }
        // The text built so far is local to toJsonText and is dropped by the throw, so a caller
        // gets no half-written JSON.
        case Type::binary:
            throw JsonError("binary data cannot be written as JSON");
    }
}

}  // namespace

std::string toJsonText(const nlohmann::ordered_json& value) {
    std::string out;
    appendValue(out, value);
    return out;
}

std::string toJsonText(const nlohmann::json& value) {
    std::string out;
    appendValue(out, value);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

// Bounds the recursion through parseValue, parseObject and parseArray, so that a long run of "["
// ends in a JsonError and not in an exhausted call stack. The message in enter spells out the same
// number and has to change with it.
constexpr int kMaxDepth = 512;

// Holds a view of the text, not a copy, so the text must outlive the parser; parseJson keeps both
// within one call. An instance reads one document, since the cursor is not set back to the start.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    nlohmann::ordered_json parseDocument() {
        // The mark is skipped but still counted, so offsets in errors are those of the full text:
        // the first byte after the mark is at offset 3, column 4.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            pos_ = 3;
        skipBlanks();
        nlohmann::ordered_json value = parseValue(0);
        skipBlanks();
        // Whatever is left after the value is an error: "1 2" stops with the cursor at offset 2
        // and fails there.
        if (pos_ != text_.size())
            fail("Extra data", pos_);
        return value;
    }

  private:
    [[noreturn]] void fail(const std::string& what, std::size_t at) const {
        std::size_t line = 1, lineStart = 0;
        for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
        }
        throw JsonError(what, line, at - lineStart + 1, at);
    }

    void skipBlanks() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++pos_;
        }
    }

    // substr clips at the end of the text, so a cut-off word simply compares unequal. The cursor
    // must not lie beyond the end, because substr throws there.
    bool startsWith(std::string_view word) const { return text_.substr(pos_, word.size()) == word; }

    // The depth is the number of containers already open around the value: 0 for the top one, and
    // only "{" and "[" add to it. The first byte picks the method, and every branch either returns
    // or fails.
    nlohmann::ordered_json parseValue(int depth) {
        if (pos_ >= text_.size())
            fail("Expecting value", pos_);
        const char c = text_[pos_];
        switch (c) {
            case '{':
                return parseObject(depth + 1);
            case '[':
                return parseArray(depth + 1);
            case '"':
                return parseString();
            default:
                break;
        }
        // The comma expression moves the cursor past the word before the result is built. What
        // follows the word is not looked at, so "nullx" is refused later, as extra data or a
        // missing delimiter.
        if (startsWith("null"))
            return pos_ += 4, nullptr;
        if (startsWith("true"))
            return pos_ += 4, true;
        if (startsWith("false"))
            return pos_ += 5, false;
        if (startsWith("NaN"))
            return pos_ += 3, std::numeric_limits<double>::quiet_NaN();
        if (startsWith("Infinity"))
            return pos_ += 8, std::numeric_limits<double>::infinity();
        // Has to come before the number branch, which also starts at "-" but fails unless a digit
        // follows.
        if (startsWith("-Infinity"))
            return pos_ += 9, -std::numeric_limits<double>::infinity();
        if (c == '-' || (c >= '0' && c <= '9'))
            return parseNumber();
        fail("Expecting value", pos_);
    }

    // Called while the cursor is still on the bracket, so the error points at the one that goes
    // too deep. Depth 512 passes and 513 fails.
    void enter(int depth) const {
        if (depth > kMaxDepth)
            fail("Nesting deeper than 512 levels", pos_);
    }

    nlohmann::ordered_json parseObject(int depth) {
        enter(depth);
        ++pos_;  // '{'
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == '}')
            return ++pos_, object;
        // A closing brace is accepted before the first member or right after a complete one, but
        // not after a comma: {"a":1,} fails at offset 7, where a quoted name is expected.
        while (true) {
            if (pos_ >= text_.size() || text_[pos_] != '"') {
                fail("Expecting property name enclosed in double quotes", pos_);
            }
            std::string key = parseString();
            skipBlanks();
            if (pos_ >= text_.size() || text_[pos_] != ':')
                fail("Expecting ':' delimiter", pos_);
            ++pos_;
            skipBlanks();
            // On ordered_json, operator[] finds the existing entry or appends a new one. That
            // gives repeated keys their rule: {"a":1,"b":2,"a":3} ends with a as 3, still ahead of
            // b.
            object[key] = parseValue(depth);
            skipBlanks();
            if (pos_ < text_.size() && text_[pos_] == '}')
                return ++pos_, object;
            if (pos_ >= text_.size() || text_[pos_] != ',')
                fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skipBlanks();
        }
    }

    nlohmann::ordered_json parseArray(int depth) {
        enter(depth);
        ++pos_;  // '['
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == ']')
            return ++pos_, array;
        // After a comma the loop goes straight to parseValue, so "[1,]" fails with "Expecting
        // value" at offset 3 and does not end the array.
        while (true) {
            array.push_back(parseValue(depth));
            skipBlanks();
            if (pos_ < text_.size() && text_[pos_] == ']')
                return ++pos_, array;
            if (pos_ >= text_.size() || text_[pos_] != ',')
                fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skipBlanks();
        }
    }

    // Reads the four digits from at on and leaves the cursor alone, so that parseString can
    // examine a second escape before it moves past the first. The position at - 1 in the errors is
    // that of the "u".
    std::uint32_t readHex4(std::size_t at) const {
        if (at + 4 > text_.size())
            fail("Invalid \\uXXXX escape", at - 1);
        std::uint32_t unit = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            const char h = text_[i];
            unit <<= 4;
            if (h >= '0' && h <= '9') {
                unit |= static_cast<std::uint32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                unit |= static_cast<std::uint32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                unit |= static_cast<std::uint32_t>(h - 'A' + 10);
            } else {
                fail("Invalid \\uXXXX escape", at - 1);
            }
        }
        return unit;
    }

    // Reads member names and string values alike, from the opening quote on. The place of that
    // quote is kept, because an unterminated string is reported where it began and not at the end
    // of the text.
    std::string parseString() {
        const std::size_t start = pos_++;
        std::string out;
        while (true) {
            if (pos_ >= text_.size())
                fail("Unterminated string starting at", start);
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            if (byte == '"') {
                ++pos_;
                return out;
            }
            // Concerns raw bytes only: a newline written as \n passes through the escape branch
            // below, and a raw 0x7F lies above this range and is kept.
            if (byte < 0x20)
                fail("Invalid control character at", pos_);
            // The sequence is decoded only to check it and to learn its length from how far p
            // moved; the original bytes are then copied. For "é", the bytes C3 A9, the cursor
            // advances by 2.
            if (byte >= 0x80) {
                const char* p = text_.data() + pos_;
                const char* const end = text_.data() + text_.size();
                const char* const from = p;
                if (decodeUtf8(p, end) == kInvalidUtf8)
                    fail("Invalid UTF-8 byte", pos_);
                out.append(from, p);
                pos_ += static_cast<std::size_t>(p - from);
                continue;
            }
            if (byte != '\\') {
                out.push_back(static_cast<char>(byte));
                ++pos_;
                continue;
            }
            // Guards the read of the next byte when the backslash is the last one in the text.
            if (pos_ + 1 >= text_.size())
                fail("Unterminated string starting at", start);
            const char escape = text_[pos_ + 1];
            switch (escape) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t cp = readHex4(pos_ + 2);
                    std::size_t used = 6;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // readHex4 has already made sure that pos_ + 6 is not past the end, so
                        // substr cannot throw here; at the very end it gives an empty view and the
                        // escape is refused.
                        if (text_.substr(pos_ + 6, 2) != "\\u")
                            fail("Lone surrogate escape", pos_);
                        const std::uint32_t low = readHex4(pos_ + 8);
                        if (low < 0xDC00 || low > 0xDFFF)
                            fail("Lone surrogate escape", pos_);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        used = 12;
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        fail("Lone surrogate escape", pos_);
                    }
                    encodeUtf8(out, cp);
                    // The step is made here and continue goes back to the outer loop, because the
                    // pos_ += 2 after the switch fits only two-byte escapes.
                    pos_ += used;
                    continue;
                }
                default:
                    fail("Invalid \\escape", pos_);
            }
            pos_ += 2;
        }
    }

    // Finds the end of the number by JSON's grammar first and then converts exactly that span,
    // because from_chars alone would also take forms that JSON forbids, such as leading zeros.
    nlohmann::ordered_json parseNumber() {
        const std::size_t start = pos_;
        const auto digitAt = [&](std::size_t i) {
            return i < text_.size() && text_[i] >= '0' && text_[i] <= '9';
        };
        std::size_t i = pos_;
        const bool negative = text_[i] == '-';
        if (negative)
            ++i;
        if (!digitAt(i))
            fail("Expecting value", start);
        // A leading zero stands alone: "01" ends after the 0, and the 1 left behind makes the
        // caller fail.
        if (text_[i] == '0') {
            ++i;
        } else {
            while (digitAt(i))
                ++i;
        }
        bool integral = true;
        // The point belongs to the number only if a digit follows. "1." yields 1 and leaves the
        // point for the caller to refuse.
        if (i < text_.size() && text_[i] == '.' && digitAt(i + 1)) {
            integral = false;
            ++i;
            while (digitAt(i))
                ++i;
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            // j looks ahead while i stays put, so that "2e+" ends after the 2 instead of taking in
            // half an exponent.
            std::size_t j = i + 1;
            if (j < text_.size() && (text_[j] == '+' || text_[j] == '-'))
                ++j;
            if (digitAt(j)) {
                integral = false;
                i = j;
                while (digitAt(i))
                    ++i;
            }
        }
        pos_ = i;
        const char* const first = text_.data() + start;
        const char* const last = text_.data() + i;
        // Negative numbers go to int64 and others to uint64, which together cover
        // -9223372036854775808 to 18446744073709551615. Beyond that from_chars fails and control
        // falls through to the double: 18446744073709551616 becomes about 1.8e19. "-0" becomes the
        // integer 0.
        if (integral) {
            if (negative) {
                std::int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc())
                    return value;
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc())
                    return value;
            }
        }
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        // from_chars reports too large and too small with the same code and leaves value
        // untouched, so the text itself must tell which it was.
        if (result.ec == std::errc::result_out_of_range) {
            value = outOfRange(std::string_view(first, static_cast<std::size_t>(last - first)));
        }
        return value;
    }

    // A number from_chars cannot hold: infinity when it is large, zero when it is tiny.
    static double outOfRange(std::string_view number) {
        const bool negative = number[0] == '-';
        if (negative)
            number.remove_prefix(1);
        const std::size_t e = number.find_first_of("eE");
        std::string_view mantissa = number.substr(0, e);
        long exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = number.substr(e + 1);
            const bool negativeExponent = digits[0] == '-';
            if (digits[0] == '-' || digits[0] == '+')
                digits.remove_prefix(1);
            // Digits are ignored once the exponent has reached 1000000, which keeps it below ten
            // million and so inside a long, however many digits the text has.
            for (char c : digits) {
                if (exponent < 1000000)
                    exponent = exponent * 10 + (c - '0');
            }
            if (negativeExponent)
                exponent = -exponent;
        }
        const std::size_t dot = mantissa.find('.');
        std::string_view whole = mantissa.substr(0, dot);
        const std::string_view fraction =
            dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
        while (!whole.empty() && whole[0] == '0')
            whole.remove_prefix(1);
        // Gives the place of the first nonzero digit relative to the point: 3 for 123.4, -2 for
        // 0.005, where two zeros come first. A mantissa of zeros alone gets a value low enough to
        // end as zero.
        long magnitude = static_cast<long>(whole.size());
        if (whole.empty()) {
            const std::size_t first = fraction.find_first_not_of('0');
            magnitude = first == std::string_view::npos ? -1000000 : -static_cast<long>(first);
        }
        // The number is known to be out of range, so the sign of the sum is enough: 1e400 gives 1
        // + 400 and infinity, 0.1e-400 gives 0 - 400 and zero.
        const double value =
            magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -value : value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

nlohmann::ordered_json parseJson(std::string_view text) {
    return Parser(text).parseDocument();
}

}  // namespace vexlo::format
