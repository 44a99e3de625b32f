#include "brokers/GatewayRegistry.h"

#include <functional>
#include <utility>

#include "brokers/aliceblue/Alice.h"
#include "brokers/noren/Flattrade.h"
#include "brokers/noren/Shoonya.h"
#include "brokers/stocko/Stocko.h"

namespace vexlo {

namespace {
using Factory = std::function<std::unique_ptr<BrokerGateway>(const GatewayArgs&)>;

// Each gateway adds its line here as it lands.
const std::vector<std::pair<std::string, Factory>>& factories() {
    static const std::vector<std::pair<std::string, Factory>> table = {
        {"Shoonya", [](const GatewayArgs& a) { return std::make_unique<Shoonya>(a.settings); }},
        {"Flattrade", [](const GatewayArgs& a) { return std::make_unique<Flattrade>(a.settings); }},
        {"Aliceblue",
         [](const GatewayArgs& a) {
             return std::make_unique<Alice>(a.loginId, a.apiKey, a.settings);
         }},
        {"Stocko",
         [](const GatewayArgs& a) { return std::make_unique<Stocko>(a.settings, a.appFolder); }},
    };
    return table;
}
}  // namespace

std::unique_ptr<BrokerGateway> makeGateway(const std::string& broker, const GatewayArgs& args) {
    for (const auto& [name, make] : factories())
        if (name == broker)
            return make(args);
    throw UnavailableBroker(broker);
}

std::vector<std::string> availableBrokers() {
    std::vector<std::string> names;
    for (const auto& entry : factories())
        names.push_back(entry.first);
    return names;
}

}  // namespace vexlo
