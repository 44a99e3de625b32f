#pragma once
// Time left to an index option's expiry, in years of 365 days: the exchange closes the expiry day
// at 15:30 India Standard Time.

#include <chrono>
#include <string_view>

namespace vexlo::analytics {

// `expiry` is "%Y-%m-%d"; 0 at or after the close of that day. Throws format::DateError for
// any other text.
double yearsToExpiry(std::string_view expiry, std::chrono::system_clock::time_point now);

}  // namespace vexlo::analytics
