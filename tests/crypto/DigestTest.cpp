/*
 * Checks the digest and HMAC helpers against fixed vectors, then the comparison and random-byte
 * helpers by their properties. For SHA-256 and HMAC-SHA256 the raw result is also passed through
 * toHex and must equal the same expected text, so the raw and hex forms are held together.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/Digest.h"

using namespace vexlo::crypto;

TEST(Digest, Sha256HexOfKnownTexts) {
    struct Case {
        std::string input, hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // UTF-8 bytes, as passwords are digested.
        {"p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xb9",
         "1d6d09815086dabee048fa9b0d7542ad3f697dd5585cfa64dd6ac4cd30028e6b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256Hex(c.input), c.hex) << c.input;
        EXPECT_EQ(toHex(sha256(c.input)), c.hex);
    }
}

TEST(Digest, HmacMatchesRfcVectors) {
    // An empty sha1 or sha256 field means that this hash is not checked for the row; it is not an
    // expected empty digest.
    struct Case {
        std::string key, data, sha1, sha256;
    };
    // The keys used with this text, 80 and 131 bytes, are both longer than the 64-byte block of
    // SHA-1 and SHA-256, so they reach the branch of HMAC that hashes the key first.
    const std::string large = "Test Using Larger Than Block-Size Key - Hash Key First";
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(80, '\xaa'), large, "aa4ae5e15272d00e95705637ce8a3b55ed402112", ""},
        {std::string(131, '\xaa'), large, "",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d",
         "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases) {
        if (!c.sha1.empty()) {
            EXPECT_EQ(hmacSha1Hex(c.key, c.data), c.sha1) << c.data;
            // The raw SHA-1 form is checked by length only: 20 bytes, which the hex form shows as
            // 40 characters.
            EXPECT_EQ(hmacSha1(c.key, c.data).size(), 20u);
        }
        if (!c.sha256.empty()) {
            EXPECT_EQ(hmacSha256Hex(c.key, c.data), c.sha256) << c.data;
            EXPECT_EQ(toHex(hmacSha256(c.key, c.data)), c.sha256);
        }
    }
}

TEST(Digest, ConstantTimeEqualAndRandomBytes) {
    EXPECT_TRUE(constantTimeEqual("", ""));
    EXPECT_TRUE(constantTimeEqual("abc", "abc"));
    EXPECT_FALSE(constantTimeEqual("abc", "abd"));
    // A strict prefix must compare unequal, so the lengths have to count as well as the shared
    // bytes.
    EXPECT_FALSE(constantTimeEqual("abc", "ab"));
    EXPECT_EQ(randomBytes(0), "");
    const std::string a = randomBytes(32), b = randomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two 32-byte draws agree by chance with odds of 1 in 2^256, so equality here means the
    // generator repeats itself.
    EXPECT_NE(a, b);
}
