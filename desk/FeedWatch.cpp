// The feed watchdog: the age of the newest price, stale prices greyed, and a silent stream
// reopened with its subscriptions renewed.
#include <QBrush>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTableWidget>

#include "desk/formFunctions.h"
#include "format/Dates.h"
#include "platform/Console.h"

namespace vexlo {

namespace {
using Seconds = std::chrono::duration<double>;

// One decimal below ten seconds, none from ten on: 4.26 gives "4.3" and 12.4 gives "12". A clock
// set back can make the age negative, which shows as 0.0.
QString ageText(Seconds age) {
    return QString::number(std::max(age.count(), 0.0), 'f', age.count() < 10 ? 1 : 0);
}
}  // namespace

// Weekday and minute are both taken from the Indian time of the instant, so the computer's own
// time zone plays no part.
bool functions::marketOpen(std::chrono::system_clock::time_point when) {
    const format::DateTime india = format::indiaTime(when);
    const std::chrono::weekday day{std::chrono::sys_days{std::chrono::year{india.date.year} /
                                                         std::chrono::month{india.date.month} /
                                                         std::chrono::day{india.date.day}}};
    if (day == std::chrono::Saturday || day == std::chrono::Sunday)
        return false;
    // Minutes since midnight: 9:15 is 555 and counts as open, 15:30 is 930 and already counts as
    // closed.
    const unsigned minute = india.hour * 60 + india.minute;
    return minute >= 9 * 60 + 15 && minute < 15 * 60 + 30;
}

QLabel* functions::feedLabel(const char* name) {
    auto* window = qobject_cast<QMainWindow*>(ui);
    if (!window)
        throw std::runtime_error("the desk has no main window");
    if (auto* found = window->findChild<QLabel*>(name))
        return found;
    auto* label = new QLabel(window);
    // The name is what findChild looks for at the next check; without it every check would add
    // another label to the status bar.
    label->setObjectName(name);
    window->statusBar()->addPermanentWidget(label);
    return label;
}

void functions::greyPrices(bool grey) {
    // The empty brush returns a cell to the table's default text colour.
    const QBrush brush = grey ? QBrush(Qt::gray) : QBrush();
    auto paint = [&](QTableWidget* table, int row, int column) {
        if (QTableWidgetItem* item = table->item(row, column))
            item->setForeground(brush);
    };
    auto* grid = widget<QTableWidget>("tblPlaceOrderS1");
    for (int row = 0; row < grid->rowCount(); ++row)
        paint(grid, row, 4);
    for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
        auto* table = widget<QTableWidget>(name);
        for (int row = 0; row < table->rowCount(); ++row)
            for (auto column : {&ColumnMap::colLTP, &ColumnMap::colMALTP, &ColumnMap::colMCLTP,
                                &ColumnMap::colStraddleLTP})
                paint(table, row, need(column));
    }
}

void functions::check_feed() {
    guarded("check_feed", " - ", [&] {
        const auto at = now();
        const Seconds limit(deskSettings().stale_price_seconds);
        // Until dispatch_feed records a price, the age counts from this moment, so a stream that
        // never delivers one also turns stale.
        if (!lastPriceAt_)
            lastPriceAt_ = at;  // the watch starts with the first check after sign-in
        const Seconds age = at - *lastPriceAt_;
        std::size_t subscribed = 0;
        {
            // The socket thread reads the list too, in socket_open, so even its size is taken
            // under the lock.
            std::lock_guard guard(subscribe_lock);
            subscribed = subscribe_list.size();
        }
        // Silence is expected with nothing subscribed or outside market hours. The limit itself
        // still passes: with 30 s, an age of exactly 30 is not stale.
        const bool stale = broker && subscribed > 0 && age > limit && marketOpen(at);

        auto* ageLabel = feedLabel("lblFeedAge");
        ageLabel->setText(QStringLiteral("Newest price %1 s old").arg(ageText(age)));
        ageLabel->setStyleSheet(stale ? QStringLiteral("color: red") : QString());
        auto* banner = feedLabel("lblRiskCannotJudge");
        if (stale) {
            banner->setText(
                QStringLiteral("RISK MONITOR CANNOT JUDGE: prices are %1 s old").arg(ageText(age)));
            banner->setStyleSheet(
                QStringLiteral("background: red; color: white; font-weight: bold; padding: 2px"));
        }
        banner->setVisible(stale);

        // Greying and events happen only on a change of state, so a long silence gives one
        // warning, not one per check.
        if (stale != pricesStale_) {
            pricesStale_ = stale;
            greyPrices(stale);
            if (!stale) {
                addEvent(EventKind::Connection,
                         "Prices are live again; the risk monitor judges them");
                // Forgetting the last reopening lets the next silence reopen the stream at once.
                lastReopenAt_.reset();
                return;
            }
            addEvent(EventKind::Warning,
                     "Prices are stale: nothing received for " + ageText(age).toStdString() +
                         " s with " + std::to_string(subscribed) +
                         " instruments subscribed; the risk monitor cannot judge");
        }
        // The first stale check reopens immediately; later ones wait a full limit. With 30 s, a
        // reopening at age 31 is repeated no sooner than age 61.
        if (!stale || (lastReopenAt_ && at - *lastReopenAt_ < limit))
            return;
        // Silent with the socket up (a stopped broker process, a half-open link): reopen it;
        // the open callback renews every subscription.
        lastReopenAt_ = at;
        printLine("Price stream silent for " + ageText(age).toStdString() + " s: reopening it");
        // The attempt's time is already stored, so a restart that throws also waits out the limit
        // before the next try.
        broker->restart_websocket();
    });
}

}  // namespace vexlo
