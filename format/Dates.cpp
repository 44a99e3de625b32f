/*
 * Turns date texts into CivilDate values, writes them back as text, and splits epoch seconds into
 * local or Indian date and clock fields. Parsing has two stages: a reader built on Cursor checks
 * only the shape of the text, then the calling function checks the calendar and throws DateError.
 * The time_point overloads of localTime and indiaTime floor to whole seconds and pass through the
 * epoch-second ones, which check the range first. The India zone is looked up once and kept, so
 * the database folder must be set before the first indiaTime call.
 */
#include "format/Dates.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <date/date.h>
#include <date/tz.h>

namespace vexlo::format {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Checks month lengths and leap years through the date library: 2024-02-29 passes, 2023-02-29 does
// not.
bool validDay(int year, unsigned month, unsigned day) {
    return date::year_month_day(date::year(year), date::month(month), date::day(day)).ok();
}

// A small cursor over the text being read.
struct Cursor {
    std::string_view text;
    // Never passes text.size(), which keeps the unsigned subtraction in monthName from wrapping.
    std::size_t pos = 0;

    bool atEnd() const { return pos >= text.size(); }

    // Reads between `least` and `most` digits; false when there are fewer than `least`.
    bool number(std::size_t least, std::size_t most, unsigned& value) {
        std::size_t count = 0;
        value = 0;
        // Stops at `most` digits even if more follow, so "25012024" read with a limit of 2 gives
        // 25 and leaves the rest. Digits stay consumed when the result is false, so callers give
        // up on the text then.
        while (count < most && pos < text.size() && isDigit(text[pos])) {
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
            ++count;
        }
        return count >= least;
    }

    // Moves the cursor only on a match; readDayFirst relies on this to try a numeric month at the
    // same place.
    bool monthName(unsigned& month) {
        if (text.size() - pos < 3)
            return false;
        for (unsigned m = 0; m < 12; ++m) {
            bool same = true;
            for (std::size_t i = 0; i < 3; ++i) {
                // The cast matters because std::tolower is undefined for negative char values,
                // which bytes above 127 can be.
                const auto a = static_cast<unsigned char>(text[pos + i]);
                const auto b = static_cast<unsigned char>(kMonths[m][i]);
                if (std::tolower(a) != std::tolower(b))
                    same = false;
            }
            if (same) {
                month = m + 1;
                pos += 3;
                return true;
            }
        }
        return false;
    }

    bool separator(char& which) {
        if (atEnd())
            return false;
        const char c = text[pos];
        if (c != '-' && c != '/' && c != ' ')
            return false;
        which = c;
        ++pos;
        return true;
    }

    bool exactly(char c) {
        if (atEnd() || text[pos] != c)
            return false;
        ++pos;
        return true;
    }
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// Year first: 2024-01-25.
bool readYearFirst(std::string_view text, CivilDate& out) {
    Cursor c{text};
    unsigned year = 0, month = 0, day = 0;
    // Four digits are required up front, so "25-01-2024" fails at the year with `out` untouched,
    // and the text can then be tried day first.
    if (!c.number(4, 4, year) || !c.exactly('-') || !c.number(1, 2, month) || !c.exactly('-') ||
        !c.number(1, 2, day) || !c.atEnd()) {
        return false;
    }
    out = {static_cast<int>(year), month, day};
    return true;
}

// Day first: 25-JAN-2024, 25JAN2024, 25 Jan 2024, 25/01/2024, 25-01-2024.
bool readDayFirst(std::string_view text, CivilDate& out) {
    Cursor c{text};
    unsigned day = 0, month = 0, year = 0;
    if (!c.number(1, 2, day))
        return false;
    char first = 0;
    // The separator is optional here because 25JAN2024 has none; the branches below decide whether
    // that is allowed.
    const bool separated = c.separator(first);
    if (c.monthName(month)) {
        if (separated) {
            // A named month needs the same mark on both sides or none at all: 25-JAN-2024 and
            // 25JAN2024 pass, 25-JAN/2024 and 25-JAN2024 do not.
            if (!c.exactly(first))
                return false;
        }
    } else {
        char second = 0;
        // A numeric month needs '-' or '/' on both sides, the same one twice. So 25/01/2024
        // passes, while 25 01 2024 and 25-01/2024 are refused.
        if (!separated || first == ' ' || !c.number(1, 2, month) || !c.separator(second) ||
            second != first) {
            return false;
        }
    }
    if (!c.number(4, 4, year) || !c.atEnd())
        return false;
    out = {static_cast<int>(year), month, day};
    return true;
}

std::string twoDigits(unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02u", value % 100);
    return buffer;
}

DateTime fromLocalSeconds(date::local_seconds local) {
    // Floor rounds towards the past, which keeps the clock part non-negative before 1970: -1
    // second becomes 1969-12-31 23:59:59, not a negative time on 1970-01-01.
    const auto day = date::floor<date::days>(local);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss<std::chrono::seconds> clock(local - day);
    DateTime out;
    out.date = {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day())};
    out.hour = static_cast<unsigned>(clock.hours().count());
    out.minute = static_cast<unsigned>(clock.minutes().count());
    out.second = static_cast<unsigned>(clock.seconds().count());
    return out;
}

// Ten thousand years either way: enough for any real time, and safe from overflow below.
void checkRange(std::int64_t epochSeconds) {
    // The product is 316,224,000,000, too large for 32 bits, hence the 64-bit first factor.
    constexpr std::int64_t kLimit = std::int64_t{10000} * 366 * 86400;
    if (epochSeconds > kLimit || epochSeconds < -kLimit) {
        throw DateError("time out of range: " + std::to_string(epochSeconds) + " seconds");
    }
}

const date::time_zone* indiaZone() {
    // Initialised once, even with several threads calling. A failed look-up is kept too: nullptr
    // then stays for the life of the process and indiaTime uses its fixed offset.
    static const date::time_zone* const zone = []() -> const date::time_zone* {
        try {
            return date::locate_zone("Asia/Kolkata");
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return zone;
}

}  // namespace

CivilDate parseExpiryDate(std::string_view text) {
    const std::string_view t = trimmed(text);
    CivilDate date;
    // The order cannot change a result: one form needs four leading digits, the other takes at
    // most two before a separator or month name.
    if (!readYearFirst(t, date) && !readDayFirst(t, date)) {
        throw DateError("not a date in a known form: " + quoted(text) +
                        " (expected e.g. 25-JAN-2024, 25-01-2024 or 2024-01-25)");
    }
    if (date.month < 1 || date.month > 12 || !validDay(date.year, date.month, date.day)) {
        throw DateError("not a calendar date: " + quoted(text));
    }
    return date;
}

std::string expiryToIso(std::string_view text) {
    return isoDate(parseExpiryDate(text));
}

CivilDate parseIsoDate(std::string_view text) {
    CivilDate date;
    // Blanks are not trimmed here, unlike in parseExpiryDate. Month 13 or day 0 counts as a format
    // mismatch, while 2024-02-30 gets past this test and fails the calendar check below.
    if (!readYearFirst(text, date) || date.month < 1 || date.month > 12 || date.day < 1) {
        throw DateError("time data " + quoted(text) + " does not match format '%Y-%m-%d'");
    }
    if (!validDay(date.year, date.month, date.day)) {
        throw DateError("day is out of range for month: " + quoted(text));
    }
    return date;
}

namespace {
// The contract look-ups write the expiry asked for at every call; printf costs a tenth of one.
bool fitsFixedWidth(const CivilDate& d) {
    return d.year >= 0 && d.year <= 9999 && d.month <= 99 && d.day <= 99;
}
// Fills from the right and pads with zeros: value 5 with count 2 writes '5', then '0' before it,
// giving "05". Digits beyond `count` would be dropped, so callers check fitsFixedWidth first.
void putDigits(char* at, unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i, value /= 10)
        at[i] = char('0' + value % 10);
}
}  // namespace

std::string isoDate(const CivilDate& d) {
    if (!fitsFixedWidth(d)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", d.year, d.month, d.day);
        return buffer;
    }
    // Prefilled with dashes, so positions 4 and 7 already hold the separators and only digits need
    // writing.
    std::string text(10, '-');
    putDigits(&text[0], unsigned(d.year), 4);
    putDigits(&text[5], d.month, 2);
    putDigits(&text[8], d.day, 2);
    return text;
}

std::string dayMonthYearDate(const CivilDate& d) {
    if (!fitsFixedWidth(d)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%02u-%02u-%04d", d.day, d.month, d.year);
        return buffer;
    }
    std::string text(10, '-');
    putDigits(&text[0], d.day, 2);
    putDigits(&text[3], d.month, 2);
    putDigits(&text[6], unsigned(d.year), 4);
    return text;
}

std::string clockText(const DateTime& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", t.hour, t.minute, t.second);
    return buffer;
}

std::string_view monthAbbreviation(unsigned month) {
    if (month < 1 || month > 12)
        throw DateError("no month " + std::to_string(month));
    return kMonths[month - 1];
}

std::string dayFolderName(const CivilDate& d) {
    // Folds the year into 0..99 even when negative, as % keeps the sign: 2024 gives 24, -1 gives
    // 99.
    const int year = ((d.year % 100) + 100) % 100;
    return twoDigits(d.day) + "-" + std::string(monthAbbreviation(d.month)) + "-" +
           twoDigits(static_cast<unsigned>(year));
}

std::string dayFolderName(std::chrono::system_clock::time_point moment) {
    return dayFolderName(localTime(moment).date);
}

DateTime localTime(std::int64_t epochSeconds) {
    checkRange(epochSeconds);
    // The C library knows the machine's zone on every platform (TZ on POSIX, the system setting
    // on Windows); its result buffer is shared, hence the lock.
    static std::mutex lock;
    const std::time_t seconds = static_cast<std::time_t>(epochSeconds);
    std::tm parts{};
    {
        std::lock_guard guard(lock);
        const std::tm* local = std::localtime(&seconds);
        if (!local) {
            throw DateError("no local time for " + std::to_string(epochSeconds) + " seconds");
        }
        // Copied while the lock is held, because the next std::localtime call may overwrite the
        // shared buffer.
        parts = *local;
    }
    DateTime out;
    // The C library counts years from 1900 and months from 0.
    out.date = {parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                static_cast<unsigned>(parts.tm_mday)};
    out.hour = static_cast<unsigned>(parts.tm_hour);
    out.minute = static_cast<unsigned>(parts.tm_min);
    out.second = static_cast<unsigned>(std::min(parts.tm_sec, 59));  // no leap second
    return out;
}

DateTime localTime(std::chrono::system_clock::time_point moment) {
    // Floor instead of a cast, so half a second before 1970 counts as second -1, not 0.
    return localTime(std::chrono::floor<std::chrono::seconds>(moment.time_since_epoch()).count());
}

DateTime indiaTime(std::int64_t epochSeconds) {
    checkRange(epochSeconds);
    const date::sys_seconds moment{std::chrono::seconds(epochSeconds)};
    if (const date::time_zone* zone = indiaZone()) {
        return fromLocalSeconds(zone->to_local(moment));
    }
    constexpr std::chrono::seconds kOffset(5 * 3600 + 30 * 60);
    // Adds 19,800 seconds and reads the sum as local time: epoch 0 becomes 1970-01-01 05:30:00.
    return fromLocalSeconds(date::local_seconds(moment.time_since_epoch() + kOffset));
}

DateTime indiaTime(std::chrono::system_clock::time_point moment) {
    return indiaTime(std::chrono::floor<std::chrono::seconds>(moment.time_since_epoch()).count());
}

void setTimeZoneDatabaseFolder([[maybe_unused]] const std::filesystem::path& folder) {
#if !USE_OS_TZDB
    date::set_install(folder.string());
#endif
}

}  // namespace vexlo::format
