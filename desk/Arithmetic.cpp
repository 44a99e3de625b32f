/*
 * Reads numbers out of cell and broker texts, computes strikes, prices, slices, levels and
 * profits, and writes results back as display text. The functions keep no state of their own;
 * breachedSeconds alone updates something its caller holds, the start of the breach. Text that is
 * no number gives an empty optional from the two readers, on which freezeLots and recordNumber
 * build. Elsewhere, unusable input gives a neutral value or an exception, depending on the
 * function, so callers have to know which.
 */
#include "desk/Arithmetic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "format/NumberText.h"

namespace vexlo {

namespace {
std::string_view trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}
}  // namespace

long long breachedSeconds(std::optional<std::chrono::system_clock::time_point>& since,
                          bool breached, std::chrono::system_clock::time_point now) {
    if (!breached) {
        since.reset();
        return 0;
    }
    // A start later than now means the clock was set back; the count then begins again instead of
    // going negative. A breach that began 4.5 seconds ago gives 4 + 1 = 5.
    if (!since || *since > now)
        since = now;
    return std::chrono::duration_cast<std::chrono::seconds>(now - *since).count() + 1;
}

std::optional<double> readNumber(std::string_view text) {
    text = trimmed(text);
    // from_chars accepts a leading minus but no plus, so the plus is removed by hand.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text such as "12a", and the finite check rejects "inf" and
    // "nan", which from_chars reads as numbers.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long long> readWholeNumber(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "7.0" stops at the point and gives nothing, as does a value too large for long long.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// With a step of 50, 22025 is 440.5 steps and gives 22000, while 22075 is 441.5 steps and gives
// 22100.
long long atmStrike(double price, long long step) {
    if (step <= 0 || !std::isfinite(price))
        return 0;
    // nearbyint rounds exact halves to even in the default rounding mode, as Python's round.
    const double units = std::nearbyint(price / static_cast<double>(step));
    // The bound keeps the cast to long long defined and the step count exact in a double.
    if (!std::isfinite(units) || std::fabs(units) > 1e15)
        return 0;
    return static_cast<long long>(units) * step;
}

std::vector<long long> strikeLadder(long long atm, long long step, int depth) {
    std::vector<long long> ladder;
    if (depth <= 0)
        return ladder;
    ladder.reserve(static_cast<std::size_t>(2 * depth));
    // For 22000, step 50 and depth 3, k runs from -3 to 2 and gives 21850 to 22100, six strikes
    // with the middle one fourth.
    for (long long k = -depth; k < depth; ++k)
        ladder.push_back(atm + k * step);
    return ladder;
}

std::string straddleText(const std::vector<double>& prices) {
    if (prices.empty())
        return "NA";
    double sum = 0;
    for (double p : prices) {
        // One option without a price would make the sum look like a cheap straddle, so a single 0
        // decides the result.
        if (p == 0)
            return "NA";
        sum += p;
    }
    // to_chars rounds the exact binary value, as Python's "%.2f" does, and ignores the locale.
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, sum, std::chars_format::fixed, 2);
    // Reached when the text does not fit the 64 characters, as for a sum of 1e70.
    if (ec != std::errc())
        throw std::runtime_error("the straddle price cannot be written");
    return std::string(buffer, end);
}

std::string freezeLots(std::string_view freezeQty, std::string_view lotSize) {
    const auto qty = readNumber(freezeQty);
    const auto lot = readNumber(lotSize);
    if (!qty || !lot || *lot <= 0 || *qty < 0)
        return {};
    // Whole quantities divide exactly; a tiny epsilon would only hide bad data.
    const double lots = std::floor(*qty / *lot);
    return std::to_string(static_cast<long long>(lots));
}

std::string spotKey(std::string_view name) {
    // The two respellings match exact text, so they have to come before the change to capitals.
    std::string out(name);
    if (out == "Nifty Fin Services")
        out = "Nifty Fin Service";
    else if (out == "NIFTY MID SELECT")
        out = "NIFTY MIDCAP SELECT";
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string indianMoney(double amount) {
    if (!std::isfinite(amount))
        throw std::invalid_argument("the amount is not a number");
    // Exact decimal rounding, so 0.125 shows as 0.12 as every other money text of the desk.
    const std::string fixed = format::Decimal::fromDouble(amount).toString(2);
    // The sign is split off so that it stands before the rupee sign and is not counted as a digit
    // in the grouping.
    const bool negative = !fixed.empty() && fixed.front() == '-';
    const std::string digits = negative ? fixed.substr(1) : fixed;
    const auto point = digits.find('.');
    const std::string whole = digits.substr(0, point);
    const std::string fraction = digits.substr(point);
    std::string grouped;
    const std::size_t n = whole.size();
    for (std::size_t k = 0; k < n; ++k) {
        grouped += whole[k];
        const std::size_t left = n - k - 1;  // digits still to come
        // A comma falls where three digits are left, then at every second digit above that:
        // 1234567 gets one with 5 left and one with 3 left, giving 12,34,567.
        if (left > 0 && (left == 3 || (left > 3 && (left - 3) % 2 == 0)))
            grouped += ',';
    }
    return std::string(negative ? "-" : "") + "\u20b9" + grouped + fraction;
}

double limitPrice(double ltp, long long bufferPercent, char side) {
    constexpr double tick = 0.05;
    double buffer = ltp * static_cast<double>(bufferPercent) / 100;
    buffer = std::nearbyint(buffer / tick) * tick;
    // At 0.20 with 10 percent the buffer of 0.02 rounds to no tick and is raised to 0.05, so a buy
    // goes at 0.25 and a sell at 0.15.
    if (buffer < tick)
        buffer = tick;
    if (side != 'B' && side != 'S')
        throw std::invalid_argument(std::string("unknown side '") + side + "'");
    // On the tick, as the brokers take it, and never below one tick, which they refuse.
    const double price = side == 'B' ? ltp + buffer : ltp - buffer;
    const double ticks = std::max(std::nearbyint(price / tick), 1.0);
    // Multiplying first leaves a single rounding in the division: 3 ticks give the double nearest
    // 0.15, which 3 * 0.05 misses.
    return ticks * 5 / 100;
}

std::vector<long long> sliceUnits(long long lots, long long freezeLots, long long lotSize) {
    // A freeze of 0 would make every slice 0 and the loop below endless.
    if (freezeLots < 1)
        throw std::invalid_argument("freeze lots must be at least 1, not " +
                                    std::to_string(freezeLots));
    if (lots < 0)
        throw std::invalid_argument("lots must not be negative, not " + std::to_string(lots));
    std::vector<long long> slices;
    while (lots > 0) {
        // 70 lots with a freeze of 24 and lots of 75 split into 24, 24 and 22, which is 1800, 1800
        // and 1650 units.
        const long long slice = lots > freezeLots ? freezeLots : lots;
        slices.push_back(slice * lotSize);
        lots -= slice;
    }
    return slices;
}

double closingProfit(bool soldLeg, double average, double fill, long long lots, long long lotSize) {
    // A leg sold at 120 and closed at 90 earns 30 a unit, or 4500 for 2 lots of 75; a bought leg
    // with the same prices loses as much.
    const double perUnit = soldLeg ? average - fill : fill - average;
    return perUnit * static_cast<double>(lots) * static_cast<double>(lotSize);
}

std::string autoLevel(std::string_view fill, std::string_view value, bool percent, bool up,
                      bool floored) {
    using format::Decimal;
    const Decimal price = Decimal::parse(fill);
    const Decimal amount = Decimal::parse(value);
    // 30 percent of a fill of 133 is 39.9, so the level below it is 93.10. Rounding waits until
    // the level itself is formed.
    const Decimal distance = percent ? (price * amount).divideByPowerOfTen(2) : amount;
    const Decimal level = (up ? price + distance : price - distance).rounded(2);
    if (floored && level <= Decimal::parse("0.10"))
        return "0.1";
    return level.toString(2);
}

bool moveCloseAllowed(bool isCE, long long mcStrike, long long atm, long long step,
                      long long strikes) {
    // With the money at 22000, a step of 50 and 2 strikes, a call at 22100 is just far enough at
    // 100, while one at 22050 is refused.
    const long long distance = isCE ? mcStrike - atm : atm - mcStrike;
    return !(step * strikes > distance);
}

std::string recordText(const nlohmann::ordered_json& value) {
    // Texts are returned first because dump would put them in quotes. Whole numbers, booleans and
    // null do go through dump.
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_float())
        return format::pyRepr(value.get<double>());
    return value.dump();
}

std::string brokerReason(const nlohmann::ordered_json& record, const char* key) {
    // A record that is no object, a missing key and a null value all fall through to the default
    // text.
    if (record.is_object())
        if (const auto found = record.find(key); found != record.end() && !found->is_null()) {
            std::string text = recordText(*found);
            const auto first = text.find_first_not_of(" \t\r\n");
            if (first != std::string::npos && text != "None")
                return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
        }
    return "no reason given";
}

double recordNumber(const nlohmann::ordered_json& value, const char* what) {
    if (value.is_number())
        return value.get<double>();
    // Brokers may send a number as text, so "12.5" and 12.5 give the same; null and booleans
    // throw.
    if (value.is_string())
        if (const auto number = readNumber(value.get<std::string>()))
            return *number;
    throw std::runtime_error(std::string("the ") + what + " '" + recordText(value) +
                             "' is not a number");
}

std::string payoffCaption(const analytics::PayoffSummary& s) {
    // A missing extreme means unlimited. The loss arrives as a signed result, so -5000 is shown as
    // ₹5,000.00, and a worst result above zero is capped at zero.
    std::string text =
        "Max profit " + (s.maxProfit ? indianMoney(*s.maxProfit) : "unlimited") + "  ·  Max loss " +
        (s.maxLoss ? indianMoney(-std::min(*s.maxLoss, 0.0)) : "unlimited") + "\nBreak-even ";
    if (s.breakEvens.empty())
        return text + "none";
    for (std::size_t i = 0; i < s.breakEvens.size(); ++i)
        text += (i ? ", " : "") + format::Decimal::fromDouble(s.breakEvens[i]).toString(2);
    return text;
}

}  // namespace vexlo
