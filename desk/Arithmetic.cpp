#include "desk/Arithmetic.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "format/NumberText.h"

namespace vexlo {

namespace {
std::optional<double> number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}
}  // namespace

std::string freezeLots(std::string_view freezeQty, std::string_view lotSize) {
    const auto qty = number(freezeQty);
    const auto lot = number(lotSize);
    if (!qty || !lot || *lot <= 0 || *qty < 0)
        return {};
    // Whole quantities divide exactly; a tiny epsilon would only hide bad data.
    const double lots = std::floor(*qty / *lot);
    return std::to_string(static_cast<long long>(lots));
}

std::string spotKey(std::string_view name) {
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
        if (left > 0 && (left == 3 || (left > 3 && (left - 3) % 2 == 0)))
            grouped += ',';
    }
    return std::string(negative ? "-" : "") + "\u20b9" + grouped + fraction;
}

}  // namespace vexlo
