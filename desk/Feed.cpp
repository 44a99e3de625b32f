// The price stream: opening it, its four callbacks on the socket thread, and the price dispatch
// on the window's thread.
#include <algorithm>
#include <set>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTableWidget>

#include "desk/Arithmetic.h"
#include "desk/PrintedForm.h"
#include "desk/formFunctions.h"
#include "format/JsonText.h"
#include "format/NumberText.h"
#include "platform/Console.h"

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
    fromSocket_.post(
        [this, text = QString::fromStdString(message)] { update_statusbar(text, "Red"); });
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
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The price cells of a position table. Its columns size to their contents, and Qt measures every
// cell of the table again each time it is told of a changed cell: per price, that was most of the
// window's work. A cell's new item is put in at once, so that whatever reads the cell sees the new
// text, but the table hears of its changed cells once for all the prices handled before the
// window's queue comes round again, as Qt itself gathers repaints: a cell whose text takes the
// room its text took before cannot change its column's width and is only repainted; when any
// other changed, the table measures once for them all.
class PriceCells : public QObject {
  public:
    static PriceCells& of(QTableWidget* table) {
        static const QString name = QStringLiteral("vexloPriceCells");
        if (auto* found = table->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
            return *static_cast<PriceCells*>(found);
        auto* cells = new PriceCells(table);
        cells->setObjectName(name);
        return *cells;
    }

    void set(int row, int column, const std::string& text) {
        const QTableWidgetItem* old = table_->item(row, column);
        const auto known = std::find_if(changed_.begin(), changed_.end(), [&](const Changed& c) {
            return c.row == row && c.column == column;
        });
        if (known == changed_.end())
            changed_.push_back(
                {row, column, plain(old) ? std::optional(old->text()) : std::nullopt});
        {
            const QSignalBlocker quiet(table_->model());
            table_->setItem(row, column, new QTableWidgetItem(qt(text)));
        }
        if (!posted_) {
            posted_ = true;
            QMetaObject::invokeMethod(
                this, [this] { tell(); }, Qt::QueuedConnection);
        }
    }

  private:
    struct Changed {
        int row, column;
        std::optional<QString> before;  // the text the cell had, when its room is known
    };

    explicit PriceCells(QTableWidget* table) : QObject(table), table_(table) {}

    // An item whose room is its text's alone, as the new items are.
    static bool plain(const QTableWidgetItem* item) {
        if (!item)
            return false;
        for (int role : {Qt::FontRole, Qt::DecorationRole, Qt::CheckStateRole, Qt::SizeHintRole})
            if (item->data(role).isValid())
                return false;
        return true;
    }

    // Whether an editor shows the cell; it must then take the new text.
    bool edited(const QModelIndex& index) const {
        if (table_->isPersistentEditorOpen(index))
            return true;
        const QWidget* focus = QApplication::focusWidget();
        return focus && table_->currentIndex() == index &&
               table_->viewport()->isAncestorOf(focus) && !table_->indexWidget(index);
    }

    void tell() {
        posted_ = false;
        const auto cells = std::move(changed_);
        changed_.clear();
        QAbstractItemModel* model = table_->model();
        const QFontMetricsF metrics(table_->font());
        bool measured = false;
        for (const Changed& cell : cells) {
            const QModelIndex index = model->index(cell.row, cell.column);
            const QTableWidgetItem* now = table_->item(cell.row, cell.column);
            if (!index.isValid() || !now)
                continue;  // the row has gone since
            const bool sameRoom =
                cell.before && plain(now) &&
                metrics.horizontalAdvance(*cell.before) == metrics.horizontalAdvance(now->text());
            if ((!measured && !sameRoom) || edited(index)) {
                emit model->dataChanged(index, index);  // measures, repaints, updates an editor
                measured = measured || !sameRoom;
            } else {
                table_->update(index);
            }
        }
    }

    QTableWidget* table_;
    std::vector<Changed> changed_;
    bool posted_ = false;
};

std::string cellText(QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

// The body of update_ltpthread; throws what the caller reports.
void showOptionPrice(functions& desk, const FeedMessage& feedmsg) {
    if (!feedmsg.contains("lp"))
        return;
    const std::string token = recordText(feedmsg.at("tk"));
    const std::string lp = priceText(feedmsg.at("lp"));
    auto entry = desk.optionsLTP.find(token);
    if (entry == desk.optionsLTP.end())
        throw std::runtime_error("no subscribed option has the token " + token);
    entry->second.ltp = lp;
    const std::string strike = entry->second.strike;
    const std::string straddle = desk.get_straddle_price(strike).value_or("NA");
    // Compared as the cells hold them, so that no cell is converted per row.
    const QString qToken = qt(token), qStrike = qt(strike);

    if (qStrike == desk.widget<QLabel>("lblATMS1")->text() && straddle != "NA") {
        const double value = *readNumber(straddle);
        desk.widget<QLineEdit>("txtATMStraddleS1")->setText(qt(straddle));
        auto* high = desk.widget<QLineEdit>("txtATMStraddleHighS1");
        auto* low = desk.widget<QLineEdit>("txtATMStraddleLowS1");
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

    auto holds = [](const QTableWidgetItem* item, const QString& text) {
        return item ? item->text() == text : text.isEmpty();
    };
    auto* grid = desk.widget<QTableWidget>("tblPlaceOrderS1");
    for (int row = 0; row < grid->rowCount(); ++row)
        if (const QTableWidgetItem* item = grid->item(row, 5); item && item->text() == qToken)
            desk.setGridPrice(row, token, lp);

    for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
        auto* table = desk.widget<QTableWidget>(name);
        PriceCells& cells = PriceCells::of(table);
        const int symbolColumn = desk.need(&ColumnMap::colSymbol);
        for (int row = 0; row < table->rowCount(); ++row) {
            const QTableWidgetItem* symbol = table->item(row, symbolColumn);
            if (!symbol)
                continue;
            if (symbol->text() == qToken) {
                cells.set(row, desk.need(&ColumnMap::colLTP), lp);
                desk.update_strategyPL();
            }
            if (holds(table->item(row, desk.need(&ColumnMap::colSymbolMA)), qToken))
                cells.set(row, desk.need(&ColumnMap::colMALTP), lp);
            if (holds(table->item(row, desk.need(&ColumnMap::colSymbolMC)), qToken))
                cells.set(row, desk.need(&ColumnMap::colMCLTP), lp);
            if (holds(table->item(row, desk.need(&ColumnMap::colStrike)), qStrike))
                cells.set(row, desk.need(&ColumnMap::colStraddleLTP), straddle);
        }
    }
}
}  // namespace

void functions::dispatch_feed(const FeedMessage& message) {
    // A price reached the window: the feed watchdog's clock starts again.
    lastPriceAt_ = now();
    guarded("dispatch_feed", " - ", [&] {
        const std::string token = recordText(message.at("tk"));
        // This token's entries in list order, taken under the lock as the handlers below may
        // add to the list: an index by its symbol, an option as an empty step.
        std::vector<std::optional<std::string>> entries;
        {
            std::lock_guard guard(subscribe_lock);
            for (const Instrument& entry : subscribe_list)
                if (entry.token == token) {
                    if (entry.exchange == "NSE" || entry.exchange == "BSE")
                        entries.emplace_back(entry.symbol);
                    else
                        entries.emplace_back();
                }
        }
        // An instrument listed on two exchanges' entries is shown once; a failed attempt is
        // tried again, as it reports itself each time.
        bool shown = false;
        for (const auto& index : entries) {
            if (!index) {
                if (!shown)
                    shown = guarded("update_ltpthread", " - ", [&] {
                                showOptionPrice(*this, message);
                                return true;
                            }).has_value();
                continue;
            }
            const auto symbol = get_symbol_name(*index);
            auto* cmbSymbol = widget<QComboBox>("cmbSymbolS1");
            if (!symbol || qt(*symbol) != cmbSymbol->currentText())
                continue;
            widget<QLabel>("lblSymbolLTPS1")->setText(qt(priceText(message.at("lp"))));
            indexPriceOf_ = cmbSymbol->currentText().toStdString();
            const std::string atm = std::to_string(getATMValue());
            auto* lblATM = widget<QLabel>("lblATMS1");
            if (qt(atm) != lblATM->text()) {
                lblATM->setText(qt(atm));
                subscribe_symbol_options(
                    cmbSymbol->currentText().toStdString(), "CE", atm,
                    widget<QComboBox>("cmbExpiryS1")->currentText().toStdString());
            }
            if (ladderAwaitsPrice_) {
                ladderAwaitsPrice_ = false;
                update_strikes_in_placeOrderWindow(strikeDepth());
            }
            break;
        }
    });
}

void functions::update_ltpthread(const FeedMessage& feedmsg) {
    guarded("update_ltpthread", " - ", [&] { showOptionPrice(*this, feedmsg); });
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
            keepSubscribed(*index);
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
                keepSubscribed(*option);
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

bool functions::keepSubscribed(const Instrument& instrument) {
    // One entry per instrument: a list that grew with every change of the at-the-money strike
    // slowed every price message and renewed each repeat at every reconnection.
    std::lock_guard guard(subscribe_lock);
    if (std::find(subscribe_list.begin(), subscribe_list.end(), instrument) != subscribe_list.end())
        return false;
    subscribe_list.push_back(instrument);
    return true;
}

void functions::add_data_in_optionsList(const Instrument& symbol, const std::string& strStrike,
                                        const std::string& strCEPE) {
    guarded("add_data_in_optionsList", " - ", [&] {
        optionsLTP.try_emplace(symbol.token, OptionLTP{strStrike, strCEPE, "0"});
    });
}

void functions::unsubscribe_unwanted_strike() {
    // The rows it reads may be changing; the next tick sweeps.
    if (operationWaiting())
        return;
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
