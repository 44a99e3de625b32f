#pragma once
// Time as the Indian exchanges keep it. India has had no daylight saving since 1945, so IST is
// a fixed offset of 5:30 from UTC.

#include <chrono>
#include <functional>
#include <string>

namespace vexlo::paper {

using SysTime = std::chrono::system_clock::time_point;
using Clock = std::function<SysTime()>;

constexpr std::chrono::minutes kIstOffset{330};

// The calendar day in IST of a moment.
std::chrono::sys_days istDay(SysTime t);
// Seconds since IST midnight of a moment.
std::chrono::seconds istTimeOfDay(SysTime t);
// The UTC moment of an IST wall-clock time on a day.
SysTime fromIst(std::chrono::sys_days day, std::chrono::seconds timeOfDay);

// "HH:MM:SS DD-MM-YYYY" in IST, the form of request_time and norentm.
std::string norenTime(SysTime t);
// "DD-MM-YYYY HH:MM:SS" in IST, the form of exch_tm.
std::string exchangeTime(SysTime t);
// "YYYY-MM-DD".
std::string isoDate(std::chrono::sys_days day);
// Reads "YYYY-MM-DD"; throws std::invalid_argument on anything else or an impossible date.
std::chrono::sys_days parseIsoDate(const std::string& text);
// "25-FEB-2026", the broker's Expiry form.
std::string brokerExpiry(std::chrono::sys_days day);
// "JAN".."DEC".
const char* monthCode(unsigned month);

}  // namespace vexlo::paper
