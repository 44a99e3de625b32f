#pragma once
// The one source of "now" for the desk and the session store, so that tests can set the time.

#include <chrono>
#include <functional>
#include <string>

namespace vexlo {

using Clock = std::function<std::chrono::system_clock::time_point()>;

Clock systemClock();

// Local clock time of `when` as "%H:%M:%S".
std::string localClockText(std::chrono::system_clock::time_point when);

}  // namespace vexlo
