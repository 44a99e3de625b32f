/*
 * Checks that JSON is written as Python's json.dumps writes it, and that the reader takes such
 * text back and reports errors with their position. The two sides are joined in the reading tests:
 * a text is parsed, written again and compared, so a lost type, sign or key order shows as a
 * difference in the text. Broken text must throw JsonError with the exact message.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "format/JsonText.h"

using nlohmann::ordered_json;
using vexlo::format::JsonError;
using vexlo::format::parseJson;
using vexlo::format::toJsonText;

namespace {

// Expected texts are what Python 3's json.dumps writes for the same values.
TEST(JsonWriter, WritesWhatPythonWrites) {
    // ordered_json keeps its keys as they were inserted, which is the order Python's dict would
    // write.
    ordered_json booked = ordered_json::object();
    booked["1"] = {{"Strike", "22500"}, {"CEPE", "CE"}, {"LOTs", 2}, {"PL", 2000.0}};
    booked["2"] = {{"Strike", "22500"}, {"CEPE", "PE"}, {"LOTs", 1}, {"PL", -37.5}};
    EXPECT_EQ(toJsonText(booked),
              R"({"1": {"Strike": "22500", "CEPE": "CE", "LOTs": 2, "PL": 2000.0}, )"
              R"("2": {"Strike": "22500", "CEPE": "PE", "LOTs": 1, "PL": -37.5}})");

    ordered_json strategy;
    strategy["S1"]["symbol"] = "NIFTY";
    strategy["S1"]["expiry"] = "2024-01-25";
    strategy["S1"]["start_time"] = "09:20:05";
    EXPECT_EQ(toJsonText(strategy),
              R"({"S1": {"symbol": "NIFTY", "expiry": "2024-01-25", "start_time": "09:20:05"}})");

    ordered_json mixed;
    mixed["a"] = {1,
                  2.0,
                  -0.0,
                  std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::quiet_NaN(),
                  nullptr,
                  true,
                  false};
    mixed["\xC3\xA9"] = "na\xC3\xAFve \xE2\x98\x83 \xF0\x9F\x98\x80";
    // The length of 12 is given because the text starts with a zero byte, where a C string would
    // end. Byte 0x7F is escaped as well, the slash is not.
    mixed["ctl"] = std::string("\x00\x01\x1f\x7f\b\f\n\r\t\"\\/", 12);
    mixed["k"] = ordered_json::object();
    mixed["l"] = ordered_json::array();
    EXPECT_EQ(toJsonText(mixed),
              R"({"a": [1, 2.0, -0.0, Infinity, -Infinity, NaN, null, true, false], )"
              R"("\u00e9": "na\u00efve \u2603 \ud83d\ude00", )"
              R"("ctl": "\u0000\u0001\u001f\u007f\b\f\n\r\t\"\\/", "k": {}, "l": []})");

    // Ten to the power of 19 is too large for a signed 64-bit integer but fits an unsigned one,
    // and must not turn into a floating-point text.
    EXPECT_EQ(toJsonText(ordered_json(10000000000000000000ULL)), "10000000000000000000");
    EXPECT_EQ(toJsonText(ordered_json(std::numeric_limits<std::int64_t>::min())),
              "-9223372036854775808");
    EXPECT_EQ(toJsonText(ordered_json(42.35 - 0.05)), "42.300000000000004");
    EXPECT_EQ(toJsonText(ordered_json(1e-05)), "1e-05");
    EXPECT_EQ(toJsonText(ordered_json::object()), "{}");
    // A sorted nlohmann::json writes in its own (key) order.
    EXPECT_EQ(toJsonText(nlohmann::json{{"b", 1}, {"a", "x"}}), R"({"a": "x", "b": 1})");
}

TEST(JsonWriter, ReplacesBytesThatAreNotUtf8) {
    // Each bad byte gives one replacement character, and so does a sequence cut off by the end of
    // the text. The literal is split because B is a hex digit and would join the \xFF escape.
    EXPECT_EQ(toJsonText(ordered_json(std::string("A\xFF"
                                                  "B\xC3"))),
              R"("A\ufffdB\ufffd")");
    EXPECT_EQ(toJsonText(ordered_json(std::string("\xED\xA0\x80"))),  // an encoded surrogate
              R"("\ufffd\ufffd\ufffd")");
    // Binary values have no form in JSON, so they are refused.
    EXPECT_THROW(toJsonText(ordered_json::binary({1, 2})), JsonError);
}

TEST(JsonReader, ReadsBackWhatTheWriterWrites) {
    const std::string text =
        R"({"20240125000001": {"Order Status": "Placed", "SOID": 1}, "x": [1.5, -0.0, NaN, )"
        R"(Infinity, -Infinity, "\u00e9\ud83d\ude00", 18446744073709551615, -9223372036854775808]})";
    const ordered_json value = parseJson(text);
    EXPECT_EQ(value.begin().key(), "20240125000001");
    EXPECT_EQ(value["20240125000001"]["SOID"], 1);
    EXPECT_TRUE(value["x"][1].is_number_float());
    // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the sign was kept.
    EXPECT_TRUE(std::signbit(value["x"][1].get<double>()));
    EXPECT_TRUE(std::isnan(value["x"][2].get<double>()));
    EXPECT_EQ(value["x"][4].get<double>(), -HUGE_VAL);
    EXPECT_EQ(value["x"][5], "\xC3\xA9\xF0\x9F\x98\x80");
    // The largest unsigned 64-bit value, which a double could not hold exactly.
    EXPECT_EQ(value["x"][6].get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_EQ(toJsonText(value), text);
}

TEST(JsonReader, ReadsNumbersAsPythonDoes) {
    // "-0" has no point or exponent, so it is an integer and loses its sign, while -1e-400
    // underflows to a double zero and keeps it. Values too large for a double become Infinity.
    // Integers outside 64 bits are read as doubles, so thirty digits come back as
    // 1.2345678901234568e+29.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"1.0", "1.0"},
        {"1E5", "100000.0"},
        {"1e400", "Infinity"},
        {"-1e400", "-Infinity"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        {"0.0000e999999999", "0.0"},
        {"123456789012345678901234567890", "1.2345678901234568e+29"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        {"2.5e-3", "0.0025"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toJsonText(parseJson(c.text)), c.written) << c.text;
}

TEST(JsonReader, KeepsFirstPositionAndLastValueOfARepeatedKey) {
    EXPECT_EQ(toJsonText(parseJson(R"({"a": 1, "b": 2, "a": 3})")), R"({"a": 3, "b": 2})");
    EXPECT_EQ(toJsonText(parseJson("\xEF\xBB\xBF \r\n\t{ } ")), "{}");  // BOM and blanks
}

TEST(JsonReader, SaysWhatIsWrongAndWhere) {
    const struct {
        // A std::string, as the last case is built at run time from 600 brackets.
        std::string text;
        const char* message;
    } cases[] = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"  ", "Expecting value: line 1 column 3 (char 2)"},
        {"{\"a\": 1,}",
         "Expecting property name enclosed in double quotes: line 1 column 9 (char 8)"},
        {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"{\n\"a\": [1,\n  tru]}", "Expecting value: line 3 column 3 (char 13)"},
        {"{} x", "Extra data: line 1 column 4 (char 3)"},
        {"01", "Extra data: line 1 column 2 (char 1)"},
        {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
        {"\"\\u12G4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        {"\"\\ud800\"", "Lone surrogate escape: line 1 column 2 (char 1)"},
        {"\"\\udc00\\ud800\"", "Lone surrogate escape: line 1 column 2 (char 1)"},
        {"\"a\xFF\"", "Invalid UTF-8 byte: line 1 column 3 (char 2)"},
        {"-", "Expecting value: line 1 column 1 (char 0)"},
        {"-NaN", "Expecting value: line 1 column 1 (char 0)"},
        {"nul", "Expecting value: line 1 column 1 (char 0)"},
        {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
        {"// c\n{}", "Expecting value: line 1 column 1 (char 0)"},
        {std::string(600, '['), "Nesting deeper than 512 levels: line 1 column 513 (char 512)"},
    };
    // Lines and columns count from 1, char from 0. In the case with tru, the third line starts at
    // char 11, so the word after two blanks is at column 3, char 13. Unterminated text is reported
    // at its opening quote. Of the 600 brackets the first 512 are accepted, and the 513th, at char
    // 512, is refused.
    for (const auto& c : cases) {
        try {
            parseJson(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const JsonError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
}

}  // namespace
