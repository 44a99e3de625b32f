#pragma once
// The simulated market of one trading day: spot levels that follow a seeded random walk, prices
// of every contract derived from them, and the day's statistics per contract. Not thread-safe;
// the broker calls it under its own lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "paper/Clock.h"
#include "paper/Contracts.h"

namespace vexlo::paper {

struct Quote {
    double last = 0;
    double close = 0;  // previous day's close
    double open = 0;
    double high = 0;
    double low = 0;
    std::int64_t volume = 0;
    std::int64_t openInterest = 0;
    SysTime time{};  // of the last change
};

class Market {
  public:
    // `deterministic`: time stands at 10:00 IST of the trading day and nothing moves unless told.
    Market(std::shared_ptr<const ContractUniverse> universe, std::uint64_t seed, bool deterministic,
           Clock clock);

    const ContractUniverse& universe() const { return *universe_; }
    bool deterministic() const { return deterministic_; }

    double spot(int underlying) const { return spots_.at(std::size_t(underlying)); }
    // Moves an underlying's spot; prices of its contracts follow.
    void setSpot(int underlying, double level);
    // Fixes a contract's price regardless of the model; nullopt returns it to the model. For an
    // index or share this moves the underlying instead.
    void setPrice(const Contract& contract, std::optional<double> price);
    bool hasFixedPrice(const Contract& contract) const;

    // One step of the random walk for every underlying, `seconds` of market time. Does nothing in
    // deterministic mode.
    void step(double seconds);

    // The last traded price (model or fixed), rounded to the contract's tick.
    double price(const Contract& contract) const;
    // The quote, updated with the current price (high, low, time); counts `traded` units.
    const Quote& quote(const Contract& contract, std::int64_t traded = 0);

    // Years from the model's now to the contract's expiry at 15:30 IST.
    double yearsToExpiry(std::chrono::sys_days expiry) const;
    // The moment the model prices at.
    SysTime modelTime() const;

  private:
    double modelPrice(const Contract& contract, double spotLevel, double years) const;

    std::shared_ptr<const ContractUniverse> universe_;
    bool deterministic_;
    Clock clock_;
    std::mt19937_64 random_;
    std::vector<double> spots_;
    std::unordered_map<const Contract*, double> fixed_;
    std::unordered_map<const Contract*, Quote> quotes_;
};

}  // namespace vexlo::paper
