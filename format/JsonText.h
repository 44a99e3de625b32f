#pragma once
// JSON text in the one form the day-folder files and config.json use, and a strict reader.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vexlo::format {

// A text that is not JSON. The message says what is wrong and where, as Python's json does:
// "Expecting ',' delimiter: line 1 column 9 (char 8)".
class JsonError : public std::runtime_error {
  public:
    JsonError(const std::string& what, std::size_t line, std::size_t column, std::size_t offset);
    explicit JsonError(const std::string& what);
    std::size_t line() const { return line_; }      // 1-based; 0 when not about a position
    std::size_t column() const { return column_; }  // 1-based, in bytes
    std::size_t offset() const { return offset_; }  // 0-based byte offset

  private:
    std::size_t line_ = 0, column_ = 0, offset_ = 0;
};

// One line of JSON exactly as Python's json.dumps writes it with its defaults: ", " and ": "
// separators, members in the value's order (ordered_json keeps insertion order), every character
// outside printable ASCII escaped (\" \\ \n \r \t \b \f, others as \u00xx, non-ASCII as \uxxxx
// with surrogate pairs above U+FFFF, lower-case hex), integers as integers, floats as Python's repr
// (2000.0, 1e-05), Infinity, -Infinity and NaN for the special values, true, false, null.
// Bytes of a text that are not UTF-8 are written as \ufffd, so that a save never fails for
// one odd character. Binary values, which JSON cannot hold, throw JsonError.
std::string toJsonText(const nlohmann::ordered_json& value);
std::string toJsonText(const nlohmann::json& value);

// Reads one JSON value. Accepts what Python's json.loads accepts (NaN, Infinity and -Infinity
// included, so that everything toJsonText writes reads back) plus a leading UTF-8 byte-order mark;
// blanks around the value are allowed. Throws JsonError for anything else: bad syntax, text
// after the value, invalid UTF-8, control characters inside strings, lone surrogate escapes,
// nesting deeper than 512 levels. Numbers: integers that fit 64 bits stay integers, others and
// every number with a fraction or an exponent become doubles (1e400 reads as inf, as in Python).
// Repeated keys keep the first position and the last value, as Python's dict does.
nlohmann::ordered_json parseJson(std::string_view text);

}  // namespace vexlo::format
