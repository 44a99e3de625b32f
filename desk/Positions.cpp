// The sold-leg and bought-leg tables: one row per option contract, whose cells are both the
// position's data and its controls.
#include <cmath>

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "desk/Arithmetic.h"
#include "desk/EntryValidator.h"
#include "desk/formFunctions.h"
#include "format/NumberText.h"

namespace vexlo {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The record's quantity in lots, cut to a whole number.
long long orderLots(const Json& record, long long lotSize) {
    const double units = recordNumber(record.at("Qty"), "quantity");
    // With a lot size of 50, 125 units make 2 lots and 49 make none. The callers take lotSize from
    // currentLotSize, which throws below 1, so this cannot divide by zero.
    return static_cast<long long>(std::trunc(units / static_cast<double>(lotSize)));
}

// A missing cell throws, while an empty one gives an empty string that the caller has to judge.
std::string cellText(QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    if (!item)
        throw std::runtime_error("row " + std::to_string(row) + " has no cell in column " +
                                 std::to_string(column));
    return item->text().toStdString();
}

// The table owns the new item and deletes the one it replaces, so a pointer to the old item must
// not be kept across this call. Colours set on the old item go with it.
void setCell(QTableWidget* table, int row, int column, const std::string& text) {
    table->setItem(row, column, new QTableWidgetItem(qt(text)));
}

// Offers 1 up to `lots` and selects the largest, so the whole position is the default: 3 lots give
// 1, 2, 3 with 3 selected. With 0 or fewer the combo stays empty.
void fillLots(QComboBox* combo, long long lots) {
    combo->clear();
    for (long long n = 1; n <= lots; ++n)
        combo->addItem(QString::number(n));
    if (lots > 0)
        combo->setCurrentText(QString::number(lots));
}

// A price level takes two decimals, as the prices and the automatic levels have; lots are whole.
QLineEdit* entryField(int width, int decimals) {
    auto* field = new QLineEdit();
    field->setFixedWidth(width);
    auto* validator = decimals > 0 ? new EntryValidator(decimals, 0.05, 100000000, field)
                                   : new EntryValidator(0, 1, 100000000, field);
    field->setValidator(validator);
    validator->watch(field);
    return field;
}

QLineEdit* levelField(int width) {
    return entryField(width, 2);
}

// The first item is the default, so the order in the caller's list matters: the three action
// combos begin at "Exit Leg".
QComboBox* choiceCombo(const QStringList& items) {
    auto* combo = new QComboBox();
    combo->addItems(items);
    combo->setCurrentIndex(0);
    return combo;
}

}  // namespace

// Gives a whole number of at least 1 or throws, which lets callers divide by it: 75 passes, 0 and
// 62.5 do not.
long long functions::currentLotSize() {
    const std::string symbol = widget<QComboBox>("cmbSymbolS1")->currentText().toStdString();
    const std::string text = symbolMasterValue(symbol, "LOT Size");
    const auto lotSize = readNumber(text);
    // A NaN is refused by the last test, since it is unequal even to its own truncation.
    if (!lotSize || *lotSize < 1 || *lotSize != std::trunc(*lotSize))
        throw std::runtime_error("the lot size '" + text + "' of " + symbol +
                                 " is not a whole number");
    return static_cast<long long>(*lotSize);
}

// Same rule as the lot size. A step of at least 1 keeps the strikes built from it distinct and off
// the row's own strike.
long long functions::currentStrikeStep() {
    const std::string symbol = widget<QComboBox>("cmbSymbolS1")->currentText().toStdString();
    const std::string text = symbolMasterValue(symbol, "STEP");
    const auto step = readNumber(text);
    if (!step || *step < 1 || *step != std::trunc(*step))
        throw std::runtime_error("the strike step '" + text + "' of " + symbol +
                                 " is not a whole number");
    return static_cast<long long>(*step);
}

// Appends a row for one order or saved record. The order of steps matters: strike and C/P come
// first because the strike combos' slot reads C/P back from the row, then the controls, then the
// levels that need their fields, and the save comes last.
void functions::add_row_table(QTableWidget* table, const Json& orderdetails) {
    guarded("add_row_table", " - ", [&] {
        if (!table)
            throw std::runtime_error("no table");
        const int row = table->rowCount();
        table->insertRow(row);

        const std::string strike = recordText(orderdetails.at("strikePrice"));
        const std::string cepe = recordText(orderdetails.at("optionType"));
        setCell(table, row, need(&ColumnMap::colStrike), strike);
        setCell(table, row, need(&ColumnMap::colCP), cepe);

        const std::string symbol = widget<QComboBox>("cmbSymbolS1")->currentText().toStdString();
        const std::string expiry = widget<QComboBox>("cmbExpiryS1")->currentText().toStdString();
        // The result is not used here: the row's own token is taken from the record further down.
        subscribe_symbol_options(symbol, cepe, strike, expiry);

        const long long lotSize = currentLotSize();
        const long long lots = orderLots(orderdetails, lotSize);
        // Kept as text, so the price cell shows the record's figure without a round trip through a
        // double.
        const std::string avgprc = recordText(orderdetails.at("Avgprc"));
        setCell(table, row, need(&ColumnMap::colLOTs), std::to_string(lots));
        setCell(table, row, need(&ColumnMap::colPrice), avgprc);
        // The cell needs a number from the start: update_strategyPL reads it in every row and
        // throws on a missing one.
        setCell(table, row, need(&ColumnMap::colLTP), "0");

        const long long step = currentStrikeStep();
        // The neighbouring strikes are reckoned in whole numbers, so a strike such as 102.5 is
        // refused here.
        const auto K = readNumber(strike);
        if (!K || *K != std::trunc(*K))
            throw std::runtime_error("the strike '" + strike + "' is not a whole number");
        const long long k = static_cast<long long>(*K);
        QStringList above, below;
        // Around 20000 with a step of 50 this gives 20050 up to 20950, 19 strikes. The row's own
        // strike is in neither list, as a leg cannot move to where it already is.
        for (long long i = 1; i <= 19; ++i)
            above << QString::number(k + i * step);
        // Counts down so that the list still rises: 19000 first and 19950 last, 20 strikes.
        for (long long i = 20; i >= 1; --i)
            below << QString::number(k - i * step);
        // Anything but "CE" takes the put's side in the lists and defaults below.
        const bool call = cepe == "CE";
        const QStringList& awayItems = call ? above : below;
        const QStringList& closerItems = call ? below : above;
        // Away means up for a call and down for a put. From 20000 with a step of 50, a call's away
        // default is 20050 and its closer default 19950; a put has them the other way round.
        const QString awayDefault = QString::number(call ? k + step : k - step);
        const QString closerDefault = QString::number(call ? k - step : k + step);

        // Selecting the default fires the combo's signal, which fills the token cell; when the
        // default is already current nothing fires, so the slot is called directly.
        auto strikeCombo = [&](const QStringList& items, const QString& current, int column,
                               int tokenColumn) {
            auto* combo = new QComboBox();
            combo->addItems(items);
            // Connected after the items are in: filling an empty combo makes its first item
            // current, which would fire the slot before the combo has a place in the table.
            connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                    [this, combo] { cmbMAMC_Strike_Change(combo->currentText(), combo); });
            // In the table before the default is chosen, because the slot finds its row by
            // searching the cells for this very combo.
            table->setCellWidget(row, column, combo);
            combo->setCurrentText(current);
            // A call's away default, 20050, is the first item and so already current: no signal
            // comes and the token is fetched here. Its closer default, 19950, is the last item, so
            // selecting it fires. For a put the two swap.
            const QTableWidgetItem* token = table->item(row, tokenColumn);
            if (!token || token->text().isEmpty())
                cmbMAMC_Strike_Change(combo->currentText(), combo);
        };
        // The handler is given the button, not the row number, which would be wrong once a row
        // above it had gone.
        auto button = [&](const char* text, int column, auto handler) {
            auto* btn = new QPushButton(text);
            connect(btn, &QPushButton::clicked, this, [this, btn, handler] { handler(this, btn); });
            table->setCellWidget(row, column, btn);
        };
        auto lotsCombo = [&](int column) {
            auto* combo = new QComboBox();
            fillLots(combo, lots);
            table->setCellWidget(row, column, combo);
        };

        strikeCombo(awayItems, awayDefault, need(&ColumnMap::colMAStrike),
                    need(&ColumnMap::colSymbolMA));
        setCell(table, row, need(&ColumnMap::colMALTP), "0");
        lotsCombo(need(&ColumnMap::colMALots));
        button("Move Away", need(&ColumnMap::colMoveAway),
               [](functions* desk, QPushButton* b) { desk->moveawayclicked(b); });

        strikeCombo(closerItems, closerDefault, need(&ColumnMap::colMCStrike),
                    need(&ColumnMap::colSymbolMC));
        setCell(table, row, need(&ColumnMap::colMCLTP), "0");
        lotsCombo(need(&ColumnMap::colMCLots));
        button("Move Close", need(&ColumnMap::colMoveCloser),
               [](functions* desk, QPushButton* b) { desk->movecloseclicked(b); });
        lotsCombo(need(&ColumnMap::colExitLOTs));
        button("Exit", need(&ColumnMap::colExit),
               [](functions* desk, QPushButton* b) { desk->Exitclicked(b); });

        // Starts at the row's present lots, and update_row_table sets it again after each change.
        auto* addLots = entryField(50, 0);
        addLots->setText(QString::number(lots));
        table->setCellWidget(row, need(&ColumnMap::colAddLOTs), addLots);
        {
            auto* btn = new QPushButton("Add");
            connect(btn, &QPushButton::clicked, this, &functions::Addclicked);
            table->setCellWidget(row, need(&ColumnMap::colAdd), btn);
        }

        // The level fields start empty; the two level calls near the end come after all three
        // exist.
        table->setCellWidget(row, need(&ColumnMap::colLegSL), levelField(50));
        table->setCellWidget(row, need(&ColumnMap::colActionOnSL),
                             choiceCombo({"Exit Leg", "Move Away"}));
        table->setCellWidget(row, need(&ColumnMap::colLegTarget), levelField(61));
        table->setCellWidget(row, need(&ColumnMap::colActionOnTarget),
                             choiceCombo({"Exit Leg", "Move Close"}));
        table->setCellWidget(row, need(&ColumnMap::colStraddleSL), levelField(65));
        table->setCellWidget(row, need(&ColumnMap::colActionStraddleSL),
                             choiceCombo({"Exit Leg", "Move Close", "Move Away"}));

        // The contract's own token, apart from the two that the strike combos fill for the move
        // targets.
        setCell(table, row, need(&ColumnMap::colSymbol), recordText(orderdetails.at("token")));
        for (auto column :
             {&ColumnMap::colSLTimer, &ColumnMap::colTargetTimer, &ColumnMap::colStraddleSLTimer})
            setCell(table, row, need(column), "0");
        for (auto column : {&ColumnMap::colSLPlaced, &ColumnMap::colTargetPlaced,
                            &ColumnMap::colStraddleSLPlaced})
            setCell(table, row, need(column), "Not Placed");

        const QColor background = call ? QColor(150, 255, 125) : QColor(255, 150, 150);
        // An option type that is neither CE nor PE stays uncoloured. Both items exist, as their
        // cells were written at the top, so item() is not null here.
        if (cepe == "CE" || cepe == "PE")
            for (auto column : {&ColumnMap::colStrike, &ColumnMap::colCP})
                table->item(row, need(column))->setBackground(QBrush(background));

        // Runs before restore_rule_levels, so where both write the same field the restored value
        // stands.
        arm_auto_levels(table, row, avgprc, step);
        restore_rule_levels(table, row);
        // Last, so that the table is saved with the finished row in it.
        ds.save_OpenPosition(*table, *this, lotSize);
    });
}

// Puts the token of the newly chosen strike into the row that holds the combo. The text argument
// is ignored and the combo itself is read. Without a combo argument the signal's sender is used,
// so a direct call has to pass one.
void functions::cmbMAMC_Strike_Change(const QString& /*values*/, QComboBox* cmb) {
    guarded("cmbMAMC_Strike_Change", " - ", [&] {
        QComboBox* combo = cmb ? cmb : qobject_cast<QComboBox*>(sender());
        if (!combo)
            throw std::runtime_error("no strike combo");
        const int ma = need(&ColumnMap::colMAStrike);
        const int mc = need(&ColumnMap::colMCStrike);
        for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
            auto* table = widget<QTableWidget>(name);
            for (int row = 0; row < table->rowCount(); ++row) {
                for (int column : {ma, mc}) {
                    // Compared by pointer, so two rows with the same strike selected are not
                    // confused. A combo that is in neither table changes nothing.
                    if (table->cellWidget(row, column) != combo)
                        continue;
                    const auto found = subscribe_symbol_options(
                        widget<QComboBox>("cmbSymbolS1")->currentText().toStdString(),
                        cellText(table, row, need(&ColumnMap::colCP)),
                        combo->currentText().toStdString(),
                        widget<QComboBox>("cmbExpiryS1")->currentText().toStdString());
                    // Only a single Instrument will do. No result, or a result of another kind,
                    // throws, and the token cell keeps what it had.
                    const Instrument* option = found ? std::get_if<Instrument>(&*found) : nullptr;
                    if (!option)
                        throw std::runtime_error(
                            "no single contract for strike " + combo->currentText().toStdString() +
                            (found ? ": " + toJson(*found).dump() : std::string()));
                    // The column the combo was found in decides which token cell is filled, the
                    // away or the closer one.
                    setCell(table, row,
                            need(column == ma ? &ColumnMap::colSymbolMA : &ColumnMap::colSymbolMC),
                            option->token);
                    // A widget sits in one cell, so the search ends here.
                    return;
                }
            }
        }
    });
}

// Applies a fill to a row: "Add" raises the lots and averages the price, "Delete" lowers them and
// books the profit. Inputs are checked and read before anything is written. The lots, their
// controls, the saved file and the strategy profit then follow in that order.
void functions::update_row_table(QTableWidget* table, int rownumber, const Json& orderdetails,
                                 const std::string& type) {
    guarded("update_row_table", " - ", [&] {
        if (!table || rownumber < 0 || rownumber >= table->rowCount())
            throw std::runtime_error("no row " + std::to_string(rownumber));
        if (type != "Add" && type != "Delete")
            throw std::runtime_error("unknown change '" + type + "'");
        const long long lotSize = currentLotSize();
        const std::string lotsText = cellText(table, rownumber, need(&ColumnMap::colLOTs));
        const auto current = readWholeNumber(lotsText);
        if (!current)
            throw std::runtime_error("the lots '" + lotsText + "' are not a whole number");
        const std::string priceText = cellText(table, rownumber, need(&ColumnMap::colPrice));
        const auto price = readNumber(priceText);
        if (!price)
            throw std::runtime_error("the average price '" + priceText + "' is not a number");
        const long long lots = orderLots(orderdetails, lotSize);

        long long updated = 0;
        if (type == "Add") {
            updated = *current + lots;
            const double fill = recordNumber(orderdetails.at("Avgprc"), "average price");
            const double units = static_cast<double>(lotSize);
            // Zero when a row with no lots gets a fill smaller than one lot; the division below
            // would then have no meaning.
            const double denominator = static_cast<double>(updated) * units;
            if (denominator == 0)
                throw std::runtime_error("the row would hold no lots");
            // The average weighted by quantity: 2 lots at 100 and 1 lot at 130, with 50 to a lot,
            // give (10000 + 6500) / 150 = 110.
            const double average = (*price * static_cast<double>(*current) * units +
                                    fill * static_cast<double>(lots) * units) /
                                   denominator;
            // Not rounded to two decimals, so the next Add averages from the fuller figure.
            setCell(table, rownumber, need(&ColumnMap::colPrice), format::pyRepr(average));
        } else {
            updated = *current - lots;
            // Comes before the new lots are written: if booking throws, the row keeps its old
            // count. The price cell is left alone, since closing lots does not change the average
            // of those that remain.
            book_position(table, rownumber, lots, lotSize,
                          recordNumber(orderdetails.at("Avgprc"), "average price"));
        }

        setCell(table, rownumber, need(&ColumnMap::colLOTs), std::to_string(updated));
        // The choices must follow the new count, or a combo could offer more lots than the row
        // holds. At 0 lots they are left empty.
        for (auto column : {&ColumnMap::colMALots, &ColumnMap::colMCLots, &ColumnMap::colExitLOTs})
            if (auto* combo = qobject_cast<QComboBox*>(table->cellWidget(rownumber, need(column))))
                fillLots(combo, updated);
        if (auto* addLots = qobject_cast<QLineEdit*>(
                table->cellWidget(rownumber, need(&ColumnMap::colAddLOTs))))
            addLots->setText(QString::number(updated));
        ds.save_OpenPosition(*table, *this, lotSize);
        // After the lots and the booking: a Delete has moved profit from the open part to the
        // booked part, and both must be in place when they are summed.
        update_strategyPL();
    });
}

// Refills one side's table from saved records, passing each open one to add_row_table as if it
// were an order. It adds to the rows already there and does not clear them.
void functions::update_OpenPosition_table(const Json& position, const std::string& buysell) {
    guarded("update_OpenPosition_table", " - ", [&] {
        if (buysell != "Sell" && buysell != "Buy")
            throw std::runtime_error("unknown side '" + buysell + "'");
        auto* table =
            widget<QTableWidget>(buysell == "Sell" ? "tblSoldPositionsS1" : "tblBuyPositionsS1");
        if (!position.is_object())
            throw std::runtime_error("the saved positions are not a map");
        for (const auto& [id, record] : position.items()) {
            const Json& qty = record.at("Qty");
            std::optional<long long> units;
            // Accepts a whole number or a string holding one. A quantity stored as a fraction
            // type, even 50.0, fits neither case and throws below.
            if (qty.is_number_integer())
                units = qty.get<long long>();
            else if (qty.is_string())
                units = readWholeNumber(qty.get<std::string>());
            if (!units)
                throw std::runtime_error("the saved quantity '" + recordText(qty) + "' of " + id +
                                         " is not a whole number");
            // Qty counts units, not lots. A record at 0 or below has nothing open and gets no row.
            if (*units > 0)
                add_row_table(table, record);
        }
    });
}

}  // namespace vexlo
