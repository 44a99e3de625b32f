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

// The kinds by the names Events.json keeps them under.
constexpr std::pair<EventKind, const char*> kKindNames[] = {
    {EventKind::Order, "Order"},           {EventKind::Fill, "Fill"},
    {EventKind::Refusal, "Refusal"},       {EventKind::Rejection, "Rejection"},
    {EventKind::Unknown, "Unknown"},       {EventKind::Risk, "Risk"},
    {EventKind::Connection, "Connection"}, {EventKind::Failure, "Failure"},
    {EventKind::Warning, "Warning"},       {EventKind::Info, "Info"},
};

const char* nameOf(EventKind kind) {
    for (const auto& [k, name] : kKindNames)
        if (k == kind)
            return name;
    return "Info";
}

EventKind kindNamed(const std::string& text) {
    for (const auto& [k, name] : kKindNames)
        if (text == name)
            return k;
    return EventKind::Info;
}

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

void functions::showEvent(EventKind kind, const std::string& time, const std::string& text) {
    try {
        auto* list = widget<QListWidget>("lstEventsS1");
        auto* item = new QListWidgetItem(QString::fromStdString(time + "  " + text));
        item->setForeground(QBrush(colourOf(kind)));
        list->insertItem(0, item);
    } catch (...) {
        // A form without the list still has the log and the status line.
    }
}

void functions::addEvent(EventKind kind, const std::string& text, bool statusLine) {
    printLine(text);
    if (statusLine)
        update_statusbar(QString::fromStdString(text), isAlarming(kind) ? "Red" : "Green");
    const std::string time = format::clockText(format::indiaTime(now()));
    showEvent(kind, time, text);
    // Kept in the day folder, so that a restart of the day shows the day's events; the disk
    // is the saver's thread's to wait for.
    std::optional<std::string> failure;
    try {
        ds.append_event(Json{{"time", time}, {"kind", nameOf(kind)}, {"text", text}});
        failure = ds.take_events_failure();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure)
        printLine("Function: addEvent - the event list was not saved: " + *failure);
}

void functions::restore_events() {
    const Json events = ds.load_events();
    if (!events.is_object() || !events.contains("events") || !events["events"].is_array())
        return;
    for (const Json& event : events["events"])
        if (event.is_object())
            showEvent(kindNamed(event.value("kind", std::string())),
                      event.value("time", std::string()), event.value("text", std::string()));
}

}  // namespace vexlo
