// Sign-in differs per broker, so it is called on the concrete gateway class.
#include "crypto/Totp.h"
#include "desk/formFunctions.h"

namespace vexlo {

LoginResult functions::signIn() {
    throw std::runtime_error("Sign-in for " + strBroker + " is not available in this version");
}

}  // namespace vexlo
