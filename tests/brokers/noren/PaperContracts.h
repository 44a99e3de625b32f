#pragma once
// Contracts of the paper broker's trading day that the Noren tests trade.

#include <cmath>
#include <string>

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

}  // namespace vexlo::noren_test
