/*
 * Tests the two charts by reading back the curve that Qwt holds, so a chart's own counters are
 * checked against what would be painted. The first test pushes a trading day of samples through
 * PnLChart and compares the thinned curve with the input, the second checks payoffPicture as plain
 * data, and the last hands that data and live samples to charts that are still hidden. The widgets
 * are resized before they are shown, since the width decides how many points are worth drawing.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include <qwt_plot_curve.h>
#include <qwt_plot_item.h>

#include "charts/PayoffChart.h"
#include "charts/PnLChart.h"

namespace vexlo::charts {
namespace {

// Returns on the first pass of the loop, so a plot with several curves gives the first in Qwt's
// item order. The cast holds because itemList filters by the curve type.
const QwtPlotCurve* curveOf(const QwtPlot& plot) {
    for (const QwtPlotItem* item : plot.itemList(QwtPlotItem::Rtti_PlotCurve))
        return static_cast<const QwtPlotCurve*>(item);
    return nullptr;
}

TEST(PnLChart, ADayOfSecondsIsDrawnByItsEnvelopeWithEveryExtremeKept) {
    PnLChart chart;
    chart.resize(600, 400);
    chart.show();
    std::vector<analytics::PnLSample> day;
    double low = 1e9, high = -1e9;
    for (int s = 0; s < 22500; ++s) {
        // A slow swing with one sharp spike each way, which no pixel may lose.
        double pl = 1500 * std::sin(s / 1200.0);
        // Both spikes lie far outside the swing of 1500 either way, so these single samples become
        // the day's high and low.
        if (s == 7777)
            pl = 9000;
        if (s == 15001)
            pl = -8000;
        low = std::min(low, pl);
        high = std::max(high, pl);
        day.push_back({1766288700 + s, pl});
    }
    chart.setSamples(day);
    EXPECT_EQ(chart.sampleCount(), 22500);
    // The limit is 5625 points. Four points for each of 600 pixel columns would be 2400, so an
    // envelope fits easily and the raw samples do not.
    EXPECT_LT(chart.drawnCount(), 22500 / 4);
    const QwtPlotCurve* curve = curveOf(chart);
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(static_cast<int>(curve->dataSize()), chart.drawnCount());
    double drawnLow = 1e9, drawnHigh = -1e9, lastTime = -1;
    for (size_t i = 0; i < curve->dataSize(); ++i) {
        const QPointF p = curve->sample(static_cast<int>(i));
        drawnLow = std::min(drawnLow, p.y());
        drawnHigh = std::max(drawnHigh, p.y());
        EXPECT_GT(p.x(), lastTime) << "in time order";
        lastTime = p.x();
    }
    // Exact equality works because the drawn extremes must be samples themselves, not averages.
    EXPECT_EQ(drawnLow, low);
    EXPECT_EQ(drawnHigh, high);
    EXPECT_EQ(curve->sample(0).y(), day.front().pl);
    EXPECT_EQ(curve->sample(static_cast<int>(curve->dataSize()) - 1).y(), day.back().pl);

    // A short curve is drawn point for point.
    chart.setSamples({day.begin(), day.begin() + 50});
    EXPECT_EQ(chart.drawnCount(), 50);
}

TEST(PayoffChart, SamplesTheStrikesExactlyAndCoversTheBreakEvens) {
    using analytics::OptionType;
    const std::vector<analytics::PositionLeg> legs{{OptionType::Call, 22000, -75, 150, 150},
                                                   {OptionType::Put, 22000, -75, 140, 140}};
    const auto picture = payoffPicture(legs, {std::nullopt, std::nullopt}, 22030, 0.01, 0.065);
    ASSERT_FALSE(picture.index.isEmpty());
    EXPECT_TRUE(picture.index.contains(22000));
    EXPECT_LT(picture.index.front(), 21710);
    EXPECT_GT(picture.index.back(), 22290);
    const int atStrike = picture.index.indexOf(22000);
    // At 22000 both sold options expire worthless, so the whole premium is kept: (150 + 140) * 75
    // = 21750. The same 290 points put the break-evens at 21710 and 22290.
    EXPECT_DOUBLE_EQ(picture.expiry[atStrike], 290 * 75.0);
    EXPECT_TRUE(payoffPicture({}, {}, 22030, 0.01, 0.065).index.isEmpty());
}

TEST(Charts, OutOfSightTheyDrawTheirLastPictureWhenShown) {
    using analytics::OptionType;
    const std::vector<analytics::PositionLeg> straddle{{OptionType::Call, 22000, -75, 150, 150},
                                                       {OptionType::Put, 22000, -75, 140, 140}};
    PayoffChart payoff;
    PnLChart pnl;
    for (QwtPlot* plot : std::initializer_list<QwtPlot*>{&payoff, &pnl})
        plot->resize(600, 400);
    payoff.draw(payoffPicture(straddle, {std::nullopt, std::nullopt}, 22030, 0.01, 0.065),
                QStringLiteral("first"));
    const auto second = payoffPicture(straddle, {std::nullopt, std::nullopt}, 22100, 0.01, 0.065);
    payoff.draw(second, QStringLiteral("second"));
    for (int s = 0; s < 30; ++s)
        pnl.addSample({1766288700 + s, 10.0 * s});
    // Named at once, drawn only once seen.
    EXPECT_EQ(payoff.caption(), "second");
    // The curve item exists before the first show, just without points.
    EXPECT_EQ(curveOf(payoff)->dataSize(), 0u);
    EXPECT_EQ(pnl.sampleCount(), 30);
    EXPECT_EQ(pnl.drawnCount(), 0);

    payoff.show();
    pnl.show();
    // The size and first strike must be those of the second picture, so the replaced first one is
    // never what appears.
    ASSERT_EQ(static_cast<int>(curveOf(payoff)->dataSize()), second.index.size());
    EXPECT_EQ(curveOf(payoff)->sample(0).x(), second.index.front());
    EXPECT_EQ(payoff.title().text(), "second");
    EXPECT_EQ(pnl.drawnCount(), 30);
    EXPECT_EQ(curveOf(pnl)->sample(29).y(), 290.0);
}

}  // namespace
}  // namespace vexlo::charts
