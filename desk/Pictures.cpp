// The position in pictures, once a second: each leg's own P&L, the Greeks strip, the payoff
// diagram and the day's P&L curve. None of it runs on the price path, so prices never wait.
#include <QBoxLayout>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QFontMetricsF>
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
#include "desk/BrokerWorker.h"
#include "desk/formFunctions.h"
#include "format/NumberText.h"
#include "platform/Console.h"

namespace vexlo {

// What the worker needs of the window, taken on the window's thread in one short look.
struct PictureInputs {
    std::vector<analytics::PositionLeg> legs;
    std::vector<QString> names;  // each leg as its Greeks card names it
    double index = 0;            // 0 before the first index price
    double years = 0, rate = 0;
    std::optional<analytics::PnLSample> sample;  // the strategy P&L now, once trading
};

// What the worker made of them, for the window to show.
struct PictureResult {
    std::vector<charts::GreeksLine> greeks;
    charts::PayoffPicture payoff;
    QString caption;
    std::optional<analytics::PnLSample> sample;  // this second's point of the curve
    std::string fileFailure;
};

// The implied volatilities, the Greeks, the payoff's sampling and the day file's append run on
// a worker thread of their own; the window's thread only takes the inputs and shows the result,
// a piece at a time, so that prices queued behind it wait for one piece at most.
struct functions::Pictures {
    explicit Pictures(QObject* receiver) : worker(receiver) {}
    QTimer timer;
    QPointer<charts::PayoffChart> payoff;
    QPointer<charts::PnLChart> curve;
    QPointer<charts::GreeksStrip> greeks;
    std::shared_ptr<analytics::PnLCurveFile> file;  // used on the worker's thread once started
    double rate = 0.065;
    std::string lastFailure;  // logged once until it changes
    BrokerWorker worker;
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

PictureResult computePictures(const PictureInputs& in, analytics::PnLCurveFile& file) {
    PictureResult out;
    const auto vols = in.index > 0
                          ? analytics::legVolatilities(in.legs, in.index, in.years, in.rate)
                          : std::vector<std::optional<double>>(in.legs.size());
    if (!in.legs.empty()) {
        out.greeks.push_back({QStringLiteral("Net"),
                              analytics::netGreeks(in.legs, vols, in.index, in.years, in.rate),
                              std::nullopt, true});
        for (std::size_t i = 0; i < in.legs.size(); ++i)
            out.greeks.push_back(
                {in.names[i],
                 analytics::legGreeks(in.legs[i], vols[i], in.index, in.years, in.rate), vols[i],
                 false});
    }
    out.payoff = charts::payoffPicture(in.legs, vols, in.index, in.years, in.rate);
    out.caption = QString::fromStdString(payoffCaption(out.payoff.summary));
    if (in.sample) {
        out.sample = in.sample;
        try {
            file.append(*in.sample);  // only a change is written
        } catch (const std::exception& e) {
            out.fileFailure = e.what();
        }
    }
    return out;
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
            pictures_ = std::make_shared<Pictures>(this);
        Pictures& p = *pictures_;
        p.rate = Settings::load(paths_.appFolder).desk.interest_rate;
        if (!p.payoff) {
            p.payoff = fill<charts::PayoffChart>(findWidget("wgtPayoffChartS1"));
            // Above the plot, wrapped to its width: the plot's own title cuts a second line off.
            auto* box =
                p.payoff ? qobject_cast<QBoxLayout*>(p.payoff->parentWidget()->layout()) : nullptr;
            if (box) {
                auto* caption = new QLabel(p.payoff->parentWidget());
                caption->setObjectName(QStringLiteral("lblPayoffCaptionS1"));
                caption->setWordWrap(true);
                caption->setAlignment(Qt::AlignHCenter);
                QFont bold = caption->font();
                bold.setBold(true);
                caption->setFont(bold);
                box->insertWidget(0, caption);
                p.payoff->setCaptionLabel(caption);
            }
        }
        if (!p.curve)
            p.curve = fill<charts::PnLChart>(findWidget("wgtPnLChartS1"));
        if (!p.greeks)
            p.greeks = fill<charts::GreeksStrip>(findWidget("wgtGreeksS1"));
        if (!p.file) {
            p.file = std::make_shared<analytics::PnLCurveFile>(paths_.dayFolder);
            if (p.curve)
                p.curve->setSamples(p.file->load());
        }
        if (!p.timer.isActive()) {
            p.timer.setInterval(1000);
            connect(&p.timer, &QTimer::timeout, this, [this] { refresh_pictures(); });
            p.timer.start();
        }
    });
    refresh_pictures();
}

void functions::picture_failed(const std::string& why) {
    Pictures& p = *pictures_;
    if (p.lastFailure != why)
        printLine("Function: refresh_pictures - " + why);
    p.lastFailure = why;
}

void functions::refresh_pictures() {
    if (!pictures_)
        return;
    Pictures& p = *pictures_;
    try {
        const std::vector<OpenLeg> open = open_legs();
        show_leg_pl(open);
        // A worker still busy with the last second's pictures (a loaded machine) skips this one.
        if (!p.worker.idle())
            return;

        PictureInputs in;
        const long long lotSize = currentLotSize();
        for (const auto& o : open) {
            in.legs.push_back(o.leg);
            in.names.push_back(legName(o.leg, lotSize));
        }
        const auto spot = readNumber(widget<QLabel>("lblSymbolLTPS1")->text().toStdString());
        in.index = spot && *spot > 0 ? *spot : 0;
        in.years = analytics::yearsToExpiry(
            widget<QComboBox>("cmbExpiryS1")->currentText().toStdString(), now());
        in.rate = p.rate;
        // The curve starts with the first fill of the day.
        const bool trading = !open.empty() || !bookedposition.empty();
        const auto pl = readNumber(widget<QLabel>("lblStrategyPLS1")->text().toStdString());
        if (trading && pl)
            in.sample = analytics::PnLSample{
                std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count(),
                *pl};

        p.worker.submit<std::shared_ptr<PictureResult>>(
            [in = std::move(in), file = p.file] {
                return std::make_shared<PictureResult>(computePictures(in, *file));
            },
            [this](BrokerOutcome<std::shared_ptr<PictureResult>> outcome) {
                if (!outcome.ok())
                    return picture_failed(outcome.failure());
                show_pictures(outcome.value());
            });
    } catch (const std::exception& e) {
        picture_failed(e.what());
    }
}

void functions::show_leg_pl(const std::vector<OpenLeg>& open) {
    // Each leg's P&L at its last price; a leg not priced yet shows none. The table hears of
    // the column once, and only when a new text takes another width than the old: each notice
    // has it measure all its cells again and repaint all of its rows, cell editors and all.
    if (!colLegPL)
        return;
    for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
        auto* table = widget<QTableWidget>(name);
        const QFontMetricsF metrics(table->font());
        std::vector<int> changed;
        bool sameRoom = true;
        QSignalBlocker quiet(table->model());
        for (int row = 0; row < table->rowCount(); ++row) {
            QString text;
            double pl = 0;
            for (const auto& o : open)
                if (o.table == table && o.row == row && o.leg.ltp > 0) {
                    pl = o.leg.units * (o.leg.ltp - o.leg.entry);
                    text = QString::fromStdString(format::Decimal::fromDouble(pl).toString(2));
                }
            QTableWidgetItem* item = table->item(row, *colLegPL);
            if (!item) {
                item = new QTableWidgetItem;
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                table->setItem(row, *colLegPL, item);
            }
            if (item->text() != text) {
                sameRoom = sameRoom && metrics.horizontalAdvance(item->text()) ==
                                           metrics.horizontalAdvance(text);
                item->setText(text);
                item->setForeground(QBrush(pl < 0 ? QColor(200, 0, 0) : QColor(0, 128, 0)));
                changed.push_back(row);
            }
        }
        QAbstractItemModel* model = table->model();
        quiet.unblock();
        if (!sameRoom)
            emit model->dataChanged(model->index(0, *colLegPL),
                                    model->index(table->rowCount() - 1, *colLegPL));
        else
            for (int row : changed)
                table->update(model->index(row, *colLegPL));
    }
}

void functions::show_pictures(std::shared_ptr<PictureResult> result) {
    Pictures& p = *pictures_;
    if (!result->fileFailure.empty())
        picture_failed(result->fileFailure);
    else
        p.lastFailure.clear();
    // The strip now, the payoff and the curve each in a turn of its own, with the prices that
    // came meanwhile shown between them.
    if (p.greeks)
        p.greeks->display(result->greeks);
    QTimer::singleShot(0, this, [this, result] {
        Pictures& p = *pictures_;
        if (p.payoff)
            p.payoff->draw(result->payoff, result->caption);
        if (!result->sample)
            return;
        QTimer::singleShot(0, this, [this, result] {
            Pictures& p = *pictures_;
            if (p.curve)
                p.curve->addSample(*result->sample);
        });
    });
}

}  // namespace vexlo
