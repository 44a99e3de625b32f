/*
 * Checks the pricing functions by themselves, then the market that quotes prices from them. The
 * pricing tests mix relations between results, such as put-call parity, with a few exact values.
 * One market test uses the harness, where prices stay put until a spot or price is set. The other
 * builds three markets directly and compares their random walks by seed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Harness.h"
#include "paper/Market.h"
#include "paper/Pricing.h"

namespace vexlo::paper {
namespace {

using testing::testDay;

TEST(Pricing, BlackScholesKeepsPutCallParity) {
    struct Case {
        double spot, strike, years, vol;
    } cases[] = {{25800, 25800, 7.0 / 365, 0.12},
                 {25800, 24000, 30.0 / 365, 0.15},
                 {84000, 90000, 3.0 / 365, 0.2},
                 {100, 140, 1.0, 0.3}};
    for (const auto& c : cases) {
        double call = blackScholes(true, c.spot, c.strike, c.years, c.vol);
        double put = blackScholes(false, c.spot, c.strike, c.years, c.vol);
        EXPECT_NEAR(call - put, c.spot - c.strike * std::exp(-kRiskFreeRate * c.years), 1e-6);
        // A call is worth at least its discounted intrinsic value. The 1e-9 absorbs rounding when
        // the option is deep in the money, as with strike 24000 against spot 25800.
        EXPECT_GE(call,
                  std::max(0.0, c.spot - c.strike * std::exp(-kRiskFreeRate * c.years)) - 1e-9);
    }
    // At expiry only the intrinsic value is left.
    EXPECT_EQ(blackScholes(true, 100, 90, 0, 0.2), 10);
    EXPECT_EQ(blackScholes(false, 100, 90, 0, 0.2), 0);
}

TEST(Pricing, SmileRisesAwayFromTheMoneyAndSkewsDown) {
    double atm = smileVolatility(0.12, 25800, 25800, 7.0 / 365);
    EXPECT_NEAR(atm, 0.12, 1e-12);
    // Both strikes lie 1300 points from the spot, so only the skew can separate them.
    EXPECT_GT(smileVolatility(0.12, 25800, 24500, 7.0 / 365),
              smileVolatility(0.12, 25800, 27100, 7.0 / 365));
    EXPECT_GT(smileVolatility(0.12, 25800, 29000, 7.0 / 365), atm);
    EXPECT_GT(smileVolatility(0.12, 25800, 22600, 7.0 / 365),
              smileVolatility(0.12, 25800, 24500, 7.0 / 365));
}

TEST(Pricing, RoundsToTicksAndNeverBelowOne) {
    // 101.52 is 2030.4 ticks and goes down to 2030, while 101.53 is 2030.6 and goes up to 2031.
    EXPECT_DOUBLE_EQ(roundToTick(101.52, 0.05, true), 101.5);
    EXPECT_DOUBLE_EQ(roundToTick(101.53, 0.05, true), 101.55);
    // This would round to zero ticks, so the floor lifts it to one.
    EXPECT_DOUBLE_EQ(roundToTick(0.001, 0.05, true), 0.05);
    EXPECT_DOUBLE_EQ(roundToTick(42.300000000000004, 0.05, true), 42.3);
}

TEST(Market, DeterministicPricesMoveOnlyWhenTold) {
    testing::Harness h;
    Market& m = h.state.market;
    const Contract& ce = h.option("NIFTY", "2026-02-24", 25800, "CE");
    const Contract& pe = h.option("NIFTY", "2026-02-24", 25800, "PE");
    double before = m.price(ce);
    // The harness clock stands still too, so no time value is lost.
    m.step(3600);
    EXPECT_EQ(m.price(ce), before);
    // Near-the-money weekly options of a day and a bit: sensible levels, tick-rounded.
    EXPECT_GT(before, 50);
    EXPECT_LT(before, 400);
    EXPECT_NEAR(std::round(before / 0.05) * 0.05, before, 1e-9);
    m.setSpot(h.state.universe->underlyingIndex("NIFTY"), 26000);
    EXPECT_GT(m.price(ce), before);
    EXPECT_LT(m.price(pe), before);
    // Far out of the money: the one-tick floor.
    EXPECT_DOUBLE_EQ(m.price(h.option("NIFTY", "2026-02-24", 29800, "CE")), 0.05);
    m.setPrice(ce, 123.456);
    // 123.456 is 2469.12 ticks, so a set price is rounded as well.
    EXPECT_DOUBLE_EQ(m.price(ce), 123.45);
    // Passing nullopt drops the set price, and the quote comes from the model again.
    m.setPrice(ce, std::nullopt);
    EXPECT_NE(m.price(ce), 123.45);
}

TEST(Market, RandomWalkIsSeededAndRealistic) {
    auto u = ContractUniverse::forDay(testDay());
    auto clock = [] { return fromIst(testDay(), std::chrono::hours(11)); };
    Market a(u, 7, false, clock), b(u, 7, false, clock), c(u, 8, false, clock);
    int nifty = u->underlyingIndex("NIFTY");
    for (int i = 0; i < 7200; ++i) {  // an hour of half-second ticks
        a.step(0.5);
        b.step(0.5);
        c.step(0.5);
    }
    EXPECT_EQ(a.spot(nifty), b.spot(nifty));
    EXPECT_NE(a.spot(nifty), c.spot(nifty));
    // An hour at 12% a year moves NIFTY by well under 3%.
    EXPECT_NEAR(a.spot(nifty), 25800, 25800 * 0.03);
    EXPECT_NE(a.spot(nifty), 25800);
}

}  // namespace
}  // namespace vexlo::paper
