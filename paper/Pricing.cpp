/*
 * Turns a spot, a strike and the time left into option prices, and puts prices on a contract's
 * tick.
 */
#include "paper/Pricing.h"

#include <algorithm>
#include <cmath>

namespace vexlo::paper {

namespace {
double normalCdf(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}
}  // namespace

double blackScholes(bool call, double spot, double strike, double years, double volatility,
                    double rate) {
    double intrinsic = call ? std::max(0.0, spot - strike) : std::max(0.0, strike - spot);
    // Any of these would upset the logarithm or the division by `sd` below, so the option is worth
    // what exercising it now would give.
    if (years <= 0 || volatility <= 0 || spot <= 0 || strike <= 0) {
        return intrinsic;
    }
    double sd = volatility * std::sqrt(years);
    double d1 = (std::log(spot / strike) + (rate + 0.5 * volatility * volatility) * years) / sd;
    double d2 = d1 - sd;
    double discount = std::exp(-rate * years);
    double value = call ? spot * normalCdf(d1) - strike * discount * normalCdf(d2)
                        : strike * discount * normalCdf(-d2) - spot * normalCdf(-d1);
    return std::max(value, 0.0);
}

double smileVolatility(double atmVolatility, double forward, double strike, double years) {
    if (forward <= 0 || strike <= 0) {
        return atmVolatility;
    }
    // Moneyness in standard deviations keeps the smile's shape similar across expiries.
    double m = std::log(strike / forward) / std::sqrt(std::max(years, 1.0 / 365));
    // For a strike 5% above the forward with a quarter of a year left, m is 0.098 and the factor
    // 0.97, so 15% becomes about 14.6%.
    double v = atmVolatility * (1.0 - 0.35 * m + 0.6 * m * m);
    return std::clamp(v, 0.5 * atmVolatility, 4.0 * atmVolatility);
}

double roundToTick(double price, double tick, bool atLeastOneTick) {
    // 101.37 at a tick of 0.05 is 2027.4 ticks and gives 101.35; with atLeastOneTick, 0.01 is
    // lifted to 0.05. The tick must not be zero.
    double ticks = std::round(price / tick);
    if (atLeastOneTick && ticks < 1) {
        ticks = 1;
    }
    // Clean the binary representation so that the text form is exact.
    return std::round(ticks * tick * 100.0) / 100.0;
}

}  // namespace vexlo::paper
