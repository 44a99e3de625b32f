#pragma once
// The failures of the crypto toolkit. Messages never carry the secret, key or token involved.

#include <stdexcept>

namespace vexlo::crypto {

class CryptoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Text that is not valid Base64 or Base32.
class DecodeError : public CryptoError {
  public:
    using CryptoError::CryptoError;
};

// A Fernet token that fails verification: bad Base64, wrong version, too short, bad HMAC, bad
// padding, expired or from the far future.
class InvalidToken : public CryptoError {
  public:
    using CryptoError::CryptoError;
};

// The per-user protection could not run: its key file is unreadable or corrupt, or the
// platform refused.
class ProtectionError : public CryptoError {
  public:
    using CryptoError::CryptoError;
};

}  // namespace vexlo::crypto
