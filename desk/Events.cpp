// The event list: every order sent, fill, refusal, rejection, risk action and connection change
// of the day, newest first, so that a status line replaced a second later is not the only
// record.
#include <QBrush>
#include <QColor>
#include <QListWidget>

#include "desk/formFunctions.h"
#include "format/Dates.h"
#include "platform/Console.h"

namespace vexlo {

namespace {

QColor colourOf(EventKind kind) {
    switch (kind) {
        case EventKind::Order:
            return QColor(0, 70, 160);
        case EventKind::Fill:
            return QColor(0, 128, 0);
        case EventKind::Refusal:
        case EventKind::Rejection:
        case EventKind::Failure:
            return QColor(200, 0, 0);
        case EventKind::Unknown:
        case EventKind::Warning:
            return QColor(190, 90, 0);
        case EventKind::Risk:
            return QColor(130, 0, 130);
        case EventKind::Connection:
            return QColor(90, 90, 90);
        case EventKind::Info:
            break;
    }
    return QColor(0, 0, 0);
}

}  // namespace

bool isAlarming(EventKind kind) {
    switch (kind) {
        case EventKind::Refusal:
        case EventKind::Rejection:
        case EventKind::Failure:
        case EventKind::Unknown:
        case EventKind::Warning:
            return true;
        default:
            return false;
    }
}

void functions::addEvent(EventKind kind, const std::string& text, bool statusLine) {
    printLine(text);
    if (statusLine)
        update_statusbar(QString::fromStdString(text), isAlarming(kind) ? "Red" : "Green");
    try {
        auto* list = widget<QListWidget>("lstEventsS1");
        const std::string time = format::clockText(format::indiaTime(now()));
        auto* item = new QListWidgetItem(QString::fromStdString(time + "  " + text));
        item->setForeground(QBrush(colourOf(kind)));
        list->insertItem(0, item);
    } catch (...) {
        // A form without the list still has the log and the status line.
    }
}

}  // namespace vexlo
