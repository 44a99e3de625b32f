#pragma once
// One-time codes of RFC 4226 (HOTP) and RFC 6238 (TOTP) with HMAC-SHA1, as authenticator apps
// and the brokers use them.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexlo::crypto {

// The code for `counter` under the raw `key`, zero-padded to `digits` (1 to 9).
std::string hotp(std::string_view key, std::uint64_t counter, int digits = 6);

// The code of the 30-second step that holds `at`, from a Base32 secret. Throws DecodeError when
// the secret is not Base32 or is empty, std::invalid_argument for a time before 1970.
std::string totp(std::string_view base32Secret, std::chrono::sys_seconds at, int digits = 6);
std::string totp(std::string_view base32Secret, std::chrono::system_clock::time_point at,
                 int digits = 6);

// The same at the system clock's now.
std::string totpNow(std::string_view base32Secret, int digits = 6);

}  // namespace vexlo::crypto
