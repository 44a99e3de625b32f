/*
 * Checks option prices, their sensitivities, implied volatility and the time to expiry against
 * results known by other means. The pricing tests use parity, worked values and slopes taken from
 * the price function itself. The volatility tests run the price function forwards and the solver
 * backwards over the same markets, then try prices that have no solution. The last test fixes the
 * moment at which an expiry day ends.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "analytics/Black76.h"
#include "analytics/ExpiryTime.h"
#include "format/Dates.h"

namespace vexlo::analytics {
namespace {

struct Market {
    double forward, strike, years, rate, vol;
};

// Near, at and far from the money, short and long expiries, zero and high rates.
const Market markets[] = {
    {20, 20, 4.0 / 12, 0.09, 0.25},
    {22000, 22000, 7.0 / 365, 0.065, 0.12},
    {22000, 21000, 7.0 / 365, 0.065, 0.14},
    {48000, 51000, 30.0 / 365, 0.0, 0.2},
    {100, 60, 2.0, 0.05, 0.6},
    {100, 180, 0.5, 0.1, 0.9},
};

// Volatility drops out of this difference, so it holds whatever the model's vol is. For forward
// 22000, strike 21000, one week and 6.5 %, the call is worth about 998.75 more than the put.
TEST(Black76, PutMinusCallIsTheDiscountedForwardDistance) {
    for (const auto& m : markets) {
        const double call =
            black76Price(OptionType::Call, m.forward, m.strike, m.years, m.rate, m.vol);
        const double put =
            black76Price(OptionType::Put, m.forward, m.strike, m.years, m.rate, m.vol);
        EXPECT_NEAR(call - put, std::exp(-m.rate * m.years) * (m.forward - m.strike),
                    1e-9 * m.forward)
            << m.forward << " " << m.strike;
    }
}

TEST(Black76, MatchesPublishedValues) {
    // Textbook futures-option example: F 20, K 20, 9 %, four months, 25 % gives a put of 1.12.
    EXPECT_NEAR(black76Price(OptionType::Put, 20, 20, 4.0 / 12, 0.09, 0.25), 1.1166, 5e-4);
    // Zero rate at the money: F (2N(σ√T/2) - 1); σ√T = 0.2 makes 0.0797, here for F 100.
    EXPECT_NEAR(black76Price(OptionType::Call, 100, 100, 1.0, 0.0, 0.2), 7.9656, 5e-4);
    // No time or no volatility leaves the discounted intrinsic value.
    EXPECT_DOUBLE_EQ(black76Price(OptionType::Call, 110, 100, 0, 0.05, 0.2), 10);
    // One year at 5 % discounts the 10 of intrinsic value to about 9.51; the case above has no
    // time left, so its 10 stays whole.
    EXPECT_NEAR(black76Price(OptionType::Put, 90, 100, 1, 0.05, 0), 10 * std::exp(-0.05), 1e-12);
}

TEST(Black76, GreeksAgreeWithTheSlopesOfThePrice) {
    for (const auto& m : markets) {
        for (auto type : {OptionType::Call, OptionType::Put}) {
            const Greeks g = black76Greeks(type, m.forward, m.strike, m.years, m.rate, m.vol);
            auto price = [&](double f, double t, double v) {
                return black76Price(type, f, m.strike, t, m.rate, v);
            };
            // The step grows with the forward, 0.002 at 20 and 4.8 at 48000, so that it stays
            // large enough against rounding in the second difference for gamma.
            const double h = m.forward * 1e-4;
            const double up = price(m.forward + h, m.years, m.vol);
            const double mid = price(m.forward, m.years, m.vol);
            const double down = price(m.forward - h, m.years, m.vol);
            EXPECT_NEAR(g.delta, (up - down) / (2 * h), 1e-5);
            EXPECT_NEAR(g.gamma, (up - 2 * mid + down) / (h * h), 1e-3 * std::abs(g.gamma) + 1e-9);
            // Dividing by the step width of 2e-5 gives the slope per 1.00 of volatility; the
            // further 100 makes vega the change for one percentage point, such as from 12 % to 13
            // %.
            EXPECT_NEAR(g.vega,
                        (price(m.forward, m.years, m.vol + 1e-5) -
                         price(m.forward, m.years, m.vol - 1e-5)) /
                            2e-5 / 100,
                        1e-6 * m.forward);
            // A day passing shortens the time left by a day.
            const double step = m.years * 1e-4;
            // The shorter time comes first, so the sign is that of time passing: an option that
            // loses value as expiry nears has a negative theta. Dividing by 365 below turns the
            // yearly slope into one calendar day.
            const double perYear = (price(m.forward, m.years - step, m.vol) -
                                    price(m.forward, m.years + step, m.vol)) /
                                   (2 * step);
            EXPECT_NEAR(g.theta, perYear / 365, 1e-4 * std::abs(g.theta) + 1e-9);
        }
    }
}

// Prices each market at a low, its own and a high volatility, then expects the solver to return
// the volatility that went in.
TEST(ImpliedVolatility, GivesBackTheVolatilityOfAPrice) {
    for (const auto& m : markets) {
        for (auto type : {OptionType::Call, OptionType::Put}) {
            for (double vol : {0.05, m.vol, 1.5}) {
                const double price = black76Price(type, m.forward, m.strike, m.years, m.rate, vol);
                const auto solved =
                    impliedVolatility(type, price, m.forward, m.strike, m.years, m.rate);
                // Far from the money at a low volatility the price carries no volatility at all.
                if (price - black76Price(type, m.forward, m.strike, m.years, m.rate, 0) <
                    1e-9 * m.forward)
                    continue;
                // Must be an ASSERT, since the next line dereferences the result.
                ASSERT_TRUE(solved) << m.forward << " " << m.strike << " " << vol;
                EXPECT_NEAR(*solved, vol, 1e-6) << m.forward << " " << m.strike;
            }
        }
    }
}

TEST(ImpliedVolatility, IsEmptyForAPriceNoVolatilityGives) {
    // Rate and time must match those used with the cases below. The discount is about 0.9987, so
    // the intrinsic value of 500 becomes about 499.35: the second case sits exactly on that bound
    // and the put at 400 lies below it. A call also stays under the discounted forward, about
    // 21971, which rules out the price of 22000.
    const double discount = std::exp(-0.065 * 0.02);
    struct Case {
        OptionType type;
        double price, forward, strike, years;
    } cases[] = {
        {OptionType::Call, 0, 22000, 22500, 0.02},               // not priced yet
        {OptionType::Call, 500 * discount, 22500, 22000, 0.02},  // at intrinsic
        {OptionType::Put, 400, 22000, 22500, 0.02},              // under intrinsic
        {OptionType::Call, 22000, 22000, 22500, 0.02},           // the forward itself
        {OptionType::Put, 150, 22000, 22000, 0},                 // expired
        {OptionType::Put, std::nan(""), 22000, 22000, 0.02},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(impliedVolatility(c.type, c.price, c.forward, c.strike, c.years, 0.065))
            << c.price << " " << c.strike;
}

TEST(ExpiryTime, CountsToTheCloseOfTheExpiryDayInIndia) {
    using namespace std::chrono;
    // Builds a UTC time, while the expiry is counted to 15:30 in India, which is 10:00 UTC.
    const auto at = [](int y, unsigned mo, unsigned d, int h, int mi) {
        return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi};
    };
    // 09:15 IST on the day is 03:45 UTC: 6 h 15 min left.
    EXPECT_NEAR(yearsToExpiry("2026-12-24", at(2026, 12, 24, 3, 45)), 6.25 / 24 / 365, 1e-12);
    EXPECT_NEAR(yearsToExpiry("2026-12-31", at(2026, 12, 24, 10, 0)), 7.0 / 365, 1e-12);
    // The close itself already counts as expired, and a time after it gives 0 too, never a
    // negative number.
    EXPECT_EQ(yearsToExpiry("2026-12-24", at(2026, 12, 24, 10, 0)), 0);
    EXPECT_EQ(yearsToExpiry("2026-12-24", at(2026, 12, 25, 4, 0)), 0);
    EXPECT_THROW(yearsToExpiry("24-12-2026", at(2026, 12, 24, 4, 0)), format::DateError);
}

}  // namespace
}  // namespace vexlo::analytics
