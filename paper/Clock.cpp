/*
 * Converts between UTC moments and Indian wall-clock days and times, and prints or reads the date
 * forms built on them. The offset is added before a moment is cut into day and time of day, and
 * taken off again on the way back. Both timestamp forms print from one split into fields.
 */
#include "paper/Clock.h"

#include <cstdio>
#include <stdexcept>

namespace vexlo::paper {

using namespace std::chrono;

sys_days istDay(SysTime t) {
    return floor<days>(t + kIstOffset);
}

// Flooring rounds down even before 1970, so the result stays within 0 to 86399. 20:00 UTC is 01:30
// IST of the next day and gives 5400.
seconds istTimeOfDay(SysTime t) {
    auto local = t + kIstOffset;
    return floor<seconds>(local - floor<days>(local));
}

SysTime fromIst(sys_days day, seconds timeOfDay) {
    return SysTime(day.time_since_epoch() + timeOfDay - kIstOffset);
}

namespace {
struct Parts {
    int year;
    unsigned month, day;
    long hour, minute, second;
};
Parts parts(SysTime t) {
    auto d = istDay(t);
    year_month_day ymd(d);
    auto s = istTimeOfDay(t).count();
    return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
            s / 3600,        s / 60 % 60,           s % 60};
}
}  // namespace

std::string norenTime(SysTime t) {
    auto p = parts(t);
    char text[64];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld %02u-%02u-%04d", p.hour, p.minute, p.second,
                  p.day, p.month, p.year);
    return text;
}

std::string exchangeTime(SysTime t) {
    auto p = parts(t);
    char text[64];
    std::snprintf(text, sizeof text, "%02u-%02u-%04d %02ld:%02ld:%02ld", p.day, p.month, p.year,
                  p.hour, p.minute, p.second);
    return text;
}

std::string isoDate(sys_days day) {
    year_month_day ymd(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return text;
}

sys_days parseIsoDate(const std::string& text) {
    int y = 0;
    unsigned m = 0, d = 0;
    char tail = 0;
    // A count of exactly 3 means the text ended with the day; a leftover character would land in
    // tail and make it 4.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3 ||
        text[4] != '-' || text[7] != '-') {
        throw std::invalid_argument("not a YYYY-MM-DD date: " + text);
    }
    year_month_day ymd{year(y), month(m), day(d)};
    // The scan does not know the calendar: 2026-02-30 gets this far and is refused here.
    if (!ymd.ok()) {
        throw std::invalid_argument("no such date: " + text);
    }
    return sys_days(ymd);
}

const char* monthCode(unsigned month) {
    static const char* const names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // A month outside 1 to 12 gives a placeholder instead of a read past the table.
    return month >= 1 && month <= 12 ? names[month - 1] : "???";
}

std::string brokerExpiry(sys_days day) {
    year_month_day ymd(day);
    char text[16];
    std::snprintf(text, sizeof text, "%02u-%s-%04d", unsigned(ymd.day()),
                  monthCode(unsigned(ymd.month())), int(ymd.year()));
    return text;
}

}  // namespace vexlo::paper
