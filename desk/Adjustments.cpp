// Position adjustments: the four row buttons, the order step behind them and exit-all.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "desk/Arithmetic.h"
#include "desk/formFunctions.h"
#include "platform/Console.h"

namespace vexlo {

namespace {

// The separator goes before every leg but the first, so two legs read "BUY 22000 CE, SELL 22200
// CE" and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& legs) {
    std::string text;
    for (const std::string& leg : legs)
        text += (text.empty() ? "" : ", ") + leg;
    return text;
}

// QTableWidget returns null for a cell that was never given an item. Throwing here, with the row
// and the column's header, lets the callers use the cell without a check of their own.
QTableWidgetItem& itemAt(QTableWidget* table, int row, int column, const char* header) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item)
        throw std::runtime_error(std::string("row ") + std::to_string(row) + " has no " + header);
    return *item;
}

std::string cellText(QTableWidget* table, int row, int column, const char* header) {
    return itemAt(table, row, column, header).text().toStdString();
}

// The whole text has to be one finite number: an empty cell or "12a" throws instead of becoming a
// price of 0.
double cellNumber(QTableWidget* table, int row, int column, const char* header) {
    const std::string text = cellText(table, row, column, header);
    const auto value = readNumber(text);
    if (!value)
        throw std::invalid_argument("could not convert string to float: '" + text + "' (" + header +
                                    ")");
    return *value;
}

template <class W>
W& widgetAt(QTableWidget* table, int row, int column, const char* header) {
    // qobject_cast gives null for an empty cell and for a widget of another class alike, so both
    // end in the same exception.
    W* w = qobject_cast<W*>(table->cellWidget(row, column));
    if (!w)
        throw std::runtime_error(std::string("row ") + std::to_string(row) + " has no " + header);
    return *w;
}

std::string comboText(QTableWidget* table, int row, int column, const char* header) {
    return widgetAt<QComboBox>(table, row, column, header).currentText().toStdString();
}

}  // namespace

// Finds the row by comparing widget pointers at the time of the press, so a row that has moved
// since its button was made is still found. The column narrows the search to one cell per row.
std::optional<std::pair<QTableWidget*, int>> functions::rowOfButton(
    QObject* button, std::optional<int> ColumnMap::*column) {
    // An empty cell's widget is null too, so a null button would otherwise match the first row
    // that has no widget in this column.
    if (!button)
        return std::nullopt;
    const int col = need(column);
    for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
        auto* table = widget<QTableWidget>(name);
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->cellWidget(row, col) == button)
                return std::make_pair(table, row);
    }
    return std::nullopt;
}

// Does the work of all four row buttons. The column member both locates the pressed button and
// selects the action: it decides which cells are read and which legs are built for
// adjust_position. Afterwards sentLegs_ and refusedLegs_ tell pressFor what became of the press.
void functions::rowButton(const char* name, QPushButton* button,
                          std::optional<int> ColumnMap::*column) {
    // Add passes no button, so the signal's sender stands in. It is read before any waiting,
    // because sender() only holds while the slot runs.
    QObject* pressed = button ? button : sender();
    // Pressed while another operation waits: its turn comes after it, if the row is still there.
    if (waitsTurn([this, name, column, at = QPointer<QObject>(pressed)] {
            // The QPointer turns null when the button is deleted along with its row, and the
            // postponed press then does nothing.
            if (at)
                rowButton(name, qobject_cast<QPushButton*>(at.data()), column);
        }))
        return;
    refusedLegs_.clear();
    sentLegs_.clear();
    // False exactly while an exception would mean that no leg was handed over: during the search
    // for the row and while its cells are read. Starting it afresh before each of these parts lets
    // the line after the guarded step tell a failure from a quiet return.
    bool reached = true;
    guarded(name, " - ", [&] {
        reached = false;
        const auto found = rowOfButton(pressed, column);
        reached = true;
        if (!found)
            return;
        reached = false;
        auto [table, row] = *found;
        // The table alone tells the side of the row; no cell is read for it.
        const bool sold = table->objectName() == "tblSoldPositionsS1";
        const std::string strike = cellText(table, row, need(&ColumnMap::colStrike), "Strike");
        const std::string cepe = cellText(table, row, need(&ColumnMap::colCP), "C/P");
        std::optional<AdjustLeg> sell, buy;
        std::string lots;
        if (column == &ColumnMap::colMoveAway || column == &ColumnMap::colMoveCloser) {
            const bool away = column == &ColumnMap::colMoveAway;
            const std::string other = comboText(
                table, row, need(away ? &ColumnMap::colMAStrike : &ColumnMap::colMCStrike),
                away ? "MA Strike" : "MC Strike");
            const double otherLtp =
                cellNumber(table, row, need(away ? &ColumnMap::colMALTP : &ColumnMap::colMCLTP),
                           away ? "MA LTP" : "MC LTP");
            const double ltp = cellNumber(table, row, need(&ColumnMap::colLTP), "LTP");
            lots = comboText(table, row, need(away ? &ColumnMap::colMALots : &ColumnMap::colMCLots),
                             away ? "MA LOTs" : "MC LOTs");
            // A short leg is bought back before its replacement is sold; a new hedge is bought
            // before the old one is sold.
            if (sold) {
                // A sold 22000 CE row moved to 22200 buys 22000 and sells 22200; a bought row with
                // the same strikes buys 22200 and sells 22000. Each leg carries its own last
                // price, from which its order is placed.
                buy = AdjustLeg{strike, ltp};
                sell = AdjustLeg{other, otherLtp};
            } else {
                buy = AdjustLeg{other, otherLtp};
                sell = AdjustLeg{strike, ltp};
            }
        } else {
            const double ltp = cellNumber(table, row, need(&ColumnMap::colLTP), "LTP");
            // The comparison below covers four cases: Exit on a sold row buys and on a bought row
            // sells, while Add on a sold row sells and on a bought row buys.
            const bool exit = column == &ColumnMap::colExit;
            if (exit)
                lots = comboText(table, row, need(&ColumnMap::colExitLOTs), "Exit LOTs");
            else
                lots = widgetAt<QLineEdit>(table, row, need(&ColumnMap::colAddLOTs), "Add LOTs")
                           .text()
                           .toStdString();
            // Exit closes the row's own side; Add adds to it.
            if (sold == exit)
                buy = AdjustLeg{strike, ltp};
            else
                sell = AdjustLeg{strike, ltp};
        }
        // From here adjust_position keeps its own list of unsent legs. A failure in the
        // bookkeeping after it must not report orders as refused that may already be in the book.
        reached = true;
        // The leg that closes the row's lots is chased while it works; Add closes nothing.
        ChaseScope chase(chaseSide_, column != &ColumnMap::colAdd
                                         ? std::optional<std::string>(sold ? "B" : "S")
                                         : std::nullopt);
        adjust_position(table, row, lots, cepe, sell, buy);
        // The row's own leg closes its lots (the other leg of a move opens a new row).
        if (column != &ColumnMap::colAdd) {
            // Has to be spelled exactly as describe in adjust_position spells a leg, since the two
            // are compared as text. If they differ, no exit is recorded and workingExitLots no
            // longer sees the lots being closed.
            const std::string closing = std::string(sold ? "BUY " : "SELL ") + strike + " " + cepe;
            // The table's name and the symbol cell's text identify the row from now on, as its
            // number can change while the order works.
            const QTableWidgetItem* token = table->item(row, need(&ColumnMap::colSymbol));
            for (const auto& [number, leg] : sentLegs_)
                if (leg == closing) {
                    // One record per order, so a leg sent in slices leaves several, each with its
                    // own lots for workingExitLots to add up. An order without an entry in
                    // sentLots_ counts as 0 lots.
                    exitOrders.push_back({number, table->objectName().toStdString(),
                                          token ? token->text().toStdString() : std::string(), leg,
                                          sentLots_.count(number) ? sentLots_[number] : 0});
                    // The chase names the exit as the status line does.
                    if (auto entry = orderbook.find(number);
                        entry != orderbook.end() && entry->contains("Chase"))
                        (*entry)["Chase"]["Leg"] = leg;
                }
        }
    });
    // Gives pressFor something to report when the failure came before adjust_position could name
    // the legs.
    if (!reached)
        refusedLegs_.push_back("the row's orders");
}

void functions::moveawayclicked(QPushButton* MAbtn) {
    rowButton("moveawayclicked", MAbtn, &ColumnMap::colMoveAway);
}

void functions::movecloseclicked(QPushButton* MCbtn) {
    rowButton("movecloseclicked", MCbtn, &ColumnMap::colMoveCloser);
}

void functions::Exitclicked(QPushButton* exitbtn) {
    rowButton("Exitclicked", exitbtn, &ColumnMap::colExit);
}

// Calls rowButton directly with no button, so it relies on running as the slot of the button's
// signal. Called in any other way, sender() is null, no row is found and nothing is sent.
void functions::Addclicked() {
    if (refuseEntry("Add"))
        return;
    rowButton("Addclicked", nullptr, &ColumnMap::colAdd);
}

// Sends the buy leg, then the sell leg, with the symbol, expiry, order type, product and buffer
// now chosen on the form. Both legs are listed as refused first and struck off one by one, so
// whatever exception ends the step, the legs it did not get to are still named.
void functions::adjust_position(QTableWidget* /*table*/, int /*rownumber*/,
                                const std::string& strQty, const std::string& strCEPE,
                                const std::optional<AdjustLeg>& sell,
                                const std::optional<AdjustLeg>& buy) {
    // Every leg counts as not sent until it reaches the order book.
    refusedLegs_.clear();
    // The text is also the key by which a leg is erased from refusedLegs_, so both uses have to go
    // through this one function.
    auto describe = [&](const char* side, const AdjustLeg& leg) {
        return std::string(side) + " " + leg.strike + " " + strCEPE;
    };
    if (buy)
        refusedLegs_.push_back(describe("BUY", *buy));
    if (sell)
        refusedLegs_.push_back(describe("SELL", *sell));
    guarded("adjust_position", " - ", [&] {
        const std::string symbol = widget<QComboBox>("cmbSymbolS1")->currentText().toStdString();
        const std::string expiry = widget<QComboBox>("cmbExpiryS1")->currentText().toStdString();
        const std::string orderType =
            widget<QComboBox>("cmbOrderTypeS1")->currentText().toStdString();
        const std::string product = widget<QComboBox>("cmbProductS1")->currentText().toStdString();
        const std::string bufferText =
            widget<QLineEdit>("txtBufferS1")->text().trimmed().toStdString();
        long long buffer = 0;
        // An empty field means a buffer of 0. Text such as "2.5" or "5%" is not a whole number and
        // throws before either leg is sent.
        if (!bufferText.empty()) {
            const auto value = readWholeNumber(bufferText);
            if (!value)
                throw std::invalid_argument("invalid buffer '" + bufferText + "'");
            buffer = *value;
        }
        const std::string exchange = symbolMasterValue(symbol, "FO Exch");
        if (!broker)
            throw std::runtime_error("not signed in");

        auto send = [&](const char* side, const AdjustLeg& leg) {
            // The instrument is looked up by a whole strike, so a text such as "22000.5" stops
            // here, with the leg still listed as refused.
            const auto strike = readWholeNumber(leg.strike);
            if (!strike)
                throw std::invalid_argument("invalid strike '" + leg.strike + "'");
            const LookupResult instrument = broker->get_instrument_for_fno(
                exchange, symbol, expiry, false, *strike, strCEPE == "CE");
            // Success is measured by growth of the book, not by a return value. With 13 entries
            // before and 3 slices placed, the loop below starts at the fourteenth and collects
            // three order numbers. This needs new entries to stand at the end of the book.
            const size_t before = orderbook.size();
            const size_t unknownBefore = unknownOrders_.size();
            place_Order(symbol, side, instrument, strQty, orderType, product, leg.ltp, buffer,
                        "S1");
            const std::string sent = describe(side[0] == 'B' ? "BUY" : "SELL", leg);
            // An order without an answer may be live at the broker, so its leg is neither refused
            // nor plainly sent. It moves to the unknown legs, which pressFor reports in words of
            // their own.
            if (unknownOrders_.size() > unknownBefore) {
                std::erase(refusedLegs_, sent);
                unknownLegs_.push_back(sent);
            }
            for (auto it = std::next(orderbook.begin(), static_cast<std::ptrdiff_t>(before));
                 it != orderbook.end(); ++it)
                sentLegs_.emplace_back(it.key(), sent);
            // place_Order reports its own failures; an order that reached no book entry is one
            // the caller must hear about.
            const auto lots = readWholeNumber(strQty);
            // An order of 0 lots adds nothing to the book and is no refusal. A quantity that
            // cannot be read leaves the leg refused unless the book grew.
            if (orderbook.size() > before || (lots && *lots == 0))
                std::erase(refusedLegs_, sent);
            // Saved after each leg, so the buy leg's orders are already stored when the sell leg
            // goes out.
            ds.save_orderbook(orderbook);
        };
        if (buy)
            send("B", *buy);
        if (sell)
            send("S", *sell);
    });
}

void functions::Exit_All() {
    // Pressed while an operation waits for its broker: exits once it has ended. An Execute
    // sends nothing more (what it has not sent is withdrawn), and what its orders already sent
    // fill afterwards is exited as it fills (exitAll).
    if (operationWaiting()) {
        // exchange returns the earlier value, so only the press that first sets the flag writes
        // the event. Every press made while waiting still queues an exitAll.
        if (executeWithdrawn_ && !executeWithdrawn_->exchange(true))
            addEvent(EventKind::Risk,
                     "Exit All pressed while Execute sends: its orders not sent yet are "
                     "withdrawn; exiting as soon as the order on its way is answered");
        deferred_.push_back([this] { exitAll("Exit All"); });
        return;
    }
    exitAll("Exit All");
}

// Exits part or all of a row through its own Exit button and returns whether at least one order
// reached the book. The "SL Placed" cell is fetched first, so a row without it throws before
// anything is sent.
bool functions::exitRowLots(const std::string& rule, QTableWidget* table, int row, long long lots) {
    QTableWidgetItem& placed = itemAt(table, row, need(&ColumnMap::colSLPlaced), "SL Placed");
    // rowButton reads the lots back from this box, so it has to be set before the press.
    widgetAt<QComboBox>(table, row, need(&ColumnMap::colExitLOTs), "Exit LOTs")
        .setCurrentText(QString::number(lots));
    // Only an exit the broker took keeps the row's own stop-loss from acting again.
    if (pressFor(rule.c_str(), table, row, "Exit Leg") == 0)
        return false;
    placed.setText("Placed");
    return true;
}

void functions::exit_filled_entries() {
    std::vector<ExitOnFill> due;
    // The list is taken over whole before anything is sent: a fill noted meanwhile goes into the
    // emptied member for the next call, without disturbing this loop. Each fill is therefore tried
    // once.
    due.swap(exitsOnFill_);
    for (const ExitOnFill& fill : due)
        guarded("Exit_All", " ", [&] {
            auto* table = widget<QTableWidget>(fill.table.c_str());
            for (int row = 0; row < table->rowCount(); ++row) {
                const QTableWidgetItem* token = table->item(row, need(&ColumnMap::colSymbol));
                if (!token || token->text().toStdString() != fill.token)
                    continue;
                // A LOTs text that is not a whole number counts as 0 below, and nothing is sent
                // for it.
                const auto held =
                    readWholeNumber(cellText(table, row, need(&ColumnMap::colLOTs), "LOTs"));
                // Never exits more than the row still has free. For a fill of 2 lots in a row of 5
                // with 4 already in working exits, min(2, 5 - 4) gives 1.
                const long long open =
                    std::min(fill.lots, held.value_or(0) - workingExitLots(table, row));
                if (open > 0)
                    exitRowLots("Exit All (a fill after it)", table, row, open);
                // Leaves the step for this fill at the first row with its token; the outer loop
                // goes on with the next fill.
                return;
            }
        });
}

// First marks the entries that may still fill, then exits the lots now held. Each row sends only
// what no working exit already covers, so a repeated Exit All does not close the same lots twice.
void functions::exitAll(const std::string& rule) {
    guarded("Exit_All", " ", [&] {
        // Whatever the box's name suggests, sold rows are exited either way; ticking it adds the
        // bought rows and the entries on the buy side.
        const bool bought = widget<QCheckBox>("chkExitSoldPositionS1")->isChecked();
        // The entries still working at the broker add lots after this exit: each fill of them
        // is exited as the poll applies it (exit_filled_entries). Never the lots exited now.
        bool marked = false;
        // Skips entries that have left the book, buys when bought rows stay, those already marked
        // and those no longer working. exitWorking looks only at the order number, so the other
        // fields of the record passed to it stay empty.
        for (const auto& [number, side] : entryOrders_) {
            const auto entry = orderbook.find(number);
            if (entry == orderbook.end() || (!bought && side == "B") ||
                entry->value("Exit On Fill", false) ||
                !exitWorking(ExitOrder{number, {}, {}, {}, 0}))
                continue;
            (*entry)["Exit On Fill"] = true;
            marked = true;
        }
        // The marks are stored before the first exit goes out, and only if one was added.
        if (marked)
            ds.save_orderbook(orderbook);
        // Orders with an unknown outcome carry the mark in their own record, under the same choice
        // of sides.
        for (UnknownOrder& unknown : unknownOrders_)
            if (unknown.entry && (bought || unknown.side == "S"))
                unknown.exitOnFill = true;
        std::vector<std::string> working;
        std::size_t pressed = 0;
        auto exitTable = [&](const char* name) {
            auto* table = widget<QTableWidget>(name);
            for (int row = 0; row < table->rowCount(); ++row) {
                const std::string lotsText =
                    cellText(table, row, need(&ColumnMap::colLOTs), "LOTs");
                const auto held = readWholeNumber(lotsText);
                if (!held)
                    throw std::invalid_argument("row " + std::to_string(row) + " holds '" +
                                                lotsText + "' lots");
                // A row of 6 lots with 4 in working exits sends 2 more and is also named in the
                // closing message. With all 6 working it is only named.
                const long long busy = workingExitLots(table, row);
                const long long open = *held - busy;
                if (busy > 0)
                    working.push_back(cellText(table, row, need(&ColumnMap::colStrike), "Strike") +
                                      " " + cellText(table, row, need(&ColumnMap::colCP), "C/P"));
                if (open <= 0)
                    continue;
                ++pressed;
                exitRowLots(rule, table, row, open);
            }
        };
        // Sold rows go first, so that shorts are bought back before the bought legs are sold.
        exitTable("tblSoldPositionsS1");
        if (bought)
            exitTable("tblBuyPositionsS1");
        if (working.empty())
            return;
        const std::string line = rule + ": the exits of " + joined(working) +
                                 " are working at the broker, not sent again";
        // If no row was pressed, the exits already working are the whole answer to the request, so
        // it becomes an event; otherwise a printed line is enough.
        if (pressed == 0)
            addEvent(EventKind::Risk, line);
        else
            printLine(line);
    });
}

// Empty text stands for both an order missing from the book and one without a status yet;
// exitWorking takes either as not working.
std::string functions::exitState(const ExitOrder& exit) const {
    const auto entry = orderbook.find(exit.number);
    if (entry == orderbook.end() || !entry->contains("Order Status"))
        return {};
    return recordText(entry->at("Order Status"));
}

// Any status outside the finished ones counts as working, in any mix of capitals. An unfamiliar
// status thus holds its lots back from a second exit instead of releasing them.
bool functions::exitWorking(const ExitOrder& exit) const {
    std::string state = exitState(exit);
    std::transform(state.begin(), state.end(), state.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return !state.empty() && state != "COMPLETE" && state != "REJECTED" && state != "CANCELED" &&
           state != "CANCELLED";
}

// Matches on table name as well as token, since the token alone does not tell the sold row from
// the bought one. Working slices of 20 and 16 lots give 36; once the first is COMPLETE, 16 remain.
long long functions::workingExitLots(QTableWidget* table, int row) {
    const QTableWidgetItem* token = table->item(row, need(&ColumnMap::colSymbol));
    if (!token)
        return 0;
    const std::string name = table->objectName().toStdString(), tk = token->text().toStdString();
    long long lots = 0;
    for (const ExitOrder& exit : exitOrders)
        if (exit.table == name && exit.token == tk && exitWorking(exit))
            lots += exit.lots;
    return lots;
}

// Presses a row's button on behalf of a rule, then turns the lists which that press filled into
// messages. Returns the number of orders that reached the book, not of legs: one leg in three
// slices returns 3. An unrecognised action presses nothing and returns 0.
std::size_t functions::pressFor(const char* rule, QTableWidget* table, int row,
                                const std::string& action) {
    // rowButton clears its lists only once it has its turn. Without clearing here, a press that
    // has to wait would report the legs of an earlier one.
    refusedLegs_.clear();
    sentLegs_.clear();
    unknownLegs_.clear();
    lastPlacementFailure_.clear();
    auto button = [&](std::optional<int> ColumnMap::*column, const char* header) {
        return &widgetAt<QPushButton>(table, row, need(column), header);
    };
    if (action == "Exit Leg")
        Exitclicked(button(&ColumnMap::colExit, "Exit"));
    else if (action == "Move Away")
        moveawayclicked(button(&ColumnMap::colMoveAway, "Move Away"));
    else if (action == "Move Close")
        movecloseclicked(button(&ColumnMap::colMoveCloser, "Move Closer"));
    const std::string by = " (" + action + " by " + rule + ")";
    // The broker may still reject an order it took; the poll then names it as plainly.
    // Slices of one leg share its text; each leg is named once.
    std::vector<std::string> legsSent;
    // Counted before the list is cleared, since the return value is needed after that.
    const std::size_t reached = sentLegs_.size();
    for (const auto& [number, leg] : sentLegs_) {
        // Kept by order number for reportRejectedExit, with a text such as "BUY 22000 CE (Exit Leg
        // by Exit All)".
        watchedExits_[number] = leg + by;
        if (std::find(legsSent.begin(), legsSent.end(), leg) == legsSent.end())
            legsSent.push_back(leg);
    }
    sentLegs_.clear();
    // Why a row changes by itself is said where the trader looks, and in the log.
    if (!legsSent.empty()) {
        const std::string line = "Sent " + joined(legsSent) + by;
        update_statusbar(QString::fromStdString(line), "Green");
        printLine(line);
    }
    // Kept apart from the refusals below, whose advice to act by hand could double an order that
    // is in fact live.
    if (!unknownLegs_.empty())
        addEvent(EventKind::Unknown, "ORDER OUTCOME UNKNOWN: " + joined(unknownLegs_) + by +
                                         ": no answer from the broker; looked for in its order "
                                         "book, not retried");
    unknownLegs_.clear();
    if (refusedLegs_.empty())
        return reached;
    // The rule does not act again: the trader must see it at once, with the broker's reason.
    const std::string why = lastPlacementFailure_.empty() ? "" : " (" + lastPlacementFailure_ + ")";
    addEvent(EventKind::Refusal,
             "ORDER NOT PLACED: " + joined(refusedLegs_) + by + "; not retried, act by hand" + why);
    refusedLegs_.clear();
    return reached;
}

// Only orders sent through pressFor are watched; the number of any other order returns without a
// message.
void functions::reportRejectedExit(const std::string& number) {
    const auto watched = watchedExits_.find(number);
    if (watched == watchedExits_.end())
        return;
    const std::string line =
        "ORDER REJECTED: " + watched->second + ", order " + number + "; not retried, act by hand";
    // The message is built by now, as erasing invalidates the iterator. With the entry gone, a
    // second report of the same order stays silent.
    watchedExits_.erase(watched);
    addEvent(EventKind::Rejection, line);
}

}  // namespace vexlo
