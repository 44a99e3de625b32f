#pragma once
// How config.json keeps a password: a SHA-256 digest for the Noren brokers (and AliceBlue, which
// does not use it), a Fernet token written as b'<token>' for Stocko, whose sign-in needs the
// password itself.

#include <string>

namespace vexlo {

// The stored form of `password` for `broker`; `fernetKey` is used for "Stocko" only.
std::string storedPassword(const std::string& broker, const std::string& password,
                           const std::string& fernetKey);

// The password back from a Stocko stored form. Throws when the text is not b'<token>' or the
// token does not open under `fernetKey`.
std::string stockoPassword(const std::string& stored, const std::string& fernetKey);

}  // namespace vexlo
