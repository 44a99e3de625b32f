#pragma once
// Option values: Black's formula on the futures price, with a volatility smile.

namespace vexlo::paper {

constexpr double kRiskFreeRate = 0.065;

// Black-Scholes value of a European option on a spot without dividends.
double blackScholes(bool call, double spot, double strike, double years, double volatility,
                    double rate = kRiskFreeRate);
// The implied volatility at a strike: the at-the-money level with a downward skew and a smile.
double smileVolatility(double atmVolatility, double forward, double strike, double years);
// To a whole number of ticks, at least one tick.
double roundToTick(double price, double tick, bool atLeastOneTick);

}  // namespace vexlo::paper
