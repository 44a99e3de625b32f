/*
 * Turns an expiry date and a clock time into the fraction of a year left, the `years` that the
 * Black-76 functions take.
 */
#include "analytics/ExpiryTime.h"

#include <algorithm>

#include "format/Dates.h"

namespace vexlo::analytics {

double yearsToExpiry(std::string_view expiry, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const format::CivilDate date = format::parseIsoDate(expiry);
    const sys_days day{year{date.year} / month{date.month} / std::chrono::day{date.day}};
    // 15:30 IST is 10:00 UTC; the zone has kept UTC+05:30 since 1945.
    const auto close = day + hours{10};
    const double seconds = duration<double>(close - now).count();
    // One day before the close gives 86400 / 31536000, about 0.00274.
    return std::max(seconds, 0.0) / (365.0 * 86400.0);
}

}  // namespace vexlo::analytics
