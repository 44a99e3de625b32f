// The place-order grid and its strike ladders around the at-the-money strike.
#include <algorithm>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

#include "desk/Arithmetic.h"
#include "desk/formFunctions.h"

namespace vexlo {

namespace {
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}
}  // namespace

// Gives each row of the grid a tick box, a type combo and a strike combo. The strike combo stays
// empty until update_strikes_in_placeOrderWindow fills it, and while either combo is empty
// gridRowChanged subscribes nothing.
void functions::update_PlaceOrder_window() {
    guarded("update_PlaceOrder_window", " - ", [&] {
        auto* grid = widget<QTableWidget>("tblPlaceOrderS1");
        for (int row = 0; row < grid->rowCount(); ++row) {
            auto* tick = new QTableWidgetItem();
            tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            tick->setCheckState(Qt::Unchecked);
            grid->setItem(row, 0, tick);

            auto* type = new QComboBox();
            type->addItems({"", "CE Sell", "PE Sell", "CE Buy", "PE Buy"});
            grid->setCellWidget(row, 1, type);
            // Connected after addItems: an empty combo selects its first item when it is filled,
            // and that change would already call gridRowChanged. The lambda holds the combo and
            // not the row number, as gridRowChanged looks the row up.
            connect(type, qOverload<int>(&QComboBox::currentIndexChanged), this,
                    [this, type] { gridRowChanged(type, 1, "cmbCEPE_Change"); });

            auto* strike = new QComboBox();
            grid->setCellWidget(row, 2, strike);
            connect(strike, &QComboBox::currentTextChanged, this,
                    [this, strike] { gridRowChanged(strike, 2, "cmbStrike_Change"); });
        }
        // The header would otherwise keep the column at its minimum section size.
        grid->horizontalHeader()->setMinimumSectionSize(
            std::min(grid->horizontalHeader()->minimumSectionSize(), 10));
        grid->setColumnWidth(0, 10);
    });
}

// Throws on text that is not a whole number from 0 to 100000, so it has to be called inside
// guarded, as the callers here do.
int functions::strikeDepth() {
    const QString text = widget<QComboBox>("cmbStrikeDepth")->currentText();
    const auto depth = readWholeNumber(text.toStdString());
    if (!depth || *depth < 0 || *depth > 100000)
        throw std::runtime_error("the strike depth '" + text.toStdString() + "' is not a number");
    return static_cast<int>(*depth);
}

// Drops the broker's subscriptions and forgets the prices that came with them. With nothing
// subscribed no broker is needed, so a call before the sign-in passes.
void functions::unsubscribeAll() {
    std::vector<Instrument> all;
    {
        // The list is copied so that the broker call below runs without the lock held; a thread
        // that needs subscribe_lock does not wait for the gateway.
        std::lock_guard guard(subscribe_lock);
        all = subscribe_list;
    }
    if (!all.empty()) {
        if (!broker)
            throw std::runtime_error("not signed in");
        broker->unsubscribe(all);
    }
    {
        std::lock_guard guard(subscribe_lock);
        subscribe_list.clear();
    }
    // gridRowChanged takes a price found here as current, so the prices of dropped contracts must
    // not stay.
    optionsLTP.clear();
}

void functions::sybmbolS1_change(const QString& values) {
    guarded("sybmbolS1_change", " - ", [&] {
        if (!socket_opened.load())
            return;
        const auto expiries = get_ExpiryList(values.toStdString());
        auto* cmbExpiry = widget<QComboBox>("cmbExpiryS1");
        {
            // clear and addItem change the selection of the expiry box; while the flag is set
            // expiryS1_change returns at once instead of subscribing for a half-filled box. Resume
            // lowers it when the block is left, also by the early return or an exception.
            expiryRefill_ = true;
            struct Resume {
                bool& flag;
                ~Resume() { flag = false; }
            } resume{expiryRefill_};
            cmbExpiry->clear();
            if (!expiries)
                return;
            for (const std::string& expiry : *expiries)
                cmbExpiry->addItem(qt(expiry));
        }
        for (const char* box : {"txtATMStraddleS1", "txtATMStraddleHighS1", "txtATMStraddleLowS1"})
            widget<QLineEdit>(box)->setText("0");
        // Comes before the new index is subscribed, since unsubscribeAll empties the whole list
        // and would take the new index with it.
        unsubscribeAll();
        subscribe_symbol("INDICES", values.toStdString());
        // A second for the first index price, so that the ladder is built around the ATM; the
        // window keeps handling events meanwhile. A price slower than that builds it when it
        // comes (dispatch_feed), never around the symbol before's.
        ladderAwaitsPrice_ = false;
        QTimer::singleShot(1000, this, [this] {
            guarded("sybmbolS1_change", " - ", [this] {
                const auto* symbol = widget<QComboBox>("cmbSymbolS1");
                // Compared with the symbol selected now, not with the one this call was made for:
                // after two quick changes the first timer must not build a ladder from the earlier
                // index's price.
                if (indexPriceOf_ != symbol->currentText().toStdString()) {
                    ladderAwaitsPrice_ = true;
                    return;
                }
                update_strikes_in_placeOrderWindow(strikeDepth());
            });
        });
    });
}

void functions::expiryS1_change(const QString& values) {
    if (expiryRefill_)
        return;
    guarded("expiryS1_change", " - ", [&] {
        // This drops the index as well as the options, so the index is subscribed again right
        // after.
        unsubscribeAll();
        const std::string symbol = widget<QComboBox>("cmbSymbolS1")->currentText().toStdString();
        subscribe_symbol("INDICES", symbol);
        for (const char* box : {"txtATMStraddleS1", "txtATMStraddleHighS1", "txtATMStraddleLowS1"})
            widget<QLineEdit>(box)->setText("0");
        subscribe_symbol_options(symbol, "CE", widget<QLabel>("lblATMS1")->text().toStdString(),
                                 values.toStdString());
        update_strikes_in_placeOrderWindow(strikeDepth());
    });
}

// Builds the strike list once and gives it to each row, which resets the row: type empty, strike
// at the money, price and token blank. Choices already made in the grid are lost.
void functions::update_strikes_in_placeOrderWindow(int depth) {
    guarded("update_strikes_in_placeOrderWindow", " - ", [&] {
        const std::string symbol = widget<QComboBox>("cmbSymbolS1")->currentText().toStdString();
        const std::string stepText = symbolMasterValue(symbol, "STEP");
        const auto step = readWholeNumber(stepText);
        if (!step || *step <= 0)
            throw std::runtime_error("the strike step '" + stepText + "' of " + symbol +
                                     " is not a whole number");
        // 0 means that no strike could be worked out from the price shown; the grid then keeps the
        // ladder it has.
        const long long atm = getATMValue();
        if (atm == 0)
            return;
        QStringList ladder;
        for (long long strike : strikeLadder(atm, *step, depth))
            ladder << QString::number(strike);

        auto* grid = widget<QTableWidget>("tblPlaceOrderS1");
        for (int row = 0; row < grid->rowCount(); ++row) {
            // The type first: with an empty type the strike changes below subscribe nothing.
            if (auto* type = qobject_cast<QComboBox*>(grid->cellWidget(row, 1)))
                type->setCurrentIndex(0);
            if (auto* strike = qobject_cast<QComboBox*>(grid->cellWidget(row, 2))) {
                strike->clear();
                strike->addItems(ladder);
                // The combo is not editable, so this selects the strike only if the ladder holds
                // it; otherwise the first item stays selected.
                strike->setCurrentText(QString::number(atm));
            }
            grid->setItem(row, 4, new QTableWidgetItem());
            grid->setItem(row, 5, new QTableWidgetItem());
        }
    });
}

// The price item also carries the token it belongs to, so that a reader of the cell can tell which
// contract the price is for. setItem takes the new item over and deletes the one before.
void functions::setGridPrice(int row, const std::string& token, const std::string& price) {
    auto* item = new QTableWidgetItem(qt(price));
    item->setData(kPriceToken, qt(token));
    widget<QTableWidget>("tblPlaceOrderS1")->setItem(row, 4, item);
}

// Works from the price shown on the window and the step of the selected symbol and expiry. A
// failure, a missing symbol master included, comes back as 0 and not as an exception, so callers
// have to test for 0.
long long functions::getATMValue() {
    try {
        const auto price = readNumber(widget<QLabel>("lblSymbolLTPS1")->text().toStdString());
        if (!price)
            return 0;
        const std::string symbol = widget<QComboBox>("cmbSymbolS1")->currentText().toStdString();
        const auto step = readWholeNumber(symbolMasterValue(symbol, "STEP"));
        return step ? atmStrike(*price, *step) : 0;
    } catch (...) {
        return 0;
    }
}

void functions::txtDefaultLots_Change(const QString& values) {
    guarded("txtDefaultLots_Change", " - ", [&] {
        auto* grid = widget<QTableWidget>("tblPlaceOrderS1");
        for (int row = 0; row < grid->rowCount(); ++row)
            grid->setItem(row, 3, new QTableWidgetItem(values));
    });
}

// sender() names the combo only while a signal from it is being handled, so this has to run as a
// slot. The combos made in update_PlaceOrder_window pass themselves instead.
void functions::cmbCEPE_Change() {
    gridRowChanged(sender(), 1, "cmbCEPE_Change");
}

void functions::cmbStrike_Change() {
    gridRowChanged(sender(), 2, "cmbStrike_Change");
}

// Finds the row by the combo's identity, blanks its price and token, then subscribes the contract
// the row now names and shows its token. Because the blanks come first, a row whose subscription
// fails shows no contract.
void functions::gridRowChanged(QObject* combo, int column, const char* name) {
    guarded(name, " - ", [&] {
        auto* grid = widget<QTableWidget>("tblPlaceOrderS1");
        int row = 0;
        while (row < grid->rowCount() && grid->cellWidget(row, column) != combo)
            ++row;
        if (row == grid->rowCount())
            throw std::runtime_error("the combo is not in the grid");
        auto* type = qobject_cast<QComboBox*>(grid->cellWidget(row, 1));
        auto* strike = qobject_cast<QComboBox*>(grid->cellWidget(row, 2));
        if (!type || !strike)
            throw std::runtime_error("row " + std::to_string(row) + " has no combos");
        // The price and token shown were the contract's before the change.
        grid->setItem(row, 4, new QTableWidgetItem());
        grid->setItem(row, 5, new QTableWidgetItem());
        if (type->currentText().isEmpty() || strike->currentText().isEmpty())
            return;

        // The first two letters of the type are the option type: "CE Sell" gives CE, so buying and
        // selling the same strike look up the same contract.
        const auto found = subscribe_symbol_options(
            widget<QComboBox>("cmbSymbolS1")->currentText().toStdString(),
            type->currentText().left(2).toStdString(), strike->currentText().toStdString(),
            widget<QComboBox>("cmbExpiryS1")->currentText().toStdString());
        if (!found)
            throw std::runtime_error("the option could not be subscribed");
        const auto* option = std::get_if<Instrument>(&*found);
        if (!option)
            throw std::runtime_error("no single contract for " + type->currentText().toStdString() +
                                     " " + strike->currentText().toStdString() + ": " +
                                     toJson(*found).dump());
        grid->setItem(row, 5, new QTableWidgetItem(qt(option->token)));
        // A contract already subscribed has its price now; another gets it with its first tick.
        if (const auto known = optionsLTP.find(option->token);
            known != optionsLTP.end() && known->second.ltp != "0")
            setGridPrice(row, option->token, known->second.ltp);
    });
}

}  // namespace vexlo
