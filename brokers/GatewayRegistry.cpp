/*
 * Ties a broker name to the gateway class it stands for. One table of name and factory pairs
 * serves both makeGateway, which builds the first match, and availableBrokers, which lists the
 * names, so the two cannot disagree. A separate test recognises contract files by their names.
 */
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
    // Built at the first call and kept. A vector keeps the written order for availableBrokers; a
    // map would sort Aliceblue first.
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
    // Names match exactly, letter case included: "shoonya" falls through to the exception.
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

bool isContractScratch(const std::string& name) {
    // Shoonya: <EXCH>_symbols.txt.zip and the <EXCH>_symbols.txt in it; Stocko: Compact.zip and
    // CompactScrip.csv.
    auto endsWith = [&](const std::string& end) {
        // At least one character must precede the ending: "NSE_symbols.txt" (15 against 12)
        // matches, a bare "_symbols.txt" does not.
        return name.size() > end.size() &&
               name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    return endsWith("_symbols.txt.zip") || endsWith("_symbols.txt") || name == "Compact.zip" ||
           name == "CompactScrip.csv";
}

}  // namespace vexlo
