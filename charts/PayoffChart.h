#pragma once
// The payoff diagram of the open legs: profit at expiry and today against the index, with the
// index marked, the break-evens and the extremes named.

#include <QPointer>
#include <QString>
#include <QVector>
#include <optional>
#include <vector>

#include <qwt_plot.h>

class QLabel;
class QShowEvent;

#include "analytics/Payoff.h"

class QwtPlotCurve;
class QwtPlotMarker;

namespace vexlo::charts {

struct PayoffPicture {
    QVector<double> index, expiry, today;  // the sampled index levels and the profits there
    double spot = 0;
    analytics::PayoffSummary summary;
};

// Samples the expiry and today curves over a range that holds the spot, every strike and every
// break-even with room around them. `points` samples plus each strike, so the corners are exact.
PayoffPicture payoffPicture(const std::vector<analytics::PositionLeg>& legs,
                            const std::vector<std::optional<double>>& vols, double spot,
                            double years, double rate, int points = 161);

class PayoffChart : public QwtPlot {
    Q_OBJECT
  public:
    explicit PayoffChart(QWidget* parent = nullptr);
    // Draws the picture under `caption` (the plot's title, lines apart by "\n"); an empty
    // picture shows "No open legs". A chart out of sight (another tab) is drawn when shown.
    void draw(const PayoffPicture& picture, const QString& caption);
    const QString& caption() const { return caption_; }
    // Shows the caption in `label` (which wraps it as its width asks) instead of the title.
    void setCaptionLabel(QLabel* label);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void apply();
    PayoffPicture picture_;
    bool stale_ = false;
    QwtPlotCurve* expiry_;
    QwtPlotCurve* today_;
    QwtPlotMarker* zero_;
    QwtPlotMarker* spot_;
    std::vector<QwtPlotMarker*> breakEvens_;
    QString caption_;
    QPointer<QLabel> captionLabel_;
};

}  // namespace vexlo::charts
