#include "brokers/BrokerGateway.h"

namespace vexlo {

Json toJson(const ErrorResponse& error) {
    Json j;
    j["stat"] = error.stat;
    j["emsg"] = error.emsg;
    return j;
}

Json toJson(const LookupResult& result) {
    struct Visitor {
        Json operator()(std::monostate) const { return nullptr; }
        Json operator()(const Instrument& i) const { return vexlo::toJson(i); }
        Json operator()(const std::vector<Instrument>& list) const {
            Json array = Json::array();
            for (const auto& i : list) array.push_back(vexlo::toJson(i));
            return array;
        }
        Json operator()(const ErrorResponse& e) const { return vexlo::toJson(e); }
    };
    return std::visit(Visitor{}, result);
}

bool loginFailed(const LoginResult& result) {
    if (!result.is_object()) return true;
    auto it = result.find("login");
    return it != result.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace vexlo
