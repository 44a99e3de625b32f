/*
 * Checks the reading of dates from text, their writing in fixed forms, and the change from epoch
 * seconds to clock time in India and in the machine's zone. Expiry dates may come in several
 * forms, while ISO dates are read strictly, and both throw DateError with the offending text in
 * the message. The local time test changes the TZ variable of the whole process and puts it back
 * before it ends.
 */
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "format/Dates.h"

using namespace vexlo::format;

namespace {

// Month names are read in upper, lower or mixed case, a day or month may have one digit, and
// blanks around the text are dropped.
TEST(ExpiryDates, ReadsEveryBrokerForm) {
    const struct {
        const char* text;
        const char* iso;
    } cases[] = {
        {"25-JAN-2024", "2024-01-25"},   {"25-Jan-2024", "2024-01-25"},
        {"25-jan-2024", "2024-01-25"},   {"25-01-2024", "2024-01-25"},
        {"2024-01-25", "2024-01-25"},    {"25/01/2024", "2024-01-25"},
        {"25JAN2024", "2024-01-25"},     {"25 Jan 2024", "2024-01-25"},
        {"5-Feb-2024", "2024-02-05"},    {"2024-1-5", "2024-01-05"},
        {" 29-FEB-2024 ", "2024-02-29"}, {"31/12/1999", "1999-12-31"},
        {"01-Sep-2024", "2024-09-01"},   {"30 DEC 2025", "2025-12-30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expiryToIso(c.text), c.iso) << c.text;
}

// Two kinds of refusal are told apart: a text in no known form, and one whose form is right but
// whose day does not exist, such as 29 February in 2023.
TEST(ExpiryDates, SaysWhatIsNotADate) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"",
         "not a date in a known form: '' (expected e.g. 25-JAN-2024, 25-01-2024 or 2024-01-25)"},
        {"25-JANUARY-2024",
         "not a date in a known form: '25-JANUARY-2024' (expected e.g. 25-JAN-2024, 25-01-2024 or "
         "2024-01-25)"},
        {"31-FEB-2024", "not a calendar date: '31-FEB-2024'"},
        {"29-02-2023", "not a calendar date: '29-02-2023'"},
        {"00-01-2024", "not a calendar date: '00-01-2024'"},
        {"25-13-2024", "not a calendar date: '25-13-2024'"},
    };
    for (const auto& c : cases) {
        try {
            parseExpiryDate(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const DateError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The separators must agree, the year needs four digits, and nothing may follow the date.
    // Slashes are read only with the day first.
    for (const char* text : {"25-01/2024", "25 01 2024", "25-JAN2024", "25JAN24", "1706140800",
                             "2024-01-25T00:00", "25-JAN-2024x", "JAN-25-2024", "2024/01/25"}) {
        EXPECT_THROW(parseExpiryDate(text), DateError) << text;
    }
}

TEST(IsoDates, ReadStrictlyWithPythonsMessages) {
    EXPECT_EQ(parseIsoDate("2024-01-25"), (CivilDate{2024, 1, 25}));
    // Month 13 already fails the format, while 30 February fits it and is refused for its day. The
    // blank at the end counts too: nothing is trimmed here.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"25-01-2024", "time data '25-01-2024' does not match format '%Y-%m-%d'"},
        {"2024-13-01", "time data '2024-13-01' does not match format '%Y-%m-%d'"},
        {"2024-01-25 ", "time data '2024-01-25 ' does not match format '%Y-%m-%d'"},
        {"2024-02-30", "day is out of range for month: '2024-02-30'"},
    };
    for (const auto& c : cases) {
        try {
            parseIsoDate(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const DateError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(DateTexts, WritesFixedWidthEnglishForms) {
    EXPECT_EQ(isoDate({2024, 1, 5}), "2024-01-05");
    EXPECT_EQ(dayMonthYearDate({2024, 1, 5}), "05-01-2024");
    EXPECT_EQ(isoDate({987, 12, 31}), "0987-12-31");
    EXPECT_EQ(dayMonthYearDate({987, 12, 31}), "31-12-0987");
    EXPECT_EQ(isoDate({12345, 1, 5}), "12345-01-05");  // past four digits, printf's width
    // The width of four counts the minus sign, so only three digits follow it.
    EXPECT_EQ(isoDate({-1, 1, 5}), "-001-01-05");
    EXPECT_EQ(clockText(DateTime{{2024, 1, 5}, 9, 5, 0}), "09:05:00");
    EXPECT_EQ(dayFolderName(CivilDate{2024, 1, 5}), "05-Jan-24");
    EXPECT_EQ(dayFolderName(CivilDate{2009, 12, 31}), "31-Dec-09");
    // Only the last two digits of the year are written, so 2100 gives 00.
    EXPECT_EQ(dayFolderName(CivilDate{2100, 9, 1}), "01-Sep-00");
    EXPECT_EQ(monthAbbreviation(5), "May");
    EXPECT_THROW(monthAbbreviation(13), DateError);
}

TEST(TimeZones, ConvertsToIndiaStandardTime) {
    // India is 5 hours 30 minutes ahead of UTC. 946665000 is 18:30 UTC on 31 December 1999, which
    // is midnight on 1 January 2000 there.
    const struct {
        std::int64_t epoch;
        DateTime ist;
    } cases[] = {
        {1706140800, {{2024, 1, 25}, 5, 30, 0}},
        {1719835200, {{2024, 7, 1}, 17, 30, 0}},  // no daylight saving in India
        {946665000, {{2000, 1, 1}, 0, 0, 0}},     // across midnight and the year
        {0, {{1970, 1, 1}, 5, 30, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(indiaTime(c.epoch), c.ist) << c.epoch;
    // Part of a second is cut off, not rounded: 999 ms more still give 05:30:00.
    EXPECT_EQ(indiaTime(std::chrono::system_clock::time_point(std::chrono::seconds(1706140800)) +
                        std::chrono::milliseconds(999)),
              (DateTime{{2024, 1, 25}, 5, 30, 0}));
    // 2 to the power of 60 seconds is over 36 billion years, more than a 32-bit year can hold.
    EXPECT_THROW(indiaTime(std::int64_t{1} << 60), DateError);
}

// Local time follows the machine's zone, daylight saving included.
TEST(TimeZones, ConvertsToTheMachinesLocalTime) {
    const char* before = getenv("TZ");
    // The text is copied because the setenv calls below may invalidate the pointer from getenv.
    const std::string saved = before ? before : "";
    setenv("TZ", "America/New_York", 1);
    // Makes the C library take up the new TZ value.
    tzset();
    // Midnight UTC is 19:00 the day before at five hours behind. In July the zone is four hours
    // behind, so noon UTC is 08:00.
    EXPECT_EQ(localTime(1706140800), (DateTime{{2024, 1, 24}, 19, 0, 0}));  // EST
    EXPECT_EQ(localTime(1719835200), (DateTime{{2024, 7, 1}, 8, 0, 0}));    // EDT
    // The folder is named after the local day, the 24th here, though it is already the 25th in
    // UTC.
    EXPECT_EQ(
        dayFolderName(std::chrono::system_clock::time_point(std::chrono::seconds(1706140800))),
        "24-Jan-24");
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    EXPECT_EQ(localTime(1706140800), indiaTime(1706140800));
    // An unset TZ means the system's zone and an empty one means UTC, so a variable that was not
    // set must be removed rather than set to an empty text.
    if (before) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
