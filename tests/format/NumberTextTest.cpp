/*
 * Checks number texts of two kinds: doubles written and rounded as Python does it, and Decimal,
 * which computes on decimal digits so that price levels carry no binary noise. moneyText joins
 * rounding to two places with the repr form. Ties go to the even digit in both kinds, but a double
 * is judged by its exact binary value and a Decimal by the digits it was read from.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "format/NumberText.h"

using vexlo::format::Decimal;
using vexlo::format::DecimalError;
using vexlo::format::moneyText;
using vexlo::format::pyRepr;
using vexlo::format::pyRound;

namespace {

// Expected texts are those of Python 3's repr(float).
TEST(PyRepr, WritesPythonsShortestText) {
    // The shortest digits that still give the same double are written. The exponent form begins at
    // 1e16 and for values below 0.0001, with at least two digits in the exponent.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {101.0, "101.0"},
        {42.35 - 0.05, "42.300000000000004"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {9007199254740993.0, "9007199254740992.0"},
        {123456789012345678901234567890.0, "1.2345678901234568e+29"},
        {1e22, "1e+22"},
        {5e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-1e-7, "-1e-07"},
        {2000.0, "2000.0"},
        {-37.5, "-37.5"},
        {101.53333333333333, "101.53333333333333"},
        {0.1 + 0.2, "0.30000000000000004"},
        {100.0 / 3, "33.333333333333336"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pyRepr(c.value), c.text) << c.text;
        // NaN is unequal even to itself, so only finite values are read back and compared.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::strtod(pyRepr(c.value).c_str(), nullptr), c.value) << c.text;
        }
    }
}

// Expected values are those of Python 3's round(x, n).
TEST(PyRound, RoundsTheBinaryValueHalfToEven) {
    const struct {
        double value;
        // Negative counts round left of the point. With -2, 1250 lies midway and goes to 1200, as
        // 12 is even, and 1350 goes to 1400, while 1250.0001 is past the middle and goes to 1300.
        int ndigits;
        double rounded;
    } cases[] = {
        {2.675, 2, 2.67},  // the double lies just below the half
        {0.125, 2, 0.12},  // an exact half goes to even
        {0.375, 2, 0.38},        {1.005, 2, 1.0},
        {0.285, 2, 0.28},        {99999.995, 2, 99999.99},
        {1234.5678, 2, 1234.57}, {-37.499999, 2, -37.5},
        {150.0, 2, 150.0},       {123.456, 5, 123.456},
        {2.675, 3, 2.675},       {0.5, 0, 0.0},
        {1.5, 0, 2.0},           {2.5, 0, 2.0},
        {3.5, 0, 4.0},           {-2.5, 0, -2.0},
        {1234.5, -1, 1230.0},    {1250.0, -2, 1200.0},
        {1350.0, -2, 1400.0},    {1250.0001, -2, 1300.0},
        {-1250.0, -2, -1200.0},  {1e300, -299, 1e300},
        {5e-324, 2, 0.0},        {1e16, 2, 1e16},
    };
    for (const auto& c : cases) {
        // The value is printed with pyRepr because a stream's default six digits would show
        // 99999.995 as 100000.
        EXPECT_EQ(pyRound(c.value, c.ndigits), c.rounded) << pyRepr(c.value) << " to " << c.ndigits;
    }
    // A plain comparison would not tell -0.0 from 0.0.
    EXPECT_TRUE(std::signbit(pyRound(-0.001, 2)));  // Python gives -0.0
    EXPECT_TRUE(std::isnan(pyRound(std::nan(""), 2)));
    EXPECT_EQ(pyRound(-HUGE_VAL, 2), -HUGE_VAL);
    // Rounded to a multiple of 1e308 this would be 2e308, which is more than a double can hold.
    EXPECT_THROW(pyRound(1.7976931348623157e308, -308), std::overflow_error);
}

TEST(MoneyText, RoundsToTwoPlacesAndWritesRepr) {
    EXPECT_EQ(moneyText(2000.0), "2000.0");
    EXPECT_EQ(moneyText(-37.5), "-37.5");
    EXPECT_EQ(moneyText(1234.5678), "1234.57");
    // 100.05 has no exact binary form, and the rounding to two places removes whatever error the
    // product carries.
    EXPECT_EQ(moneyText((120 - 100.05) * 50), "997.5");
    EXPECT_EQ(moneyText(0.125), "0.12");
}

TEST(DecimalNumber, ReadsAndWritesExactly) {
    const struct {
        const char* text;
        // Without a count of places the digits after the point are kept as read, so 42.10 keeps
        // its last zero. An exponent is worked out into plain digits: 2.5E2 is 250.
        const char* natural;
        int places;
        const char* rounded;
    } cases[] = {
        {"120", "120", 2, "120.00"},
        {"-3.15", "-3.15", 1, "-3.2"},  // 31.5 tenths: half to even
        {"3.25", "3.25", 1, "3.2"},
        {"3.35", "3.35", 1, "3.4"},
        {"3.2500001", "3.2500001", 1, "3.3"},
        {"+0.5", "0.5", 0, "0"},
        {"1.5", "1.5", 0, "2"},
        {".5", "0.5", 2, "0.50"},
        {"1e-3", "0.001", 2, "0.00"},
        {"-0.001", "-0.001", 2, "0.00"},  // no "-0.00" level text
        {"2.5E2", "250", 1, "250.0"},
        {" 42.10 ", "42.10", 3, "42.100"},
        {"0", "0", 2, "0.00"},
        {"-0", "0", 0, "0"},
        {"99.995", "99.995", 2, "100.00"},
        {"123456789012345678901234567890.125", "123456789012345678901234567890.125", 2,
         "123456789012345678901234567890.12"},
    };
    for (const auto& c : cases) {
        const Decimal d = Decimal::parse(c.text);
        EXPECT_EQ(d.toString(), c.natural) << c.text;
        // Only an exact tie goes to the even digit: 3.25 gives 3.2 at one place, but 3.2500001 is
        // past the middle and gives 3.3.
        EXPECT_EQ(d.toString(c.places), c.rounded) << c.text;
    }
}

TEST(DecimalNumber, RefusesWhatIsNotANumber) {
    // The last text is well formed but its exponent is too large. Exponents of 4000 either way are
    // still accepted, as the last test shows.
    for (const char* text : {"", " ", "abc", "1.2.3", "--1", "1e", "1e+", "0x10", "1,5", "nan",
                             "inf", "12a", "1e99999"}) {
        EXPECT_THROW(Decimal::parse(text), DecimalError) << text;
    }
    try {
        Decimal::parse("12a");
        FAIL();
    } catch (const DecimalError& e) {
        EXPECT_NE(std::string(e.what()).find("'12a'"), std::string::npos);
    }
    // Infinity has no decimal digits to hold.
    EXPECT_THROW(Decimal::fromDouble(HUGE_VAL), DecimalError);
}

TEST(DecimalNumber, ComputesLevelsWithoutBinaryNoise) {
    const auto percentOf = [](const char* price, const char* percent) {
        const Decimal p = Decimal::parse(price);
        // Dividing by 100 only moves the point, so the product stays exact: 10 percent of 3.15 is
        // 0.315.
        return p * Decimal::parse(percent).divideByPowerOfTen(2);
    };
    const Decimal p = Decimal::parse("3.15");
    EXPECT_EQ((p * Decimal::parse("1.10")).toString(2), "3.46");  // 3.465 -> even
    EXPECT_EQ((p * Decimal::parse("0.90")).toString(2), "2.84");  // 2.835 -> even
    EXPECT_EQ((Decimal::parse("120") + Decimal::parse("10")).toString(2), "130.00");
    // 3.15 + 0.315 = 3.465, a true tie that goes to 3.46. Taking the percentage this way must
    // agree with multiplying by 1.10 above.
    EXPECT_EQ((p + percentOf("3.15", "10")).toString(2), "3.46");
    EXPECT_EQ((p - percentOf("3.15", "10")).toString(2), "2.84");
    EXPECT_EQ((Decimal::parse("100") - Decimal::parse("100.05")).toString(2), "-0.05");
    // A product has as many places as its factors together: one and none give 10.0, two and two
    // give four.
    EXPECT_EQ((Decimal::parse("-2.5") * Decimal::parse("-4")).toString(), "10.0");
    EXPECT_EQ((Decimal::parse("0.05") - Decimal::parse("0.10")).toString(2), "-0.05");
    EXPECT_EQ((Decimal::parse("999.99") * Decimal::parse("999.99")).toString(), "999980.0001");
    // All twenty places are kept. As doubles, the small number would vanish in the sum.
    EXPECT_EQ((Decimal::parse("1e-20") + Decimal(1)).toString(), "1.00000000000000000001");
    // Written as a difference because 9223372036854775808 without its sign does not fit in a long
    // long.
    EXPECT_EQ(Decimal(-9223372036854775807LL - 1).toString(), "-9223372036854775808");
    // Takes the shortest digits, as pyRepr writes them, not the long binary expansion. Decimal
    // itself writes no exponent, hence 0.00001.
    EXPECT_EQ(Decimal::fromDouble(42.35 - 0.05).toString(), "42.300000000000004");
    EXPECT_EQ(Decimal::fromDouble(1e-05).toString(), "0.00001");
}

TEST(DecimalNumber, ComparesByValue) {
    // Trailing zeros do not count in a comparison, although toString keeps them.
    EXPECT_EQ(Decimal::parse("0.10"), Decimal::parse("0.1"));
    EXPECT_EQ(Decimal::parse("-0.00"), Decimal(0));
    EXPECT_LT(Decimal::parse("0.09"), Decimal::parse("0.1"));
    EXPECT_LT(Decimal::parse("-2"), Decimal::parse("-1.5"));
    EXPECT_GT(Decimal::parse("10"), Decimal::parse("9.999"));
    EXPECT_LE(Decimal::parse("0.10").rounded(2), Decimal::parse("0.1"));
    EXPECT_TRUE(Decimal::parse("-0.001").rounded(2).isZero());
    // Rounding to zero drops the sign, so no level is written as -0.00.
    EXPECT_FALSE(Decimal::parse("-0.001").rounded(2).isNegative());
    EXPECT_EQ(Decimal::parse("42.35").toDouble(), 42.35);
    // Values outside the range of a double become zero or infinity here instead of throwing.
    EXPECT_EQ(Decimal::parse("1e-4000").toDouble(), 0.0);
    EXPECT_EQ(Decimal::parse("-1e4000").toDouble(), -HUGE_VAL);
}

}  // namespace
