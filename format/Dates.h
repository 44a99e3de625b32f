#pragma once
// Dates and clock times: broker expiry forms, the day-folder name, local and India Standard Time.

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexlo::format {

// A text that is not a date, or a time that cannot be converted. The message says what failed
// and quotes the text; the gateways pass it on as an ErrorResponse's emsg.
class DateError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

struct CivilDate {
    int year = 1970;
    unsigned month = 1;  // 1..12
    unsigned day = 1;    // 1..31
    friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

struct DateTime {
    CivilDate date;
    unsigned hour = 0, minute = 0, second = 0;
    friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// Reads an expiry in any form the brokers' files use: 25-JAN-2024, 25-Jan-2024, 25JAN2024,
// 25 Jan 2024, 25/01/2024, 25-01-2024, 2024-01-25 (one- or two-digit days and months, month
// names in any letter case, blanks around ignored). Throws DateError for any other text and
// for a date the calendar lacks (31-FEB-2024).
CivilDate parseExpiryDate(std::string_view text);
// parseExpiryDate written as "%Y-%m-%d": "25-JAN-2024" gives "2024-01-25".
std::string expiryToIso(std::string_view text);

// Reads "%Y-%m-%d" only, as Python's strptime does (one-digit months and days accepted).
// Errors: "time data '25-01-2024' does not match format '%Y-%m-%d'", "day is out of range for
// month: '2024-02-30'".
CivilDate parseIsoDate(std::string_view text);

std::string isoDate(const CivilDate& date);           // "%Y-%m-%d": "2024-01-05"
std::string dayMonthYearDate(const CivilDate& date);  // "%d-%m-%Y": "05-01-2024"
std::string clockText(const DateTime& time);          // "%H:%M:%S": "09:05:00"

// English month abbreviation of month 1..12 ("Jan"), whatever the locale.
std::string_view monthAbbreviation(unsigned month);

// The day folder's name, "%d-%b-%y" in English: dayFolderName({2024, 1, 5}) is "05-Jan-24".
std::string dayFolderName(const CivilDate& date);
// For the local date of a moment.
std::string dayFolderName(std::chrono::system_clock::time_point moment);

// The machine's local time of a moment (its time zone, daylight saving included).
DateTime localTime(std::int64_t epochSeconds);
DateTime localTime(std::chrono::system_clock::time_point moment);

// India Standard Time ("Asia/Kolkata") of a moment, from the time-zone database; where no
// database is found, the zone's fixed UTC+05:30 (in force since 1945) is used.
DateTime indiaTime(std::int64_t epochSeconds);
DateTime indiaTime(std::chrono::system_clock::time_point moment);

// Where the time-zone database lies, for builds that carry their own (Windows); call before the
// first conversion. Builds that use the operating system's database (/usr/share/zoneinfo)
// ignore it.
void setTimeZoneDatabaseFolder(const std::filesystem::path& folder);

}  // namespace vexlo::format
