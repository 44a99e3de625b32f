#include "app/DayFolder.h"

#include <QLocale>

namespace vexlo {

std::string dayFolderName(const QDate& date) {
    // The C locale spells months in English; the system locale may not.
    return QLocale::c().toString(date, QStringLiteral("dd-MMM-yy")).toStdString();
}

}  // namespace vexlo
