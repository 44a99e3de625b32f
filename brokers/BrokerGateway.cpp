/*
 * Supplies the parts that gateways share: the JSON forms of look-up results and errors, the test
 * for a failed sign-in, and defaults for the optional operations. Those defaults throw with the
 * name from the concrete class's brokerName(), so a gateway overrides just what its broker offers.
 */
#include "brokers/BrokerGateway.h"

#include <stdexcept>

namespace vexlo {

Json toJson(const ErrorResponse& error) {
    Json j;
    j["stat"] = error.stat;
    j["emsg"] = error.emsg;
    return j;
}

Json toJson(const LookupResult& result) {
    struct Visitor {
        // An unknown name becomes JSON null, which stays distinct from the empty array of an empty
        // list.
        Json operator()(std::monostate) const { return nullptr; }
        Json operator()(const Instrument& i) const { return vexlo::toJson(i); }
        Json operator()(const std::vector<Instrument>& list) const {
            Json array = Json::array();
            for (const auto& i : list)
                array.push_back(vexlo::toJson(i));
            return array;
        }
        Json operator()(const ErrorResponse& e) const { return vexlo::toJson(e); }
    };
    return std::visit(Visitor{}, result);
}

void BrokerGateway::restart_websocket() {
    throw std::logic_error(brokerName() + ": restart_websocket is not available for this broker");
}

OrderActionResult BrokerGateway::modify_order(const ModifyRequest&) {
    throw std::logic_error(brokerName() + ": modify_order is not available for this broker");
}

OrderActionResult BrokerGateway::cancel_order(const std::string&) {
    throw std::logic_error(brokerName() + ": cancel_order is not available for this broker");
}

std::optional<std::vector<NetPosition>> BrokerGateway::positions() {
    throw std::logic_error(brokerName() + ": positions is not available for this broker");
}

// Anything but an object is a failure. An object fails only on a boolean false, so a missing
// "login" or {"login": 0} counts as signed in.
bool loginFailed(const LoginResult& result) {
    if (!result.is_object())
        return true;
    auto it = result.find("login");
    return it != result.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace vexlo
