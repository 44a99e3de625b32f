#include "app/WindowRoom.h"

#include <QBoxLayout>
#include <QEvent>
#include <QMainWindow>
#include <QSplitter>
#include <QTabWidget>
#include <algorithm>

namespace vexlo {

WindowRoom::WindowRoom(QMainWindow* window) : QObject(window), window_(window) {
    tabs_ = window->findChild<QTabWidget*>(QStringLiteral("tabMain"));
    chartsTab_ = window->findChild<QWidget*>(QStringLiteral("tabChartsS1"));
    upper_ = window->findChild<QSplitter*>(QStringLiteral("splitUpperS1"));
    home_ = window->findChild<QSplitter*>(QStringLiteral("splitChartsS1"));
    payoff_ = window->findChild<QWidget*>(QStringLiteral("grpPayoffS1"));
    curve_ = window->findChild<QWidget*>(QStringLiteral("grpPnLCurveS1"));
    if (!tabs_ || !chartsTab_ || !upper_ || !home_ || !payoff_ || !curve_ ||
        tabs_->indexOf(chartsTab_) < 0)
        upper_ = nullptr;  // the charts stay where the form has them
}

WindowRoom* WindowRoom::install(QMainWindow* window) {
    auto* room = new WindowRoom(window);
    room->splitStrategy();
    window->installEventFilter(room);
    room->fit();
    return room;
}

void WindowRoom::splitStrategy() {
    // The tab's box layout gives each part what it asks for before any stretch, so on a
    // laptop's height the lower part took the room the position tables need.
    auto* upper = window_->findChild<QWidget*>(QStringLiteral("splitUpperS1"));
    auto* lower = window_->findChild<QWidget*>(QStringLiteral("paneLowerS1"));
    auto* tab = window_->findChild<QWidget*>(QStringLiteral("tabStrategyS1"));
    auto* layout = tab ? qobject_cast<QBoxLayout*>(tab->layout()) : nullptr;
    if (!upper || !lower || !layout || layout->indexOf(upper) < 0 || layout->indexOf(lower) < 0)
        return;
    const int at = layout->indexOf(upper);
    strategy_ = new QSplitter(Qt::Vertical, tab);
    strategy_->setObjectName(QStringLiteral("splitStrategyS1"));
    strategy_->setChildrenCollapsible(false);
    layout->removeWidget(upper);
    layout->removeWidget(lower);
    strategy_->addWidget(upper);
    strategy_->addWidget(lower);
    strategy_->setStretchFactor(0, 2);
    strategy_->setStretchFactor(1, 1);
    layout->insertWidget(at, strategy_, 1);
    connect(strategy_, &QSplitter::splitterMoved, this, [this] { traderSplit_ = true; });
    strategy_->installEventFilter(this);
}

bool WindowRoom::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && (watched == window_ || watched == strategy_))
        fit();
    return false;
}

void WindowRoom::fit() {
    if (upper_)
        placeCharts(window_->width() >= kWideWindow);
    // Its new height is known once its own resize comes.
    if (strategy_ && !traderSplit_) {
        const int height = strategy_->height();
        const int lower = std::max(height / 3, strategy_->widget(1)->minimumSizeHint().height());
        strategy_->setSizes({height - lower, lower});
    }
}

void WindowRoom::placeCharts(bool beside) {
    if (beside == beside_)
        return;
    beside_ = beside;
    const int tab = tabs_->indexOf(chartsTab_);
    if (beside) {
        if (!side_) {
            side_ = new QSplitter(Qt::Vertical);
            side_->setObjectName(QStringLiteral("splitChartsBesideS1"));
            side_->setChildrenCollapsible(false);
            upper_->addWidget(side_);
        }
        const QList<int> before = upper_->sizes();
        side_->addWidget(payoff_);
        side_->addWidget(curve_);
        side_->show();
        // A third of the width for the charts, taken from the tables; the grid keeps its own.
        if (before.size() >= 2) {
            const int total = before[0] + before[1] + (before.size() > 2 ? before[2] : 0);
            const int charts = total / 3;
            upper_->setSizes({before[0], total - before[0] - charts, charts});
        }
        tabs_->setTabVisible(tab, false);
    } else {
        home_->addWidget(payoff_);
        home_->addWidget(curve_);
        if (side_)
            side_->hide();
        tabs_->setTabVisible(tab, true);
    }
}

}  // namespace vexlo
