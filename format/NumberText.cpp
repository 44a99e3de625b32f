/*
 * Turns numbers into decimal text and back, for doubles and for an exact Decimal. pyRepr lays out
 * the shortest digits that read back to the same double, and pyRound rounds in decimal text and
 * reads the result back; moneyText chains the two. A Decimal is a sign, a vector of digits with
 * the lowest first, and a count of decimal places. Its operations work on magnitudes through the
 * helpers and keep two rules the rest relies on: no zero at the high end, and no minus on zero.
 * fromDouble joins the halves by parsing the repr text.
 */
#include "format/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace vexlo::format {

namespace {

// Shortest round-trip digits of |value| and its decimal exponent in scientific form
// (value = d.ddd x 10^exponent).
void shortestDigits(double value, std::string& digits, int& exponent) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                   std::chars_format::scientific);
    (void)ec;  // 64 bytes always hold a scientific double
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const auto e = text.find('e');
    digits.clear();
    // The point is dropped, as its place follows from the exponent: 12.5 is printed as 1.25e+01
    // and gives the digits "125" and exponent 1.
    for (char c : text.substr(0, e)) {
        if (c != '.')
            digits.push_back(c);
    }
    exponent = 0;
    // from_chars accepts a minus sign but no plus, so a "+" is stepped over together with the "e".
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
}

// Both branches of pyRound read their result back here. Rounding can push a value out of range:
// pyRound(1.7e308, -308) goes up to 2e308, which no double holds, and Python raises OverflowError
// in that case.
double readDouble(std::string_view text) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        throw std::overflow_error("rounded value too large to represent");
    }
    return value;
}

}  // namespace

std::string pyRepr(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    std::string digits;
    int exponent = 0;
    shortestDigits(value, digits, exponent);
    std::string out;
    // signbit also sees the sign of negative zero, which a test for < 0 would miss, so -0.0 is
    // written as "-0.0".
    if (std::signbit(value))
        out.push_back('-');
    const int count = static_cast<int>(digits.size());
    // Python's limits for the exponent form: 0.0001 has exponent -4 and stays in plain form,
    // 0.00001 becomes 1e-05, and 1e16 becomes 1e+16 with at least two exponent digits.
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            out.push_back('0');
        out += std::to_string(magnitude);
        return out;
    }
    const int pointAt = exponent + 1;  // digits before the point
    // Three layouts. 0.0025 has digits "25" and pointAt -2, so two zeros follow "0."; 12.5 has
    // "125" and pointAt 2, so the point falls inside; 2000.0 has "2" and pointAt 4, so three zeros
    // and ".0" are added.
    if (pointAt <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-pointAt), '0');
        out += digits;
    } else if (pointAt < count) {
        out.append(digits, 0, static_cast<std::size_t>(pointAt));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(pointAt));
    } else {
        out += digits;
        out.append(static_cast<std::size_t>(pointAt - count), '0');
        out += ".0";
    }
    return out;
}

double pyRound(double value, int ndigits) {
    // Python's limits: beyond these every double is already (or rounds to) itself or zero.
    constexpr int kMaxDigits = 323;
    constexpr int kMinDigits = -308;
    if (!std::isfinite(value) || value == 0.0)
        return value;
    if (ndigits > kMaxDigits)
        return value;
    // The product is a zero with the sign of value, so a negative number rounds to -0.0.
    if (ndigits < kMinDigits)
        return 0.0 * value;

    if (ndigits >= 0) {
        // to_chars with a precision writes the exact binary value correctly rounded, ties to even.
        std::string buffer(static_cast<std::size_t>(330 + ndigits), '\0');
        // The buffer suffices for a sign, at most 309 digits before the point, the point and
        // ndigits after it. Rounding the exact binary value shows in 2.675, which is stored
        // slightly lower and gives 2.67 at two digits, while the true tie 0.125 gives 0.12.
        auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, ndigits);
        (void)ec;
        const double rounded = readDouble(std::string_view(buffer.data(), end - buffer.data()));
        return std::copysign(rounded, value);
    }

    // Rounding to tens, hundreds, ...: the integral part is exact in a double and printed
    // exactly; the fraction only tells whether a tie is really a tie.
    const double whole = std::trunc(value);
    const bool fractionLeft = whole != value;
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(whole),
                                   std::chars_format::fixed, 0);
    (void)ec;
    std::string digits(buffer, end);
    const std::size_t drop = static_cast<std::size_t>(-ndigits);
    // Together with the zero added next, this keeps at least one digit ahead of the cut, so
    // digits[keep - 1] exists: 7 rounded to hundreds becomes "007" with keep 1.
    if (digits.size() < drop)
        digits.insert(0, drop - digits.size(), '0');
    digits.insert(digits.begin(), '0');  // room for a carry
    const std::size_t keep = digits.size() - drop;
    const char first = digits[keep];
    // Anything nonzero behind the first dropped digit breaks a tie. 1250.0 to hundreds is "01250"
    // with first '5' and an even 2 before it, so it goes down to 1200; 1250.5 leaves a fraction
    // and goes up to 1300.
    const bool sticky = fractionLeft || std::any_of(digits.begin() + keep + 1, digits.end(),
                                                    [](char c) { return c != '0'; });
    const bool odd = (digits[keep - 1] - '0') % 2 == 1;
    const bool up = first > '5' || (first == '5' && (sticky || odd));
    std::fill(digits.begin() + keep, digits.end(), '0');
    if (up) {
        // Carries leftwards through nines into the spare zero: 9950 to hundreds is "09950", which
        // becomes "10000".
        std::size_t i = keep;
        while (i-- > 0) {
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                break;
            }
        }
    }
    const double rounded = readDouble(digits);
    if (std::isinf(rounded))
        throw std::overflow_error("rounded value too large to represent");
    return std::copysign(rounded, value);
}

// Rounds to two places but does not pad to them: 2.5 gives "2.5" and 100 gives "100.0".
std::string moneyText(double value) {
    return pyRepr(pyRound(value, 2));
}

// ---------------------------------------------------------------------------------------------
// Decimal

namespace {

using Digits = std::vector<std::uint8_t>;

// Compares length first, which is right only if both numbers have the same places and no zeros at
// the high end. The digits are then compared from the back, where the highest one is.
int compareMagnitude(const Digits& a, const Digits& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

Digits addMagnitude(const Digits& a, const Digits& b) {
    Digits out;
    out.reserve(std::max(a.size(), b.size()) + 1);
    int carry = 0;
    // The test for carry lets the loop run one step past the longer number: 95 + 7 leaves 2, then
    // 0, then the final 1.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int sum = carry;
        if (i < a.size())
            sum += a[i];
        if (i < b.size())
            sum += b[i];
        out.push_back(static_cast<std::uint8_t>(sum % 10));
        carry = sum / 10;
    }
    return out;
}

// a - b for |a| >= |b|.
Digits subtractMagnitude(const Digits& a, const Digits& b) {
    // The larger number must come first, or a borrow would be left over at the end. Zeros may
    // remain at the high end, as in 100 - 99 = 001, until the caller normalises.
    Digits out(a);
    int borrow = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        int d = out[i] - borrow - (i < b.size() ? b[i] : 0);
        borrow = d < 0;
        if (d < 0)
            d += 10;
        out[i] = static_cast<std::uint8_t>(d);
    }
    return out;
}

void trimHigh(Digits& d) {
    while (!d.empty() && d.back() == 0)
        d.pop_back();
}

// Shifts the coefficient so that it has `places` decimals (places >= current).
Digits withPlaces(const Digits& d, int current, int places) {
    // Zero must stay empty: low zeros added to it would count as length and make compareMagnitude
    // take it for a larger number.
    if (d.empty())
        return d;
    // The lowest digit comes first, so added decimals go to the front: 1.5, stored as {5, 1},
    // becomes {0, 0, 5, 1} with three places.
    Digits out(static_cast<std::size_t>(places - current), 0);
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

}  // namespace

Decimal::Decimal(std::int64_t whole) {
    negative_ = whole < 0;
    // Work in unsigned so that the lowest int64 has a magnitude too.
    std::uint64_t magnitude =
        negative_ ? ~static_cast<std::uint64_t>(whole) + 1 : static_cast<std::uint64_t>(whole);
    while (magnitude) {
        digits_.push_back(static_cast<std::uint8_t>(magnitude % 10));
        magnitude /= 10;
    }
    normalise();
}

// Has to follow any change that may leave high zeros or a signed zero, since compare settles on
// signs and lengths. places_ is left alone, so a zero with two places still prints as 0.00.
void Decimal::normalise() {
    trimHigh(digits_);
    if (digits_.empty())
        negative_ = false;
}

// Takes an optional sign, digits with at most one point and an optional exponent, with blanks and
// tabs around them. "5." and ".5" pass, while "." has no digit and fails.
Decimal Decimal::parse(std::string_view text) {
    const auto fail = [&]() -> DecimalError {
        return DecimalError("not a decimal number: '" + std::string(text) + "'");
    };
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    Decimal out;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        out.negative_ = s[i++] == '-';
    std::string mantissa;
    int fraction = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            mantissa.push_back(c);
            if (point)
                ++fraction;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (mantissa.empty())
        throw fail();
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negativeExponent = s[i++] == '-';
        const std::size_t start = i;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            exponent = exponent * 10 + (s[i] - '0');
            // Tested after each digit, so the exponent cannot overflow and a short text cannot
            // demand a huge run of zeros below. 4000 itself still passes.
            if (exponent > 4000)
                throw DecimalError("exponent out of range: '" + std::string(text) + "'");
        }
        if (i == start)
            throw fail();
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != s.size())
        throw fail();
    for (auto it = mantissa.rbegin(); it != mantissa.rend(); ++it) {
        out.digits_.push_back(static_cast<std::uint8_t>(*it - '0'));
    }
    // The exponent only shifts the point: 1.25e1 has 2 - 1 = 1 place and is 12.5. A negative
    // result means missing low digits: 12e3 gets three zeros and 0 places.
    long places = fraction - exponent;
    if (places < 0) {
        out.digits_.insert(out.digits_.begin(), static_cast<std::size_t>(-places), 0);
        places = 0;
    }
    out.places_ = static_cast<int>(places);
    out.normalise();
    return out;
}

// Going through the repr text makes 0.1 exactly one tenth, not the long binary fraction the double
// holds.
Decimal Decimal::fromDouble(double value) {
    if (!std::isfinite(value)) {
        throw DecimalError("not a finite number: '" + pyRepr(value) + "'");
    }
    return parse(pyRepr(value));
}

Decimal Decimal::operator-() const {
    Decimal out(*this);
    out.negative_ = !negative_;
    out.normalise();
    return out;
}

Decimal Decimal::operator+(const Decimal& other) const {
    const int places = std::max(places_, other.places_);
    const Digits a = withPlaces(digits_, places_, places);
    const Digits b = withPlaces(other.digits_, other.places_, places);
    Decimal out;
    out.places_ = places;
    // Equal signs add. Otherwise the smaller magnitude is taken from the larger, as
    // subtractMagnitude requires, and the larger one gives the sign: -1.5 + 2.25 works out 225 -
    // 150 = 75, which is 0.75.
    if (negative_ == other.negative_) {
        out.digits_ = addMagnitude(a, b);
        out.negative_ = negative_;
    } else if (compareMagnitude(a, b) >= 0) {
        out.digits_ = subtractMagnitude(a, b);
        out.negative_ = negative_;
    } else {
        out.digits_ = subtractMagnitude(b, a);
        out.negative_ = other.negative_;
    }
    out.normalise();
    return out;
}

Decimal Decimal::operator-(const Decimal& other) const {
    return *this + (-other);
}

Decimal Decimal::operator*(const Decimal& other) const {
    Decimal out;
    out.places_ = places_ + other.places_;
    out.negative_ = negative_ != other.negative_;
    if (digits_.empty() || other.digits_.empty())
        return out.normalise(), out;
    // Products are summed per position and carried afterwards. For 1.5 * 0.05 the cells are 25, 5,
    // 0, 0, then 5, 7, 0, 0, which with 1 + 2 places is 0.075. The extra cell keeps wide[k + 1]
    // inside the vector.
    std::vector<std::uint64_t> wide(digits_.size() + other.digits_.size() + 1, 0);
    for (std::size_t i = 0; i < digits_.size(); ++i) {
        for (std::size_t j = 0; j < other.digits_.size(); ++j) {
            wide[i + j] += static_cast<std::uint64_t>(digits_[i]) * other.digits_[j];
        }
    }
    for (std::size_t k = 0; k + 1 < wide.size(); ++k) {
        wide[k + 1] += wide[k] / 10;
        wide[k] %= 10;
    }
    out.digits_.assign(wide.begin(), wide.end());
    out.normalise();
    return out;
}

// Moves the point without touching a digit, so nothing is rounded: 125 divided with n = 2 is
// exactly 1.25.
Decimal Decimal::divideByPowerOfTen(int n) const {
    if (n < 0)
        throw std::invalid_argument("divideByPowerOfTen: negative power");
    Decimal out(*this);
    out.places_ += n;
    return out;
}

Decimal Decimal::rounded(int places) const {
    if (places < 0)
        throw std::invalid_argument("Decimal::rounded: negative places");
    // A number with fewer places is returned as it is, without padding; toString adds the zeros
    // itself.
    if (places_ <= places)
        return *this;
    const std::size_t drop = static_cast<std::size_t>(places_ - places);
    Decimal out;
    out.negative_ = negative_;
    out.places_ = places;
    if (drop > digits_.size())
        return out.normalise(), out;  // below half of the last place
    // Ties go to the even digit: 2.345 to two places drops a lone 5 behind an even 4 and gives
    // 2.34, while 2.355 has an odd 5 there and gives 2.36.
    const std::uint8_t first = digits_[drop - 1];
    const bool sticky = std::any_of(digits_.begin(), digits_.begin() + static_cast<long>(drop - 1),
                                    [](std::uint8_t d) { return d != 0; });
    out.digits_.assign(digits_.begin() + static_cast<long>(drop), digits_.end());
    // With no digit kept, the last place counts as an even zero: 0.05 to one place gives 0.0, and
    // 0.06 goes up to 0.1.
    const bool odd = !out.digits_.empty() && out.digits_[0] % 2 == 1;
    if (first > 5 || (first == 5 && (sticky || odd))) {
        out.digits_ = addMagnitude(out.digits_, Digits{1});
    }
    out.normalise();
    return out;
}

std::string Decimal::toString(int places) const {
    const Decimal r = rounded(places);
    const Digits d = withPlaces(r.digits_, r.places_, places);
    std::string out;
    // The sign is read after rounding, so -0.001 with two places prints as "0.00" without a minus.
    if (r.isNegative())
        out.push_back('-');
    const std::size_t fraction = static_cast<std::size_t>(places);
    if (d.size() <= fraction) {
        out.push_back('0');
    } else {
        for (std::size_t i = d.size(); i-- > fraction;)
            out.push_back(static_cast<char>('0' + d[i]));
    }
    if (places > 0) {
        out.push_back('.');
        // Positions beyond the stored digits print as zero: 0.05 is stored as the single digit 5
        // with two places, so the tenths come from the fallback.
        for (std::size_t i = fraction; i-- > 0;) {
            out.push_back(static_cast<char>('0' + (i < d.size() ? d[i] : 0)));
        }
    }
    return out;
}

std::string Decimal::toString() const {
    return toString(places_);
}

double Decimal::toDouble() const {
    const std::string text = toString();
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // With no more digits than places the whole number lies behind the point, so out of range
        // can only mean too small; otherwise it was too large.
        const bool tiny = static_cast<long>(digits_.size()) <= places_;
        const double magnitude = tiny ? 0.0 : HUGE_VAL;
        return isNegative() ? -magnitude : magnitude;
    }
    return value;
}

// Differing signs settle the order, which relies on zero having no minus. Otherwise both are
// brought to the same places, so 1.5 equals 1.50, and for two negatives the result is turned
// round.
int Decimal::compare(const Decimal& a, const Decimal& b) {
    if (a.isNegative() != b.isNegative())
        return a.isNegative() ? -1 : 1;
    const int places = std::max(a.places_, b.places_);
    const int magnitude = compareMagnitude(withPlaces(a.digits_, a.places_, places),
                                           withPlaces(b.digits_, b.places_, places));
    return a.isNegative() ? -magnitude : magnitude;
}

}  // namespace vexlo::format
