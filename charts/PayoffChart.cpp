/*
 * Samples the profit of the open legs over a range of index levels and shows it as two curves with
 * marker lines. payoffPicture does the arithmetic and touches no widget. PayoffChart::draw stores
 * its result and calls apply() at once if the chart is visible; otherwise stale_ is set and
 * showEvent catches up. The curves and the zero and spot lines are made once in the constructor,
 * while the break-even lines are rebuilt by each apply().
 */
#include "charts/PayoffChart.h"

#include <QLabel>
#include <QPen>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

#include <qwt_legend.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_text.h>

namespace vexlo::charts {

using analytics::PositionLeg;

// Needs at least two points, since the step divides by points - 1. Without legs the sample vectors
// stay empty, which the chart takes as its sign for "No open legs".
PayoffPicture payoffPicture(const std::vector<PositionLeg>& legs,
                            const std::vector<std::optional<double>>& vols, double spot,
                            double years, double rate, int points) {
    PayoffPicture picture;
    picture.spot = spot;
    if (legs.empty())
        return picture;
    picture.summary = analytics::summarise(legs);
    // Without a spot the range starts from a strike, so that a 0 does not stretch the axis down to
    // zero.
    double low = spot > 0 ? spot : legs.front().strike, high = low;
    for (const auto& leg : legs) {
        low = std::min(low, leg.strike);
        high = std::max(high, leg.strike);
    }
    for (double be : picture.summary.breakEvens) {
        low = std::min(low, be);
        high = std::max(high, be);
    }
    // Room on both sides: a fifth of the span, and at least 3 % of the level.
    const double margin = std::max((high - low) * 0.2, 0.03 * std::max(high, 1.0));
    // Strikes 22000 and 23000 span 1000, a fifth of which is 200; 3 % of 23000 is 690 and wins, so
    // the range runs from 21310 to 23690. The lower end stops at 0, as an index level is not
    // negative.
    low = std::max(0.0, low - margin);
    high += margin;

    std::vector<double> xs;
    for (int i = 0; i < points; ++i)
        xs.push_back(low + (high - low) * i / (points - 1));
    for (const auto& leg : legs)
        xs.push_back(leg.strike);
    // Sorting serves two ends: the curve joins its points in the given order, and unique removes
    // equal values just where they are neighbours, as with two legs of one strike.
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    // The three vectors grow together, so one position in them means one index level.
    for (double x : xs) {
        picture.index.push_back(x);
        picture.expiry.push_back(analytics::expiryProfit(legs, x));
        picture.today.push_back(analytics::todayProfit(legs, vols, x, years, rate));
    }
    return picture;
}

PayoffChart::PayoffChart(QWidget* parent) : QwtPlot(parent) {
    setObjectName(QStringLiteral("chartPayoffS1"));
    setCanvasBackground(Qt::white);
    setAxisTitle(QwtPlot::xBottom, QStringLiteral("Index"));
    setAxisTitle(QwtPlot::yLeft, QStringLiteral("P&L (₹)"));
    insertLegend(new QwtLegend, QwtPlot::BottomLegend);
    // Attached items belong to the plot, which deletes them with itself by default, so the
    // destructor has nothing to do for them.
    auto* grid = new QwtPlotGrid;
    grid->setPen(QColor(220, 220, 220), 0, Qt::DotLine);
    grid->attach(this);

    zero_ = new QwtPlotMarker;
    zero_->setLineStyle(QwtPlotMarker::HLine);
    zero_->setLinePen(QColor(120, 120, 120), 1);
    zero_->setYValue(0);
    zero_->attach(this);

    expiry_ = new QwtPlotCurve(QStringLiteral("At expiry"));
    zero_->setItemAttribute(QwtPlotItem::Legend, false);
    expiry_->setPen(QColor(30, 90, 200), 2);
    expiry_->setRenderHint(QwtPlotItem::RenderAntialiased);
    expiry_->attach(this);
    today_ = new QwtPlotCurve(QStringLiteral("Today (Black-76, each leg's implied volatility)"));
    today_->setPen(QColor(230, 120, 0), 2, Qt::DashLine);
    today_->setRenderHint(QwtPlotItem::RenderAntialiased);
    today_->attach(this);

    spot_ = new QwtPlotMarker;
    spot_->setLineStyle(QwtPlotMarker::VLine);
    spot_->setLinePen(QColor(0, 150, 0), 1, Qt::DashLine);
    spot_->setLabelAlignment(Qt::AlignTop | Qt::AlignRight);
    spot_->attach(this);

    draw(PayoffPicture{}, QString());
}

void PayoffChart::draw(const PayoffPicture& picture, const QString& caption) {
    picture_ = picture;
    caption_ = picture.index.isEmpty() ? QStringLiteral("No open legs") : caption;
    // The label may be in sight while the chart is not, so it is updated before the visibility
    // test. Equal text is skipped to avoid a needless layout.
    if (captionLabel_ && captionLabel_->text() != caption_)
        captionLabel_->setText(caption_);
    // isVisible() is also false when a parent is hidden, as on a tab in the background. A later
    // draw() replaces the stored picture, so just the latest one is painted on show.
    stale_ = !isVisible();
    if (!stale_)
        apply();
}

// The chart does not own the label. If the label is deleted the QPointer turns null, and the next
// apply() puts the caption back in the title.
void PayoffChart::setCaptionLabel(QLabel* label) {
    captionLabel_ = label;
    if (label)
        label->setText(caption_);
    setTitle(QwtText());
}

void PayoffChart::showEvent(QShowEvent* event) {
    QwtPlot::showEvent(event);
    if (stale_)
        apply();
}

void PayoffChart::apply() {
    stale_ = false;
    const PayoffPicture& picture = picture_;
    expiry_->setSamples(picture.index, picture.expiry);
    today_->setSamples(picture.index, picture.today);
    // The number of break-evens changes from picture to picture, so the old markers go first. The
    // vector is cleared as well, or the next call would delete them twice.
    for (auto* marker : breakEvens_) {
        marker->detach();
        delete marker;
    }
    breakEvens_.clear();
    const bool empty = picture.index.isEmpty();
    if (empty) {
        spot_->setVisible(false);
    } else {
        // A spot of 0 counts as unknown and hides its line while the curves are still drawn.
        spot_->setVisible(picture.spot > 0);
        spot_->setXValue(picture.spot);
        spot_->setLabel(QwtText(QStringLiteral("Spot ") + QString::number(picture.spot, 'f', 2)));
        for (double be : picture.summary.breakEvens) {
            auto* marker = new QwtPlotMarker;
            marker->setLineStyle(QwtPlotMarker::VLine);
            marker->setLinePen(QColor(200, 0, 0), 1, Qt::DotLine);
            marker->setXValue(be);
            // The label is rounded to whole points; the line itself stands at the exact level.
            marker->setLabel(QwtText(QString::number(be, 'f', 0)));
            marker->setLabelAlignment(Qt::AlignBottom | Qt::AlignRight);
            marker->attach(this);
            breakEvens_.push_back(marker);
        }
    }
    if (!captionLabel_) {
        QwtText text(caption_);
        QFont font = this->font();
        font.setBold(true);
        text.setFont(font);
        setTitle(text);
    }
    // Qwt does not redraw by itself by default, so this one call at the end shows all the changes
    // together.
    replot();
}

}  // namespace vexlo::charts
