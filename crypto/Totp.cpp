/*
 * Computes one-time codes from a shared secret. totpNow supplies the clock, the time_point
 * overload rounds down to seconds, and the sys_seconds overload decodes the secret and numbers the
 * 30-second step. hotp then turns key and step number into digits. Nothing is kept between calls.
 */
#include "crypto/Totp.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "crypto/CryptoError.h"
#include "crypto/Digest.h"
#include "crypto/Encoding.h"

namespace vexlo::crypto {

namespace {
constexpr std::int64_t kStepSeconds = 30;
}

std::string hotp(std::string_view key, std::uint64_t counter, int digits) {
    // Nine is the limit because 10^9 still fits the 32-bit modulus and 10^10 would not.
    if (digits < 1 || digits > 9)
        throw std::invalid_argument("A one-time code has 1 to 9 digits");
    std::string message(8, '\0');
    // Fills from the last byte backwards, so the counter is big-endian.
    for (int i = 7; i >= 0; --i, counter >>= 8)
        message[i] = static_cast<char>(counter & 0xff);
    const std::string mac = hmacSha1(key, message);
    // The low four bits give 0 to 15, so the four bytes read end at index 18 at most, within the
    // 20-byte MAC.
    const int offset = static_cast<unsigned char>(mac[19]) & 0x0f;
    // Masking the top bit leaves a 31-bit value and keeps the shift by 24 within a signed int.
    const std::uint32_t binary = ((static_cast<unsigned char>(mac[offset]) & 0x7f) << 24) |
                                 (static_cast<unsigned char>(mac[offset + 1]) << 16) |
                                 (static_cast<unsigned char>(mac[offset + 2]) << 8) |
                                 static_cast<unsigned char>(mac[offset + 3]);
    std::uint32_t modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    std::string code = std::to_string(binary % modulus);
    // Restores leading zeros: a remainder of 1234 with 6 digits becomes "001234".
    return std::string(static_cast<std::size_t>(digits) - code.size(), '0') + code;
}

std::string totp(std::string_view base32Secret, std::chrono::system_clock::time_point at,
                 int digits) {
    // Floor, not truncation: half a second before 1970 becomes -1 and is rejected, not 0.
    return totp(base32Secret, std::chrono::floor<std::chrono::seconds>(at), digits);
}

std::string totp(std::string_view base32Secret, std::chrono::sys_seconds at, int digits) {
    const auto seconds = at.time_since_epoch().count();
    if (seconds < 0)
        throw std::invalid_argument("TOTP codes start at 1970");
    std::string key;
    try {
        key = base32Decode(base32Secret);
    } catch (const DecodeError& e) {
        throw DecodeError(std::string("The TOTP secret is not Base32 text (") + e.what() + ")");
    }
    // A secret of only separators or '=' decodes to nothing without an error.
    if (key.empty())
        throw DecodeError("The TOTP secret is empty");
    // Second 59 falls in step 1 and second 60 in step 2.
    std::string code = hotp(key, static_cast<std::uint64_t>(seconds / kStepSeconds), digits);
    OPENSSL_cleanse(key.data(), key.size());
    return code;
}

std::string totpNow(std::string_view base32Secret, int digits) {
    return totp(base32Secret, std::chrono::system_clock::now(), digits);
}

}  // namespace vexlo::crypto
