// The order book: the broker's order list polled once a second and reconciled with the desk's
// own, the fills applied to the position tables, and the funds.
#include <algorithm>
#include <cctype>
#include <cmath>

#include <QComboBox>
#include <QLabel>
#include <QTableWidget>

#include "desk/Arithmetic.h"
#include "desk/BrokerWorker.h"
#include "desk/formFunctions.h"
#include "format/CsvTable.h"
#include "format/Dates.h"
#include "format/NumberText.h"
#include "platform/Console.h"

namespace vexlo {

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The order-book entry keys and the record keys they are copied from.
constexpr std::pair<const char*, const char*> kCopied[] = {
    {"Order Status", "Status"},
    {"Option Type", "optionType"},
    {"Qty", "Qty"},
    {"Product Type", "Prctype"},
    {"Symbol", "Sym"},
    {"ExchOrdID", "ExchOrdID"},
    {"ExchConfrmtime", "ExchConfrmtime"},
    {"Exchange", "Exchange"},
    {"Avgprc", "Avgprc"},
    {"Transaction Type", "Trantype"},
    {"Trading Symbol", "Trsym"},
    {"Strike Price", "strikePrice"},
    {"OrderedTime", "OrderedTime"},
};

// "SELL 150 NIFTY 22500 CE" from a broker record, with what it has.
std::string describeOrder(const OrderRecord& record) {
    // A field the record lacks becomes an empty text and is left out of the description, its blank
    // included.
    auto part = [&](const char* key) {
        return record.contains(key) ? recordText(record.at(key)) : std::string();
    };
    const std::string side = part("Trantype");
    std::string text = side == "B" ? "BUY" : side == "S" ? "SELL" : side;
    for (const char* key : {"Qty", "Sym", "strikePrice", "optionType"})
        if (const std::string value = part(key); !value.empty())
            text += " " + value;
    return text;
}

// Gives the SOID of the entry the book holds last; an empty book gives 0, so the first order taken
// in by reconcileRecord gets 1.
long long lastSoid(const Json& orderbook) {
    if (orderbook.empty())
        return 0;
    return orderbook.back().at("SOID").get<long long>();
}

}  // namespace

// Asks for the broker's list on the worker; the lambda given to inTurn handles the answer later,
// so this returns before the book has changed.
void functions::update_Orderbook() {
    // The broker's answer comes back as a queued call; until it has, no second poll is asked.
    if (!broker || pollWaiting_ || operationWaiting())
        return;
    pollWaiting_ = true;
    using Records = std::optional<std::vector<OrderRecord>>;
    brokerWorker().submit<Records>(
        [gateway = broker] { return gateway->order_data(); },
        inTurn<Records>([this](BrokerOutcome<Records> outcome) {
            // Cleared before the outcome is looked at, so that a failed poll does not stop the
            // ones after it.
            pollWaiting_ = false;
            if (!outcome.ok())
                periodicFailed(orderBookHealth_, "Order book", outcome.failure());
            else if (!outcome.value())
                periodicFailed(orderBookHealth_, "Order book", "the broker returned no order list");
            else
                try {
                    // The order counts: reconciling takes the orders it finds off unknownOrders_
                    // before ageUnknownOrders counts a miss for the rest, and the exits come after
                    // the fills have been applied.
                    apply_Orderbook(*outcome.value());
                    ageUnknownOrders();
                    exit_filled_entries();
                    periodicRecovered(orderBookHealth_, "Order book");
                } catch (const std::exception& e) {
                    periodicFailed(orderBookHealth_, "Order book", e.what());
                }
        }));
}

// Reports an outage once: a non-empty failing marks it, and further failures return until
// periodicRecovered clears it. Three failed polls and then a good one give one Failure event and
// one Connection event.
void functions::periodicFailed(PeriodicHealth& health, const char* what, const std::string& why) {
    if (!health.failing.empty())
        return;
    // An empty reason would read as no failure, and the next poll would report the same outage
    // again.
    health.failing = why.empty() ? std::string("no reason given") : why;
    const std::string since =
        health.lastGood
            ? " not refreshed since " + format::clockText(format::indiaTime(*health.lastGood))
            : std::string(" not read yet");
    addEvent(EventKind::Failure, what + since + ": " + health.failing);
}

void functions::periodicRecovered(PeriodicHealth& health, const char* what) {
    health.lastGood = now();
    if (health.failing.empty())
        return;
    health.failing.clear();
    addEvent(EventKind::Connection, std::string(what) + " refreshed again");
}

void functions::apply_Orderbook(const std::vector<OrderRecord>& records) {
    for (const OrderRecord& record : records) {
        // A record that cannot be read (an equity order from the broker's own terminal, an
        // option record without its name) is skipped and named once; the orders after it are
        // still reconciled.
        try {
            reconcileRecord(record);
        } catch (const std::exception& e) {
            skippedRecord(record, e.what());
        }
    }
}

// Pairs a record with an order sent without an answer, by token, side and units, since no order
// number is known for it. The first match is taken and erased, so two equal orders are paired with
// two records one after the other. On true the book has an entry for the number, which
// reconcileRecord then fills.
bool functions::matchUnknownOrder(const OrderRecord& record, const std::string& number) {
    if (unknownOrders_.empty() || !record.contains("token") || !record.contains("Trantype") ||
        !record.contains("Qty"))
        return false;
    const std::string token = recordText(record.at("token"));
    const std::string side = recordText(record.at("Trantype"));
    // Compared as numbers, so that the way the broker writes the quantity does not matter; one
    // that cannot be read matches nothing.
    const auto units = readNumber(recordText(record.at("Qty")));
    const auto found =
        std::find_if(unknownOrders_.begin(), unknownOrders_.end(), [&](const auto& u) {
            return u.token == token && u.side == side && units && *units == double(u.units);
        });
    if (found == unknownOrders_.end())
        return false;
    orderbook[number] = Json{{"Order Status", "Placed"}, {"SOID", found->soid}};
    if (found->entry)
        entryOrders_[number] = found->side;
    if (found->exitOnFill)
        orderbook[number]["Exit On Fill"] = true;
    addEvent(EventKind::Order, "Order without an answer found at the broker: " + found->leg +
                                   " is order " + number + ", " +
                                   recordText(record.value("Status", Json(""))));
    // erase invalidates found, so the entry, the flags and the event above have to take what they
    // need from it first.
    unknownOrders_.erase(found);
    ds.save_orderbook(orderbook);
    update_Orderbook_table(orderbook);
    return true;
}

void functions::ageUnknownOrders() {
    // The broker's list of a poll asked after the order was sent would hold it by now; a few
    // polls allow for a broker that enters orders late.
    constexpr int kPolls = 5;
    for (auto it = unknownOrders_.begin(); it != unknownOrders_.end();) {
        // A count starting at 0 reaches 1 to 4 in the first four polls and the order is kept; at
        // the fifth it is reported and dropped.
        if (++it->pollsMissed < kPolls) {
            ++it;
            continue;
        }
        addEvent(EventKind::Refusal,
                 "Order without an answer is not in the broker's order book after " +
                     std::to_string(kPolls) + " polls: " + it->leg +
                     " was not placed; act by hand");
        it = unknownOrders_.erase(it);
    }
}

void functions::skippedRecord(const OrderRecord& record, const std::string& why) {
    const Json* number =
        record.is_object() && record.contains("Nstordno") ? &record["Nstordno"] : nullptr;
    // Without a number that is text or numeric, the whole record serves as the name, so that it
    // can still be told from others.
    const std::string name = number && (number->is_string() || number->is_number())
                                 ? recordText(*number)
                                 : record.dump();
    // insert reports false for a name already there; otherwise a record that stays in the broker's
    // list would be printed at each poll.
    if (!unreadableOrders_.insert(name).second)
        return;
    printLine("Order " + name + " skipped, it cannot be read: " + why);
}

// Brings one broker record into the book. A known order is compared with its entry, and a change
// is saved, shown and, if whole lots wait, applied to the rows. An unknown one is matched with the
// orders without an answer, or taken in if its symbol and expiry are the strategy's.
void functions::reconcileRecord(const OrderRecord& record) {
    const std::string number = recordText(record.at("Nstordno"));
    if (orderbook.contains(number)) {
        Json& entry = orderbook[number];
        const Json& status = record.at("Status");
        // A status seen before still counts when more of the order has filled.
        const long long filled = filledUnits(record);
        const long long applied = appliedUnits(entry);
        // An entry without "Filled Qty" is taken to have seen what it has applied. With 75 seen
        // and a record of 150 under the same status, 150 > 75 lets the record through; a repeat of
        // 75 returns below.
        const long long seen =
            entry.contains("Filled Qty") ? entry["Filled Qty"].get<long long>() : applied;
        if (entry.contains("Order Status") && entry["Order Status"] == status && filled <= seen)
            return;
        printLine("Order - " + record.dump());
        // An entry without "Applied Value" gets it from its stored average: 75 units applied at
        // 100.5 count as 7537.5. This has to be read before the record's average replaces the old
        // one.
        const double appliedValue =
            entry.contains("Applied Value")
                ? entry["Applied Value"].get<double>()
                : double(applied) * recordNumber(entry.value("Avgprc", Json(0)), "average price");
        // All values first, so that a record lacking one leaves the entry as it was
        // and its change is seen again at the next poll.
        std::vector<std::pair<const char*, Json>> values;
        for (const auto& [key, from] : kCopied)
            values.emplace_back(key, record.at(from));
        // The work is done on a copy: note_fill can still throw, for example for a new fill
        // without a known token, and the entry then stays as it was.
        Json updated = entry;
        for (auto& [key, value] : values)
            updated[key] = std::move(value);
        // This also counts the rows as they stand before the fill, so it has to run before
        // apply_fill. With lots of 75, 75 units applied and 200 filled, it returns true for one
        // lot: 200 / 75 - 75 / 75 = 2 - 1.
        const bool waiting = note_fill(updated, record, applied, appliedValue);
        entry = std::move(updated);
        // Saved before the rows change: a fill in the saved book is never lost.
        ds.save_orderbook(orderbook);
        update_Orderbook_table(orderbook);
        update_Funds();
        const std::string state = upper(recordText(status));
        if (state == "REJECTED") {
            addEvent(EventKind::Rejection,
                     "Order " + number + " (" + describeOrder(record) +
                         ") rejected by the broker: " + brokerReason(record, "Rejreason"));
            reportRejectedExit(number);
        }
        if (waiting) {
            addEvent(EventKind::Fill, "Filled order " + number + ": " + describeOrder(record) +
                                          " at " + recordText(record.value("Avgprc", Json(""))) +
                                          " (" + recordText(record.value("Status", Json(""))) +
                                          ")");
            // apply_fill reads the quantities and the price from the entry, not from the record,
            // so the updated entry has to be in the book by now.
            apply_fill(number);
        }
        return;
    }

    if (matchUnknownOrder(record, number)) {
        // The entry exists now, so this second call takes the branch above and goes no deeper.
        reconcileRecord(record);
        return;
    }
    const auto strategySymbol = ds.get_keyStrategy("S1");
    const std::string sym = recordText(record.at("Sym"));
    if (!strategySymbol || *strategySymbol != sym)
        return;
    const std::string exchange = symbolMasterValue(sym, "FO Exch");
    const auto& master = exchange == "NFO"   ? contractmaster_NFO
                         : exchange == "BFO" ? contractmaster_BFO
                                             : nullptr;
    // Null for an exchange other than NFO and BFO, and also while that master is not loaded; the
    // order then stays out of the book and is looked at again at the next poll.
    if (!master)
        return;
    const std::string token = recordText(record.at("token"));
    const std::size_t tokenColumn = master->columnIndex("Token");
    const std::size_t expiryColumn = master->columnIndex("Expiry Date");
    std::optional<std::string> expiry;
    for (std::size_t r = 0; r < master->rowCount(); ++r)
        if (master->cell(r, tokenColumn) == token) {
            expiry = std::string(master->cell(r, expiryColumn));
            break;
        }
    // A contract the day's master does not know is not the strategy's; it must not
    // hold up the reconciliation of the orders after it.
    if (!expiry || *expiry != ds.get_keyStrategyExpiry("S1"))
        return;
    // The new entry holds no quantities yet. The record of a later poll finds it by its number and
    // fills it in through the comparison above.
    orderbook[number] = Json{{"Order Status", "Placed"}, {"SOID", lastSoid(orderbook) + 1}};
    ds.save_orderbook(orderbook);
    update_Orderbook_table(orderbook);
    update_Funds();
}

// Applies a fill in whole lots: first against rows of the same contract on the other side, the
// rest to its own side. With lots of 75, a sale of 225 units against a bought row of 2 lots takes
// 2 from it, and 1 lot goes to the sold table.
void functions::update_BuySell_details(const OrderRecord& OrderDetails) {
    guarded("update_BuySell_details", "", [&] {
        const std::string side = recordText(OrderDetails.at("Trantype"));
        if (side != "S" && side != "B")
            throw std::runtime_error("unknown transaction type '" + side + "'");
        auto* sold = widget<QTableWidget>("tblSoldPositionsS1");
        auto* bought = widget<QTableWidget>("tblBuyPositionsS1");
        // A sell closes bought rows and opens or grows a sold row; a buy the other way round.
        QTableWidget* closing = side == "S" ? bought : sold;
        QTableWidget* opening = side == "S" ? sold : bought;
        const std::string token = recordText(OrderDetails.at("token"));
        const int symbolColumn = need(&ColumnMap::colSymbol);
        const int lotsColumn = need(&ColumnMap::colLOTs);
        auto matches = [&](QTableWidget* table, int row) {
            const QTableWidgetItem* item = table->item(row, symbolColumn);
            return item && item->text().toStdString() == token;
        };

        const long long lotSize = currentLotSize();
        // Units short of a lot are cut off: 100 units at 75 a lot are 1 lot. apply_fill passes
        // whole lots, so nothing is lost from there.
        long long remaining = static_cast<long long>(std::trunc(
            recordNumber(OrderDetails.at("Qty"), "quantity") / static_cast<double>(lotSize)));
        // A closing fill takes off no more lots than a row holds: what is left over opens
        // the other way instead of driving the row below 0.
        for (int row = 0; row < closing->rowCount(); ++row) {
            if (!matches(closing, row))
                continue;
            const QTableWidgetItem* lotsItem = closing->item(row, lotsColumn);
            const auto held = lotsItem ? readWholeNumber(lotsItem->text().toStdString())
                                       : std::optional<long long>();
            if (!held)
                throw std::runtime_error("the lots of row " + std::to_string(row) +
                                         " are not a whole number");
            // A row below 0 counts as 0, and once the fill is used up remaining is 0; either way
            // the row is passed over.
            const long long take = std::min(remaining, std::max(*held, 0LL));
            if (take <= 0)
                continue;
            Json part = OrderDetails;
            part["Qty"] = std::to_string(take * lotSize);
            update_row_table(closing, row, part, "Delete");
            remaining -= take;
        }
        if (remaining > 0) {
            Json part = OrderDetails;
            part["Qty"] = std::to_string(remaining * lotSize);
            bool grown = false;
            for (int row = 0; row < opening->rowCount(); ++row)
                if (matches(opening, row)) {
                    update_row_table(opening, row, part, "Add");
                    grown = true;
                }
            if (!grown)
                add_row_table(opening, part);
        }

        // Done after the loops above, so that removing rows does not shift the row numbers they
        // work with. The counter stands still after a removal, because the next row moves up into
        // its place.
        for (int row = 0; row < closing->rowCount();) {
            const QTableWidgetItem* lotsItem = closing->item(row, lotsColumn);
            if (lotsItem && lotsItem->text() == "0")
                closing->removeRow(row);
            else
                ++row;
        }
    });
}

void functions::update_Orderbook_table(const Json& orderbook) {
    // A failed redraw ends silently; the rows drawn so far stay.
    try {
        auto* table = widget<QTableWidget>("tblOrderbookS1");
        table->setRowCount(0);
        const std::string symbol = widget<QComboBox>("cmbSymbolS1")->currentText().toStdString();
        const std::string lotText = symbolMasterValue(symbol, "LOT Size");
        // The quantity is shown in lots: 150 units at 75 a lot come to 2. A lot size of 0 is
        // refused because the rows below divide by it.
        const auto lotSize = readNumber(lotText);
        if (!lotSize || *lotSize == 0)
            throw std::runtime_error("no lot size");
        const bool noren = strBroker == "Shoonya" || strBroker == "Flattrade";
        for (const auto& [number, entry] : orderbook.items()) {
            const int row = table->rowCount();
            table->insertRow(row);
            auto set = [&](int column, const std::string& text) {
                table->setItem(row, column, new QTableWidgetItem(QString::fromStdString(text)));
            };
            set(0, number);
            set(6, recordText(entry.at("Order Status")));
            // The part shown stands before the first blank for the two brokers named above and
            // after it for others. Without a blank, the former show the whole text, since substr
            // then runs to the end.
            const std::string ordered = recordText(entry.at("OrderedTime"));
            const std::size_t blank = ordered.find(' ');
            if (noren)
                set(1, ordered.substr(0, blank));
            else if (blank == std::string::npos)
                throw std::runtime_error("the order time '" + ordered + "' has no blank");
            else
                set(1, ordered.substr(blank + 1));
            set(2, recordText(entry.at("Strike Price")));
            set(3, recordText(entry.at("Option Type")));
            set(4, recordText(entry.at("Transaction Type")));
            set(5, format::pyRepr(recordNumber(entry.at("Qty"), "quantity") / *lotSize));
            set(7, recordText(entry.at("Avgprc")));
        }
    } catch (...) {
    }
}

void functions::update_Funds() {
    if (!broker)
        return;
    // One request at a time; changes seen meanwhile ask once more when it is back.
    if (fundsWaiting_) {
        // Further calls set the same flag, so five changes during one request lead to one more
        // request, not five.
        fundsAgain_ = true;
        return;
    }
    fundsWaiting_ = true;
    fundsAgain_ = false;
    brokerWorker().submit<Json>([gateway = broker] { return gateway->get_balance(); },
                                inTurn<Json>([this](BrokerOutcome<Json> outcome) {
                                    // Lowered first: the call to update_Funds below would
                                    // otherwise take the request as still running and just set the
                                    // flag again.
                                    fundsWaiting_ = false;
                                    show_Funds(outcome);
                                    if (fundsAgain_)
                                        update_Funds();
                                }));
}

// Shows the net funds or, for a failed request and an unreadable answer alike, the word
// unavailable. Both kinds of failure meet in why, which goes to the report and to periodicFailed.
void functions::show_Funds(const BrokerOutcome<Json>& outcome) {
    std::string why = outcome.failure();
    if (outcome.ok()) {
        try {
            const Json& balance = outcome.value();
            const Json& net = balance.at(0).at("net");
            const double amount = net.is_string()
                                      ? format::Decimal::parse(net.get<std::string>()).toDouble()
                                      : net.get<double>();
            auto* label = widget<QLabel>("lblMarginAvailable");
            label->setText(QString::fromStdString(indianMoney(amount)));
            if (amount > 0)
                label->setStyleSheet("color: green");
            else if (amount < 0)
                label->setStyleSheet("color: red");
            periodicRecovered(fundsHealth_, "Funds");
            return;
        } catch (const std::exception& e) {
            why = std::string("the broker's answer has no net funds: ") + e.what();
        }
    }
    // Never a number that is not the account's: an empty account and an unread one differ.
    reportFailure("update_Funds", " ", why.c_str());
    // A missing label is passed over here, so that the failure still reaches periodicFailed.
    if (auto* label = qobject_cast<QLabel*>(findWidget("lblMarginAvailable"))) {
        label->setText("unavailable");
        label->setStyleSheet("color: red");
    }
    periodicFailed(fundsHealth_, "Funds", why);
}

}  // namespace vexlo
