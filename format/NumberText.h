#pragma once
// Number texts as the desk and the brokers read them: Python's float repr and round, and an exact
// decimal type for price levels that must not pick up binary noise.

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::format {

// The shortest decimal text that reads back as the same double, laid out as Python's repr(float):
// fixed form with at least one digit after the point for decimal exponents -5 < e < 16
// ("0.0", "-0.0", "101.0", "42.300000000000004", "0.0001"), exponent form otherwise ("1e-05",
// "1e+16", "1.5e+300", "5e-324"); "inf", "-inf" and "nan" for the special values.
std::string pyRepr(double value);

// Python's round(value, ndigits) for a float: the value rounded to `ndigits` decimal places
// (negative: tens, hundreds, ...) from its exact binary value, exact halves to the even digit.
// So pyRound(2.675, 2) is 2.67 (the double lies below the half) and pyRound(0.125, 2) is 0.12.
// Infinities and NaN come back unchanged. Throws std::overflow_error when the rounded value is
// too large for a double.
double pyRound(double value, int ndigits);

// The desk's money text: pyRepr(pyRound(value, 2)), e.g. 150.0, -37.5, 1234.57.
std::string moneyText(double value);

// Thrown for a text that is not a decimal number.
class DecimalError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// An exact decimal number: a sign, a whole-number coefficient of any length and a count of
// decimal places. Arithmetic never rounds; only rounded()/toString(places) do, half to even.
class Decimal {
  public:
    Decimal() = default;  // 0
    explicit Decimal(std::int64_t whole);

    // Reads "120", "-3.15", "+0.5", ".5", "1e-3", " 42.10 " (surrounding blanks ignored). Throws
    // DecimalError naming the text for anything else, and for exponents beyond +-4000.
    static Decimal parse(std::string_view text);
    // The decimal value of pyRepr(value): 42.300000000000004 stays 42.300000000000004. Throws
    // DecimalError for infinities and NaN.
    static Decimal fromDouble(double value);

    Decimal operator+(const Decimal& other) const;
    Decimal operator-(const Decimal& other) const;
    Decimal operator*(const Decimal& other) const;
    Decimal operator-() const;
    // Exact division by 10^n (n >= 0): dividing by 100 turns a percentage into a fraction.
    Decimal divideByPowerOfTen(int n) const;

    // Rounded to `places` decimal places (>= 0), exact halves to the even digit.
    Decimal rounded(int places) const;
    // Rounded to `places` and written with exactly that many decimals: "3.46", "130.00", "-0.50".
    // A value that rounds to zero is written without a sign.
    std::string toString(int places) const;
    // All decimals kept: "3.465", "120", "-0.05".
    std::string toString() const;
    double toDouble() const;

    bool isZero() const { return digits_.empty(); }
    bool isNegative() const { return negative_ && !digits_.empty(); }
    int places() const { return places_; }

    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
        return compare(a, b) <=> 0;
    }

  private:
    static int compare(const Decimal& a, const Decimal& b);
    void normalise();

    // Coefficient digits, least significant first, no leading (high) zeros; empty means 0.
    std::vector<std::uint8_t> digits_;
    int places_ = 0;
    bool negative_ = false;
};

}  // namespace vexlo::format
