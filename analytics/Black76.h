#pragma once
// Black-76: European options on a forward. Index options here are valued on the forward
// F = spot · e^(rT), the index paying no dividend the desk knows of.

#include <optional>

namespace vexlo::analytics {

enum class OptionType { Call, Put };

struct Greeks {
    double delta = 0;  // to the forward, per unit
    double gamma = 0;  // to the forward, per unit
    double theta = 0;  // per calendar day, per unit (the change of value in one day)
    double vega = 0;   // per volatility point (0.01), per unit
};

// Price of one unit. `years` is the time to expiry, `rate` continuous, `vol` annual. At expiry
// (years <= 0) or without volatility the price is the discounted intrinsic value.
double black76Price(OptionType type, double forward, double strike, double years, double rate,
                    double vol);

Greeks black76Greeks(OptionType type, double forward, double strike, double years, double rate,
                     double vol);

// The volatility at which black76Price gives `price`; empty when no volatility does (a price
// at or below the discounted intrinsic value or at or above the forward's bound, a leg at or
// past expiry, or non-positive inputs).
std::optional<double> impliedVolatility(OptionType type, double price, double forward,
                                        double strike, double years, double rate);

double forwardOf(double spot, double years, double rate);

}  // namespace vexlo::analytics
