#pragma once
// A strip of the position's Greeks: the net first, then one card per leg.

#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "analytics/Black76.h"

namespace vexlo::charts {

struct GreeksLine {
    QString name;               // "Net", "22000 CE sold 2"
    analytics::Greeks greeks;   // already times the signed units
    std::optional<double> vol;  // the leg's implied volatility; none for the net
    bool net = false;
};

class GreeksCards;

// The cards are painted by one widget: a label per card would have the window measure and lay
// out every card again each second, and that holds up the prices behind it.
class GreeksStrip : public QScrollArea {
    Q_OBJECT
  public:
    explicit GreeksStrip(QWidget* parent = nullptr);
    void display(const std::vector<GreeksLine>& lines);
    // The cards' texts, in order (what the trader reads).
    QStringList texts() const;

  private:
    GreeksCards* cards_;
};

// "Δ -37.12  Γ -0.0110  Θ 450.25/day  V -612.40".
QString greeksText(const GreeksLine& line);

}  // namespace vexlo::charts
