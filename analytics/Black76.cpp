/*
 * Values European options on a forward and solves the other way, from a price back to a
 * volatility. black76Price and black76Greeks share one guard, valued: inputs that fail it never
 * reach the logarithm or the division by spread and get the intrinsic result instead.
 * impliedVolatility runs on both, taking its error from the price and its Newton slope from vega.
 * The functions share no state, so they can be called in any order.
 */
#include "analytics/Black76.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vexlo::analytics {

namespace {

// Uses erfc because it keeps its precision far out in the lower tail, where 1 minus a value close
// to 1 would lose it; x = 0 gives 0.5.
double normalCdf(double x) {
    return 0.5 * std::erfc(-x / std::numbers::sqrt2);
}
double normalPdf(double x) {
    return std::exp(-0.5 * x * x) / std::sqrt(2 * std::numbers::pi);
}

double intrinsic(OptionType type, double forward, double strike) {
    return type == OptionType::Call ? std::max(forward - strike, 0.0)
                                    : std::max(strike - forward, 0.0);
}

// Each comparison is false for NaN, so a NaN input fails the guard as well.
bool valued(double forward, double strike, double years, double vol) {
    return forward > 0 && strike > 0 && years > 0 && vol > 0 && std::isfinite(vol);
}

}  // namespace

// Past expiry the time counts as 0 and the forward equals the spot.
double forwardOf(double spot, double years, double rate) {
    return spot * std::exp(rate * std::max(years, 0.0));
}

double black76Price(OptionType type, double forward, double strike, double years, double rate,
                    double vol) {
    const double discount = std::exp(-rate * std::max(years, 0.0));
    if (!valued(forward, strike, years, vol))
        return discount * intrinsic(type, forward, strike);
    const double spread = vol * std::sqrt(years);
    const double d1 = (std::log(forward / strike) + 0.5 * spread * spread) / spread;
    // Reuses spread, the volatility over the whole remaining life: vol 0.2 over a quarter year
    // gives 0.1.
    const double d2 = d1 - spread;
    if (type == OptionType::Call)
        return discount * (forward * normalCdf(d1) - strike * normalCdf(d2));
    return discount * (strike * normalCdf(-d2) - forward * normalCdf(-d1));
}

Greeks black76Greeks(OptionType type, double forward, double strike, double years, double rate,
                     double vol) {
    Greeks g;
    const double discount = std::exp(-rate * std::max(years, 0.0));
    if (!valued(forward, strike, years, vol)) {
        // At expiry only the step of the intrinsic value is left.
        const bool inTheMoney = type == OptionType::Call ? forward > strike : forward < strike;
        // With the forward exactly at the strike neither side is in the money, and every Greek
        // stays 0.
        if (inTheMoney)
            g.delta = type == OptionType::Call ? discount : -discount;
        return g;
    }
    const double root = std::sqrt(years);
    const double spread = vol * root;
    const double d1 = (std::log(forward / strike) + 0.5 * spread * spread) / spread;
    const double density = normalPdf(d1);
    const double price = black76Price(type, forward, strike, years, rate, vol);
    g.delta = type == OptionType::Call ? discount * normalCdf(d1) : -discount * normalCdf(-d1);
    g.gamma = discount * density / (forward * spread);
    // The derivative is per 1.00 of volatility; dividing by 100 makes it per point, which
    // impliedVolatility multiplies back.
    g.vega = discount * forward * density * root / 100;
    // Value lost as calendar time passes: -dV/dT, where dV/dT = -rV + e^-rT F n(d1) vol / 2 sqrt T.
    g.theta = (rate * price - discount * forward * density * vol / (2 * root)) / 365;
    return g;
}

std::optional<double> impliedVolatility(OptionType type, double price, double forward,
                                        double strike, double years, double rate) {
    if (!(forward > 0 && strike > 0 && years > 0 && std::isfinite(price)))
        return std::nullopt;
    const double discount = std::exp(-rate * years);
    // The price nears these bounds as volatility goes to 0 or grows without limit, so only a price
    // strictly between them can be solved. A call with forward 100, strike 90 and rate 0 must cost
    // more than 10 and less than 100.
    const double low = discount * intrinsic(type, forward, strike);
    const double high = discount * (type == OptionType::Call ? forward : strike);
    if (!(price > low && price < high))
        return std::nullopt;
    // The price rises with volatility: bisect on a bracket, with Newton steps where they stay in.
    double lo = 1e-6, hi = 1.0;
    // Doubles hi until its price reaches the target, with lo following at the last value that was
    // too cheap. The highest volatility tried is 64.
    while (black76Price(type, forward, strike, years, rate, hi) < price) {
        lo = hi;
        hi *= 2;
        if (hi > 64)
            return std::nullopt;
    }
    double vol = 0.5 * (lo + hi);
    for (int i = 0; i < 200; ++i) {
        const double diff = black76Price(type, forward, strike, years, rate, vol) - price;
        // The tolerance is absolute for prices up to 1 and relative above: 2e-8 for a price of
        // 200.
        if (std::abs(diff) < 1e-10 * std::max(1.0, price))
            return vol;
        (diff > 0 ? hi : lo) = vol;
        const double vega = black76Greeks(type, forward, strike, years, rate, vol).vega * 100;
        // Without a usable vega, lo - 1 lies outside the bracket on purpose, so the next line
        // bisects.
        const double newton = vega > 0 ? vol - diff / vega : lo - 1;
        vol = (newton > lo && newton < hi) ? newton : 0.5 * (lo + hi);
        if (hi - lo < 1e-12)
            return vol;
    }
    return vol;
}

}  // namespace vexlo::analytics
