/*
 * Makes and opens Fernet tokens. Encrypting lays out version, timestamp, IV and ciphertext,
 * appends an HMAC over all of these and encodes the whole as URL-safe Base64. The public decrypt
 * overloads differ only in the age limit and clock they pass to decryptChecked, which undoes the
 * layout and verifies the HMAC before it decrypts. Both directions share aes128Cbc and the two key
 * halves that the constructor splits off.
 */
#include "crypto/Fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "crypto/CryptoError.h"
#include "crypto/Digest.h"
#include "crypto/Encoding.h"

namespace vexlo::crypto {

namespace {

constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kHeader = 1 + 8 + 16;  // version, timestamp, IV
constexpr std::size_t kMac = 32;
constexpr std::size_t kBlock = 16;
constexpr std::chrono::seconds kMaxClockSkew{60};

// Lets the unique_ptr free the context on every way out of aes128Cbc, throws included.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// AES-128-CBC; PKCS7 padding is OpenSSL's default. Returns false when decryption finds bad
// padding.
bool aes128Cbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view in,
               std::string& out) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw CryptoError("Cannot create a cipher context");
    // Only pointers are passed, so OpenSSL reads 16 bytes of key and of IV whatever the views'
    // lengths. The callers must have checked both sizes.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(iv),
                          encrypt ? 1 : 0) != 1)
        throw CryptoError("AES-128-CBC set-up failed");
    // Room for one more block than the input: PKCS7 adds 1 to 16 bytes, so 16 bytes of plaintext
    // become 32.
    out.assign(in.size() + kBlock, '\0');
    int n = 0;
    int total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!in.empty() &&
        EVP_CipherUpdate(ctx.get(), o, &n, bytes(in), static_cast<int>(in.size())) != 1)
        return false;
    total = n;
    // Writes behind what the update produced. When encrypting it emits the padded last block, even
    // for empty input; when decrypting it checks the padding and strips it.
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &n) != 1)
        return false;
    total += n;
    out.resize(static_cast<std::size_t>(total));
    return true;
}

}  // namespace

Fernet::Fernet(std::string_view key) {
    std::string raw;
    try {
        raw = base64UrlDecode(key);
    } catch (const DecodeError&) {
        throw CryptoError("The Fernet key is not URL-safe Base64");
    }
    if (raw.size() != 32)
        throw CryptoError("The Fernet key must be 32 bytes");
    // The first half signs and the second encrypts; swapping them would break every existing
    // token.
    signingKey_ = raw.substr(0, 16);
    encryptionKey_ = raw.substr(16);
    // The halves are copies, so the joined key can be wiped at once.
    OPENSSL_cleanse(raw.data(), raw.size());
}

// Each copy of a Fernet owns its key strings and wipes its own.
Fernet::~Fernet() {
    OPENSSL_cleanse(signingKey_.data(), signingKey_.size());
    OPENSSL_cleanse(encryptionKey_.data(), encryptionKey_.size());
}

std::string Fernet::generateKey() {
    // 32 bytes encode to 44 characters, the last one '='.
    return base64UrlEncode(randomBytes(32));
}

std::string Fernet::encrypt(std::string_view plaintext) const {
    auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // A fresh IV for each token makes equal plaintexts encrypt differently.
    return encrypt(plaintext, now, randomBytes(16));
}

std::string Fernet::encrypt(std::string_view plaintext, Seconds at, std::string_view iv) const {
    if (iv.size() != 16)
        throw CryptoError("The Fernet IV must be 16 bytes");
    std::string ciphertext;
    if (!aes128Cbc(true, encryptionKey_, iv, plaintext, ciphertext))
        throw CryptoError("AES-128-CBC encryption failed");

    std::string token;
    token.reserve(kHeader + ciphertext.size() + kMac);
    token.push_back(static_cast<char>(kVersion));
    // Eight bytes, most significant first: a time of 256 ends in 01 00.
    auto ts = static_cast<std::uint64_t>(at.time_since_epoch().count());
    for (int shift = 56; shift >= 0; shift -= 8)
        token.push_back(static_cast<char>(ts >> shift));
    token.append(iv);
    token.append(ciphertext);
    // The HMAC is computed before append changes the token, so it covers everything from the
    // version to the ciphertext.
    token.append(hmacSha256(signingKey_, token));
    return base64UrlEncode(token);
}

std::string Fernet::decrypt(std::string_view token) const {
    // Without a TTL the time passed here is never looked at, and a token of any age is accepted.
    return decryptChecked(token, std::nullopt, Seconds{});
}

std::string Fernet::decrypt(std::string_view token, std::chrono::seconds ttl) const {
    auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    return decryptChecked(token, ttl, now);
}

std::string Fernet::decrypt(std::string_view token, std::chrono::seconds ttl, Seconds now) const {
    return decryptChecked(token, ttl, now);
}

std::string Fernet::decryptChecked(std::string_view token, std::optional<std::chrono::seconds> ttl,
                                   Seconds now) const {
    std::string data;
    try {
        data = base64UrlDecode(token);
    } catch (const DecodeError&) {
        throw InvalidToken("Invalid Fernet token: not URL-safe Base64");
    }
    // At least 25 + 32 = 57 bytes, which keeps all the indexing and slicing below in bounds.
    if (data.size() < kHeader + kMac)
        throw InvalidToken("Invalid Fernet token: too short");
    if (static_cast<unsigned char>(data[0]) != kVersion)
        throw InvalidToken("Invalid Fernet token: unknown version");

    std::uint64_t ts = 0;
    for (int i = 1; i <= 8; ++i)
        ts = (ts << 8) | static_cast<unsigned char>(data[i]);
    if (ttl) {
        // Timestamps beyond the signed range cannot be honest; treat them as far future.
        if (ts > static_cast<std::uint64_t>(INT64_MAX) / 2)
            throw InvalidToken("Invalid Fernet token: timestamp in the future");
        const auto stamp = static_cast<std::int64_t>(ts);
        const auto nowCount = now.time_since_epoch().count();
        // With now = 1000, a stamp of 1060 passes and 1061 is refused.
        if (stamp > nowCount + kMaxClockSkew.count())
            throw InvalidToken("Invalid Fernet token: timestamp in the future");
        // With now = 1000 and a TTL of 30, a stamp of 970 still passes and 969 has expired.
        if (stamp + ttl->count() < nowCount)
            throw InvalidToken("Invalid Fernet token: expired");
    }

    std::string_view all(data);
    std::string_view signedPart = all.substr(0, all.size() - kMac);
    std::string_view mac = all.substr(all.size() - kMac);
    // Must come before decryption: the padding is then examined only in tokens whose HMAC matches
    // this key.
    if (!constantTimeEqual(hmacSha256(signingKey_, signedPart), mac))
        throw InvalidToken("Invalid Fernet token: signature does not match");

    // The IV starts after the version byte and the 8 timestamp bytes.
    std::string_view iv = all.substr(9, 16);
    std::string_view ciphertext = signedPart.substr(kHeader);
    // Padding makes even an empty plaintext one 16-byte block, so an empty ciphertext cannot come
    // from encrypt.
    if (ciphertext.empty() || ciphertext.size() % kBlock != 0)
        throw InvalidToken("Invalid Fernet token: ciphertext is not whole blocks");
    std::string plaintext;
    if (!aes128Cbc(false, encryptionKey_, iv, ciphertext, plaintext))
        throw InvalidToken("Invalid Fernet token: bad padding");
    return plaintext;
}

}  // namespace vexlo::crypto
