// Booked positions and the strategy's profit.
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QTableWidget>

#include "desk/Arithmetic.h"
#include "desk/formFunctions.h"
#include "format/JsonText.h"
#include "format/NumberText.h"
#include "platform/Console.h"

namespace vexlo {

namespace {
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Green above 0, red below; at exactly 0 the label keeps its colour.
void colourByValue(QLabel* label, double value) {
    // A NaN fails both comparisons as well, so it leaves the colour as it was.
    if (!(value > 0) && !(value < 0))
        return;
    // By its palette, not a style sheet: the strategy profit is redrawn at every price of an open
    // leg, a label with a style sheet paints several times slower, and a new sheet re-polishes
    // the label and has its layout asked again.
    const QColor colour = value > 0 ? QColor(Qt::darkGreen) : QColor(Qt::red);
    // A profit going from 120 to 130 keeps its colour and skips the palette change. A change of
    // sign, or a first value in another colour, goes through.
    if (label->palette().color(QPalette::WindowText) != colour) {
        // A copy of the label's own palette, so the other colour roles stay as they are.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
}

// Throws when the column is unknown, the cell is missing or its text is no number, so a caller
// never reckons with a made-up 0. `what` serves the messages alone.
double cellNumber(QTableWidget* table, int row, std::optional<int> column, const char* what) {
    if (!column)
        throw std::runtime_error(std::string("the position tables have no column ") + what);
    QTableWidgetItem* item = table->item(row, *column);
    if (!item)
        throw std::runtime_error(std::string("row ") + std::to_string(row) + " has no " + what);
    const auto value = readNumber(item->text().toStdString());
    if (!value)
        throw std::invalid_argument(std::string("could not convert ") + what + " '" +
                                    item->text().toStdString() + "' to a number");
    return *value;
}

// The column is tested first because an empty optional must not be dereferenced.
std::string cellText(QTableWidget* table, int row, std::optional<int> column, const char* what) {
    if (!column || !table->item(row, *column))
        throw std::runtime_error(std::string("row ") + std::to_string(row) + " has no " + what);
    return table->item(row, *column)->text().toStdString();
}
}  // namespace

// Books the profit of lots taken off a row. What it needs from the row is read before the book is
// touched, so a missing cell throws with the book unchanged. It has no guard of its own:
// update_row_table calls it inside one, before writing the row's new lots.
void functions::book_position(QTableWidget* table, int row, long long lots, long long lotSize,
                              double avgprc) {
    // The side comes from the table's object name; a table with another name counts as bought.
    const bool sold = table->objectName() == "tblSoldPositionsS1";
    const double average = cellNumber(table, row, colPrice, "Sell Price");
    const double pl = closingProfit(sold, average, avgprc, lots, lotSize);

    long long lastId = 0;
    // Stepping back from the end is valid only in a book that has entries. An empty one leaves
    // lastId at 0, so its first entry gets id 1.
    if (!bookedposition.empty()) {
        const auto last = readWholeNumber(std::prev(bookedposition.end()).key());
        if (!last)
            throw std::runtime_error("the booked id '" + std::prev(bookedposition.end()).key() +
                                     "' is not a whole number");
        lastId = *last;
    }
    Json entry;
    entry["Strike"] = cellText(table, row, colStrike, "Strike");
    entry["CEPE"] = cellText(table, row, colCP, "C/P");
    entry["LOTs"] = lots;
    entry["PL"] = pl;
    bookedposition[std::to_string(lastId + 1)] = entry;
    // This sum holds only until the redraw below, which starts from 0 and adds up the rounded
    // entries.
    bookedPL += pl;
    bookedAnything_ = true;
    update_TotalBookedPL();
    ds.save_bookedPositions(bookedposition);
    printLine(format::toJsonText(bookedposition));
    update_booked_position_table(bookedposition);
}

void functions::update_booked_position_table(const Json& book) {
    guarded("update_booked_position_table", " - ", [&] {
        // The total is rebuilt along with the rows, so drawing the same book twice does not count
        // it twice.
        bookedPL = 0;
        // Set even for an empty book: from then on update_strategyPL shows a money amount in place
        // of the plain "0".
        bookedAnything_ = true;
        auto* table = widget<QTableWidget>("tblBookedPositionsS1");
        table->setRowCount(0);
        for (const auto& [id, entry] : book.items()) {
            const int row = table->rowCount();
            table->insertRow(row);
            // Rounded before it is summed, so the total agrees with the rows: two entries of
            // 10.004 give 20, not 20.008.
            const double pl = format::pyRound(entry.at("PL").get<double>(), 2);
            table->setItem(row, 0, new QTableWidgetItem(qt(id)));
            table->setItem(row, 1, new QTableWidgetItem(qt(entry.at("Strike").get<std::string>())));
            table->setItem(row, 2, new QTableWidgetItem(qt(entry.at("CEPE").get<std::string>())));
            auto* plItem = new QTableWidgetItem(qt(format::pyRepr(pl)));
            // Tests the rounded value: -0.001 has become zero by now and is not painted red.
            if (pl < 0)
                plItem->setForeground(QBrush(QColor(255, 0, 0)));
            table->setItem(row, 3, plItem);
            bookedPL += pl;
        }
        update_TotalBookedPL();
    });
}

// Shows bookedPL as it stands and adds nothing up, so callers bring the total up to date first.
void functions::update_TotalBookedPL() {
    guarded("update_TotalBookedPL", " - ", [&] {
        auto* label = widget<QLabel>("lblBookedPL");
        label->setText(qt(format::moneyText(bookedPL)));
        colourByValue(label, bookedPL);
    });
}

void functions::update_strategyPL() {
    try {
        auto* sold = widget<QTableWidget>("tblSoldPositionsS1");
        auto* bought = widget<QTableWidget>("tblBuyPositionsS1");
        auto* label = widget<QLabel>("lblStrategyPLS1");
        if (!bookedAnything_ && sold->rowCount() == 0 && bought->rowCount() == 0) {
            // Nothing booked and nothing open: the whole-number zero, as the trader first sees it.
            label->setText("0");
            return;
        }
        // Starts from the booked total, to which the loop adds the open legs of both tables.
        double pl = bookedPL;
        if (sold->rowCount() > 0 || bought->rowCount() > 0) {
            // The lot size is looked up only with a leg open, so a profit that is all booked needs
            // no symbol data.
            const std::string symbol =
                widget<QComboBox>("cmbSymbolS1")->currentText().toStdString();
            const auto lotSize = readWholeNumber(symbolMasterValue(symbol, "LOT Size"));
            if (!lotSize)
                throw std::runtime_error("no lot size for " + symbol);
            for (auto [table, isSold] : {std::pair{sold, true}, std::pair{bought, false}}) {
                for (int row = 0; row < table->rowCount(); ++row) {
                    const double average = cellNumber(table, row, colPrice, "Sell Price");
                    const double ltp = cellNumber(table, row, colLTP, "LTP");
                    const double lots = cellNumber(table, row, colLOTs, "LOTs");
                    // A sold leg gains as the price falls: 2 lots of 50 sold at 100 with the price
                    // at 90 give (100 - 90) * 2 * 50 = 1000. The same leg bought gives -1000.
                    const double perUnit = isSold ? average - ltp : ltp - average;
                    pl += perUnit * lots * static_cast<double>(*lotSize);
                }
            }
        }
        // Reached once all rows have been read; a bad cell throws before this and the label keeps
        // its last figure.
        label->setText(qt(format::moneyText(pl)));
        colourByValue(label, pl);
    } catch (const std::exception& e) {
        printLine(std::string("Error in Function: update_strategyPL - ") + e.what());
    }
}

}  // namespace vexlo
