// The desk object itself: construction, the column map and the table helpers every area uses.
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QTableWidget>

#include "desk/BrokerWorker.h"
#include "desk/OrderPacer.h"
#include "desk/TableLook.h"
#include "desk/formFunctions.h"
#include "platform/Console.h"

namespace vexlo {

functions::functions(QMainWindow* ui_, DeskPaths paths, Clock clock)
    : QObject(nullptr),
      ui(ui_),
      ds(paths.dayFolder, clock),
      orderbook(ds.load_orderbook()),
      bookedposition(ds.load_bookedPositions()),
      soldPosition(ds.Load_PositionData("Sell")),
      buyPosition(ds.Load_PositionData("Buy")),
      directory(paths.dayFolder),
      paths_(std::move(paths)),
      clock_(std::move(clock)) {
    QTableWidget* sold = nullptr;
    try {
        sold = widget<QTableWidget>("tblSoldPositionsS1");
    } catch (const std::exception& e) {
        reportFailure("SearchHeaders", " - ", e.what());
    }
    for (const auto& entry : ColumnMap::entries())
        this->*entry.column =
            sold ? SearchHeaders(sold, QString::fromUtf8(entry.header)) : std::nullopt;
    positionDiffs = ds.load_positionCheck();
    if (!positionDiffs.is_object())
        positionDiffs = Json::object();
    setup_risk_rules();
    restore_events();
    // Before the tables read it, so that a torn file is kept rather than written over.
    if (auto problem = HiddenColumns(paths_.appFolder).setAsideIfUnreadable(now()))
        startProblems_.push_back(std::move(*problem));
}

functions::~functions() {
    // No broker result is delivered into a desk being taken apart.
    brokerWorker_.reset();
    orderWorker_.reset();
    // The socket thread may still call back until the gateway is gone.
    setFeedEmitter({});
    if (broker)
        broker->close_websocket();
}

std::string functions::cellShown(QTableWidget* table, int row, std::optional<int> column) {
    const QTableWidgetItem* item = column ? table->item(row, *column) : nullptr;
    return item ? item->text().toStdString() : std::string("?");
}

void functions::reportFailure(const char* name, const char* separator, const char* text) {
    printLine(std::string("Function: ") + name + separator + text);
}

QObject* functions::findWidget(const char* name) {
    auto& cached = widgetCache_[name];
    if (!cached) {
        if (!ui)
            return nullptr;
        cached = ui->findChild<QObject*>(QString::fromLatin1(name));
    }
    return cached.data();
}

std::optional<int> functions::SearchHeaders(QTableWidget* table, const QString& text) {
    auto found = guarded("SearchHeaders", " - ", [&]() -> std::optional<int> {
        if (!table)
            throw std::runtime_error("no table");
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem* header = table->horizontalHeaderItem(column);
            if (!header)
                throw std::runtime_error("column " + std::to_string(column) + " of " +
                                         table->objectName().toStdString() + " has no header item");
            if (header->text() == text)
                return column;
        }
        return std::nullopt;
    });
    return found ? *found : std::nullopt;
}

void functions::adjust_column_width(QTableWidget* table) {
    guarded("adjust_column_width", " - ", [&] {
        if (!table)
            throw std::runtime_error("no table");
        const QString name = table->objectName();
        if (name == QLatin1String("tblSoldPositionsS1") ||
            name == QLatin1String("tblBuyPositionsS1")) {
            dressPositionTable(table, tableLook(), paths_.appFolder);
            table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
            for (auto column :
                 {&ColumnMap::colSymbol, &ColumnMap::colSymbolMA, &ColumnMap::colSymbolMC,
                  &ColumnMap::colSLTimer, &ColumnMap::colSLPlaced, &ColumnMap::colTargetTimer,
                  &ColumnMap::colTargetPlaced, &ColumnMap::colStraddleSLTimer,
                  &ColumnMap::colStraddleSLPlaced})
                table->setColumnHidden(need(column), true);
        } else if (name == QLatin1String("tblPlaceOrderS1")) {
            table->setColumnHidden(5, true);
            showTwoDecimals(table, SearchHeaders(table, QStringLiteral("LTP")));
        } else if (name == QLatin1String("tblOrderbookS1") ||
                   name == QLatin1String("tblBookedPositionsS1")) {
            table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
            for (const char* header : {"P&L", "Avg Price"})
                showTwoDecimals(table, SearchHeaders(table, QString::fromLatin1(header)));
        }
    });
}

TableLookColumns functions::tableLook() const {
    TableLookColumns look;
    for (auto column : {colPrice, colLTP, colMALTP, colMCLTP, colStraddleLTP, colLegPL})
        if (column)
            look.prices.insert(*column);
    for (auto column :
         {colStrike, colCP, colSymbol, colSymbolMA, colSymbolMC, colSLTimer, colSLPlaced,
          colTargetTimer, colTargetPlaced, colStraddleSLTimer, colStraddleSLPlaced})
        if (column)
            look.neverShown.insert(*column);
    // Strike and C/P stay in view when they lead the table, as the form has them.
    if (colStrike == 0 && colCP == 1)
        look.frozen = 2;
    look.priceColumn = colPrice.value_or(-1);
    // What a trader reads and sets for a leg most, ahead of the adjustment controls, so that
    // the levels are in view next to the prices on a laptop's screen too.
    for (auto column : {colLOTs, colPrice, colLTP, colLegPL, colLegSL, colActionOnSL, colLegTarget,
                        colActionOnTarget, colExitLOTs, colExit, colStraddleLTP, colStraddleSL,
                        colActionStraddleSL})
        if (column)
            look.leading.push_back(*column);
    return look;
}

void functions::update_statusbar(const QString& status, const QString& color) {
    try {
        auto* label = widget<QLabel>("lblStatusS1");
        label->setText(status);
        label->setStyleSheet(QStringLiteral("color: ") + color);
    } catch (...) {
        // The status line is best effort; its failure must not fail the operation showing it.
    }
}

BrokerWorker& functions::brokerWorker() {
    if (!brokerWorker_)
        brokerWorker_ = std::make_unique<BrokerWorker>(this);
    return *brokerWorker_;
}

BrokerWorker& functions::orderWorker() {
    if (!orderWorker_)
        orderWorker_ = std::make_unique<BrokerWorker>(this);
    return *orderWorker_;
}

void functions::setFeedEmitter(std::function<void(const FeedMessage&)> emitter) {
    std::lock_guard guard(feedLock_);
    feedEmitter_ = std::move(emitter);
}

void functions::emitFeed(const FeedMessage& message) {
    // Called under the lock, so that once the window clears the emitter no call is in flight.
    std::lock_guard guard(feedLock_);
    if (feedEmitter_)
        feedEmitter_(message);
}

}  // namespace vexlo
