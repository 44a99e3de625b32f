/*
 * Finds the gateway's actual type with dynamic_cast and calls that broker's own sign-in with the
 * arguments it takes. The caller gets the broker's answer unjudged, and a gateway of another type
 * ends in an exception.
 */
#include "cli/SignIn.h"

#include <stdexcept>

#include "brokers/aliceblue/Alice.h"
#include "brokers/noren/Flattrade.h"
#include "brokers/noren/Shoonya.h"
#include "brokers/stocko/Stocko.h"
#include "crypto/Totp.h"

namespace vexlo::cli {

LoginResult signIn(BrokerGateway& gateway, const Credentials& c,
                   std::chrono::system_clock::time_point now) {
    // Computed only when called, so brokers that take no code never need a valid TOTP secret.
    auto code = [&] { return crypto::totp(c.totpSecret, now); };
    if (auto* shoonya = dynamic_cast<Shoonya*>(&gateway))
        return shoonya->login(c.loginid, c.password, code(), c.loginid + "_U", c.apiKey, "uvy849");
    if (auto* flattrade = dynamic_cast<Flattrade*>(&gateway))
        return flattrade->login(c.loginid, c.password, code(), c.apiKey, c.apiSecret);
    // No session at all becomes an empty LoginResult.
    if (auto* alice = dynamic_cast<Alice*>(&gateway))
        return alice->get_session_id().value_or(LoginResult());
    // Stocko's sign-in takes the TOTP secret itself and the plain password.
    if (auto* stocko = dynamic_cast<Stocko*>(&gateway))
        return stocko->login(c.loginid, c.password, c.totpSecret, c.apiKey, c.clientId);
    throw std::runtime_error("vexlo-cli cannot sign in with " + gateway.brokerName() + " yet");
}

}  // namespace vexlo::cli
