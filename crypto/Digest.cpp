/*
 * Computes SHA-256 digests and HMACs through OpenSSL, and adds hexadecimal text, a comparison for
 * secrets and random bytes. The raw functions return byte strings that may contain zero bytes, and
 * the Hex variants pass those through toHex. Both HMAC variants share one helper that takes the
 * digest by name. A failing OpenSSL call is reported as CryptoError, so callers never get a
 * partial result.
 */
#include "crypto/Digest.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "crypto/CryptoError.h"

namespace vexlo::crypto {

namespace {

// These deleters let unique_ptr release the OpenSSL objects on every way out, including the
// exceptions.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Fetches the algorithm, makes a context, then runs init, update and final in the order OpenSSL
// requires. The result is as long as the chosen digest: 20 bytes for SHA1, 32 for SHA256.
std::string hmac(const char* digest, std::string_view key, std::string_view data) {
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac)
        throw CryptoError("HMAC is not available");
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx)
        throw CryptoError("Cannot create an HMAC context");
    // OpenSSL reads this list up to its end entry, so that entry must stay last.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
    static const unsigned char empty = 0;
    const auto* k = key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_MAC_init(ctx.get(), k, key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1)
        throw CryptoError(std::string("HMAC-") + digest + " failed");
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_MAC_final(ctx.get(), out, &length, sizeof out) != 1)
        throw CryptoError(std::string("HMAC-") + digest + " failed");
    return std::string(reinterpret_cast<char*>(out), length);
}

}  // namespace

std::string sha256(std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The || chain stops at the first failure, so a null context is never used.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, &length) != 1)
        throw CryptoError("SHA-256 failed");
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string sha256Hex(std::string_view data) {
    return toHex(sha256(data));
}

std::string hmacSha1(std::string_view key, std::string_view data) {
    return hmac("SHA1", key, data);
}
std::string hmacSha256(std::string_view key, std::string_view data) {
    return hmac("SHA256", key, data);
}
std::string hmacSha1Hex(std::string_view key, std::string_view data) {
    return toHex(hmacSha1(key, data));
}
std::string hmacSha256Hex(std::string_view key, std::string_view data) {
    return toHex(hmacSha256(key, data));
}

std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The loop variable is unsigned because a plain char may be negative from 0x80 up and would
    // give a bad index. 0xAF becomes "af".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    // Differing lengths return at once, so the length may show in the timing but the content does
    // not.
    if (a.size() != b.size())
        return false;
    // An empty view may hold a null pointer, so it is not passed on.
    if (a.empty())
        return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    // A count of 0 gives an empty string without asking the random source.
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw CryptoError("The random source failed");
    return out;
}

}  // namespace vexlo::crypto
