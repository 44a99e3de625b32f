#pragma once
// Contracts of the paper broker's trading day that the Noren tests trade, and what it received.

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/paper/PaperFixture.h"

namespace vexlo::noren_test {

inline std::string nearestExpiry(vexlo::test::PaperControl& control,
                                 const std::string& underlying) {
    return control.expiries(underlying).front();
}

// The strike nearest the spot, which the day's contracts always list.
inline long long atmStrike(vexlo::test::PaperControl& control, const std::string& underlying) {
    const double spot = control.state()["spots"][underlying].get<double>();
    const double step = underlying == "SENSEX" || underlying == "BANKNIFTY" ? 100 : 50;
    return static_cast<long long>(std::llround(spot / step) * step);
}

// The bodies the broker received on a channel ("rest", "ws", "auth") and route ("" for all), in
// order, with the secrets masked by the broker's record.
inline std::vector<std::string> requestBodies(vexlo::test::PaperControl& control,
                                              const std::string& channel,
                                              const std::string& route) {
    std::vector<std::string> found;
    const auto state = control.state();  // the loop must not outlive the reply
    for (const auto& r : state["requests"])
        if (r["channel"] == channel && (route.empty() || r["route"] == route))
            found.push_back(r["body"].get<std::string>());
    return found;
}

// The JSON of a Noren envelope "jData=<json>&jKey=<token>".
inline nlohmann::ordered_json jData(const std::string& body) {
    auto start = body.find("jData=") + 6;
    auto end = body.find("&jKey=");
    return nlohmann::ordered_json::parse(body.substr(start, end - start));
}

}  // namespace vexlo::noren_test
