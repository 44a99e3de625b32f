#pragma once
// A desk on the real form signed in to the paper broker (deterministic, TLS on loopback) through
// the real Shoonya gateway (or the broker a test names). The tickers' periodic work (order-book
// poll, risk check, sweep) is run by the test when it wants it, so every step is deterministic.
//
//   TEST_F(PaperDesk, ...) {
//       ASSERT_TRUE(signIn());
//       chooseSymbol("NIFTY", 0);  startStrategy();
//       setRow(0, "CE Sell", atm(), 1);  execute();
//       ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 1; }));
//   }

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTableWidget>

#include "DeskFixture.h"
#include "brokers/Settings.h"
#include "desk/PostedCalls.h"
#include "tests/support/common/WaitUntil.h"
#include "tests/support/paper/PaperFixture.h"

namespace vexlo::test {

// Runs the window's events until `done` holds or the deadline passes.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    return waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        timeout);
}

// The paper broker playing `broker` ("Shoonya" unless a test says otherwise).
inline PaperFixtureOptions playing(const std::string& broker) {
    PaperFixtureOptions options;
    options.broker = broker;
    return options;
}

class PaperDesk : public ::testing::Test {
  protected:
    explicit PaperDesk(const std::string& broker = "Shoonya")
        : paper(playing(broker)), brokerName(broker) {}

    void SetUp() override {
        keyFile_ = std::filesystem::path(folders.temp.path().toStdString()) / "protection.key";
        setEnvironment("VEXLO_PROTECT_KEY_FILE", keyFile_.string());
        startFolder_ = std::filesystem::current_path();
        paper.writeSettings(folders.paths.appFolder);
        openDesk();
    }
    void TearDown() override {
        closeDesk();
        std::filesystem::current_path(startFolder_);
        setEnvironment("VEXLO_PROTECT_KEY_FILE", "");
    }

    // A desk on a fresh form in the test's folders, wired as the window wires it, with the
    // demo account's configuration saved (a restart: the saved configuration is loaded).
    // Without a clock of its own the desk reads the fixture's `clock`.
    void openDesk(Clock clock = {}) {
        form = loadForm();
        ASSERT_TRUE(form);
        desk = std::make_unique<functions>(form.get(), folders.paths,
                                           clock ? std::move(clock) : this->clock.clock());
        if (std::filesystem::exists(folders.paths.appFolder / "config.json")) {
            desk->LoadConfig();
        } else {
            // The demo account as the played broker's configuration tab holds it.
            const paper::DemoConfig who = paper.broker().demo();
            desk->SaveConfig(
                QString::fromStdString(brokerName), QString::fromStdString(who.loginid),
                QString::fromStdString(who.apiKey), QString::fromStdString(who.password),
                QString::fromStdString(who.totpSecret), QString::fromStdString(who.apiSecret),
                QString::fromStdString(who.clientId));
        }
        desk->update_PlaceOrder_window();
        QObject::connect(combo("cmbSymbolS1"), &QComboBox::currentTextChanged, desk.get(),
                         [d = desk.get()](const QString& s) { d->sybmbolS1_change(s); });
        QObject::connect(combo("cmbExpiryS1"), &QComboBox::currentTextChanged, desk.get(),
                         [d = desk.get()](const QString& e) { d->expiryS1_change(e); });
    }
    // As the window closes: the stream first, then the desk and the form.
    void closeDesk() {
        if (desk) {
            desk->setFeedEmitter({});
            if (desk->broker)
                desk->broker->close_websocket();
        }
        feedCalls.reset();
        desk.reset();
        form.reset();
    }
    void restart(Clock clock = {}) {
        closeDesk();
        openDesk(std::move(clock));
    }

    // Login, the price messages crossing to the window's thread as queued calls (ticker 2),
    // then after_login. The broker checks the one-time code against the real time, however far
    // the desk's clock stands from it (a restart a minute into a slow run, a clock set to a
    // market hour); the clock goes on from where it was.
    bool signIn() {
        const auto at = clock.now();
        clock.set(std::chrono::system_clock::now());
        const bool in = desk->Login();
        clock.set(at);
        if (!in)
            return false;
        auto calls = std::make_unique<PostedCalls>(desk.get());
        desk->setFeedEmitter([d = desk.get(), calls = calls.get()](const FeedMessage& message) {
            calls->post([d, message] { d->dispatch_feed(message); });
        });
        feedCalls = std::move(calls);  // an earlier one only once the emitter no longer uses it
        desk->after_login();
        return settle(*desk);
    }

    // Signed in, the symbol's nearest expiry chosen and the strategy started.
    bool signInAndStart(const std::string& symbol = "NIFTY") {
        if (!signIn()) {
            ADD_FAILURE() << "sign-in: " << status();
            return false;
        }
        if (!chooseSymbol(symbol, 0)) {
            ADD_FAILURE() << "no ladder for " << symbol;
            return false;
        }
        startStrategy();
        return true;
    }

    // The REST requests the paper broker received on routes whose name holds `route`.
    std::size_t requestsTo(const std::string& route) {
        std::size_t n = 0;
        const auto state = paper.control().state();
        for (const auto& r : state.at("requests"))
            if (r.at("route").get<std::string>().find(route) != std::string::npos)
                ++n;
        return n;
    }

    // The lines of the event list holding `text`, newest first.
    std::vector<std::string> eventsWith(const std::string& text) const {
        std::vector<std::string> found;
        auto* list = form->findChild<QListWidget*>("lstEventsS1");
        for (int i = 0; list && i < list->count(); ++i)
            if (list->item(i)->text().toStdString().find(text) != std::string::npos)
                found.push_back(list->item(i)->text().toStdString());
        return found;
    }

    // Selects the symbol and the n-th of the broker's expiries, and waits for the index price
    // and the ladder around the ATM.
    bool chooseSymbol(const std::string& symbol, std::size_t expiryIndex) {
        const auto list = paper.control().expiries(symbol);
        if (expiryIndex >= list.size())
            return false;
        expiry = list[expiryIndex];
        auto ladderAroundAtm = [&] {
            auto* strikes = qobject_cast<QComboBox*>(table("tblPlaceOrderS1")->cellWidget(0, 2));
            return atm() > 0 && strikes && strikes->currentText() == QString::number(atm());
        };
        if (combo("cmbSymbolS1")->currentText().toStdString() != symbol) {
            // The ladder of the symbol before stays until a second after the change.
            const QString before = ladderSize() > 0 ? firstStrike() : QString();
            combo("cmbSymbolS1")->setCurrentText(QString::fromStdString(symbol));
            if (!pumpUntil([&] { return ladderSize() > 0 && firstStrike() != before; }))
                return false;
        }
        if (!pumpUntil(ladderAroundAtm))
            return false;
        if (combo("cmbExpiryS1")->currentText().toStdString() != expiry)
            combo("cmbExpiryS1")->setCurrentText(QString::fromStdString(expiry));
        return combo("cmbExpiryS1")->currentText().toStdString() == expiry &&
               pumpUntil(ladderAroundAtm);
    }
    void startStrategy() { desk->start_Strtegy_clicked(); }
    // Limit NRML orders with a `buffer` % buffer, as the trading tests send them.
    void limitOrders(const char* buffer = "5") {
        combo("cmbOrderTypeS1")->setCurrentText("Limit");
        combo("cmbProductS1")->setCurrentText("NRML");
        lineEdit("txtBufferS1")->setText(buffer);
    }

    // Fills grid row `row` and ticks it; waits until the row shows its option's price.
    bool setRow(int row, const char* type, long long strike, int lots) {
        auto* grid = table("tblPlaceOrderS1");
        auto* typeBox = qobject_cast<QComboBox*>(grid->cellWidget(row, 1));
        auto* strikeBox = qobject_cast<QComboBox*>(grid->cellWidget(row, 2));
        if (!typeBox || !strikeBox)
            return false;
        strikeBox->setCurrentText(QString::number(strike));
        typeBox->setCurrentText(QString::fromUtf8(type));
        if (strikeBox->currentText() != QString::number(strike)) {
            ADD_FAILURE() << "the ladder has no strike " << strike;
            return false;
        }
        grid->setItem(row, 3, new QTableWidgetItem(QString::number(lots)));
        grid->item(row, 0)->setCheckState(Qt::Checked);
        return pumpUntil([&] {
            auto* ltp = grid->item(row, 4);
            return ltp && !ltp->text().isEmpty() && ltp->text() != "0";
        });
    }
    // Execute, and the broker's answers to its orders.
    void execute() {
        desk->execute_clicked();
        EXPECT_TRUE(settle(*desk));
    }
    // One order-book poll, as ticker 3 runs it, and its answer applied.
    void poll() {
        desk->update_Orderbook();
        EXPECT_TRUE(settle(*desk));
    }

    // Runs the order-book poll, as ticker 3 would, until `done` holds, and lets the broker
    // calls the poll asked for (funds) come back.
    bool pollUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        return waitUntil(
                   [&] {
                       QCoreApplication::processEvents();
                       desk->update_Orderbook();
                       QCoreApplication::processEvents();
                       return done();
                   },
                   timeout) &&
               settle(*desk);
    }

    // How many requests the paper broker recorded on a channel ("rest", "contracts", ...).
    std::size_t requestsOn(const std::string& channel) {
        std::size_t n = 0;
        const auto state = paper.control().state();  // the loop must not outlive it
        for (const auto& r : state["requests"])
            n += r["channel"] == channel;
        return n;
    }
    // The paper broker's orders, oldest first, from the `first`-th on.
    nlohmann::ordered_json brokerOrders(std::size_t first = 0) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        const auto all = paper.control().orders();
        for (std::size_t i = first; i < all.size(); ++i)
            out.push_back(all[i]);
        return out;
    }
    std::string tradingSymbol(long long strike, const std::string& side) {
        return paper.control().tradingSymbol(symbolShown(), expiry, double(strike), side);
    }
    std::string token(long long strike, const std::string& side) {
        return paper.control().token(symbolShown(), expiry, double(strike), side);
    }

    long long atm() const { return label("lblATMS1")->text().toLongLong(); }
    int ladderSize() const {
        auto* strikes = qobject_cast<QComboBox*>(table("tblPlaceOrderS1")->cellWidget(0, 2));
        return strikes ? strikes->count() : 0;
    }
    QString firstStrike() const {
        return qobject_cast<QComboBox*>(table("tblPlaceOrderS1")->cellWidget(0, 2))->itemText(0);
    }
    std::string symbolShown() const { return combo("cmbSymbolS1")->currentText().toStdString(); }
    std::string status() const { return label("lblStatusS1")->text().toStdString(); }

    QTableWidget* sold() const { return table("tblSoldPositionsS1"); }
    QTableWidget* bought() const { return table("tblBuyPositionsS1"); }
    QTableWidget* booked() const { return table("tblBookedPositionsS1"); }
    QTableWidget* orderTable() const { return table("tblOrderbookS1"); }
    // The text of the cell in `column` (by header) of `row`; empty for an empty cell.
    std::string cell(QTableWidget* t, int row, const char* header) const {
        for (int c = 0; c < t->columnCount(); ++c) {
            auto* h = t->horizontalHeaderItem(c);
            if (h && h->text() == QString::fromUtf8(header)) {
                auto* item = t->item(row, c);
                return item ? item->text().toStdString() : std::string();
            }
        }
        ADD_FAILURE() << "no column '" << header << "'";
        return {};
    }
    // The widget put into a cell, e.g. a row's button or combo.
    template <class W>
    W* cellWidget(QTableWidget* t, int row, const char* header) const {
        for (int c = 0; c < t->columnCount(); ++c) {
            auto* h = t->horizontalHeaderItem(c);
            if (h && h->text() == QString::fromUtf8(header))
                return qobject_cast<W*>(t->cellWidget(row, c));
        }
        ADD_FAILURE() << "no column '" << header << "'";
        return nullptr;
    }

    QTableWidget* table(const char* name) const { return form->findChild<QTableWidget*>(name); }
    QComboBox* combo(const char* name) const { return form->findChild<QComboBox*>(name); }
    QLabel* label(const char* name) const { return form->findChild<QLabel*>(name); }
    QLineEdit* lineEdit(const char* name) const { return form->findChild<QLineEdit*>(name); }
    QPushButton* button(const char* name) const { return form->findChild<QPushButton*>(name); }
    QCheckBox* checkBox(const char* name) const { return form->findChild<QCheckBox*>(name); }

    // The row of a position table holding `strike` and `cp`, or -1.
    int rowOf(QTableWidget* t, long long strike, const char* cp) const {
        for (int r = 0; r < t->rowCount(); ++r)
            if (cell(t, r, "Strike") == std::to_string(strike) && cell(t, r, "C/P") == cp)
                return r;
        return -1;
    }
    // Sets the broker's price of an option of the chosen symbol and expiry; when the desk has
    // subscribed it, waits until the desk holds the price (two decimals, as the feed writes it).
    bool setOptionPrice(long long strike, const std::string& cp, double price) {
        const std::string exchange = desk->symbolMasterValue(symbolShown(), "FO Exch");
        paper.control().setPrice(exchange, tradingSymbol(strike, cp), price);
        const std::string tk = token(strike, cp);
        if (!desk->optionsLTP.count(tk))
            return true;
        const std::string shown = QString::number(price, 'f', 2).toStdString();
        return pumpUntil([&] {
            const auto it = desk->optionsLTP.find(tk);
            return it != desk->optionsLTP.end() && it->second.ltp == shown;
        });
    }

    // Waits until the cell in `header` of the row of `strike`/`cp` shows `text`.
    bool shows(QTableWidget* t, long long strike, const char* cp, const char* header,
               const std::string& text) {
        return pumpUntil([&] {
            const int r = rowOf(t, strike, cp);
            return r >= 0 && cell(t, r, header) == text;
        });
    }
    // One risk check a second after the one before, as ticker 4 runs it; the orders the broker
    // received during it.
    nlohmann::ordered_json riskCheck() {
        clock.advance(std::chrono::seconds(1));
        const std::size_t first = paper.control().orders().size();
        desk->Check_SL();
        EXPECT_TRUE(settle(*desk));
        return brokerOrders(first);
    }

    PaperFixture paper;
    const std::string brokerName;  // the desk signs in to it as this broker
    DeskFolders folders;
    TestClock clock;  // the desk's; moved by riskCheck and by the test
    std::unique_ptr<QMainWindow> form;
    std::unique_ptr<functions> desk;
    std::unique_ptr<PostedCalls> feedCalls;  // the price messages' way to the window's thread
    std::string expiry;                      // chosen by chooseSymbol

  private:
    static void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
        _putenv_s(name, value.c_str());
#else
        if (value.empty())
            ::unsetenv(name);
        else
            ::setenv(name, value.c_str(), 1);
#endif
    }
    std::filesystem::path keyFile_, startFolder_;
};

// Signed in, NIFTY's nearest expiry chosen, the strategy started, limit orders with a 5 %
// buffer and no wait time, as the trading tests start.
class StartedDesk : public PaperDesk {
  protected:
    void SetUp() override {
        PaperDesk::SetUp();
        ASSERT_TRUE(signIn()) << status();
        ASSERT_TRUE(chooseSymbol("NIFTY", 0));
        startStrategy();
        prepare();
        lot = desk->currentLotSize();
        step = desk->currentStrikeStep();
        a = atm();
    }
    // The order settings and the wait time, which a restart does not keep.
    void prepare() {
        limitOrders();
        lineEdit("txtSLWaitTimeS1")->setText("");
    }

    long long lot = 0, step = 0, a = 0;  // the lot size, the strike step, the ATM at the start
};

}  // namespace vexlo::test
