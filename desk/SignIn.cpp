// Sign-in differs per broker, so it is called on the concrete gateway class.
#include "crypto/Totp.h"
#include "desk/formFunctions.h"

#if __has_include("brokers/noren/Shoonya.h")
#include "brokers/noren/Shoonya.h"
#define VEXLO_HAS_SHOONYA 1
#endif
#if __has_include("brokers/noren/Flattrade.h")
#include "brokers/noren/Flattrade.h"
#define VEXLO_HAS_FLATTRADE 1
#endif

namespace vexlo {

LoginResult functions::signIn() {
#ifdef VEXLO_HAS_SHOONYA
    if (auto* shoonya = dynamic_cast<Shoonya*>(broker.get()))
        return shoonya->login(strLoginID, strPwd, crypto::totp(strTOTPToken, now()),
                              strLoginID + "_U", strAPIKey, "uvy849");
#endif
#ifdef VEXLO_HAS_FLATTRADE
    if (auto* flattrade = dynamic_cast<Flattrade*>(broker.get()))
        return flattrade->login(strLoginID, strPwd, crypto::totp(strTOTPToken, now()), strAPIKey,
                                strAPISec);
#endif
    throw std::runtime_error("Sign-in for " + strBroker + " is not available in this version");
}

}  // namespace vexlo
