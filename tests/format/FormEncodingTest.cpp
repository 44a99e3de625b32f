/*
 * Checks form encoding and decoding against the texts Python gives, in both directions for whole
 * values and by decoding alone for broken escapes.
 */
#include <string>

#include <gtest/gtest.h>

#include "format/FormEncoding.h"

using vexlo::format::formDecode;
using vexlo::format::formEncode;

namespace {

// Expected texts are those of Python's urllib.parse.quote_plus(text, safe="").
TEST(FormEncoding, EncodesAsQuotePlus) {
    // A blank becomes a plus sign, so a real plus must be written as %2B. Bytes above 0x7F are
    // escaped one by one: the three bytes of the euro sign give %E2%82%AC.
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"NIFTY25JAN24C21000", "NIFTY25JAN24C21000"},
        {"M&M 24JAN", "M%26M+24JAN"},
        {"BAJAJ-AUTO", "BAJAJ-AUTO"},
        {"a+b=c/d?e#f%g", "a%2Bb%3Dc%2Fd%3Fe%23f%25g"},
        {"_.-~", "_.-~"},
        {"na\xC3\xAFve \xE2\x82\xAC", "na%C3%AFve+%E2%82%AC"},
        {"\"quote\"\\", "%22quote%22%5C"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formEncode(c.text), c.encoded) << c.text;
        EXPECT_EQ(formDecode(c.encoded), c.text) << c.encoded;
    }
    // Built byte by byte because it holds a zero byte, which would end a C string early.
    const std::string allBytes = [] {
        std::string s;
        for (int b = 0; b < 256; ++b)
            s.push_back(static_cast<char>(b));
        return s;
    }();
    EXPECT_EQ(formDecode(formEncode(allBytes)), allBytes);
}

// Expected texts are those of Python's urllib.parse.unquote_plus for the same input.
TEST(FormEncoding, DecodesLeavingBrokenEscapesAlone) {
    EXPECT_EQ(formDecode("a%2"), "a%2");
    // The broken escape stays as it is, and reading goes on behind it, so %41 still becomes A.
    EXPECT_EQ(formDecode("%zz%41"), "%zzA");
    EXPECT_EQ(formDecode("%4a%4A+x"), "JJ x");
    EXPECT_EQ(formDecode("100%"), "100%");
}

}  // namespace
