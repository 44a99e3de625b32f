/*
 * Prices a day's contracts from a short list of spot levels. A derivative's price is worked out on
 * request from its underlying's spot and the time to expiry, so moving a spot moves its futures
 * and options with no further step, except where fixed_ overrides the model. price() only reads,
 * while quote() calls it and folds the result into a stored daily record. Both maps are keyed by
 * the contract's address, so a copy of a Contract would find neither its fixed price nor its
 * quote.
 */
#include "paper/Market.h"

#include <algorithm>
#include <cmath>

#include "paper/Pricing.h"

namespace vexlo::paper {

using namespace std::chrono;

namespace {
constexpr seconds kOpen = hours(9) + minutes(15);
constexpr seconds kClose = hours(15) + minutes(30);
// 252 sessions of 6.25 hours make 5,670,000 seconds. The walk scales volatility by trading time,
// while time to expiry counts calendar seconds.
constexpr double kTradingSecondsPerYear = 252.0 * 6.25 * 3600;
constexpr double kSecondsPerYear = 365.0 * 86400;

double spotTick(const Underlying& u) {
    return u.cashExchange == "BSE" && u.index ? 0.01 : 0.05;
}
}  // namespace

Market::Market(std::shared_ptr<const ContractUniverse> universe, std::uint64_t seed,
               bool deterministic, Clock clock)
    : universe_(std::move(universe)),
      deterministic_(deterministic),
      clock_(std::move(clock)),
      random_(seed) {
    for (const auto& u : universe_->underlyings()) {
        spots_.push_back(u.spot);
    }
}

SysTime Market::modelTime() const {
    auto day = universe_->day();
    if (deterministic_) {
        return fromIst(day, hours(10));
    }
    // Outside the session the model holds at its edge: 08:00 counts as 09:15 and 20:00 as
    // 15:29:59. The date comes from the universe, whatever date the clock shows.
    auto tod = std::clamp(istTimeOfDay(clock_()), kOpen, kClose - seconds(1));
    return fromIst(day, tod);
}

double Market::yearsToExpiry(sys_days expiry) const {
    auto end = fromIst(expiry, kClose);
    double s = duration<double>(end - modelTime()).count();
    // At least a minute is left, so an option at or past its expiry still has positive time for
    // the model.
    return std::max(s, 60.0) / kSecondsPerYear;
}

void Market::setSpot(int underlying, double level) {
    const auto& u = universe_->underlyings().at(std::size_t(underlying));
    // The floor also keeps the level positive, which the logarithm in step() needs.
    spots_.at(std::size_t(underlying)) = std::max(roundToTick(level, spotTick(u), true), 0.05);
}

void Market::setPrice(const Contract& contract, std::optional<double> price) {
    // A nullopt leaves the spot where it is.
    if (!contract.derivative() && contract.underlying >= 0) {
        if (price) {
            setSpot(contract.underlying, *price);
        }
        return;
    }
    if (price) {
        fixed_[&contract] = roundToTick(*price, contract.tickSize, true);
    } else {
        fixed_.erase(&contract);
    }
}

bool Market::hasFixedPrice(const Contract& contract) const {
    return fixed_.count(&contract) > 0;
}

void Market::step(double secondsOfMarket) {
    if (deterministic_ || secondsOfMarket <= 0) {
        return;
    }
    std::normal_distribution<double> normal(0.0, 1.0);
    double dt = secondsOfMarket / kTradingSecondsPerYear;
    const auto& us = universe_->underlyings();
    for (std::size_t i = 0; i < us.size(); ++i) {
        // A half-second step at 15% volatility has a standard deviation of about 0.0000445, or 1.1
        // points on a level of 25,000.
        double shock = us[i].volatility * std::sqrt(dt) * normal(random_);
        // Keep the walk near its reference level over a long run.
        double pull = -0.02 * std::log(spots_[i] / us[i].spot) * secondsOfMarket / 3600;
        setSpot(int(i), spots_[i] * std::exp(shock + pull));
    }
}

double Market::modelPrice(const Contract& c, double s, double years) const {
    if (!c.derivative()) {
        return s;
    }
    const auto& u = universe_->underlyings().at(std::size_t(c.underlying));
    double forward = s * std::exp(kRiskFreeRate * years);
    if (c.future()) {
        return roundToTick(forward, c.tickSize, true);
    }
    double vol = smileVolatility(u.volatility, forward, c.strike, years);
    return roundToTick(blackScholes(c.optionType == "CE", s, c.strike, years, vol), c.tickSize,
                       true);
}

double Market::price(const Contract& c) const {
    if (auto it = fixed_.find(&c); it != fixed_.end()) {
        return it->second;
    }
    if (c.underlying < 0) {
        // Listed only (other indices, BSE shares): a steady level from the token.
        return 100.0 + double(std::hash<std::string_view>{}(c.token) % 9000) / 10.0;
    }
    double s = spots_.at(std::size_t(c.underlying));
    return c.derivative() ? modelPrice(c, s, yearsToExpiry(c.expiry)) : s;
}

const Quote& Market::quote(const Contract& c, std::int64_t traded) {
    auto [it, fresh] = quotes_.try_emplace(&c);
    Quote& q = it->second;
    double now = price(c);
    if (fresh) {
        // For a contract with an underlying, open and close are what the model gives at the
        // reference spot, even when the price is fixed. High and low start as the span between
        // that level and the current price.
        double closeLevel = now;
        if (c.underlying >= 0) {
            const auto& u = universe_->underlyings().at(std::size_t(c.underlying));
            // Yesterday: the reference level, one more day to run.
            closeLevel = c.derivative() ? modelPrice(c, u.spot, yearsToExpiry(c.expiry) + 1.0 / 365)
                                        : u.spot;
        }
        q.close = closeLevel;
        q.open = closeLevel;
        q.high = std::max(closeLevel, now);
        q.low = std::min(closeLevel, now);
        q.volume = c.derivative() ? std::int64_t(c.lotSize) * 1000 : 0;
        q.openInterest = c.derivative() ? std::int64_t(c.lotSize) * 5000 : 0;
        q.time = clock_();
    }
    if (now != q.last || traded > 0) {
        q.time = clock_();
    }
    q.last = now;
    q.high = std::max(q.high, now);
    q.low = std::min(q.low, now);
    if (c.derivative()) {
        q.volume += traded;
    }
    return q;
}

}  // namespace vexlo::paper
