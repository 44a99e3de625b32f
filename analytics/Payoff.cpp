/*
 * Works out what a set of option legs earns, at expiry from intrinsic values and today from
 * Black-76. legVolatilities runs first for the today figures: its result goes by position into
 * todayProfit and netGreeks, so the legs must keep their order in between. summarise needs no
 * volatility, as it looks only at expiryProfit at a few index levels and at the slope beyond them.
 */
#include "analytics/Payoff.h"

#include <algorithm>
#include <cmath>

namespace vexlo::analytics {

namespace {

double intrinsicAt(const PositionLeg& leg, double spot) {
    return leg.type == OptionType::Call ? std::max(spot - leg.strike, 0.0)
                                        : std::max(leg.strike - spot, 0.0);
}

// Slope of the expiry profit above every strike: only calls still move there.
double slopeAboveStrikes(const std::vector<PositionLeg>& legs) {
    double slope = 0;
    for (const auto& leg : legs)
        if (leg.type == OptionType::Call)
            slope += leg.units;
    return slope;
}

// Relative to the position's size, so that a rounding residue is not taken for a slope.
bool isZero(double value, double scale) {
    // The floor of 1 keeps the tolerance above zero when the position is tiny.
    return std::abs(value) <= 1e-9 * std::max(scale, 1.0);
}

}  // namespace

double expiryProfit(const std::vector<PositionLeg>& legs, double spot) {
    double total = 0;
    // A call sold at 100 with strike 24000 and units -50 makes -50 * (150 - 100) = -2500 at an
    // index of 24150.
    for (const auto& leg : legs)
        total += leg.units * (intrinsicAt(leg, spot) - leg.entry);
    return total;
}

std::vector<std::optional<double>> legVolatilities(const std::vector<PositionLeg>& legs,
                                                   double spot, double years, double rate) {
    std::vector<std::optional<double>> vols;
    vols.reserve(legs.size());
    const double forward = forwardOf(spot, years, rate);
    // A leg that cannot be solved still gets an empty entry, which keeps vols[i] matched to
    // legs[i].
    for (const auto& leg : legs)
        vols.push_back(impliedVolatility(leg.type, leg.ltp, forward, leg.strike, years, rate));
    return vols;
}

double todayProfit(const std::vector<PositionLeg>& legs,
                   const std::vector<std::optional<double>>& vols, double spot, double years,
                   double rate) {
    const double forward = forwardOf(spot, years, rate);
    double total = 0;
    for (std::size_t i = 0; i < legs.size(); ++i) {
        // A volatility of 0 makes black76Price fall back to the discounted intrinsic value; a vols
        // list shorter than legs is treated the same way.
        const double vol = i < vols.size() && vols[i] ? *vols[i] : 0.0;
        total +=
            legs[i].units *
            (black76Price(legs[i].type, forward, legs[i].strike, years, rate, vol) - legs[i].entry);
    }
    return total;
}

PayoffSummary summarise(const std::vector<PositionLeg>& legs) {
    PayoffSummary summary;
    if (legs.empty())
        return summary;
    // The index cannot go below 0, so 0 is the left end of the curve even when no strike is there.
    std::vector<double> points{0.0};
    double scale = 0;
    for (const auto& leg : legs) {
        points.push_back(leg.strike);
        // The largest single leg's worth sets the size against which profits and slopes count as
        // zero.
        scale = std::max(scale, std::abs(leg.units) * std::max(leg.strike, leg.entry));
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    std::vector<double> values;
    for (double x : points)
        values.push_back(expiryProfit(legs, x));
    const double slope = slopeAboveStrikes(legs);

    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    // A flat right end bounds both sides, while a sloping one leaves the side it runs towards
    // empty. A lone sold call has a negative slope, so maxProfit is set and maxLoss stays empty.
    if (isZero(slope, scale) || slope < 0)
        summary.maxProfit = *highest;
    if (isZero(slope, scale) || slope > 0)
        summary.maxLoss = *lowest;

    // Compares only with the last level added, which works because levels arrive in ascending
    // order.
    auto add = [&](double x) {
        if (summary.breakEvens.empty() || !isZero(x - summary.breakEvens.back(), x))
            summary.breakEvens.push_back(x);
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double v = values[i];
        if (isZero(v, scale)) {
            add(points[i]);
        } else if (i + 1 < points.size()) {
            const double next = values[i + 1];
            // A zero at the next point is left for that point's own turn, so only true sign
            // changes are interpolated. With -100 at 100 and 300 at 200 the crossing is 100 + 100
            // * -100 / -400 = 125.
            if (!isZero(next, scale) && (v < 0) != (next < 0))
                add(points[i] + (points[i + 1] - points[i]) * v / (v - next));
        }
    }
    const double last = values.back();
    // Past the highest strike the line meets zero only if it heads towards it. For the call sold
    // at 100 above, the profit at 24000 is 5000 and the slope -50, giving 24000 + 100 = 24100.
    if (!isZero(slope, scale) && !isZero(last, scale) && (last < 0) == (slope > 0))
        add(points.back() - last / slope);
    return summary;
}

Greeks legGreeks(const PositionLeg& leg, std::optional<double> vol, double spot, double years,
                 double rate) {
    const Greeks unit = black76Greeks(leg.type, forwardOf(spot, years, rate), leg.strike, years,
                                      rate, vol.value_or(0.0));
    // Only the units are applied, so delta and gamma remain relative to the forward, not to the
    // index.
    return {unit.delta * leg.units, unit.gamma * leg.units, unit.theta * leg.units,
            unit.vega * leg.units};
}

Greeks netGreeks(const std::vector<PositionLeg>& legs,
                 const std::vector<std::optional<double>>& vols, double spot, double years,
                 double rate) {
    Greeks net;
    for (std::size_t i = 0; i < legs.size(); ++i) {
        const Greeks g =
            legGreeks(legs[i], i < vols.size() ? vols[i] : std::nullopt, spot, years, rate);
        net.delta += g.delta;
        net.gamma += g.gamma;
        net.theta += g.theta;
        net.vega += g.vega;
    }
    return net;
}

}  // namespace vexlo::analytics
