#pragma once
// A position's profit against the index: at expiry (piecewise linear in the index) and today
// (Black-76 from each leg's implied volatility), its break-evens and its extremes.

#include <optional>
#include <vector>

#include "analytics/Black76.h"

namespace vexlo::analytics {

struct PositionLeg {
    OptionType type = OptionType::Call;
    double strike = 0;
    double units = 0;  // signed: bought units above 0, sold units below
    double entry = 0;  // average price per unit
    double ltp = 0;    // last traded price per unit
};

// Profit at expiry with the index at `spot`: every leg's units times (intrinsic - entry).
double expiryProfit(const std::vector<PositionLeg>& legs, double spot);

// Profit today with the index at `spot`: each leg valued by Black-76 on the forward of `spot`
// with its own volatility (vols[i], or intrinsic value where a leg has none).
double todayProfit(const std::vector<PositionLeg>& legs,
                   const std::vector<std::optional<double>>& vols, double spot, double years,
                   double rate);

// Each leg's implied volatility from its last price and the index at `spot`.
std::vector<std::optional<double>> legVolatilities(const std::vector<PositionLeg>& legs,
                                                   double spot, double years, double rate);

struct PayoffSummary {
    std::vector<double> breakEvens;   // ascending index levels where the expiry profit is 0
    std::optional<double> maxProfit;  // empty: unlimited
    std::optional<double> maxLoss;    // the lowest profit (a loss is below 0); empty: unlimited
};

// The expiry profit is linear between strikes, so its extremes lie at 0, at a strike or (when
// the slope past the highest strike is not 0) without bound.
PayoffSummary summarise(const std::vector<PositionLeg>& legs);

// Net Greeks of the position (each leg's Greeks times its signed units) with the index at
// `spot`; legs without a volatility add only their delta at expiry.
Greeks netGreeks(const std::vector<PositionLeg>& legs,
                 const std::vector<std::optional<double>>& vols, double spot, double years,
                 double rate);
Greeks legGreeks(const PositionLeg& leg, std::optional<double> vol, double spot, double years,
                 double rate);

}  // namespace vexlo::analytics
