/*
 * Checks Base64, URL-safe Base64 and Base32 in both directions, and how strict each decoder is.
 * Both Base64 decoders take text without padding but refuse blanks, wrong padding and the other
 * alphabet's symbols, while Base32 forgives case, blanks and hyphens. Whatever cannot be decoded
 * must raise DecodeError.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/CryptoError.h"
#include "crypto/Encoding.h"

using namespace vexlo::crypto;

TEST(Encoding, Rfc4648Vectors) {
    struct Case {
        std::string bytes, base64, base32;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "MY======"},
        {"fo", "Zm8=", "MZXQ===="},
        {"foo", "Zm9v", "MZXW6==="},
        {"foob", "Zm9vYg==", "MZXW6YQ="},
        {"fooba", "Zm9vYmE=", "MZXW6YTB"},
        {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.base64);
        // None of these vectors contains symbol 62 or 63, so both Base64 alphabets must give the
        // same text, padding included.
        EXPECT_EQ(base64UrlEncode(c.bytes), c.base64);
        EXPECT_EQ(base32Encode(c.bytes), c.base32);
        EXPECT_EQ(base64Decode(c.base64), c.bytes);
        EXPECT_EQ(base64UrlDecode(c.base64), c.bytes);
        EXPECT_EQ(base32Decode(c.base32), c.bytes);
    }
}

TEST(Encoding, AlphabetsDifferInTheLastTwoSymbols) {
    // Split into groups of six bits, these bytes are 62, 63, 62, 63, the only values on which the
    // two alphabets differ.
    const std::string bytes = "\xfb\xff\xbf";
    EXPECT_EQ(base64Encode(bytes), "+/+/");
    EXPECT_EQ(base64UrlEncode(bytes), "-_-_");
    EXPECT_EQ(base64Decode("+/+/"), bytes);
    EXPECT_EQ(base64UrlDecode("-_-_"), bytes);
    EXPECT_THROW(base64Decode("-_-_"), DecodeError);
    EXPECT_THROW(base64UrlDecode("+/+/"), DecodeError);
}

TEST(Encoding, Base64DecodingAcceptsMissingPaddingAndRejectsJunk) {
    EXPECT_EQ(base64Decode("Zg"), "f");
    EXPECT_EQ(base64UrlDecode("Zm8"), "fo");
    // Padding may be absent but not partial or excessive: "Zg" decodes, "Zg=" does not. A lone
    // symbol such as "Z" carries six bits, too few for a byte, and nothing may follow the padding.
    const char* bad[] = {"Z",     "Zm9vY",  "Zg=",  "Zm8==", "Zm9v====", "Zg==Zg==",
                         "Zm 9v", "Zm9v\n", "Zm9*", "=",     "===="};
    for (const char* text : bad) {
        EXPECT_THROW(base64Decode(text), DecodeError) << text;
        EXPECT_THROW(base64UrlDecode(text), DecodeError) << text;
    }
}

TEST(Encoding, Base32DecodingIsLenientAboutCaseBlanksAndPadding) {
    const std::string secret = "12345678901234567890";
    const char* forms[] = {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "gezdgnbvgy3tqojqgezdgnbvgy3tqojq",
                           "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ",
                           "gezd-gnbv-gy3t-qojq-gezd-gnbv-gy3t-qojq"};
    for (const char* form : forms)
        EXPECT_EQ(base32Decode(form), secret) << form;
    // Ten symbols carry 50 bits: six whole bytes and two spare bits, which the decoder drops.
    EXPECT_EQ(base32Decode("MZXW6YTBOI"), "foobar");
    EXPECT_EQ(base32Decode("mzxw6ytboi======"), "foobar");
}

TEST(Encoding, Base32RejectsWhatCannotBeBase32) {
    // The digits 1 and 8 are outside the Base32 alphabet. Three symbols, or nine, are lengths that
    // no whole number of bytes encodes to, and "MY=A" has a symbol after the padding.
    const char* bad[] = {"MZXW1", "MZXW8YTB", "MZXW6YTBO", "MZX", "MY=A", "MZXW6YTB!"};
    for (const char* text : bad)
        EXPECT_THROW(base32Decode(text), DecodeError) << text;
}
