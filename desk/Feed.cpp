// The price stream: opening it, its four callbacks on the socket thread, and the price dispatch
// on the window's thread.
#include <algorithm>
#include <set>
#include <thread>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include "desk/Arithmetic.h"
#include "desk/PrintedForm.h"
#include "desk/formFunctions.h"
#include "format/JsonText.h"
#include "format/NumberText.h"
#include "store/Console.h"

namespace vexlo {

namespace {
const std::string kRule(79, '-');

std::string textOf(const Json& value) {
    return value.is_string() ? value.get<std::string>() : printedForm(value);
}
}  // namespace

bool functions::Start_Weboscket() {
    auto started = guarded("Start_Weboscket", "", [&] {
        if (!broker)
            throw std::runtime_error("not signed in");
        printLine("Connecting websocket...");
        StreamCallbacks callbacks;
        callbacks.socket_open_callback = [this] { socket_open(); };
        callbacks.socket_close_callback = [this] { socket_close(); };
        callbacks.socket_error_callback = [this](const std::string& message) {
            socket_error(message);
        };
        callbacks.subscription_callback = [this](const FeedMessage& message) {
            feed_data(message);
        };
        callbacks.run_in_background = true;
        callbacks.market_depth = false;
        broker->start_websocket(std::move(callbacks));
        return true;
    });
    if (!started)
        return false;
    // Bounded, so that a stream that never opens does not hold the window for ever.
    const auto deadline = std::chrono::steady_clock::now() + streamOpenWait;
    while (!socket_opened.load() && std::chrono::steady_clock::now() < deadline) {
        progressPump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return socket_opened.load();
}

void functions::socket_open() {
    printLine("Connected");
    socket_opened = true;
    std::vector<Instrument> copy;
    {
        std::lock_guard guard(subscribe_lock);
        copy = subscribe_list;
    }
    // Renews every subscription after each (re)connection.
    if (!copy.empty() && broker)
        broker->subscribe(copy);
}

void functions::socket_close() {
    socket_opened = false;
    printLine("Closed");
}

void functions::socket_error(const std::string& message) {
    const std::string line = "Error :" + message;
    printLine(line);
    // The status line belongs to the window's thread.
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(message)] { update_statusbar(text, "Red"); },
        Qt::QueuedConnection);
}

void functions::feed_data(const FeedMessage& received) {
    // The AliceBlue adapter hands over the message's JSON text.
    const FeedMessage message =
        received.is_string() ? format::parseJson(received.get<std::string>()) : received;
    const std::string type = message.at("t").get<std::string>();
    if (type == "ck") {
        printLine("Connection Acknowledgement status :" + textOf(message.value("s", Json())) +
                  " (Websocket Connected)");
        printLine("subscribe_flag :True");
        printLine(kRule);
        return;
    }
    if (type == "tk") {
        printLine("Token Acknowledgement status :" + printedForm(message) + " ");
        printLine(kRule);
    }
    if (message.contains("lp"))
        emitFeed(message);
}

namespace {
// The decimal text of a token or a price as the broker sent it.
std::string valueText(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_float())
        return format::pyRepr(value.get<double>());
    return value.dump();
}

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

void setCellText(QTableWidget* table, int row, int column, const std::string& text) {
    table->setItem(row, column, new QTableWidgetItem(qt(text)));
}

std::string cellText(QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text().toStdString() : std::string();
}
}  // namespace

void functions::dispatch_feed(const FeedMessage& message) {
    guarded("dispatch_feed", " - ", [&] {
        const std::string token = valueText(message.at("tk"));
        std::vector<Instrument> entries;
        {
            std::lock_guard guard(subscribe_lock);
            entries = subscribe_list;  // the handlers below may add to the list
        }
        for (const Instrument& entry : entries) {
            if (entry.token != token)
                continue;
            if (entry.exchange != "NSE" && entry.exchange != "BSE") {
                update_ltpthread(message);
                continue;
            }
            const auto symbol = get_symbol_name(entry.symbol);
            auto* cmbSymbol = widget<QComboBox>("cmbSymbolS1");
            if (!symbol || qt(*symbol) != cmbSymbol->currentText())
                continue;
            widget<QLabel>("lblSymbolLTPS1")->setText(qt(valueText(message.at("lp"))));
            const std::string atm = std::to_string(getATMValue());
            auto* lblATM = widget<QLabel>("lblATMS1");
            if (qt(atm) != lblATM->text()) {
                lblATM->setText(qt(atm));
                subscribe_symbol_options(
                    cmbSymbol->currentText().toStdString(), "CE", atm,
                    widget<QComboBox>("cmbExpiryS1")->currentText().toStdString());
            }
            break;
        }
    });
}

void functions::update_ltpthread(const FeedMessage& feedmsg) {
    guarded("update_ltpthread", " - ", [&] {
        if (!feedmsg.contains("lp"))
            return;
        const std::string token = valueText(feedmsg.at("tk"));
        const std::string lp = valueText(feedmsg.at("lp"));
        auto entry = optionsLTP.find(token);
        if (entry == optionsLTP.end())
            throw std::runtime_error("no subscribed option has the token " + token);
        entry->second.ltp = lp;
        const std::string strike = entry->second.strike;
        const std::string straddle = get_straddle_price(strike).value_or("NA");

        if (qt(strike) == widget<QLabel>("lblATMS1")->text() && straddle != "NA") {
            const double value = *readNumber(straddle);
            widget<QLineEdit>("txtATMStraddleS1")->setText(qt(straddle));
            auto* high = widget<QLineEdit>("txtATMStraddleHighS1");
            auto* low = widget<QLineEdit>("txtATMStraddleLowS1");
            auto number = [](QLineEdit* box) {
                const auto n = readNumber(box->text().toStdString());
                if (!n)
                    throw std::runtime_error("'" + box->text().toStdString() + "' in " +
                                             box->objectName().toStdString() + " is not a number");
                return *n;
            };
            if (value > number(high))
                high->setText(qt(straddle));
            const double lowest = number(low);
            if (value < lowest || lowest == 0)
                low->setText(qt(straddle));
        }

        auto* grid = widget<QTableWidget>("tblPlaceOrderS1");
        for (int row = 0; row < grid->rowCount(); ++row)
            if (const QTableWidgetItem* item = grid->item(row, 5);
                item && item->text() == qt(token))
                setCellText(grid, row, 4, lp);

        for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
            auto* table = widget<QTableWidget>(name);
            const int symbolColumn = need(&ColumnMap::colSymbol);
            for (int row = 0; row < table->rowCount(); ++row) {
                if (!table->item(row, symbolColumn))
                    continue;
                if (cellText(table, row, symbolColumn) == token) {
                    setCellText(table, row, need(&ColumnMap::colLTP), lp);
                    update_strategyPL();
                }
                if (cellText(table, row, need(&ColumnMap::colSymbolMA)) == token)
                    setCellText(table, row, need(&ColumnMap::colMALTP), lp);
                if (cellText(table, row, need(&ColumnMap::colSymbolMC)) == token)
                    setCellText(table, row, need(&ColumnMap::colMCLTP), lp);
                if (cellText(table, row, need(&ColumnMap::colStrike)) == strike)
                    setCellText(table, row, need(&ColumnMap::colStraddleLTP), straddle);
            }
        }
    });
}

std::optional<std::string> functions::get_straddle_price(const std::string& strStrike) {
    return guarded("get_straddle_price", " - ", [&] {
        std::vector<double> prices;
        for (const auto& [token, option] : optionsLTP) {
            if (option.strike != strStrike)
                continue;
            const auto price = readNumber(option.ltp);
            if (!price)
                throw std::runtime_error("the price '" + option.ltp + "' of " + token +
                                         " is not a number");
            prices.push_back(*price);
        }
        return straddleText(prices);
    });
}

void functions::subscribe_symbol(const std::string& strIndex, const std::string& strSymbol) {
    guarded("subscribe_symbol", " - ", [&] {
        static const std::set<std::string> kServed = {"NIFTY",      "BANKNIFTY", "FINNIFTY",
                                                      "MIDCPNIFTY", "SENSEX",    "BANKEX"};
        if (!kServed.count(strSymbol))
            return;
        if (!broker)
            throw std::runtime_error("not signed in");
        const auto spot = get_spot_name(strSymbol);
        if (!spot)
            return;  // get_spot_name has said why
        const LookupResult found = broker->get_instrument_by_symbol(strIndex, *spot);
        if (const auto* index = std::get_if<Instrument>(&found)) {
            {
                std::lock_guard guard(subscribe_lock);
                subscribe_list.push_back(*index);
            }
            const std::vector<Instrument> one{*index};
            broker->subscribe(one);
            printLine(printedForm(one));
        }
    });
}

std::optional<LookupResult> functions::subscribe_symbol_options(const std::string& strSymbol,
                                                                const std::string& strCEPE,
                                                                const std::string& strStrike,
                                                                const std::string& strExpiry) {
    return guarded("subscribe_symbol_options", " - ", [&] {
        if (!broker)
            throw std::runtime_error("not signed in");
        const std::string exchange = symbolMasterValue(strSymbol, "FO Exch");
        const auto strike = readWholeNumber(strStrike);
        if (!strike)
            throw std::runtime_error("'" + strStrike + "' is not a whole-number strike");
        auto subscribeOne = [&](const std::string& side) {
            LookupResult found = broker->get_instrument_for_fno(exchange, strSymbol, strExpiry,
                                                                false, *strike, side == "CE");
            if (const auto* option = std::get_if<Instrument>(&found)) {
                {
                    std::lock_guard guard(subscribe_lock);
                    subscribe_list.push_back(*option);
                }
                add_data_in_optionsList(*option, strStrike, side);
                const std::vector<Instrument> one{*option};
                broker->subscribe(one);
                printLine(printedForm(one) + " subscribed");
            }
            return found;
        };
        LookupResult requested = subscribeOne(strCEPE);
        subscribeOne(strCEPE == "CE" ? "PE" : "CE");
        return requested;
    });
}

void functions::add_data_in_optionsList(const Instrument& symbol, const std::string& strStrike,
                                        const std::string& strCEPE) {
    guarded("add_data_in_optionsList", " - ", [&] {
        optionsLTP.try_emplace(symbol.token, OptionLTP{strStrike, strCEPE, "0"});
    });
}

void functions::unsubscribe_unwanted_strike() {
    guarded("unsubscribe_unwanted_strike", " ", [&] {
        std::set<std::string> active{widget<QLabel>("lblATMS1")->text().toStdString()};
        for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
            auto* table = widget<QTableWidget>(name);
            for (int row = 0; row < table->rowCount(); ++row) {
                active.insert(cellText(table, row, need(&ColumnMap::colStrike)));
                for (auto column : {&ColumnMap::colMAStrike, &ColumnMap::colMCStrike})
                    if (auto* combo =
                            qobject_cast<QComboBox*>(table->cellWidget(row, need(column))))
                        active.insert(combo->currentText().toStdString());
            }
        }
        auto* grid = widget<QTableWidget>("tblPlaceOrderS1");
        for (int row = 0; row < grid->rowCount(); ++row)
            if (auto* combo = qobject_cast<QComboBox*>(grid->cellWidget(row, 2));
                combo && !combo->currentText().isEmpty())
                active.insert(combo->currentText().toStdString());

        std::set<std::string> unwanted;
        for (const auto& [token, option] : optionsLTP)
            if (!active.count(option.strike))
                unwanted.insert(option.strike);
        if (unwanted.empty())
            return;

        std::vector<Instrument> dropped;
        {
            std::lock_guard guard(subscribe_lock);
            for (const Instrument& i : subscribe_list) {
                auto option = optionsLTP.find(i.token);
                if (option != optionsLTP.end() && unwanted.count(option->second.strike) &&
                    std::find(dropped.begin(), dropped.end(), i) == dropped.end())
                    dropped.push_back(i);
            }
        }
        if (dropped.empty())
            return;
        if (!broker)
            throw std::runtime_error("not signed in");
        broker->unsubscribe(dropped);
        {
            std::lock_guard guard(subscribe_lock);
            std::erase_if(subscribe_list, [&](const Instrument& i) {
                return std::find(dropped.begin(), dropped.end(), i) != dropped.end();
            });
        }
        for (const Instrument& i : dropped)
            optionsLTP.erase(i.token);
    });
}

}  // namespace vexlo
