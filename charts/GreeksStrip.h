#pragma once
// A strip of the position's Greeks: the net first, then one card per leg.

#include <QScrollArea>
#include <QString>
#include <optional>
#include <vector>

#include "analytics/Black76.h"

class QHBoxLayout;
class QLabel;

namespace vexlo::charts {

struct GreeksLine {
    QString name;               // "Net", "22000 CE sold 2"
    analytics::Greeks greeks;   // already times the signed units
    std::optional<double> vol;  // the leg's implied volatility; none for the net
    bool net = false;
};

class GreeksStrip : public QScrollArea {
    Q_OBJECT
  public:
    explicit GreeksStrip(QWidget* parent = nullptr);
    void display(const std::vector<GreeksLine>& lines);
    // The cards' texts, in order (what the trader reads).
    QStringList texts() const;

  private:
    QHBoxLayout* row_;
    std::vector<QLabel*> cards_;
};

// "Δ -37.12  Γ -0.0110  Θ 450.25/day  V -612.40".
QString greeksText(const GreeksLine& line);

}  // namespace vexlo::charts
