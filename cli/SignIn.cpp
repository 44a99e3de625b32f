#include "cli/SignIn.h"

#include <stdexcept>

#include "brokers/noren/Flattrade.h"
#include "brokers/noren/Shoonya.h"
#include "crypto/Totp.h"

namespace vexlo::cli {

LoginResult signIn(BrokerGateway& gateway, const Credentials& c,
                   std::chrono::system_clock::time_point now) {
    auto code = [&] { return crypto::totp(c.totpSecret, now); };
    if (auto* shoonya = dynamic_cast<Shoonya*>(&gateway))
        return shoonya->login(c.loginid, c.password, code(), c.loginid + "_U", c.apiKey, "uvy849");
    if (auto* flattrade = dynamic_cast<Flattrade*>(&gateway))
        return flattrade->login(c.loginid, c.password, code(), c.apiKey, c.apiSecret);
    throw std::runtime_error("vexlo-cli cannot sign in with " + gateway.brokerName() + " yet");
}

}  // namespace vexlo::cli
