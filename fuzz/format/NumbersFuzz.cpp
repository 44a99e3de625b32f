// Number texts: repr reads back as the same double, rounding never crashes, and decimals read
// from any text either parse or throw DecimalError and write back their value.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "format/NumberText.h"

using namespace vexlo::format;

// One input serves two checks: its first nine bytes are a raw double and a digit count, and the
// whole of it, those bytes included, is also read as decimal text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 9) {
        double value = 0;
        std::memcpy(&value, data, sizeof value);
        // Going through int8_t makes the count signed: 0xFF becomes -1, 0x02 stays 2.
        const int ndigits = static_cast<int>(static_cast<std::int8_t>(data[8]));
        const std::string repr = pyRepr(value);
        if (std::isfinite(value)) {
            double back = 0;
            std::from_chars(repr.data(), repr.data() + repr.size(), back);
            // Compared by bytes since == takes -0.0 and 0.0 as equal, and the sign must survive.
            if (std::memcmp(&back, &value, sizeof value) != 0)
                std::abort();
            if (!(Decimal::fromDouble(value).toDouble() == value))
                std::abort();
        }
        try {
            const double rounded = pyRound(value, ndigits);
            // Rounding to 2 digits may move a value by 0.005, so a bound of 0.01 leaves room for
            // double error, which stays far below 1e-8 for values under 1e6.
            if (std::isfinite(value) && ndigits >= 0 && ndigits <= 8 && std::fabs(value) < 1e6 &&
                std::fabs(rounded - value) > std::pow(10.0, -ndigits)) {
                std::abort();
            }
        } catch (const std::overflow_error&) {
        }
    }
    if (size > 4096)
        return 0;  // long texts only make the schoolbook product slow
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const Decimal d = Decimal::parse(text);
        if (Decimal::parse(d.toString()) != d)
            std::abort();
        if (d.toString().size() < 200) {
            const Decimal product = d * d;
            if (product.isNegative())
                std::abort();
        }
        // Holds only when adding and subtracting are exact.
        if ((d + d - d) != d)
            std::abort();
        (void)d.toString(2);
        (void)d.divideByPowerOfTen(2).rounded(2);
    } catch (const DecimalError&) {
    }
    return 0;
}
