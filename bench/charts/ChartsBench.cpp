// What one refresh of the pictures costs the window's thread: the payoff diagram of an iron fly
// (implied volatilities solved, both curves sampled, the plot drawn) and the P&L curve of a whole
// trading day of seconds, each rendered whole as on screen.
#include <QApplication>
#include <QPixmap>
#include <QStyleFactory>
#include <cmath>

#include <benchmark/benchmark.h>

#include "charts/GreeksStrip.h"
#include "charts/PayoffChart.h"
#include "charts/PnLChart.h"

namespace {

using namespace vexlo;

std::vector<analytics::PositionLeg> ironFly() {
    using analytics::OptionType;
    return {{OptionType::Call, 22000, -150, 150, 152.5},
            {OptionType::Put, 22000, -150, 140, 131.0},
            {OptionType::Call, 22200, 150, 60, 63.2},
            {OptionType::Put, 21800, 150, 50, 45.9}};
}

void BM_PayoffRedraw(benchmark::State& state) {
    charts::PayoffChart chart;
    chart.resize(660, 620);
    chart.show();
    const auto legs = ironFly();
    double spot = 22010;
    for (auto _ : state) {
        spot += 0.05;
        const double years = 5.0 / 365;
        const auto vols = analytics::legVolatilities(legs, spot, years, 0.065);
        const auto picture = charts::payoffPicture(legs, vols, spot, years, 0.065);
        chart.draw(picture, QStringLiteral("Max profit\nBreak-even"));
        benchmark::DoNotOptimize(chart.grab());
    }
}
BENCHMARK(BM_PayoffRedraw)->Unit(benchmark::kMillisecond);

void BM_PnLCurveRedraw(benchmark::State& state) {
    charts::PnLChart chart;
    chart.resize(660, 620);
    chart.show();
    // A whole session, 09:15 to 15:30 IST, one sample a second.
    std::vector<analytics::PnLSample> day;
    const std::int64_t open = 1766288700;
    for (int s = 0; s < 22500; ++s)
        day.push_back({open + s, 2000 * std::sin(s / 900.0) + s * 0.05});
    chart.setSamples(day);
    std::int64_t next = open + 22500;
    for (auto _ : state) {
        chart.addSample({next++, 1000});
        benchmark::DoNotOptimize(chart.grab());
    }
}
BENCHMARK(BM_PnLCurveRedraw)->Unit(benchmark::kMillisecond);

void BM_GreeksStrip(benchmark::State& state) {
    charts::GreeksStrip strip;
    strip.resize(860, 40);
    strip.show();
    std::vector<charts::GreeksLine> lines(5);
    for (auto _ : state) {
        for (auto& line : lines)
            line.greeks.delta += 0.01;
        strip.display(lines);
        benchmark::DoNotOptimize(strip.grab());
    }
}
BENCHMARK(BM_GreeksStrip)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
