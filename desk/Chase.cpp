// Working orders watched after they were sent: an exit still working after the chase period is
// re-priced from the current price and the buffer, once a period up to the set number of tries,
// and then named in red until it fills or is cancelled; and every few seconds the desk's open
// lots are compared with the broker's own positions. The chase state lives in each chased
// order's book entry ("Chase") and the differences found in PositionCheck.json, so that both go
// on after a restart.
#include <algorithm>
#include <cctype>
#include <cmath>

#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include "desk/Arithmetic.h"
#include "desk/BrokerWorker.h"
#include "desk/OrderPacer.h"
#include "desk/formFunctions.h"
#include "format/CsvTable.h"
#include "format/NumberText.h"
#include "platform/Console.h"

namespace vexlo {

namespace {

// The chase's due time is kept as wall-clock seconds because it is saved with the order book: a
// number written before a restart must still compare with the clock after it, which a steady_clock
// reading would not promise.
double epochSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A table cell that was never filled has no item at all, so a null pointer here is ordinary and
// reads as empty text.
std::string itemText(QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

// Works on its own copy, so the status is compared without regard to case. The cast matters
// because toupper is undefined for a negative char. Any other text, the empty one included, counts
// as still working and keeps the chase going.
bool finished(std::string status) {
    for (char& c : status)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return status == "COMPLETE" || status == "REJECTED" || status == "CANCELED" ||
           status == "CANCELLED";
}

// What the watch has to say: in the event list (red when `alarm`), the log and the status line.
void tell(functions& desk, bool alarm, const std::string& text) {
    desk.addEvent(alarm ? EventKind::Warning : EventKind::Info, text);
}

// A broker call off the window's thread; `done` gets its result, or its failure text, back on
// the window's thread.
template <class T>
void onBroker(functions& desk, BrokerWorker& worker, std::function<T()> call,
              std::function<void(std::optional<T>, const std::string&)> done) {
    // `done` sees exactly one of two shapes: a value with an empty failure text, or no value with
    // the text of what was thrown. A call that returns but reports a refusal inside its value
    // arrives as the first shape, so callers must look into the value as well.
    worker.submit<T>(std::move(call), desk.inTurn<T>([done](BrokerOutcome<T> outcome) {
        if (outcome.ok())
            done(std::move(outcome.value()), {});
        else
            done(std::nullopt, outcome.failure());
    }));
}

}  // namespace

// Builds the record that chase_exits later works from. It holds all that a re-pricing needs to
// name the order again, so that nothing has to be looked up after a restart. `broker` must be set,
// as its code for a buy decides the wording of "Leg".
Json functions::chaseMarker(const std::string& side, const Instrument& instrument, long long units,
                            const std::string& type, const std::string& product, double price) {
    const Settings& settings = deskSettings();
    Json chase;
    chase["Leg"] =
        std::string(side == broker->codes().BUY_ORDER ? "BUY " : "SELL ") + instrument.name;
    chase["Side"] = side;
    chase["Exchange"] = instrument.exchange;
    chase["Token"] = instrument.token;
    chase["Trading Symbol"] = instrument.name;
    chase["Units"] = units;
    chase["Type"] = type;
    chase["Product"] = product;
    chase["Price"] = price;
    chase["Tries"] = 0;
    // The first re-pricing is due one whole period after the order: with chase_seconds at 20, an
    // order marked at second 1000 is left alone until 1020.
    chase["Due"] = epochSeconds(now()) + settings.chase_seconds;
    return chase;
}

// One pass of the watch. Exits are looked at on each pass that is not skipped, the broker's
// positions only when their own period has gone by.
void functions::watch_orders() {
    // Its turn comes with the next tick.
    if (operationWaiting())
        return;
    chase_exits();
    const double period = deskSettings().positions_check_seconds;
    const auto at = std::chrono::steady_clock::now();
    // An empty lastPositionsCheck_ makes the first pass check at once. The time is noted before
    // the check starts, so a check that fails also waits a full period, and the steady clock keeps
    // a change of the system time from stretching or skipping it.
    if (!lastPositionsCheck_ ||
        at - *lastPositionsCheck_ >= std::chrono::duration<double>(period)) {
        lastPositionsCheck_ = at;
        check_positions();
    }
}

// Walks the book once and moves each chased order by at most one step: done, given up, put off or
// re-priced. The steps are written into the entry itself and the book is saved once at the end.
// The broker's answer comes later, through the callback, and changes no entry.
void functions::chase_exits() {
    guarded("chase_exits", " - ", [&] {
        if (!broker)
            return;
        const Settings& settings = deskSettings();
        const double at = epochSeconds(now());
        bool changed = false;
        // An order in chasing_ has a change on its way to the broker. It is passed over whole
        // until the answer is back, so that two changes of one order never overlap.
        for (auto& [number, entry] : orderbook.items()) {
            if (!entry.contains("Chase") || chasing_.count(number))
                continue;
            Json& chase = entry["Chase"];
            if (chase.value("Done", false))
                continue;
            // "Done" ends the chase for good. The end is told only for an order that was given up
            // before, because only that one has a warning standing; an exit that filled in time
            // passes silently. A missing status reads as empty and so as still working.
            if (finished(recordText(entry.value("Order Status", Json(""))))) {
                chase["Done"] = true;
                changed = true;
                if (chase.value("Gave Up", false))
                    tell(*this, false,
                         "exit " + chase.value("Leg", std::string()) + " (order " + number +
                             ") is " + recordText(entry.at("Order Status")));
                continue;
            }
            // An entry without a due time reads as 0 and is therefore due at once.
            if (at < chase.value("Due", 0.0))
                continue;
            // Tries counts the changes already sent. With chase_tries at 3, the passes that find
            // 0, 1 and 2 each send one; the pass that finds 3, a period after the last, gives up.
            // "Gave Up" lets the warning out once, while the entry stays in the watch so that a
            // later fill or cancellation is still noticed.
            const long long tries = chase.value("Tries", 0LL);
            if (tries >= settings.chase_tries) {
                if (!chase.value("Gave Up", false)) {
                    chase["Gave Up"] = true;
                    changed = true;
                    tell(*this, true,
                         "exit not filled: " + chase.value("Leg", std::string()) + " (order " +
                             number + ") still working after " + std::to_string(tries) +
                             " re-pricings; act by hand");
                }
                continue;
            }
            // The new limit comes from the price the desk holds for the contract; without one
            // the try waits for the next period.
            const std::string token = chase.value("Token", std::string());
            const auto ltpIt = optionsLTP.find(token);
            // No price, or one that does not read as a number, is no price (0).
            const double ltp =
                ltpIt == optionsLTP.end() ? 0.0 : readNumber(ltpIt->second.ltp).value_or(0.0);
            const auto buffer =
                readWholeNumber(widget<QLineEdit>("txtBufferS1")->text().toStdString());
            // Written as !(ltp > 0) so that a NaN is turned away too. The due time moves on but
            // Tries does not, so a period without a price or a readable buffer uses up no try.
            if (!(ltp > 0) || !buffer) {
                chase["Due"] = at + settings.chase_seconds;
                changed = true;
                continue;
            }
            // Paced with every other order; a full second leaves it for the next pass.
            if (orderPacer().mustWait())
                break;
            const std::string side = chase.value("Side", std::string());
            const bool buy = side == broker->codes().BUY_ORDER;
            ModifyRequest request;
            request.order_number = number;
            request.order.transaction_type = side;
            request.order.instrument.exchange = chase.value("Exchange", std::string());
            request.order.instrument.token = token;
            request.order.instrument.name = chase.value("Trading Symbol", std::string());
            request.order.quantity = chase.value("Units", 0LL);
            request.order.order_type = chase.value("Type", std::string());
            request.order.product_type = chase.value("Product", std::string());
            // The limit is worked out from the current price each time, not from the previous
            // limit, so the buffer does not add up from one try to the next.
            request.order.price = limitPrice(ltp, *buffer, buy ? 'B' : 'S');
            request.order.order_tag = "S1";
            orderPacer().beforeSend();
            // The try is counted and the next due time set before the broker answers. A change
            // that fails or is refused therefore uses up its try as well, and the order is not
            // sent again on the very next pass.
            chase["Tries"] = tries + 1;
            chase["Price"] = request.order.price;
            chase["Due"] = at + settings.chase_seconds;
            changed = true;
            // Must come before the call is handed over; the callback takes the number out again.
            chasing_.insert(number);
            const std::string leg = chase.value("Leg", std::string());
            // The call takes its own copies of the broker pointer and the request, because it runs
            // on the worker's thread while Login may reset `broker` on this one.
            onBroker<OrderActionResult>(
                *this, orderWorker(), [gw = broker, request] { return gw->modify_order(request); },
                [this, number, leg, price = request.order.price, tryNumber = tries + 1](
                    std::optional<OrderActionResult> result, const std::string& failure) {
                    // Comes first, ahead of all three outcomes: a number left in the set would
                    // keep its order out of every later pass.
                    chasing_.erase(number);
                    if (!result) {
                        tell(*this, true,
                             "exit " + leg + " (order " + number + ") not re-priced: " + failure);
                    } else if (!result->accepted) {
                        // A fill that beat the change is no failure; the poll shows it.
                        printLine("Exit " + leg + " (order " + number +
                                  ") not re-priced: " + result->reason);
                    } else {
                        printLine("Exit " + leg + " (order " + number + ") re-priced to " +
                                  format::pyRepr(price) + ", try " + std::to_string(tryNumber));
                    }
                });
        }
        // Reached after the pacer's break as well, so what the earlier orders of the pass changed
        // is still saved.
        if (changed)
            ds.save_orderbook(orderbook);
        update_alerts();
    });
}

// Asks the broker for its positions and hands them to compare_positions. positionsWaiting_ keeps
// it to one question at a time: a broker slower than the check period gets no second one on top.
void functions::check_positions() {
    guarded("check_positions", " - ", [&] {
        if (!broker || positionsWaiting_)
            return;
        positionsWaiting_ = true;
        using Positions = std::optional<std::vector<NetPosition>>;
        // The result is an optional within an optional. The outer one is empty when the call
        // threw; the inner one is the gateway's own answer, and when that is empty the comparison
        // runs against no positions at all.
        onBroker<Positions>(
            *this, brokerWorker(), [gw = broker] { return gw->positions(); },
            [this](std::optional<Positions> result, const std::string& failure) {
                // Cleared before the result is looked at, so that a failed check does not block
                // the next.
                positionsWaiting_ = false;
                ++positionsChecks_;
                if (!result) {
                    // Said once while it keeps failing.
                    if (positionsFailure_ != failure)
                        tell(*this, true, "positions check failed: " + failure);
                    positionsFailure_ = failure;
                    return;
                }
                // Forgetting the text after a good answer lets the same failure be told again when
                // it comes back later.
                positionsFailure_.clear();
                compare_positions(*result ? **result : std::vector<NetPosition>());
            });
    });
}

// Adds up units per contract token on both sides and keeps a record for each token where the sums
// differ. A difference is announced only when two checks in a row find it, since a fill may reach
// one side a little before the other.
void functions::compare_positions(const std::vector<NetPosition>& positions) {
    guarded("compare_positions", " - ", [&] {
        const auto symbol = ds.get_keyStrategy("S1");
        const auto expiry = ds.get_keyStrategyExpiry("S1");
        if (!symbol || !expiry)
            return;
        // Rows hold lots, the broker reports units. With a lot size of 75, two lots sold and one
        // lot bought of the same token give -150 + 75 = -75 for the desk.
        const long long lotSize = currentLotSize();
        // The desk's units per contract: sold rows short, bought rows long.
        std::map<std::string, long long> desk;
        std::map<std::string, std::string> names;
        for (auto [name, sign] :
             {std::pair{"tblSoldPositionsS1", -1LL}, std::pair{"tblBuyPositionsS1", 1LL}}) {
            auto* table = widget<QTableWidget>(name);
            for (int row = 0; row < table->rowCount(); ++row) {
                // The column behind colSymbol is read as the contract's token, the key that is
                // matched with the broker's p.token.
                const QTableWidgetItem* token = table->item(row, need(&ColumnMap::colSymbol));
                const QTableWidgetItem* lots = table->item(row, need(&ColumnMap::colLOTs));
                if (!token || !lots)
                    continue;
                const std::string tk = token->text().toStdString();
                // Lots that do not read as a whole number add 0, but the token still gets its
                // entry, so the broker's units in that contract are compared all the same.
                desk[tk] +=
                    sign * lotSize * readWholeNumber(lots->text().toStdString()).value_or(0);
                names[tk] = itemText(table, row, need(&ColumnMap::colStrike)) + " " +
                            itemText(table, row, need(&ColumnMap::colCP));
            }
        }
        // The broker's units in the strategy's contracts: those the rows hold and every other
        // contract of the strategy's symbol and expiry.
        const std::string exchange = symbolMasterValue(*symbol, "FO Exch");
        // For any other exchange there is no master, and only contracts that have a row on the
        // desk are compared.
        const auto& master = exchange == "NFO"   ? contractmaster_NFO
                             : exchange == "BFO" ? contractmaster_BFO
                                                 : nullptr;
        // Keeps the account's other holdings out of the comparison. A token with a row on the desk
        // always belongs; one without must be on the strategy's exchange and be found in the
        // master.
        auto strategyContract = [&](const NetPosition& p) {
            if (desk.count(p.token))
                return true;
            if (!master || p.exchange != exchange)
                return false;
            const std::size_t tokenColumn = master->columnIndex("Token");
            const std::size_t expiryColumn = master->columnIndex("Expiry Date");
            const std::size_t symbolColumn = master->columnIndex("Symbol");
            // The first master row with the token decides. Its expiry must match, and so must its
            // symbol, or else the trading symbol must be the strategy's symbol followed by a
            // digit: for NIFTY, "NIFTY25..." belongs, while "NIFTYNXT50..." does not, because an N
            // follows.
            for (std::size_t r = 0; r < master->rowCount(); ++r)
                if (master->cell(r, tokenColumn) == p.token)
                    return master->cell(r, expiryColumn) == *expiry &&
                           (master->cell(r, symbolColumn) == *symbol ||
                            (p.trading_symbol.rfind(*symbol, 0) == 0 &&
                             p.trading_symbol.size() > symbol->size() &&
                             std::isdigit(
                                 static_cast<unsigned char>(p.trading_symbol[symbol->size()]))));
            return false;
        };
        std::map<std::string, long long> held;
        for (const NetPosition& p : positions)
            if (strategyContract(p)) {
                // Adds rather than assigns, because several of the broker's entries may carry the
                // same token.
                held[p.token] += p.net_quantity;
                // `names` ends up with the tokens of both sides and drives the loop below, so a
                // position that only the broker holds is found too. The name from the desk's row
                // wins where there is one.
                if (!names.count(p.token))
                    names[p.token] = p.trading_symbol;
            }
        // Built afresh, so a contract that agrees again simply drops out.
        Json next = Json::object();
        for (const auto& [token, name] : names) {
            const long long ours = desk.count(token) ? desk[token] : 0;
            const long long theirs = held.count(token) ? held[token] : 0;
            if (ours == theirs)
                continue;
            Json d;
            d["Contract"] = name;
            d["Desk"] = ours;
            d["Broker"] = theirs;
            // Points into the old record, which is why positionDiffs may be replaced only after
            // both loops.
            const Json* before = positionDiffs.contains(token) ? &positionDiffs[token] : nullptr;
            // The figures may move between checks (a fill in parts); the difference lasts.
            d["Checks"] = before ? before->value("Checks", 0LL) + 1 : 1;
            // Equality tells it once: the first check stores 1 and is silent, the second makes it
            // 2 and speaks, the third makes it 3 and is silent again.
            if (d["Checks"] == 2)
                tell(*this, true,
                     "positions differ: " + name + " desk " + std::to_string(ours) + ", broker " +
                         std::to_string(theirs) + " units");
            next[token] = d;
        }
        // Agreement is announced only for differences that were announced themselves, those that
        // had reached 2.
        for (const auto& [token, d] : positionDiffs.items())
            if (!next.contains(token) && d.value("Checks", 0LL) >= 2)
                tell(*this, false, "positions agree again: " + d.value("Contract", std::string()));
        positionDiffs = std::move(next);
        ds.save_positionCheck(positionDiffs);
        update_alerts();
    });
}

// Rebuilds the red text from the book and the position differences each time and remembers nothing
// itself, so it can be called after any change to either. A form without the label is accepted.
void functions::update_alerts() {
    auto* label = qobject_cast<QLabel*>(findWidget("lblAlertsS1"));
    if (!label)
        return;
    QStringList lines;
    for (const auto& [number, entry] : orderbook.items()) {
        if (!entry.contains("Chase"))
            continue;
        const Json& chase = entry["Chase"];
        if (chase.value("Gave Up", false) && !chase.value("Done", false))
            lines << QString::fromStdString(
                "exit not filled: " + chase.value("Leg", std::string()) + " (order " + number +
                "): act by hand");
    }
    // The same threshold of 2 as in compare_positions, so the label shows a difference from the
    // check that announces it.
    for (const auto& [token, d] : positionDiffs.items())
        if (d.value("Checks", 0LL) >= 2)
            lines << QString::fromStdString(
                "positions differ: " + d.value("Contract", std::string()) + " desk " +
                std::to_string(d.value("Desk", 0LL)) + ", broker " +
                std::to_string(d.value("Broker", 0LL)) + " units");
    const QString text = lines.join("\n");
    if (label->text() != text)
        label->setText(text);
    label->setStyleSheet("color: red");
    label->setVisible(!lines.isEmpty());
}

}  // namespace vexlo
