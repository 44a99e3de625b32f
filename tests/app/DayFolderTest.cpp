#include <QDate>
#include <QLocale>
#include <clocale>

#include <gtest/gtest.h>

#include "format/Dates.h"

namespace vexlo {
namespace {

// The folder name must not follow the trader's locale: a German or Hindi Windows still gets
// "05-Jan-24", or a restart would not find the day's session.
TEST(DayFolder, EnglishMonthsWhateverTheLocale) {
    const struct {
        format::CivilDate date;
        const char* name;
    } cases[] = {
        {{2024, 1, 5}, "05-Jan-24"},  {{2026, 3, 1}, "01-Mar-26"},   {{2025, 5, 31}, "31-May-25"},
        {{2099, 10, 9}, "09-Oct-99"}, {{2000, 12, 25}, "25-Dec-00"},
    };
    const QLocale saved;
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    for (const char* localeName : {"de_DE", "hi_IN", "fr_FR", "en_US"}) {
        SCOPED_TRACE(localeName);
        QLocale::setDefault(QLocale(QString::fromLatin1(localeName)));
        std::setlocale(LC_ALL, (std::string(localeName) + ".UTF-8").c_str());  // may be absent
        for (const auto& c : cases)
            EXPECT_EQ(format::dayFolderName(c.date), c.name);
        // Today's name, as the program takes it, has the same English form.
        const QDate today = QDate::currentDate();
        EXPECT_EQ(format::dayFolderName(std::chrono::system_clock::now()),
                  QLocale::c().toString(today, QStringLiteral("dd-MMM-yy")).toStdString());
    }
    // The German default really differs, so the test would catch a locale-bound format.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(QLocale().toString(QDate(2026, 3, 1), QStringLiteral("MMM")), QStringLiteral("März"));
    QLocale::setDefault(saved);
    std::setlocale(LC_ALL, savedC.c_str());
}

}  // namespace
}  // namespace vexlo
