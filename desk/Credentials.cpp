/*
 * Turns a typed password into the text kept for a broker and, for Stocko alone, turns that text
 * back into the password.
 */
#include "desk/Credentials.h"

#include <stdexcept>

#include "crypto/Digest.h"
#include "crypto/Fernet.h"

namespace vexlo {

std::string storedPassword(const std::string& broker, const std::string& password,
                           const std::string& fernetKey) {
    if (broker == "Stocko")
        return "b'" + crypto::Fernet(fernetKey).encrypt(password) + "'";
    return crypto::sha256Hex(password);
}

std::string stockoPassword(const std::string& stored, const std::string& fernetKey) {
    if (stored.size() < 3 || stored.compare(0, 2, "b'") != 0 || stored.back() != '\'')
        throw std::runtime_error("the stored Stocko password is not in its b'...' form");
    // Size less 3 drops the b' in front and the closing quote: b'abc' has 6 characters, so 3 are
    // taken.
    return crypto::Fernet(fernetKey).decrypt(std::string_view(stored).substr(2, stored.size() - 3));
}

}  // namespace vexlo
