#pragma once
// Contracts of the paper broker's trading day that the Noren tests trade, and what it received.

#include <cctype>
#include <cmath>
#include <optional>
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

// The broker's records of the requests on a channel ("rest", "ws", "auth") and route ("" for
// all), in order: protocol, headers and body, with the secrets masked.
inline std::vector<nlohmann::ordered_json> requestRecords(vexlo::test::PaperControl& control,
                                                          const std::string& channel,
                                                          const std::string& route) {
    std::vector<nlohmann::ordered_json> found;
    const auto state = control.state();  // the loop must not outlive the reply
    for (const auto& r : state["requests"])
        if (r["channel"] == channel && (route.empty() || r["route"] == route))
            found.push_back(r);
    return found;
}

// The bodies of those requests.
inline std::vector<std::string> requestBodies(vexlo::test::PaperControl& control,
                                              const std::string& channel,
                                              const std::string& route) {
    std::vector<std::string> found;
    for (const auto& r : requestRecords(control, channel, route))
        found.push_back(r["body"].get<std::string>());
    return found;
}

// The first value of a header (any letter case) in a request's record; none when absent.
inline std::optional<std::string> recordedHeader(const nlohmann::ordered_json& record,
                                                 const std::string& name) {
    auto lower = [](std::string text) {
        for (char& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (const auto& pair : record["headers"])
        if (lower(pair[0].get<std::string>()) == lower(name))
            return pair[1].get<std::string>();
    return std::nullopt;
}

// The JSON of a Noren envelope "jData=<json>&jKey=<token>".
inline nlohmann::ordered_json jData(const std::string& body) {
    auto start = body.find("jData=") + 6;
    auto end = body.find("&jKey=");
    return nlohmann::ordered_json::parse(body.substr(start, end - start));
}

}  // namespace vexlo::noren_test
