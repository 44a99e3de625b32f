/*
 * Checks the option payoff functions by building small lists of legs, with signed units, and
 * comparing profits, break-evens and limits with figures worked out by hand. One table drives the
 * expiry checks, and each position in it goes through the summary, the profit at chosen index
 * levels and the profit at its own break-evens. The last test ties the valuation before expiry to
 * the same legs: volatilities come from the last prices first, and the profit and greeks are then
 * computed from them. That order matters, because a volatility is only right for the spot, time
 * and rate it was solved with.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "analytics/Payoff.h"

namespace vexlo::analytics {
namespace {

constexpr auto CE = OptionType::Call;
constexpr auto PE = OptionType::Put;

// A sale is held as negative units, so one profit formula serves both sides. Entry and last price
// start equal, which means a new leg shows no profit until a test changes ltp.
PositionLeg sold(OptionType t, double k, double price, double units = 75) {
    return {t, k, -units, price, price};
}
PositionLeg bought(OptionType t, double k, double price, double units = 75) {
    return {t, k, units, price, price};
}

struct Shape {
    const char* name;
    std::vector<PositionLeg> legs;
    std::vector<double> breakEvens;
    std::optional<double> maxProfit, maxLoss;       // empty: unlimited
    std::vector<std::pair<double, double>> points;  // index level, expiry profit
};

TEST(Payoff, ExpiryShapesOfCommonPositions) {
    // The expected numbers follow from the net premium. The short straddle takes in 150 + 140 =
    // 290, so it breaks even at 22000 - 290 = 21710 and 22000 + 290 = 22290; at 21500 the put
    // costs 500, leaving (290 - 500) * 75.
    const Shape shapes[] = {
        {"short straddle",
         {sold(CE, 22000, 150), sold(PE, 22000, 140)},
         {21710, 22290},
         290 * 75.0,
         std::nullopt,
         {{22000, 290 * 75.0}, {21500, -210 * 75.0}, {22600, -310 * 75.0}}},
        {"long straddle",
         {bought(CE, 22000, 150), bought(PE, 22000, 140)},
         {21710, 22290},
         std::nullopt,
         -290 * 75.0,
         {{22000, -290 * 75.0}, {0, (22000 - 290) * 75.0}}},
        {"short strangle",
         {sold(CE, 22200, 60), sold(PE, 21800, 50)},
         {21690, 22310},
         110 * 75.0,
         std::nullopt,
         {{21800, 110 * 75.0}, {22000, 110 * 75.0}, {22200, 110 * 75.0}, {21600, -90 * 75.0}}},
        {"short iron fly",
         {sold(CE, 22000, 150), sold(PE, 22000, 140), bought(CE, 22200, 60), bought(PE, 21800, 50)},
         {21820, 22180},
         180 * 75.0,
         -20 * 75.0,
         {{22000, 180 * 75.0}, {21000, -20 * 75.0}, {23000, -20 * 75.0}, {22100, 80 * 75.0}}},
        {"bull call spread, 2 lots",
         {bought(CE, 22000, 120, 150), sold(CE, 22100, 70, 150)},
         {22050},
         50 * 150.0,
         -50 * 150.0,
         {{21000, -50 * 150.0}, {22050, 0}, {22500, 50 * 150.0}}},
        {"sold put",
         {sold(PE, 22000, 100)},
         {21900},
         100 * 75.0,
         (100 - 22000) * 75.0,  // the index at 0
         {{23000, 100 * 75.0}}},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        const PayoffSummary summary = summarise(s.legs);
        // The sizes must match before the loop below indexes both lists. Break-evens are compared
        // by position, so summarise has to return them in ascending order.
        ASSERT_EQ(summary.breakEvens.size(), s.breakEvens.size());
        for (std::size_t i = 0; i < s.breakEvens.size(); ++i)
            EXPECT_NEAR(summary.breakEvens[i], s.breakEvens[i], 1e-6);
        // Both sides must agree on whether a limit exists before either optional is dereferenced.
        ASSERT_EQ(summary.maxProfit.has_value(), s.maxProfit.has_value());
        if (s.maxProfit) {
            EXPECT_NEAR(*summary.maxProfit, *s.maxProfit, 1e-6);
        }
        ASSERT_EQ(summary.maxLoss.has_value(), s.maxLoss.has_value());
        if (s.maxLoss) {
            EXPECT_NEAR(*summary.maxLoss, *s.maxLoss, 1e-6);
        }
        for (auto [spot, pl] : s.points)
            EXPECT_NEAR(expiryProfit(s.legs, spot), pl, 1e-6) << spot;
        for (double be : summary.breakEvens)
            EXPECT_NEAR(expiryProfit(s.legs, be), 0, 1e-6);
    }
}

TEST(Payoff, FlatProfitAcrossARangeNamesBothEndsAndNothingForNoLegs) {
    // Sold at exactly the width: zero profit at and above 22100, loss below 22000.
    const std::vector<PositionLeg> legs{bought(CE, 22000, 100), sold(CE, 22100, 0)};
    const auto summary = summarise(legs);
    ASSERT_EQ(summary.breakEvens.size(), 1u);
    EXPECT_NEAR(summary.breakEvens[0], 22100, 1e-9);
    EXPECT_NEAR(*summary.maxProfit, 0, 1e-9);

    // With no legs both limits are empty as well, so an empty limit means unlimited only when
    // there are legs.
    const auto none = summarise({});
    EXPECT_TRUE(none.breakEvens.empty());
    EXPECT_FALSE(none.maxProfit);
    EXPECT_FALSE(none.maxLoss);
}

TEST(Payoff, TodayMeetsTheLastPricesAtTheSpotAndExpiryAtTheEnd) {
    const double spot = 22030, years = 5.0 / 365, rate = 0.065;
    std::vector<PositionLeg> legs{sold(CE, 22000, 150), sold(PE, 22000, 140), bought(CE, 22300, 40),
                                  bought(PE, 21700, 35)};
    // Marked at the market: last prices that differ from the entries.
    legs[0].ltp = 170;
    // The last prices have to be in place before legVolatilities runs, since the volatilities are
    // solved from them.
    legs[1].ltp = 118;
    legs[2].ltp = 48;
    legs[3].ltp = 27;
    const auto vols = legVolatilities(legs, spot, years, rate);
    for (const auto& vol : vols)
        ASSERT_TRUE(vol);
    // By leg this is -75 * 20 = -1500, -75 * -22 = 1650, 75 * 8 = 600 and 75 * -8 = -600, so 150
    // in all.
    double marked = 0;
    for (const auto& leg : legs)
        marked += leg.units * (leg.ltp - leg.entry);
    EXPECT_NEAR(todayProfit(legs, vols, spot, years, rate), marked, 1e-6);
    // With no time left an option is worth only its intrinsic value, so today's curve must land on
    // the expiry curve whatever the volatilities are.
    for (double s : {21000.0, 22000.0, 22150.0, 23500.0})
        EXPECT_NEAR(todayProfit(legs, vols, s, 0, rate), expiryProfit(legs, s), 1e-9) << s;

    // A short straddle loses value to time: theta above 0, gamma and vega below.
    const Greeks net = netGreeks(legs, vols, spot, years, rate);
    EXPECT_GT(net.theta, 0);
    EXPECT_LT(net.gamma, 0);
    EXPECT_LT(net.vega, 0);
    const Greeks first = legGreeks(legs[0], vols[0], spot, years, rate);
    EXPECT_LT(first.delta, 0);  // a sold call
    // legGreeks scales by the signed units, so dividing by -75 gives back the delta of a single
    // call, near 0.5 because the strike is close to the spot.
    EXPECT_NEAR(first.delta / -75, 0.5, 0.15);
}

}  // namespace
}  // namespace vexlo::analytics
