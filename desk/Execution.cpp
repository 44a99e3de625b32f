// Strategy start and order execution: the one routine through which every order leaves.
#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "brokers/Settings.h"
#include "desk/Arithmetic.h"
#include "desk/BrokerWorker.h"
#include "desk/OrderPacer.h"
#include "desk/formFunctions.h"
#include "platform/Console.h"

namespace vexlo {

namespace {
// A slice sent without an answer: not a refusal.
struct UnknownOutcome : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The rest of an Execute that an Exit All withdrew: never sent.
struct Withdrawn : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* const kNotLoggedIn = "ERROR: User not logged-in...";
// Also a marker: place_Order puts this text in lastPlacementFailure_, and execute_clicked compares
// against it to tell a withdrawal from a refusal.
const char* const kWithdrawn = "withdrawn by Exit All";

void say(functions& desk, const char* line) {
    desk.update_statusbar(QString::fromUtf8(line), "Red");
    printLine(line);
}

// Throws with the entry's name and text in the message, so that the failure line says which input
// was wrong.
long long wholeNumber(const std::string& text, const char* what) {
    const auto value = readWholeNumber(text);
    if (!value)
        throw std::invalid_argument(std::string("invalid ") + what + " '" + text + "'");
    return *value;
}
}  // namespace

void functions::start_Strtegy_clicked() {
    // A press that comes in while an order waits for its answer is queued whole and later runs
    // from the top, so its checks see the state of that later moment.
    if (waitsTurn([this] { start_Strtegy_clicked(); }))
        return;
    guarded("start_Strtegy_clicked", "", [&] {
        if (!socket_opened.load()) {
            say(*this, kNotLoggedIn);
            return;
        }
        if (refuseEntry("Start"))
            return;
        if (ds.get_keyStrategy("S1")) {
            say(*this, "Strategy already started");
            return;
        }
        auto* symbol = widget<QComboBox>("cmbSymbolS1");
        auto* expiry = widget<QComboBox>("cmbExpiryS1");
        ds.add_keyStrategy("S1", symbol->currentText().toStdString(),
                           expiry->currentText().toStdString());
        // execute_clicked reads symbol and expiry from these same boxes, so locking them keeps its
        // orders on the pair just recorded for S1.
        widget<QPushButton>("btnStartStrategyS1")->setEnabled(false);
        symbol->setEnabled(false);
        expiry->setEnabled(false);
    });
}

// Works in three passes: the ticked rows are read into legs, the legs are put in sending order,
// then each goes through place_Order, which waits for the broker's answer before the next leg is
// tried. Each leg tried ends as placed, as a problem or as withdrawn, and the summary is made from
// these.
void functions::execute_clicked() {
    if (waitsTurn([this] { execute_clicked(); }))
        return;
    guarded("execute_clicked", "", [&] {
        if (!socket_opened.load()) {
            say(*this, kNotLoggedIn);
            return;
        }
        if (!ds.get_keyStrategy("S1")) {
            say(*this, "ERROR: Startegy not started");
            return;
        }
        if (refuseEntry("Execute"))
            return;
        // Entries are chased only when the settings say so.
        ChaseScope chase(chaseSide_, deskSettings().chase_entries ? std::optional<std::string>("*")
                                                                  : std::nullopt);
        const std::string symbol = widget<QComboBox>("cmbSymbolS1")->currentText().toStdString();
        const std::string expiry = widget<QComboBox>("cmbExpiryS1")->currentText().toStdString();
        const std::string orderType =
            widget<QComboBox>("cmbOrderTypeS1")->currentText().toStdString();
        const std::string product = widget<QComboBox>("cmbProductS1")->currentText().toStdString();
        const std::string bufferText = widget<QLineEdit>("txtBufferS1")->text().toStdString();
        // An empty buffer field counts as 0; other text that is not a whole number throws before a
        // row is read.
        const long long buffer = bufferText.empty() ? 0 : wholeNumber(bufferText, "buffer");

        auto* grid = widget<QTableWidget>("tblPlaceOrderS1");
        // Every ticked row is read before anything is sent, so that a row that cannot go stops
        // the run before its other legs leave.
        struct Leg {
            int row;
            std::string cepe, lots;
            char side;
            long long strike;
            double price;
            std::string token;  // of the contract the row's price is
        };
        std::vector<Leg> legs;
        std::string exchange;
        try {
            for (int row = 0; row < grid->rowCount(); ++row) {
                QTableWidgetItem* tick = grid->item(row, 0);
                QTableWidgetItem* lots = grid->item(row, 3);
                // An unticked row, or one with no lots cell, is passed over silently. A ticked row
                // that lacks a type, a strike or a price of its own throws and stops the run.
                if (!tick || tick->checkState() != Qt::Checked || !lots)
                    continue;
                const std::string named = "row " + std::to_string(row + 1);
                auto* typeCombo = qobject_cast<QComboBox*>(grid->cellWidget(row, 1));
                auto* strikeCombo = qobject_cast<QComboBox*>(grid->cellWidget(row, 2));
                if (!typeCombo || !strikeCombo)
                    throw std::runtime_error(named + " has no type or strike");
                const std::string type = typeCombo->currentText().toStdString();
                // The type is read by position: the first two characters are the option kind, the
                // fourth is the side. A text like "CE-B" gives CE and B; with fewer than four
                // characters there is no side to read.
                if (type.size() < 4)
                    throw std::runtime_error(named + " has no type");
                Leg leg{row,
                        type.substr(0, 2),
                        lots->text().toStdString(),
                        type.at(3),
                        wholeNumber(strikeCombo->currentText().toStdString(), "strike"),
                        0,
                        {}};
                // A price shown for another contract (the row's type or strike changed since)
                // must not price this one.
                const QTableWidgetItem* ltp = grid->item(row, 4);
                const QTableWidgetItem* token = grid->item(row, 5);
                // The LTP cell carries the token its price was taken for, and column 5 holds the
                // token of the row's contract. The price is used when the two agree and are not
                // empty.
                const QString priceToken = ltp ? ltp->data(kPriceToken).toString() : QString();
                if (!ltp || !token || token->text().isEmpty() || priceToken != token->text())
                    throw std::runtime_error(named + " (" + type + " " +
                                             strikeCombo->currentText().toStdString() +
                                             ") has no price of its own contract yet");
                const auto price = readNumber(ltp->text().toStdString());
                if (!price)
                    throw std::invalid_argument("could not convert LTP '" +
                                                ltp->text().toStdString() + "' of " + named +
                                                " to a number");
                leg.price = *price;
                leg.token = token->text().toStdString();
                legs.push_back(std::move(leg));
            }
            // With nothing ticked the press ends quietly, before the symbol master or the broker
            // is needed.
            if (legs.empty())
                return;
            exchange = symbolMasterValue(symbol, "FO Exch");
            if (!broker)
                throw std::runtime_error("not signed in");
        } catch (const std::exception& e) {
            // No order of this run has left yet, so the status line can say plainly that it
            // stopped.
            update_statusbar(QString::fromStdString(std::string("Execute stopped: ") + e.what()),
                             "Red");
            throw;
        }
        // Hedges before the sells they cover, unless the trader keeps the grid's order.
        if (deskSettings().execute_buys_first)
            std::stable_partition(legs.begin(), legs.end(),
                                  [](const Leg& leg) { return leg.side == 'B'; });

        // Orders already sent stay in the saved book when a later row stops the run, and the
        // trader sees why it stopped.
        std::size_t placed = 0;
        std::vector<std::string> problems, withdrawn;
        // An Exit All pressed while this run waits for its broker withdraws what it has not sent.
        executeWithdrawn_ = std::make_shared<std::atomic<bool>>(false);
        // Clears the member on each way out, an exception included, so that orders sent later from
        // outside this run are not bound to its flag.
        struct EndRun {
            std::shared_ptr<std::atomic<bool>>& run;
            ~EndRun() { run.reset(); }
        } endRun{executeWithdrawn_};
        // The loop reads the flag through its own shared pointer and does not depend on the member
        // staying set.
        const auto withdrawnFlag = executeWithdrawn_;
        // A lone leg with no problem and no withdrawal gets no summary. With two legs of which the
        // second is refused, the line reads "Execute: 1 of 2 legs placed; SELL 100 CE: " and the
        // reason.
        auto summary = [&] {
            // A partly placed strategy is named as such.
            if (legs.size() < 2 && problems.empty() && withdrawn.empty())
                return;
            std::string line = "Execute: " + std::to_string(placed) + " of " +
                               std::to_string(legs.size()) + " legs placed";
            for (const std::string& problem : problems)
                line += "; " + problem;
            if (!withdrawn.empty()) {
                line += "; withdrawn by Exit All, not sent:";
                for (std::size_t i = 0; i < withdrawn.size(); ++i)
                    line += (i ? ", " : " ") + withdrawn[i];
            }
            // One problem or one withdrawn leg is enough to list the run as a refusal, in red,
            // even when other legs were placed.
            addEvent(problems.empty() && withdrawn.empty() ? EventKind::Order : EventKind::Refusal,
                     line);
        };
        try {
            for (const Leg& leg : legs) {
                const std::string named = std::string(leg.side == 'B' ? "BUY " : "SELL ") +
                                          std::to_string(leg.strike) + " " + leg.cepe;
                if (withdrawnFlag->load()) {
                    // Its tick stays: the row was never sent.
                    withdrawn.push_back(named);
                    // Goes on instead of leaving the loop, so that the summary names each leg that
                    // was held back.
                    continue;
                }
                const LookupResult instrument = broker->get_instrument_for_fno(
                    exchange, symbol, expiry, false, leg.strike, leg.cepe == "CE");
                const auto* found = std::get_if<Instrument>(&instrument);
                // The looked-up contract must be the one whose price was read from the grid. A
                // lookup that found no instrument is passed on, and placeOrderSteps turns it down
                // with the lookup's answer in its message.
                if (found && found->token != leg.token)
                    throw std::runtime_error("row " + std::to_string(leg.row + 1) +
                                             " shows the price of another contract");
                // place_Order returns nothing, so its result is read from what it leaves behind:
                // how far orderbook and unknownOrders_ have grown, and the text in
                // lastPlacementFailure_. That text is cleared first, or an earlier leg's reason
                // would be taken for this one's.
                const std::size_t before = orderbook.size();
                const std::size_t unknownBefore = unknownOrders_.size();
                lastPlacementFailure_.clear();
                place_Order(symbol, std::string(1, leg.side), instrument, leg.lots, orderType,
                            product, leg.price, buffer, "S1");
                // The entries past the old size are this leg's orders, one for each slice the
                // broker accepted. This relies on new keys being added at the end of the book, as
                // does placeOrderSteps when it takes the last SOID from back().
                for (auto it = std::next(orderbook.begin(), static_cast<std::ptrdiff_t>(before));
                     it != orderbook.end(); ++it)
                    entryOrders_[it.key()] = std::string(1, leg.side);
                // placeOrderSteps is not told whether it serves an entry, so its caller marks the
                // unanswered slices as such.
                for (std::size_t i = unknownBefore; i < unknownOrders_.size(); ++i)
                    unknownOrders_[i].entry = true;
                // The flag alone does not prove a cut: Exit All may be pressed when the last slice
                // is already with the broker, and then the leg went out whole and has no failure
                // text.
                const bool cut = withdrawnFlag->load() && lastPlacementFailure_ == kWithdrawn;
                // A refused or partly sent leg loses its tick too, so that a second press does not
                // send it again. The tick stays when the leg was withdrawn before one of its
                // slices was accepted.
                if (!cut || orderbook.size() > before)
                    grid->item(leg.row, 0)->setCheckState(Qt::Unchecked);
                // Looked at first, because place_Order sets the failure text for an unknown
                // outcome as well and the leg would otherwise be listed like a refusal.
                if (unknownOrders_.size() > unknownBefore)
                    problems.push_back(named + " outcome unknown");
                else if (cut)
                    withdrawn.push_back(named + (orderbook.size() > before ? " in part" : ""));
                else if (!lastPlacementFailure_.empty())
                    problems.push_back(named + (orderbook.size() > before ? " in part: " : ": ") +
                                       lastPlacementFailure_);
                else
                    ++placed;
            }
        } catch (const std::exception& e) {
            // Reached for example when the contract check above throws. Legs sent before that are
            // still counted in the summary, and the book is saved before the exception goes on.
            problems.push_back(std::string("stopped: ") + e.what());
            summary();
            update_statusbar(QString::fromStdString(std::string("Execute stopped: ") + e.what()),
                             "Red");
            ds.save_orderbook(orderbook);
            throw;
        }
        ds.save_orderbook(orderbook);
        summary();
    });
}

// Read at first use and then kept in settings_, so that callers work from the same reading.
const Settings& functions::deskSettings() {
    if (!settings_)
        settings_ = std::make_unique<Settings>(currentSettings());
    return *settings_;
}

// Runs placeOrderSteps and sorts its failures into unknown, withdrawn and refused, leaving the
// reason in lastPlacementFailure_ for execute_clicked. The order of the handlers matters:
// UnknownOutcome and Withdrawn are both std::exceptions, and the general handler placed first
// would report them as orders not placed.
void functions::place_Order(const std::string& strSymbol, const std::string& transtype,
                            const LookupResult& inst, const std::string& qty,
                            const std::string& ordertype, const std::string& prodtype, double ltp,
                            long long bufferperc, const std::string& strStrategy) {
    guarded("place_Order", " ", [&] {
        try {
            placeOrderSteps(strSymbol, transtype, inst, qty, ordertype, prodtype, ltp, bufferperc,
                            strStrategy);
        } catch (const UnknownOutcome& e) {
            lastPlacementFailure_ = e.what();
            addEvent(EventKind::Unknown, std::string("Order outcome unknown: ") + e.what());
            throw;
        } catch (const Withdrawn& e) {
            // Said once by the Execute it belongs to.
            lastPlacementFailure_ = kWithdrawn;
            // Returns instead of rethrowing, so that the guard around it has no failure to report
            // for a withdrawal.
            return;
        } catch (const std::exception& e) {
            // A refused order must not pass unseen.
            lastPlacementFailure_ = e.what();
            addEvent(EventKind::Refusal, std::string("Order not placed: ") + e.what());
            throw;
        }
    });
}

// Settles codes, lots, price, instrument and lot size before the loop, so that a bad input stops
// the call with nothing sent. The loop then sends, awaits and records one slice at a time. A slice
// that fails ends the call by throwing; the slices accepted before it stay in orderbook.
void functions::placeOrderSteps(const std::string& strSymbol, const std::string& transtype,
                                const LookupResult& inst, const std::string& qty,
                                const std::string& ordertype, const std::string& prodtype,
                                double ltp, long long bufferperc, const std::string& strStrategy) {
    const long long freezeLots =
        wholeNumber(symbolMasterValue(strSymbol, "Freeze Lots"), "freeze lots");
    long long lastSoid = 0;
    if (!orderbook.empty())
        lastSoid = orderbook.back().at("SOID").get<long long>();

    if (!broker)
        throw std::runtime_error("not signed in");
    // The desk's words are turned into the broker's own codes. An unknown word throws instead of
    // falling back to a default, so no order leaves with a guessed side, type or product.
    const OrderCodes& codes = broker->codes();
    std::string side, type, product;
    if (transtype == "B")
        side = codes.BUY_ORDER;
    else if (transtype == "S")
        side = codes.SELL_ORDER;
    else
        throw std::invalid_argument("unknown transaction type '" + transtype + "'");
    if (ordertype == "Market")
        type = codes.MARKET_ORDER;
    else if (ordertype == "Limit")
        type = codes.LIMIT_ORDER;
    else
        throw std::invalid_argument("unknown order type '" + ordertype + "'");
    if (prodtype == "NRML")
        product = codes.PRODUCT_NRML;
    else if (prodtype == "MIS")
        product = codes.PRODUCT_INTRADAY;
    else
        throw std::invalid_argument("unknown product type '" + prodtype + "'");

    const long long lots = wholeNumber(qty, "lots");
    // A market order carries price 0; the LTP and the buffer matter for limit orders alone. The
    // first letter of transtype can be read because the check above has let through just "B" and
    // "S".
    const double price = ordertype == "Market" ? 0.0 : limitPrice(ltp, bufferperc, transtype[0]);
    // Zero or fewer lots is not an error: the call ends with nothing sent.
    if (lots <= 0)
        return;
    // One number serves the whole call: with 7 on the last entry, each slice sent here is booked
    // under SOID 8. An empty book starts at 1.
    const long long soid = lastSoid + 1;

    const auto* instrument = std::get_if<Instrument>(&inst);
    if (!instrument)
        throw std::runtime_error("no instrument to trade: " + toJson(inst).dump());
    if (!instrument->lot_size)
        throw std::runtime_error("the instrument " + instrument->name + " has no lot size");
    const std::vector<long long> slices = sliceUnits(lots, freezeLots, *instrument->lot_size);

    OrderPacer& pacer = orderPacer();
    bool paced = false;
    for (size_t i = 0; i < slices.size(); ++i) {
        // Asked again for each slice, because Exit All can be pressed while the one before it is
        // awaited. Outside an Execute the pointer is empty and the check does nothing.
        if (executeWithdrawn_ && executeWithdrawn_->load())
            throw Withdrawn(kWithdrawn);
        // Once a slice has had to wait, paced stays true, so the progress line keeps counting
        // through the rest of the run.
        paced = paced || pacer.mustWait();
        // The window paints the line while the slice waits for its turn.
        if (paced)
            update_statusbar(QString("Sending order %1 of %2").arg(i + 1).arg(slices.size()),
                             "Green");
        OrderRequest request;
        request.transaction_type = side;
        request.instrument = *instrument;
        request.quantity = slices[i];
        request.order_type = type;
        request.product_type = product;
        request.price = price;
        request.order_tag = strStrategy;
        auto outcome = awaitPlacement(request);
        if (!outcome.ok()) {
            // Sent without an answer: the broker may well have taken it, so it is looked for in
            // the order book instead of being called not placed.
            unknownOrders_.push_back(
                {soid, instrument->token, transtype, slices[i],
                 std::string(transtype == "B" ? "BUY " : "SELL ") + instrument->name, 0});
            // Throwing also gives up the remaining slices, so nothing more is sent in this call
            // after an unanswered one.
            throw UnknownOutcome("no answer from the broker for the order for " + instrument->name +
                                 " (" + outcome.failure() +
                                 "); it is looked for in the broker's order book");
        }
        // An outcome that is ok but empty means the worker found the run withdrawn after its
        // pacing wait. The slice did not leave, so it is neither refused nor unknown.
        if (!outcome.value())
            throw Withdrawn(kWithdrawn);
        const PlaceOrderResult& result = *outcome.value();
        // Acceptance means an object with NOrdNo in it. An empty result, another kind of value or
        // an object without that key counts as a refusal.
        if (!result || !result->is_object() || !result->contains("NOrdNo"))
            throw std::runtime_error("the broker refused the order for " + instrument->name + ": " +
                                     brokerReason(result ? *result : Json(), "emsg"));
        const Json& number = result->at("NOrdNo");
        // The closing false keeps this event off the status line, where a paced run shows its
        // progress.
        addEvent(EventKind::Order,
                 std::string("Sent ") + (transtype == "B" ? "BUY " : "SELL ") +
                     std::to_string(slices[i]) + " " + instrument->name + ": order " +
                     recordText(number),
                 false);
        Json entry;
        entry["Order Status"] = "Placed";
        entry["SOID"] = soid;
        // A limit order of a chased press is re-priced while it works (Chase.cpp).
        if (chaseSide_ && ordertype != "Market" && (*chaseSide_ == "*" || *chaseSide_ == transtype))
            entry["Chase"] = chaseMarker(side, *instrument, slices[i], type, product, price);
        // dump() would leave the quotes on a JSON string, so a string is taken as it is. The
        // number 12 and the string "12" both give the key 12.
        const std::string key = number.is_string() ? number.get<std::string>() : number.dump();
        orderbook[key] = entry;
        // Slices are counted in units and this map in lots: 150 units at a lot size of 75 are kept
        // as 2.
        sentLots_[key] = slices[i] / *instrument->lot_size;
        // Saved before the next slice leaves: a desk killed in the middle of a paced run knows
        // every order it placed as its own after a restart.
        try {
            ds.save_orderbook(orderbook);
        } catch (const std::exception& e) {
            // Reported but not thrown on: the broker has the order, and an exception here would
            // make place_Order call it not placed and drop the slices still to come.
            addEvent(EventKind::Failure,
                     "Order " + key + " was placed but Orderbook.json was not saved: " + e.what());
        }
    }
}

// Hands one request to the order worker and runs a nested event loop until the answer is back, so
// the window stays alive while the caller stands still. It gives back the broker's result, an
// empty value for a slice withdrawn in time, or a failure when no answer came.
BrokerOutcome<std::optional<PlaceOrderResult>> functions::awaitPlacement(
    const OrderRequest& request) {
    // Thrown before anything is submitted, so the slice counts as not placed, not as unknown.
    if (closing_)
        throw std::runtime_error("the window is closing");
    using Answer = std::optional<PlaceOrderResult>;
    // Shared with the answer, which may come after this wait has given up on it.
    struct Slot {
        std::optional<BrokerOutcome<Answer>> outcome;
        QEventLoop* loop = nullptr;
    };
    auto slot = std::make_shared<Slot>();
    // The turn is reserved here, in the order of the calls; the worker just waits it out.
    const auto delay = orderPacer().reserve();
    // The job holds its own copies of the request and of the withdrawal flag, because it may still
    // be queued when this call has ended and EndRun has cleared the member.
    orderWorker().submit<Answer>(
        [gw = broker, request, delay, wait = orderPacer().wait(),
         withdrawn = executeWithdrawn_]() -> Answer {
            // The pacing wait is the worker's; a slice withdrawn meanwhile never leaves.
            if (delay > std::chrono::steady_clock::duration::zero())
                wait(delay);
            if (withdrawn && withdrawn->load())
                return std::nullopt;
            return gw->place_order(request);
        },
        [slot](BrokerOutcome<Answer> outcome) {
            slot->outcome = std::move(outcome);
            // The pointer is still null if the answer comes before the loop is set up; the check
            // on slot->outcome then skips exec(), which would have nothing left to end it.
            if (slot->loop)
                slot->loop->quit();
        });
    QEventLoop loop;
    slot->loop = &loop;
    ++waiting_;
    // The window's events run until the answer is back; a window closed meanwhile ends every
    // event loop, this one too.
    if (!slot->outcome)
        loop.exec();
    --waiting_;
    // The loop is a local of this call. With the pointer cleared, a late answer still fills its
    // slot but does not reach for a loop that is gone.
    slot->loop = nullptr;
    // Queued, not called, so that a held-back press does not start in the middle of the caller's
    // slices. If another slice is awaited by then, runDeferred sees waiting_ above 0 and leaves
    // the queue for the end of that wait.
    if (!deferred_.empty())
        QMetaObject::invokeMethod(
            this, [this] { runDeferred(); }, Qt::QueuedConnection);
    // The loop ended without an answer, so the window is closing. Setting closing_ stops further
    // slices and held-back presses, and the failure makes placeOrderSteps treat this slice as
    // unknown, since it may have reached the broker.
    if (!slot->outcome) {
        closing_ = true;
        return BrokerOutcome<Answer>::failure("the window closed before the broker answered");
    }
    return std::move(*slot->outcome);
}

// True means op has been queued and the caller must return at once, or the press would be carried
// out twice. While awaitPlacement runs its loop, waiting_ is above 0 and presses end up here.
bool functions::waitsTurn(std::function<void()> op) {
    if (waiting_ == 0)
        return false;
    deferred_.push_back(std::move(op));
    return true;
}

// Runs the held-back presses in the order they came. One of them may send orders and so run an
// event loop in which this method is called again; draining_ makes that inner call return, leaving
// the queue to the outer loop.
void functions::runDeferred() {
    if (waiting_ > 0 || draining_ || closing_)
        return;
    draining_ = true;
    while (!deferred_.empty() && waiting_ == 0 && !closing_) {
        // Taken off the queue before it runs, since op() can let in new presses that are added to
        // the same queue.
        auto op = std::move(deferred_.front());
        deferred_.pop_front();
        op();
    }
    draining_ = false;
}

// Built at first use from the settings' limit, unless setOrderPacer has put one in place.
OrderPacer& functions::orderPacer() {
    if (!orderPacer_)
        orderPacer_ = std::make_unique<OrderPacer>(deskSettings().max_orders_per_second);
    return *orderPacer_;
}

// Takes ownership and drops the pacer in use. Not to be called during a run, as placeOrderSteps
// holds a reference to that pacer across its slices. After a null pointer, orderPacer() builds a
// new one from the settings.
void functions::setOrderPacer(std::unique_ptr<OrderPacer> pacer) {
    orderPacer_ = std::move(pacer);
}

}  // namespace vexlo
