#pragma once
// Signing in with the stored credentials, as the desk's Login does it for each broker.

#include <chrono>
#include <functional>

#include "brokers/BrokerGateway.h"
#include "brokers/ConfigFile.h"

namespace vexlo::cli {

// Calls the broker's own sign-in with the values the desk passes. Throws std::runtime_error for
// a broker this tool cannot sign in with.
LoginResult signIn(BrokerGateway& gateway, const Credentials& credentials,
                   std::chrono::system_clock::time_point now);

}  // namespace vexlo::cli
