/*
 * Keeps one table of broker names with the factory that builds each front end; the list of names
 * and the lookup by name both walk it, so a line added there reaches both.
 */
#include "paper/FrontEnd.h"

#include <stdexcept>

#include "paper/aliceblue/AliceFrontEnd.h"
#include "paper/noren/FlattradeFrontEnd.h"
#include "paper/noren/NorenFrontEnd.h"

namespace vexlo::paper {

// Each broker's front end adds its line here.
const std::vector<std::pair<std::string, FrontEndFactory>>& frontEnds() {
    static const std::vector<std::pair<std::string, FrontEndFactory>> table = {
        {"Shoonya", [](BrokerState& s) { return makeNorenFrontEnd(s, shoonyaFlavour()); }},
        {"Flattrade", [](BrokerState& s) { return std::make_unique<FlattradeFrontEnd>(s); }},
        {"Aliceblue", [](BrokerState& s) { return std::make_unique<AliceFrontEnd>(s); }},
    };
    return table;
}

std::vector<std::string> paperBrokerNames() {
    std::vector<std::string> names;
    for (const auto& entry : frontEnds())
        names.push_back(entry.first);
    return names;
}

// Names must match exactly, case included. The loop collects the names it passes, so when it ends
// without a match the message can list "Shoonya, Flattrade, Aliceblue".
std::unique_ptr<FrontEnd> makeFrontEnd(const std::string& broker, BrokerState& state) {
    std::string choices;
    for (const auto& [name, make] : frontEnds()) {
        if (name == broker)
            return make(state);
        choices += (choices.empty() ? "" : ", ") + name;
    }
    throw std::invalid_argument("the paper broker cannot play \"" + broker + "\"; it plays " +
                                choices);
}

}  // namespace vexlo::paper
