/*
 * Draws a strategy's profit and loss over one day as a step curve with a zero line. setSamples
 * replaces the stored samples and addSample appends one; both then call redraw, which thins them
 * to what the canvas can show and hands the result to the curve. While the chart is hidden, redraw
 * only sets stale_, and showEvent draws later. Samples must come in time order, because the
 * thinning and the time axis take the first and last entries as the ends of the range.
 */
#include "charts/PnLChart.h"

#include <QPen>
#include <QShowEvent>
#include <QTime>
#include <algorithm>
#include <iterator>

#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_draw.h>

namespace vexlo::charts {

namespace {

constexpr std::int64_t kIndiaOffset = 5 * 3600 + 30 * 60;

// Epoch 0 gives 19800, shown as 05:30. Adding 86400 before the second remainder keeps the result
// in 0 to 86399 for negative input as well, since % in C++ keeps the sign of its left side.
double secondOfIndianDay(std::int64_t epochSeconds) {
    const std::int64_t local = epochSeconds + kIndiaOffset;
    return static_cast<double>(((local % 86400) + 86400) % 86400);
}

class ClockScale : public QwtScaleDraw {
  public:
    QwtText label(double seconds) const override {
        return QTime(0, 0).addSecs(static_cast<int>(seconds)).toString(QStringLiteral("HH:mm"));
    }
};

}  // namespace

PnLChart::PnLChart(QWidget* parent) : QwtPlot(parent) {
    setObjectName(QStringLiteral("chartPnLS1"));
    setCanvasBackground(Qt::white);
    setAxisTitle(QwtPlot::xBottom, QStringLiteral("Time (IST)"));
    setAxisTitle(QwtPlot::yLeft, QStringLiteral("Strategy P&L (₹)"));
    setAxisScaleDraw(QwtPlot::xBottom, new ClockScale);
    auto* grid = new QwtPlotGrid;
    grid->setPen(QColor(220, 220, 220), 0, Qt::DotLine);
    grid->attach(this);
    auto* zero = new QwtPlotMarker;
    zero->setLineStyle(QwtPlotMarker::HLine);
    zero->setLinePen(QColor(120, 120, 120), 1);
    zero->setYValue(0);
    zero->attach(this);
    curve_ = new QwtPlotCurve(QStringLiteral("Strategy P&L"));
    curve_->setStyle(QwtPlotCurve::Steps);
    curve_->setPen(QColor(30, 90, 200), 2);
    curve_->attach(this);
    // The new widget is not visible yet, so this marks the chart stale and the first showEvent
    // draws it.
    redraw();
}

void PnLChart::setSamples(const std::vector<analytics::PnLSample>& samples) {
    times_.clear();
    values_.clear();
    for (const auto& s : samples) {
        times_.push_back(secondOfIndianDay(s.epochSeconds));
        values_.push_back(s.pl);
    }
    redraw();
}

void PnLChart::addSample(const analytics::PnLSample& sample) {
    times_.push_back(secondOfIndianDay(sample.epochSeconds));
    values_.push_back(sample.pl);
    redraw();
}

void PnLChart::showEvent(QShowEvent* event) {
    QwtPlot::showEvent(event);
    if (stale_)
        redraw();
}

void PnLChart::redraw() {
    stale_ = !isVisible();
    if (stale_)
        return;
    // A day holds far more seconds than the plot has pixels: each pixel's span is drawn by its
    // first, lowest, highest and last sample, which looks the same and keeps a redraw short.
    shownTimes_.clear();
    shownValues_.clear();
    const int pixels = std::max(canvas()->width(), 200);
    if (times_.size() <= 4 * pixels) {
        shownTimes_ = times_;
        shownValues_ = values_;
    } else {
        const double start = times_.front();
        // The lower limit of one second keeps the width above zero when the first and last times
        // are equal.
        const double span = std::max(times_.back() - start, 1.0) / pixels;
        int first = 0;
        while (first < times_.size()) {
            const int bucket = static_cast<int>((times_[first] - start) / span);
            int last = first, low = first, high = first;
            while (last + 1 < times_.size() &&
                   static_cast<int>((times_[last + 1] - start) / span) == bucket) {
                ++last;
                if (values_[last] < values_[low])
                    low = last;
                if (values_[last] > values_[high])
                    high = last;
            }
            // Sorting the indexes puts the picks back in time order, and equal neighbours are
            // skipped: 10, 14, 10, 20 becomes 10, 14, 20.
            int picks[] = {first, low, high, last};
            std::sort(std::begin(picks), std::end(picks));
            for (int i = 0; i < 4; ++i)
                if (i == 0 || picks[i] != picks[i - 1]) {
                    shownTimes_.push_back(times_[picks[i]]);
                    shownValues_.push_back(values_[picks[i]]);
                }
            first = last + 1;
        }
    }
    // setRawSamples keeps only the pointers, so the two arrays are members and must not be changed
    // without coming back here.
    curve_->setRawSamples(shownTimes_.constData(), shownValues_.constData(), shownTimes_.size());
    if (times_.isEmpty()) {
        setAxisScale(QwtPlot::xBottom, 9 * 3600 + 15 * 60, 15 * 3600 + 30 * 60);
    } else {
        // From the first sample to at least a quarter of an hour after it.
        const double start = times_.front();
        setAxisScale(QwtPlot::xBottom, start, std::max(times_.back(), start + 900));
    }
    replot();
}

}  // namespace vexlo::charts
