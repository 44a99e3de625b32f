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
#if __has_include("brokers/stocko/Stocko.h")
#include "brokers/stocko/Stocko.h"
#define VEXLO_HAS_STOCKO 1
#endif

#if __has_include("brokers/aliceblue/Alice.h")
#include "brokers/aliceblue/Alice.h"
#define VEXLO_HAS_ALICE 1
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
#ifdef VEXLO_HAS_ALICE
    // The login id and the API key went in at construction.
    if (auto* alice = dynamic_cast<Alice*>(broker.get()))
        return alice->get_session_id().value_or(LoginResult());
#endif
#ifdef VEXLO_HAS_STOCKO
    // The plain password (decrypted at LoadConfig), the TOTP secret itself, the API key as the
    // OAuth client secret and the client id.
    if (auto* stocko = dynamic_cast<Stocko*>(broker.get()))
        return stocko->login(strLoginID, strPwd, strTOTPToken, strAPIKey, strClientID);
#endif
    throw std::runtime_error("Sign-in for " + strBroker + " is not available in this version");
}

}  // namespace vexlo
