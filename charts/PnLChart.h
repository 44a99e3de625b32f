#pragma once
// The strategy's P&L over the day, drawn as steps from the first sample on.

#include <QVector>
#include <cstdint>
#include <vector>

#include <qwt_plot.h>

#include "analytics/PnLCurveFile.h"

class QShowEvent;
class QwtPlotCurve;

namespace vexlo::charts {

class PnLChart : public QwtPlot {
    Q_OBJECT
  public:
    explicit PnLChart(QWidget* parent = nullptr);
    // The whole curve anew (after a restart) or one more sample; times in India Standard Time.
    // A chart out of sight (another tab) is drawn when shown.
    void setSamples(const std::vector<analytics::PnLSample>& samples);
    void addSample(const analytics::PnLSample& sample);
    int sampleCount() const { return static_cast<int>(times_.size()); }
    // The points drawn: every sample, or each pixel's first, lowest, highest and last.
    int drawnCount() const { return static_cast<int>(shownTimes_.size()); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void redraw();
    bool stale_ = false;
    QVector<double> times_, values_;            // seconds of the IST day, rupees
    QVector<double> shownTimes_, shownValues_;  // what the curve draws of them
    QwtPlotCurve* curve_;
};

}  // namespace vexlo::charts
