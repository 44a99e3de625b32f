// The position in pictures, once a second: each leg's own P&L, the Greeks strip, the payoff
// diagram and the day's P&L curve. None of it runs on the price path, so prices never wait.
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "analytics/ExpiryTime.h"
#include "analytics/PnLCurveFile.h"
#include "brokers/Settings.h"
#include "charts/GreeksStrip.h"
#include "charts/PayoffChart.h"
#include "charts/PnLChart.h"
#include "desk/Arithmetic.h"
#include "desk/formFunctions.h"
#include "format/NumberText.h"
#include "platform/Console.h"

namespace vexlo {

struct functions::Pictures {
    QTimer timer;
    QPointer<charts::PayoffChart> payoff;
    QPointer<charts::PnLChart> curve;
    QPointer<charts::GreeksStrip> greeks;
    std::optional<analytics::PnLCurveFile> file;
    double rate = 0.065;
    std::string lastFailure;  // logged once until it changes
};

namespace {

// Puts `child` into the form's placeholder `name`, filling it; none when the form lacks it.
template <class Widget>
Widget* fill(QObject* placeholder) {
    auto* host = qobject_cast<QWidget*>(placeholder);
    if (!host)
        return nullptr;
    auto* layout = host->layout();
    if (!layout) {
        layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    auto* child = new Widget(host);
    layout->addWidget(child);
    return child;
}

double cellValue(QTableWidget* table, int row, int column, const char* what) {
    const QTableWidgetItem* item = table->item(row, column);
    const auto value = item ? readNumber(item->text().toStdString()) : std::nullopt;
    if (!value)
        throw std::runtime_error(std::string("row ") + std::to_string(row + 1) + " of " +
                                 table->objectName().toStdString() + " has no number in " + what);
    return *value;
}

QString legName(const analytics::PositionLeg& leg, long long lotSize) {
    const long long lots = static_cast<long long>(std::llround(std::abs(leg.units))) / lotSize;
    return QStringLiteral("%1 %2 %3 %4")
        .arg(leg.strike, 0, 'f', 0)
        .arg(leg.type == analytics::OptionType::Call ? "CE" : "PE")
        .arg(leg.units < 0 ? "sold" : "bought")
        .arg(lots);
}

}  // namespace

std::vector<functions::OpenLeg> functions::open_legs() {
    std::vector<OpenLeg> legs;
    const long long lotSize = currentLotSize();
    for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
        auto* table = widget<QTableWidget>(name);
        const bool sold = std::string(name) == "tblSoldPositionsS1";
        for (int row = 0; row < table->rowCount(); ++row) {
            const double lots = cellValue(table, row, need(&ColumnMap::colLOTs), "LOTs");
            if (lots <= 0)
                continue;  // closed; the sweep removes it
            const QTableWidgetItem* cp = table->item(row, need(&ColumnMap::colCP));
            if (!cp || (cp->text() != "CE" && cp->text() != "PE"))
                throw std::runtime_error("row " + std::to_string(row + 1) + " of " + name +
                                         " is neither CE nor PE");
            analytics::PositionLeg leg;
            leg.type =
                cp->text() == "CE" ? analytics::OptionType::Call : analytics::OptionType::Put;
            leg.strike = cellValue(table, row, need(&ColumnMap::colStrike), "Strike");
            leg.units = (sold ? -1.0 : 1.0) * lots * static_cast<double>(lotSize);
            leg.entry = cellValue(table, row, need(&ColumnMap::colPrice), "Sell Price");
            leg.ltp = cellValue(table, row, need(&ColumnMap::colLTP), "LTP");
            legs.push_back({table, row, leg});
        }
    }
    return legs;
}

void functions::start_pictures() {
    guarded("start_pictures", " - ", [&] {
        if (!pictures_)
            pictures_ = std::make_shared<Pictures>();
        Pictures& p = *pictures_;
        p.rate = Settings::load(paths_.appFolder).desk.interest_rate;
        if (!p.payoff)
            p.payoff = fill<charts::PayoffChart>(findWidget("wgtPayoffChartS1"));
        if (!p.curve)
            p.curve = fill<charts::PnLChart>(findWidget("wgtPnLChartS1"));
        if (!p.greeks)
            p.greeks = fill<charts::GreeksStrip>(findWidget("wgtGreeksS1"));
        p.file.emplace(paths_.dayFolder);
        if (p.curve)
            p.curve->setSamples(p.file->load());
        if (!p.timer.isActive()) {
            p.timer.setInterval(1000);
            connect(&p.timer, &QTimer::timeout, this, [this] { refresh_pictures(); });
            p.timer.start();
        }
    });
    refresh_pictures();
}

void functions::refresh_pictures() {
    if (!pictures_)
        return;
    Pictures& p = *pictures_;
    try {
        const std::vector<OpenLeg> open = open_legs();
        std::vector<analytics::PositionLeg> legs;
        for (const auto& o : open)
            legs.push_back(o.leg);

        // Each leg's P&L at its last price; a leg not priced yet shows none. The table hears of
        // the column once: each changed cell would have it measure all its cells again.
        if (colLegPL) {
            for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
                auto* table = widget<QTableWidget>(name);
                bool changed = false;
                QSignalBlocker quiet(table->model());
                for (int row = 0; row < table->rowCount(); ++row) {
                    QString text;
                    double pl = 0;
                    for (const auto& o : open)
                        if (o.table == table && o.row == row && o.leg.ltp > 0) {
                            pl = o.leg.units * (o.leg.ltp - o.leg.entry);
                            text =
                                QString::fromStdString(format::Decimal::fromDouble(pl).toString(2));
                        }
                    QTableWidgetItem* item = table->item(row, *colLegPL);
                    if (!item) {
                        item = new QTableWidgetItem;
                        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                        table->setItem(row, *colLegPL, item);
                    }
                    if (item->text() != text) {
                        item->setText(text);
                        item->setForeground(QBrush(pl < 0 ? QColor(200, 0, 0) : QColor(0, 128, 0)));
                        changed = true;
                    }
                }
                if (changed && table->rowCount() > 0) {
                    QAbstractItemModel* model = table->model();
                    quiet.unblock();
                    emit model->dataChanged(model->index(0, *colLegPL),
                                            model->index(table->rowCount() - 1, *colLegPL));
                }
            }
        }

        const auto spot = readNumber(widget<QLabel>("lblSymbolLTPS1")->text().toStdString());
        const double index = spot && *spot > 0 ? *spot : 0;
        const double years = analytics::yearsToExpiry(
            widget<QComboBox>("cmbExpiryS1")->currentText().toStdString(), now());
        const auto vols = index > 0 ? analytics::legVolatilities(legs, index, years, p.rate)
                                    : std::vector<std::optional<double>>(legs.size());

        if (p.greeks) {
            std::vector<charts::GreeksLine> lines;
            if (!legs.empty()) {
                const long long lotSize = currentLotSize();
                lines.push_back({QStringLiteral("Net"),
                                 analytics::netGreeks(legs, vols, index, years, p.rate),
                                 std::nullopt, true});
                for (std::size_t i = 0; i < legs.size(); ++i)
                    lines.push_back({legName(legs[i], lotSize),
                                     analytics::legGreeks(legs[i], vols[i], index, years, p.rate),
                                     vols[i], false});
            }
            p.greeks->display(lines);
        }
        if (p.payoff) {
            const charts::PayoffPicture picture =
                charts::payoffPicture(legs, vols, index, years, p.rate);
            p.payoff->draw(picture, QString::fromStdString(payoffCaption(picture.summary)));
        }

        // The curve starts with the first fill of the day.
        const bool trading = !open.empty() || !bookedposition.empty();
        const auto pl = readNumber(widget<QLabel>("lblStrategyPLS1")->text().toStdString());
        if (trading && pl) {
            const analytics::PnLSample sample{
                std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count(),
                *pl};
            p.file->append(sample);
            if (p.curve)
                p.curve->addSample(sample);
        }
        p.lastFailure.clear();
    } catch (const std::exception& e) {
        if (p.lastFailure != e.what())
            printLine(std::string("Function: refresh_pictures - ") + e.what());
        p.lastFailure = e.what();
    }
}

}  // namespace vexlo
