#pragma once
// Digests and message authentication codes (OpenSSL EVP). Inputs and outputs are byte strings.

#include <cstddef>
#include <string>
#include <string_view>

namespace vexlo::crypto {

// 32 raw bytes.
std::string sha256(std::string_view data);
// 64 lower-case hexadecimal digits, the form the brokers take for passwords and app keys.
std::string sha256Hex(std::string_view data);

std::string hmacSha1(std::string_view key, std::string_view data);    // 20 raw bytes
std::string hmacSha256(std::string_view key, std::string_view data);  // 32 raw bytes
std::string hmacSha1Hex(std::string_view key, std::string_view data);
std::string hmacSha256Hex(std::string_view key, std::string_view data);

// Lower-case hexadecimal text of `bytes`.
std::string toHex(std::string_view bytes);

// Compares in time that does not depend on where the inputs differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

// `count` bytes from the operating system's random source. Throws CryptoError if it fails.
std::string randomBytes(std::size_t count);

}  // namespace vexlo::crypto
