#pragma once
// How the strategy tab shares the window's room. The grid, its exits and, under them, the
// automatic levels and the risk rules in a column of the whole height; beside it the position
// tables above and the booked legs, the events and the order book below, split at about three
// fifths of the height (the trader may move the split); and the payoff diagram and the P&L curve on
// a tab of their own, or, on a window wide enough for both, beside the position tables, where the
// trader reads them with the prices. The figures that change many times a second (clock, P&L,
// the index and its ATM) keep the room of their widest text, so that a new figure repaints its
// label and moves nothing else.

#include <QObject>

class QMainWindow;
class QScrollArea;
class QSplitter;
class QTabWidget;
class QWidget;

namespace vexlo {

class WindowRoom : public QObject {
  public:
    // Follows the window's size from now on. Each part is left as the form has it when the
    // form lacks a widget that part moves.
    static WindowRoom* install(QMainWindow* window);
    bool chartsBeside() const { return beside_; }
    // Below this width the tables need all of it.
    static constexpr int kWideWindow = 1700;
    // The events list shows at least this many lines.
    static constexpr int kEventRows = 5;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit WindowRoom(QMainWindow* window);
    void splitStrategy();
    void moveLevels(QWidget* lower);
    void fit();
    void placeCharts(bool beside);
    void holdFigures();

    QMainWindow* window_;
    QSplitter* strategy_ = nullptr;  // upper and lower part of the strategy tab
    bool traderSplit_ = false;       // the trader moved the split: it stays where put
    QTabWidget* tabs_ = nullptr;
    QWidget* chartsTab_ = nullptr;
    QSplitter* upper_ = nullptr;  // the grid and the position tables
    QSplitter* home_ = nullptr;   // the charts' own tab
    QSplitter* side_ = nullptr;   // beside the tables, made when first needed
    QWidget* payoff_ = nullptr;
    QWidget* curve_ = nullptr;
    bool beside_ = false;
    QScrollArea* levels_ = nullptr;  // the automatic levels and the risk rules
    QWidget* rules_ = nullptr;
    bool showRules_ = false;  // the rules were opened: scroll them into view
};

}  // namespace vexlo
