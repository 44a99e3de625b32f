#include "app/WindowRoom.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <utility>

namespace vexlo {

namespace {

// A label of a fixed size does not ask its layout again when its text changes; one whose text
// needs more room grows, before its next paint, and keeps that width.
class SteadyLabel : public QObject {
  public:
    explicit SteadyLabel(QLabel* label) : QObject(label), label_(label) {
        // Opaque, so that its repaint does not repaint the window under it first.
        label->setAutoFillBackground(true);
        fit();
        label->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint || event->type() == QEvent::StyleChange ||
            event->type() == QEvent::FontChange)
            fit();
        return false;
    }

  private:
    void fit() {
        const QSize hint = label_->sizeHint();
        const int width = std::max(hint.width(), label_->minimumWidth());
        if (label_->minimumWidth() != width || label_->maximumWidth() != width ||
            label_->minimumHeight() != hint.height() || label_->maximumHeight() != hint.height())
            label_->setFixedSize(width, hint.height());
    }

    QLabel* label_;
};

}  // namespace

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
    room->holdFigures();
    window->installEventFilter(room);
    room->fit();
    return room;
}

void WindowRoom::splitStrategy() {
    // The tab's box layout gave each part what it asked for before any stretch, so on a
    // laptop's height the lower part took the room the position tables need; and the levels
    // in it left the events list two lines. The grid's column runs the whole height and takes
    // the levels under its exits; the tables and the lower part share the rest by a split.
    auto* upper = window_->findChild<QSplitter*>(QStringLiteral("splitUpperS1"));
    auto* legs = window_->findChild<QWidget*>(QStringLiteral("splitLegsS1"));
    auto* lower = window_->findChild<QWidget*>(QStringLiteral("paneLowerS1"));
    auto* tab = window_->findChild<QWidget*>(QStringLiteral("tabStrategyS1"));
    auto* layout = tab ? qobject_cast<QBoxLayout*>(tab->layout()) : nullptr;
    if (!upper || !legs || !lower || !layout || layout->indexOf(upper) < 0 ||
        layout->indexOf(lower) < 0 || upper->indexOf(legs) < 0)
        return;
    layout->removeWidget(lower);
    layout->setStretchFactor(upper, 1);
    const int at = upper->indexOf(legs);
    strategy_ = new QSplitter(Qt::Vertical);
    strategy_->setObjectName(QStringLiteral("splitStrategyS1"));
    strategy_->setChildrenCollapsible(false);
    upper->insertWidget(at, strategy_);
    strategy_->addWidget(legs);
    strategy_->addWidget(lower);
    strategy_->setStretchFactor(0, 3);
    strategy_->setStretchFactor(1, 2);
    upper->setStretchFactor(at, 1);
    connect(strategy_, &QSplitter::splitterMoved, this, [this] { traderSplit_ = true; });
    strategy_->installEventFilter(this);
    moveLevels(lower);
    // Several events show at once, so the trader reads what just happened without scrolling.
    if (auto* events = window_->findChild<QListWidget*>(QStringLiteral("lstEventsS1")))
        events->setMinimumHeight(kEventRows * (events->fontMetrics().lineSpacing() + 2) +
                                 2 * events->frameWidth());
}

void WindowRoom::holdFigures() {
    for (const char* name : {"lblTime", "lblBookedPL", "lblStrategyPLS1", "lblMarginAvailable",
                             "lblSymbolLTPS1", "lblATMS1"})
        if (auto* label = window_->findChild<QLabel*>(QString::fromLatin1(name)))
            new SteadyLabel(label);
}

void WindowRoom::moveLevels(QWidget* lower) {
    auto* order = window_->findChild<QWidget*>(QStringLiteral("paneOrderS1"));
    auto* column = order ? qobject_cast<QBoxLayout*>(order->layout()) : nullptr;
    auto* grid = window_->findChild<QAbstractScrollArea*>(QStringLiteral("tblPlaceOrderS1"));
    auto* from = lower->layout();
    if (!column || !grid || column->indexOf(grid) < 0 || !from)
        return;
    QList<QWidget*> moved;
    for (const char* name : {"grpAutoLevels", "paneRiskRulesS1"})
        if (auto* w = lower->findChild<QWidget*>(QString::fromLatin1(name));
            w && from->indexOf(w) >= 0)
            moved.append(w);
    if (moved.isEmpty())
        return;
    // The grid shows all its rows; the levels take what is left and scroll when the open risk
    // rules need more.
    grid->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    grid->setSizePolicy(grid->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    column->setStretchFactor(grid, 0);
    levels_ = new QScrollArea;
    levels_->setObjectName(QStringLiteral("scrollLevelsS1"));
    levels_->setFrameShape(QFrame::NoFrame);
    levels_->setWidgetResizable(true);
    levels_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* inside = new QWidget;
    inside->setObjectName(QStringLiteral("paneLevelsS1"));
    auto* stack = new QVBoxLayout(inside);
    stack->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : moved) {
        from->removeWidget(w);
        // The column's width, so the rules' summary does not wrap in a button's width.
        w->setSizePolicy(QSizePolicy::Preferred, w->sizePolicy().verticalPolicy());
        stack->addWidget(w);
    }
    stack->addStretch(1);
    levels_->setWidget(inside);
    column->addWidget(levels_, 1);
    rules_ = window_->findChild<QWidget*>(QStringLiteral("paneRiskRulesS1"));
    if (auto* body = window_->findChild<QWidget*>(QStringLiteral("wgtRiskRulesS1")))
        body->installEventFilter(this);
    // The opened rules grow the levels' pane; once it can scroll that far they come up to the
    // top of the view, as much of them in it as fits.
    connect(levels_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (std::exchange(showRules_, false) && rules_)
            levels_->verticalScrollBar()->setValue(rules_->y());
    });
}

bool WindowRoom::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && (watched == window_ || watched == strategy_))
        fit();
    if (event->type() == QEvent::Show && rules_ &&
        rules_->isAncestorOf(qobject_cast<QWidget*>(watched)))
        showRules_ = true;
    return false;
}

void WindowRoom::fit() {
    if (upper_)
        placeCharts(window_->width() >= kWideWindow);
    // Its new height is known once its own resize comes.
    if (strategy_ && !traderSplit_) {
        const int height = strategy_->height();
        const int lower =
            std::max(height * 2 / 5, strategy_->widget(1)->minimumSizeHint().height());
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
