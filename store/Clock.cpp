/*
 * Supplies the system time as a callable and formats a time point as local time through Qt, which
 * counts in milliseconds.
 */
#include "store/Clock.h"

#include <QDateTime>

namespace vexlo {

Clock systemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

std::string localClockText(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss")).toStdString();
}

}  // namespace vexlo
