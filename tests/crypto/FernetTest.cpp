/*
 * Tests Fernet tokens against the published vector, by round trips, by damaged tokens and by
 * exchange with Python's implementation. The damaged tokens are mostly built by resigned(), which
 * changes the vector token and gives it a valid MAC again, so that decrypting gets past the MAC to
 * the check under test. Times are passed in explicitly wherever the age of a token matters. The
 * Python test is skipped where the module is missing.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "crypto/CryptoError.h"
#include "crypto/Digest.h"
#include "crypto/Encoding.h"
#include "crypto/Fernet.h"

using namespace vexlo::crypto;
using namespace std::chrono_literals;

namespace {

// The published Fernet test vector: key, 1985-10-26T01:20:00-07:00, IV 0..15, "hello".
const std::string kKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
const Fernet::Seconds kTime{499162800s};
// Decoded, this is 73 bytes: version at 0, big-endian timestamp at 1 to 8, IV at 9 to 24, one
// ciphertext block at 25 to 40, and the 32-byte MAC. The byte edits in the tests below rely on
// these offsets.
const std::string kToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU"
    "4IwqDA==";

std::string iv0to15() {
    std::string iv;
    for (int i = 0; i < 16; ++i)
        iv.push_back(static_cast<char>(i));
    return iv;
}

// Decodes the vector token, lets `edit` change its bytes before the MAC, and signs it again
// with the vector key, so only the edited fault remains.
std::string resigned(const std::function<void(std::string&)>& edit) {
    std::string raw = base64UrlDecode(kToken);
    // Drops the 32-byte MAC, so `edit` sees only the bytes that the MAC covers.
    std::string body = raw.substr(0, raw.size() - 32);
    edit(body);
    // The first half of the key signs and the second half encrypts. Signing with any other bytes
    // would make each edited token fail at the MAC and hide the check it is meant to reach.
    const std::string signingKey = base64UrlDecode(kKey).substr(0, 16);
    return base64UrlEncode(body + hmacSha256(signingKey, body));
}

}  // namespace

TEST(Fernet, MatchesThePublishedGenerateAndVerifyVectors) {
    Fernet f(kKey);
    // With time and IV both fixed, encryption is deterministic and the whole token can be
    // compared.
    EXPECT_EQ(f.encrypt("hello", kTime, iv0to15()), kToken);
    EXPECT_EQ(f.decrypt(kToken, 60s, kTime + 1s), "hello");
    // Without a time to live the age is not checked, so even this token from 1985 is accepted.
    EXPECT_EQ(f.decrypt(kToken), "hello");
}

TEST(Fernet, RoundTripsAnyPlaintext) {
    Fernet f(Fernet::generateKey());
    // Lengths 15, 16 and 17 surround the 16-byte cipher block; at exactly 16 the padding adds a
    // whole further block. The text with a NUL needs its explicit length of 7, or it would end
    // after "bin".
    const std::string texts[] = {"",
                                 "a",
                                 std::string(15, 'x'),
                                 std::string(16, 'y'),
                                 std::string(17, 'z'),
                                 std::string("bin\0ary", 7),
                                 "p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xb9"};
    for (const auto& text : texts) {
        const std::string token = f.encrypt(text);
        EXPECT_EQ(f.decrypt(token), text);
        EXPECT_EQ(token.size() % 4, 0u);  // padded
        EXPECT_EQ(token.find_first_of("+/"), std::string::npos);
        // The top six bits of 0x80 are 100000, value 32, which is "g" in the Base64 alphabet.
        EXPECT_EQ(token.substr(0, 1), "g");  // version 0x80
    }
    EXPECT_NE(f.encrypt("same"), f.encrypt("same"));  // fresh IV each time
}

TEST(Fernet, RejectsEveryTamperedOrMalformedToken) {
    Fernet f(kKey);
    struct Case {
        const char* name;
        std::string token;
    };
    std::string flippedMac = base64UrlDecode(kToken);
    flippedMac.back() ^= 0x01;
    std::string flippedCipher = base64UrlDecode(kToken);
    // Byte 30 lies within the ciphertext, and the MAC is left as it was, so the mismatch must be
    // noticed.
    flippedCipher[30] ^= 0x01;
    // The resized body keeps version, time and IV, 25 bytes, with no ciphertext. In the padding
    // case the last IV byte is flipped: CBC mixes the IV into the first plaintext block, where
    // "hello" is followed by eleven bytes of value 11. The last one becomes 10, which no longer
    // agrees with the bytes before it.
    const Case cases[] = {
        {"incorrect mac", base64UrlEncode(flippedMac)},
        {"ciphertext changed, mac kept", base64UrlEncode(flippedCipher)},
        {"too short", base64UrlEncode(std::string("\x80", 1) + std::string(8, '\0'))},
        {"header and mac but no ciphertext", resigned([](std::string& body) { body.resize(25); })},
        {"invalid base64", "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%"},
        {"standard alphabet", "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ+eEwCGM4BLLF/5CV9dOPmr"},
        {"empty", ""},
        {"wrong version", resigned([](std::string& body) { body[0] = '\x81'; })},
        {"payload not whole blocks", resigned([](std::string& body) { body.pop_back(); })},
        {"incorrect IV causes padding error", resigned([](std::string& body) { body[24] ^= 1; })},
    };
    for (const auto& c : cases)
        EXPECT_THROW(f.decrypt(c.token), InvalidToken) << c.name;
    EXPECT_THROW(Fernet(Fernet::generateKey()).decrypt(kToken), InvalidToken) << "other key";
}

TEST(Fernet, TimeToLiveAndClockSkew) {
    Fernet f(kKey);
    struct Case {
        std::chrono::seconds after;  // now minus the token's time
        bool valid;
    };
    // Both limits include their edge: a token exactly 60 seconds old is valid and one of 61 is
    // not, and a token may lie up to 60 seconds in the future.
    const Case cases[] = {{0s, true}, {60s, true}, {61s, false}, {-60s, true}, {-61s, false}};
    for (const auto& c : cases) {
        if (c.valid)
            EXPECT_EQ(f.decrypt(kToken, 60s, kTime + c.after), "hello") << c.after.count();
        else
            EXPECT_THROW(f.decrypt(kToken, 60s, kTime + c.after), InvalidToken) << c.after.count();
    }
    // A far-future timestamp near the top of the 64-bit range must not overflow into validity.
    const std::string future = resigned([](std::string& body) {
        // Bytes 1 to 8 are the timestamp, so it now reads as 2^64 - 1 when taken as unsigned.
        for (int i = 1; i <= 8; ++i)
            body[i] = '\xff';
    });
    EXPECT_THROW(f.decrypt(future, 60s, kTime), InvalidToken);
}

TEST(Fernet, KeyMustBe32BytesOfUrlSafeBase64) {
    // The 31-byte key is well-formed but one byte short. The last key has the right length, but in
    // the standard alphabet it contains slashes, so it is refused for its symbols.
    const std::string keys[] = {"", "short", base64UrlEncode(std::string(31, 'k')),
                                base64Encode(std::string(32, '\xff'))};
    for (const auto& key : keys)
        EXPECT_THROW(Fernet{key}, CryptoError) << key;
    const std::string generated = Fernet::generateKey();
    // 32 bytes make eleven groups of three, the last one padded, and so 44 characters.
    EXPECT_EQ(generated.size(), 44u);
    EXPECT_NO_THROW(Fernet{generated});
    // An IV passed in must be 16 bytes; this one has 8.
    EXPECT_THROW(Fernet(kKey).encrypt("x", kTime, "short iv"), CryptoError);
}

namespace {

bool pythonFernetAvailable() {
    return std::system("python3 -c 'import cryptography.fernet' >/dev/null 2>&1") == 0;
}

// Runs a python snippet with FERNET_KEY and FERNET_TOKEN in its environment; returns stdout.
std::string runPython(const std::string& script, const std::string& key, const std::string& token,
                      int& status) {
    ::setenv("FERNET_KEY", key.c_str(), 1);
    ::setenv("FERNET_TOKEN", token.c_str(), 1);
    // The script stands inside single quotes for the shell, so it must not contain one itself. Key
    // and token travel through the environment and need no quoting.
    const std::string command = "python3 -c '" + script + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    if (!pipe) {
        status = -1;
        return out;
    }
    std::array<char, 512> buffer;
    // A read of zero bytes ends the loop. Appending by count keeps NUL bytes in the output.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    // pclose waits for the child and returns its wait status, which is 0 only if Python exited
    // normally with code 0; the callers assert that before they use the output.
    status = ::pclose(pipe);
    ::unsetenv("FERNET_KEY");
    ::unsetenv("FERNET_TOKEN");
    return out;
}

}  // namespace

TEST(Fernet, InteroperatesWithPythonCryptography) {
    if (!pythonFernetAvailable())
        GTEST_SKIP() << "python3 with the cryptography module is missing";
    const std::string key = Fernet::generateKey();
    const std::string secret = "p\xc3\xa4ss \xe2\x82\xb9 word";
    Fernet f(key);

    int status = 0;
    const std::string decrypted = runPython(
        "import os,sys; from cryptography.fernet import Fernet; "
        "sys.stdout.buffer.write(Fernet(os.environ[\"FERNET_KEY\"]).decrypt("
        "os.environ[\"FERNET_TOKEN\"].encode()))",
        key, f.encrypt(secret), status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(decrypted, secret);

    // The doubled backslashes leave the escapes for Python to resolve, and encode() then yields
    // the same UTF-8 bytes as `secret`. The token is written without a newline, which would not be
    // valid in it.
    const std::string token = runPython(
        "import os,sys; from cryptography.fernet import Fernet; "
        "sys.stdout.write(Fernet(os.environ[\"FERNET_KEY\"]).encrypt("
        "\"p\\u00e4ss \\u20b9 word\".encode()).decode())",
        key, "", status);
    ASSERT_EQ(status, 0);
    // The time to live also makes the test check the timestamp that Python wrote.
    EXPECT_EQ(f.decrypt(token, 60s), secret);
}
