#include "cli/SignIn.h"

#include <stdexcept>

#include "brokers/noren/Shoonya.h"
#include "crypto/Totp.h"

namespace vexlo::cli {

LoginResult signIn(BrokerGateway& gateway, const Credentials& c,
                   std::chrono::system_clock::time_point now) {
    if (auto* shoonya = dynamic_cast<Shoonya*>(&gateway)) {
        const std::string code = crypto::totp(c.totpSecret, now);
        return shoonya->login(c.loginid, c.password, code, c.loginid + "_U", c.apiKey, "uvy849");
    }
    throw std::runtime_error("vexlo-cli cannot sign in with " + gateway.brokerName() + " yet");
}

}  // namespace vexlo::cli
