#pragma once
// Fernet tokens (version 0x80): AES-128-CBC with PKCS7 padding, authenticated with HMAC-SHA256,
// written as URL-safe Base64 with padding. Interoperable with Python's cryptography.fernet.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vexlo::crypto {

class Fernet {
  public:
    using Seconds = std::chrono::sys_seconds;

    // `key`: 32 bytes as URL-safe Base64 (44 characters). Throws CryptoError otherwise.
    explicit Fernet(std::string_view key);
    ~Fernet();
    Fernet(const Fernet&) = default;
    Fernet& operator=(const Fernet&) = default;

    // A fresh random key in the form the constructor takes.
    static std::string generateKey();

    std::string encrypt(std::string_view plaintext) const;
    // Test seam: the token's time and its 16-byte IV are given.
    std::string encrypt(std::string_view plaintext, Seconds at, std::string_view iv) const;

    // Verifies and decrypts; throws InvalidToken on any fault. With a TTL the token must not be
    // older than `ttl` at `now`, nor more than 60 s ahead of it.
    std::string decrypt(std::string_view token) const;
    std::string decrypt(std::string_view token, std::chrono::seconds ttl) const;
    std::string decrypt(std::string_view token, std::chrono::seconds ttl, Seconds now) const;

  private:
    std::string decryptChecked(std::string_view token, std::optional<std::chrono::seconds> ttl,
                               Seconds now) const;

    std::string signingKey_;
    std::string encryptionKey_;
};

}  // namespace vexlo::crypto
