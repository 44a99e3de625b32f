// The strategy's risk rules signed in to the paper broker: prices set through its control API,
// one risk check per second of the desk's clock, the orders the broker receives, and what the
// day folder keeps across a restart.
#include <QTimer>
#include <QToolButton>

#include "PaperDesk.h"
#include "desk/Arithmetic.h"
#include "format/Dates.h"
#include "format/JsonText.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;

class RiskRules : public StartedDesk {
  protected:
    // A restart of the desk on the same day, signed in again, its rows priced again.
    void restartSignedIn() {
        restart();
        ASSERT_TRUE(signIn()) << status();
        ASSERT_TRUE(chooseSymbol("NIFTY", 0));
        prepare();
    }
    // Sells (or buys) 1 lot of an option through the grid at `price` and waits for its row.
    void open(const char* gridType, long long strike, double price, int gridRow = 0) {
        const std::string cp = std::string(gridType).substr(0, 2);
        QTableWidget* t = std::string(gridType).ends_with("Sell") ? sold() : bought();
        ASSERT_TRUE(setOptionPrice(strike, cp, price));
        ASSERT_TRUE(setRow(gridRow, gridType, strike, 1));
        execute();
        ASSERT_TRUE(pollUntil([&] { return rowOf(t, strike, cp.c_str()) >= 0; })) << status();
        table("tblPlaceOrderS1")->item(gridRow, 0)->setCheckState(Qt::Unchecked);
        ASSERT_TRUE(priced(t, strike, cp.c_str(), price));
    }
    // The broker's price of the option, and the row showing it.
    bool priced(QTableWidget* t, long long strike, const char* cp, double price) {
        return setOptionPrice(strike, cp, price) &&
               shows(t, strike, cp, "LTP", QString::number(price, 'f', 2).toStdString());
    }
    QLineEdit* legSL(QTableWidget* t, long long strike, const char* cp) {
        const int r = rowOf(t, strike, cp);
        EXPECT_GE(r, 0) << strike << cp;
        return r < 0 ? nullptr : cellWidget<QLineEdit>(t, r, "Leg SL");
    }
    std::string slOf(QTableWidget* t, long long strike, const char* cp) {
        QLineEdit* field = legSL(t, strike, cp);
        return field ? field->text().toStdString() : std::string("(no row)");
    }
    // Whether the strategy P&L label comes to show `expected` (to the paisa).
    bool profitShows(double expected) {
        return pumpUntil([&] {
            const auto shown = readNumber(label("lblStrategyPLS1")->text().toStdString());
            return shown && std::abs(*shown - expected) < 0.005;
        });
    }
    Json saved() const {
        return format::parseJson(readFile(folders.paths.dayFolder / "RiskRules.json"));
    }
    // "B <units> <trading symbol>" of each order.
    std::vector<std::string> described(const Json& orders) {
        std::vector<std::string> out;
        for (const auto& o : orders)
            out.push_back(o.at("trantype").get<std::string>() + " " +
                          o.at("qty").get<std::string>() + " " + o.at("tsym").get<std::string>());
        return out;
    }
    std::string buyBack(long long strike, const char* cp) {
        return "B " + std::to_string(lot) + " " + tradingSymbol(strike, cp);
    }
    // A weekday of this week at an India clock time.
    static system_clock::time_point indiaWeekday(int hour, int minute, int second) {
        auto day = floor<days>(system_clock::now());
        while (!functions::marketOpen(day + hours(11) - minutes(330)))
            day += days(1);
        return day + hours(hour) + minutes(minute) + seconds(second) - minutes(330);
    }
};

// The panel folds away and, open, fits the strategy tab of a 1366x768 window: every control
// whole, inside the window and clear of the tables beside it. VEXLO_SHOT_DIR keeps the
// pictures.
TEST_F(RiskRules, ThePanelFoldsAndFitsTheWindowAt1366x768) {
    form->resize(1366, 768);
    form->show();
    auto* fold = form->findChild<QToolButton*>("btnRiskRulesS1");
    auto* body = form->findChild<QWidget*>("wgtRiskRulesS1");
    ASSERT_TRUE(fold && body);
    const char* dir = std::getenv("VEXLO_SHOT_DIR");
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "folded");
        fold->setChecked(open);
        ASSERT_TRUE(pumpUntil([&] { return body->isVisible() == open; }));
        QCoreApplication::processEvents();
        if (dir)
            form->grab().save(QString::fromUtf8(dir) +
                              (open ? "/risk-rules-open.png" : "/risk-rules-folded.png"));
        if (!open)
            continue;
        const QRect window = form->rect();
        const QRect booked(table("tblBookedPositionsS1")->mapTo(form.get(), QPoint(0, 0)),
                           table("tblBookedPositionsS1")->size());
        for (QWidget* w : body->findChildren<QWidget*>()) {
            if (!w->isVisible() || w->objectName().isEmpty() || w->objectName().startsWith("qt_"))
                continue;
            const QRect at(w->mapTo(form.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(window.contains(at)) << w->objectName().toStdString();
            EXPECT_FALSE(at.intersects(booked)) << w->objectName().toStdString();
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
        }
    }
}

// Each change is saved at once, the panel is as it was after a restart, and a ticked rule
// whose figures make no sense is not armed and says why.
TEST_F(RiskRules, SettingsAreSavedAtEachChangeAndRestored) {
    checkBox("chkTrailSLS1")->setChecked(true);
    lineEdit("txtTrailEveryS1")->setText("5");
    combo("cmbTrailTypeS1")->setCurrentText("%");
    lineEdit("txtTrailByS1")->setText("2.5");
    checkBox("chkLockProfitS1")->setChecked(true);
    lineEdit("txtLockAtS1")->setText("1000");
    lineEdit("txtLockToS1")->setText("1500");
    EXPECT_EQ(status(), "Profit lock is not armed: the lock must be below the P&L that sets it");
    lineEdit("txtLockToS1")->setText("500");
    checkBox("chkSquareOffS1")->setChecked(true);
    lineEdit("txtSquareOffS1")->setText("15:10");
    const Json settings = saved().at("S1").at("Settings");
    EXPECT_EQ(settings.at("Trail Every"), "5");
    EXPECT_EQ(settings.at("Trail Type"), "%");
    EXPECT_EQ(settings.at("Lock To"), "500");
    EXPECT_EQ(settings.at("Square Off"), true);
    EXPECT_EQ(settings.at("Daily Loss Limit"), false);

    restart();
    EXPECT_TRUE(checkBox("chkTrailSLS1")->isChecked());
    EXPECT_EQ(lineEdit("txtTrailByS1")->text(), "2.5");
    EXPECT_EQ(combo("cmbTrailTypeS1")->currentText(), "%");
    EXPECT_EQ(lineEdit("txtLockToS1")->text(), "500");
    EXPECT_EQ(lineEdit("txtSquareOffS1")->text(), "15:10");
    EXPECT_FALSE(checkBox("chkDailyLossS1")->isChecked());
    EXPECT_EQ(label("lblRiskRulesSummaryS1")->text(),
              "Trail SL 5% by 2.5%; Lock 500 at 1000; Square off 15:10");

    // A file that cannot be read is said in red, not taken for no rules in silence.
    writeFile(folders.paths.dayFolder / "RiskRules.json", "{\"S1\": ");
    restart();
    EXPECT_EQ(status().rfind("RISK RULES NOT RESTORED: ", 0), 0u) << status();
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    EXPECT_FALSE(checkBox("chkTrailSLS1")->isChecked());
}

// A trailing stop-loss on a sold call (points) and a bought put (percent of its average 100):
// each whole step in the leg's favour moves its Leg SL one move the same way, a price that comes
// back moves nothing, the steps go on after a restart, and the level moved exits the leg.
TEST_F(RiskRules, ATrailingStopLossFollowsThePriceOneWayAcrossARestart) {
    struct Second {
        double price;
        const char* sl;  // after the check
        bool exits;
        bool restartBefore = false;
    };
    const struct {
        const char* gridType;
        const char* type;
        const char* startSL;
        std::vector<Second> seconds;
    } cases[] = {
        {"CE Sell",
         "Points",
         "120",
         {{97, "120", false},           // 3 in its favour: not a step
          {95, "115.00", false},        // one step
          {89, "110.00", false},        // two
          {99, "110.00", false},        // back: never back
          {84, "105.00", false, true},  // after a restart: the third step, counted once
          {105.05, "105.00", true}}},   // above the moved level: out
        {"PE Buy",
         "%",
         "80",
         {{104.95, "80", false},
          {110, "90.00", false},  // two steps of 5 % up: +2 x 5
          {101, "90.00", false},
          {115, "95.00", false, true},
          {89.95, "95.00", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gridType);
        const bool isSold = std::string(c.gridType).ends_with("Sell");
        const char* cp = isSold ? "CE" : "PE";
        const long long strike = isSold ? a + 2 * step : a - 2 * step;
        QTableWidget* t = isSold ? sold() : bought();
        checkBox("chkTrailSLS1")->setChecked(true);
        lineEdit("txtTrailEveryS1")->setText("5");
        combo("cmbTrailTypeS1")->setCurrentText(c.type);
        lineEdit("txtTrailByS1")->setText("5");
        ASSERT_NO_FATAL_FAILURE(open(c.gridType, strike, 100.0));
        legSL(t, strike, cp)->setText(c.startSL);
        for (const Second& s : c.seconds) {
            SCOPED_TRACE(s.price);
            if (s.restartBefore) {
                ASSERT_NO_FATAL_FAILURE(restartSignedIn());
                t = isSold ? sold() : bought();
                ASSERT_TRUE(checkBox("chkTrailSLS1")->isChecked());
                EXPECT_EQ(slOf(t, strike, cp), c.seconds[&s - &c.seconds[0] - 1].sl)
                    << "the moved level comes back with the row";
            }
            ASSERT_TRUE(priced(t, strike, cp, s.price));
            const Json sent = riskCheck();
            EXPECT_EQ(slOf(t, strike, cp), s.sl);
            if (!s.exits) {
                EXPECT_EQ(sent, Json::array());
                continue;
            }
            ASSERT_EQ(sent.size(), 1u) << sent.dump();
            EXPECT_EQ(sent[0].at("trantype"), isSold ? "B" : "S");
            EXPECT_EQ(sent[0].at("tsym"), tradingSymbol(strike, cp));
        }
        ASSERT_TRUE(pollUntil([&] { return rowOf(t, strike, cp) < 0; }));
        const auto moves = eventsWith("Trailing SL: " + std::to_string(strike) + " " + cp);
        ASSERT_FALSE(moves.empty());
        EXPECT_NE(moves.front().find("steps of 5.00"), std::string::npos) << moves.front();
        checkBox("chkTrailSLS1")->setChecked(false);
    }
}

// Stop-loss to cost: a leg 20 in profit has its SL moved to its average, once, and a price
// that comes back through the average exits it, also after a restart. With the straddle setting,
// the call's exit on its SL moves the put's SL to its average; without it, nothing moves.
TEST_F(RiskRules, StopLossesMoveToCost) {
    checkBox("chkSLToCostS1")->setChecked(true);
    lineEdit("txtSLToCostAtS1")->setText("20");
    const long long k = a + 3 * step;
    ASSERT_NO_FATAL_FAILURE(open("CE Sell", k, 100.0));
    legSL(sold(), k, "CE")->setText("130");
    const struct {
        double price;
        const char* sl;
        bool restartBefore, exits;
    } seconds[] = {{80.05, "130", false, false},  // 19.95 in profit: not yet
                   {80, "100.00", false, false},  // 20: to cost
                   {95, "100.00", false, false},  // back, still below cost
                   {99, "100.00", true, false},   // restarted: still at cost
                   {100.05, "100.00", false, true}};
    for (const auto& s : seconds) {
        SCOPED_TRACE(s.price);
        if (s.restartBefore) {
            ASSERT_NO_FATAL_FAILURE(restartSignedIn());
        }
        ASSERT_TRUE(priced(sold(), k, "CE", s.price));
        const Json sent = riskCheck();
        EXPECT_EQ(slOf(sold(), k, "CE"), s.sl);
        EXPECT_EQ(described(sent), s.exits ? std::vector<std::string>{buyBack(k, "CE")}
                                           : std::vector<std::string>{});
        if (s.price == 80) {
            EXPECT_EQ(
                eventsWith("SL to cost: " + std::to_string(k) + " CE (sold) Leg SL 130 -> 100.00")
                    .size(),
                1u);
        }
    }
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0; }));
    checkBox("chkSLToCostS1")->setChecked(false);

    for (bool setting : {false, true}) {
        SCOPED_TRACE(setting);
        checkBox("chkSLToCostOnSLS1")->setChecked(setting);
        ASSERT_NO_FATAL_FAILURE(open("CE Sell", a, 100.0));
        ASSERT_NO_FATAL_FAILURE(open("PE Sell", a, 90.0));
        legSL(sold(), a, "CE")->setText("120");
        legSL(sold(), a, "PE")->setText("150");
        ASSERT_TRUE(priced(sold(), a, "CE", 121));
        ASSERT_TRUE(priced(sold(), a, "PE", 95));
        // The put stands above its cost: with the setting its own SL takes it out in the same
        // second.
        const Json sent = riskCheck();
        EXPECT_EQ(described(sent),
                  setting ? (std::vector<std::string>{buyBack(a, "CE"), buyBack(a, "PE")})
                          : std::vector<std::string>{buyBack(a, "CE")});
        EXPECT_EQ(slOf(sold(), a, "PE"), setting ? "90.00" : "150");
        if (setting) {
            EXPECT_EQ(eventsWith("exited on its SL").size(), 1u);
        }
        cellWidget<QComboBox>(sold(), rowOf(sold(), a, "PE"), "Exit LOTs")->setCurrentText("1");
        if (!setting)
            desk->Exitclicked(cellWidget<QPushButton>(sold(), rowOf(sold(), a, "PE"), "Exit"));
        ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0; }));
    }
}

// The profit lock on one sold lot: P&L = (100 - price) x lot. At 10 a lot it locks 5; each 4
// further raises the lock by 2, never down; a fall back to the lock exits all and disarms it,
// also when the lock was raised before a restart.
TEST_F(RiskRules, TheProfitLockLocksRaisesAndExitsAcrossARestart) {
    const double L = double(lot);
    checkBox("chkLockProfitS1")->setChecked(true);
    lineEdit("txtLockAtS1")->setText(QString::number(10 * L));
    lineEdit("txtLockToS1")->setText(QString::number(5 * L));
    lineEdit("txtLockEveryS1")->setText(QString::number(4 * L));
    lineEdit("txtLockRaiseS1")->setText(QString::number(2 * L));
    ASSERT_NO_FATAL_FAILURE(open("CE Sell", a, 100.0));
    const struct {
        double price;
        std::optional<double> lock;  // in lots' worth; none: not locked
        bool restartBefore = false, exits = false;
    } seconds[] = {
        {90.05, std::nullopt},  // 9.95: not reached
        {90, 5},                // 10: locked at 5
        {94, 5},                // back to 6: above the lock
        {86, 7},                // 14: one step further, raised by 2
        {84, 7},                // 16: not a second step
        {87, 7, true},          // restarted: the lock holds at 7
        {93, 7, false, true},   // 7: fell back to it
    };
    for (const auto& s : seconds) {
        SCOPED_TRACE(s.price);
        if (s.restartBefore) {
            ASSERT_NO_FATAL_FAILURE(restartSignedIn());
        }
        ASSERT_TRUE(priced(sold(), a, "CE", s.price));
        ASSERT_TRUE(profitShows((100 - s.price) * L));
        const Json sent = riskCheck();
        const Json rules = saved().at("S1");
        if (s.exits) {
            EXPECT_EQ(described(sent), std::vector<std::string>{buyBack(a, "CE")});
            EXPECT_FALSE(checkBox("chkLockProfitS1")->isChecked());
            EXPECT_FALSE(rules.contains("Lock"));
            continue;
        }
        EXPECT_EQ(sent, Json::array());
        ASSERT_EQ(rules.contains("Lock"), bool(s.lock)) << rules.dump();
        if (s.lock) {
            EXPECT_DOUBLE_EQ(rules.at("Lock").at("Level").get<double>(), *s.lock * L);
        }
        if (s.price == 86) {
            EXPECT_EQ(
                eventsWith("Profit lock raised to " + QString::number(7 * L, 'f', 2).toStdString())
                    .size(),
                1u);
        }
    }
    const auto exits = eventsWith("Profit lock: the P&L");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_NE(exits[0].find("(" + std::to_string(a) + " CE)"), std::string::npos) << exits[0];
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0; }));
}

// The daily loss limit at 10 a lot: 9.95 lost does nothing; 10 exits all, and from then on
// Execute, Start and Add are refused with the reason, also when the price comes back and after
// a restart.
TEST_F(RiskRules, TheDailyLossLimitExitsAllAndRefusesEntriesForTheDay) {
    const double L = double(lot);
    checkBox("chkDailyLossS1")->setChecked(true);
    lineEdit("txtDailyLossS1")->setText(QString::number(10 * L));
    ASSERT_NO_FATAL_FAILURE(open("CE Sell", a, 100.0));
    ASSERT_NO_FATAL_FAILURE(open("PE Buy", a - 4 * step, 50.0, 1));
    checkBox("chkExitSoldPositionS1")->setChecked(true);

    ASSERT_TRUE(priced(sold(), a, "CE", 109.95));
    EXPECT_EQ(riskCheck(), Json::array());
    ASSERT_TRUE(priced(sold(), a, "CE", 110));
    ASSERT_TRUE(profitShows(-10 * L));
    const Json sent = riskCheck();
    EXPECT_EQ(described(sent),
              (std::vector<std::string>{buyBack(a, "CE"), "S " + std::to_string(lot) + " " +
                                                              tradingSymbol(a - 4 * step, "PE")}));
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0 && bought()->rowCount() == 0; }));

    auto refused = [&](const char* what) {
        SCOPED_TRACE(what);
        const std::size_t before = brokerOrders().size();
        ASSERT_TRUE(setRow(0, "CE Sell", a, 1));
        if (std::string(what) == "Start")
            startStrategy();
        else
            desk->execute_requested();
        EXPECT_TRUE(settle(*desk));
        EXPECT_EQ(brokerOrders().size(), before);
        EXPECT_EQ(
            status().rfind(std::string(what) + " refused: the daily loss limit " +
                               QString::number(10 * L, 'f', 2).toStdString() + " was reached at ",
                           0),
            0u)
            << status();
        EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    };
    refused("Execute");
    // The price comes back: the day is still over for new entries.
    ASSERT_TRUE(setOptionPrice(a, "CE", 100));
    refused("Execute");
    ASSERT_NO_FATAL_FAILURE(restartSignedIn());
    refused("Execute");
    refused("Start");
    EXPECT_TRUE(saved().at("S1").contains("Loss Limit"));
    EXPECT_EQ(label("lblRiskRulesSummaryS1")->text().left(20), "LOSS LIMIT REACHED: ");
}

// The timed square-off at 15:15 India time: nothing at 15:14:59, everything out at 15:15:00,
// once, and not again after a restart the same day. Past the no-entry time, Execute is refused.
TEST_F(RiskRules, TheSquareOffFiresOnceAtItsTime) {
    clock.set(indiaWeekday(15, 14, 58));
    ASSERT_NO_FATAL_FAILURE(open("CE Sell", a, 100.0));
    ASSERT_NO_FATAL_FAILURE(open("PE Sell", a, 100.0, 1));
    checkBox("chkSquareOffS1")->setChecked(true);
    lineEdit("txtSquareOffS1")->setText("15:15");
    checkBox("chkNoEntryS1")->setChecked(true);
    lineEdit("txtNoEntryS1")->setText("15:00");

    EXPECT_EQ(riskCheck(), Json::array()) << "15:14:59";
    EXPECT_EQ(described(riskCheck()),
              (std::vector<std::string>{buyBack(a, "CE"), buyBack(a, "PE")}))
        << "15:15:00";
    // Its line stays on the status line over the exits' own.
    EXPECT_EQ(status(), "Timed square-off at 15:15: exiting every open leg (" + std::to_string(a) +
                            " CE, " + std::to_string(a) + " PE)");
    EXPECT_EQ(riskCheck(), Json::array()) << "15:15:01";
    EXPECT_EQ(eventsWith("Timed square-off at 15:15: exiting every open leg").size(), 1u);
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0; }));

    const std::size_t before = brokerOrders().size();
    ASSERT_TRUE(setRow(0, "CE Sell", a, 1));
    execute();
    EXPECT_EQ(brokerOrders().size(), before);
    EXPECT_EQ(status(),
              "Execute refused: no new entries after 15:00 India time (the no-entry "
              "time)");

    checkBox("chkNoEntryS1")->setChecked(false);
    ASSERT_NO_FATAL_FAILURE(open("CE Sell", a, 100.0));
    ASSERT_NO_FATAL_FAILURE(restartSignedIn());
    ASSERT_TRUE(shows(sold(), a, "CE", "LTP", "100.00"));
    EXPECT_EQ(riskCheck(), Json::array()) << "it acted today already";
}

// Stale prices in market hours: the loss limit reached waits, says so once however many
// seconds pass, and acts in the first check after prices are live again.
TEST_F(RiskRules, ARuleReachedOnStalePricesWaitsAndSaysSoOnce) {
    clock.set(indiaWeekday(11, 0, 0));
    const double L = double(lot);
    checkBox("chkDailyLossS1")->setChecked(true);
    lineEdit("txtDailyLossS1")->setText(QString::number(5 * L));
    ASSERT_NO_FATAL_FAILURE(open("CE Sell", a, 100.0));
    ASSERT_TRUE(priced(sold(), a, "CE", 106));
    desk->check_feed();
    ASSERT_FALSE(desk->pricesStale());

    clock.advance(seconds(30));
    desk->check_feed();
    ASSERT_TRUE(desk->pricesStale());
    for (int second = 0; second < 3; ++second)
        EXPECT_EQ(riskCheck(), Json::array()) << second;
    EXPECT_EQ(
        eventsWith("Risk rules held while prices are stale (the daily loss limit): they act once "
                   "prices are live")
            .size(),
        1u);

    ASSERT_TRUE(priced(sold(), a, "CE", 106.5));
    desk->check_feed();
    ASSERT_FALSE(desk->pricesStale());
    EXPECT_EQ(described(riskCheck()), std::vector<std::string>{buyBack(a, "CE")});
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0; }));
}

// The loss limit reached while an Execute waits for the broker's answer: the risk check of
// that second leaves it to the next, which exits every leg, the new one with them, once.
TEST_F(RiskRules, ARuleReachedWhileAnOperationWaitsActsInTheNextSecond) {
    const double L = double(lot);
    checkBox("chkDailyLossS1")->setChecked(true);
    lineEdit("txtDailyLossS1")->setText(QString::number(5 * L));
    ASSERT_NO_FATAL_FAILURE(open("CE Sell", a, 100.0));
    ASSERT_TRUE(priced(sold(), a, "CE", 106));
    ASSERT_TRUE(setOptionPrice(a, "PE", 100));
    ASSERT_TRUE(setRow(0, "PE Sell", a, 1));
    paper.control().faults({{"rest", {{"PlaceOrder", {{"delay_ms", 1500}, {"count", 1}}}}}});
    bool checkedWhileWaiting = false;
    std::size_t ordersAfterWaitingCheck = 0;
    QTimer checker;
    checker.setInterval(5);
    QObject::connect(&checker, &QTimer::timeout, [&] {
        if (checkedWhileWaiting || !desk->operationWaiting())
            return;
        checkedWhileWaiting = true;
        clock.advance(seconds(1));
        desk->Check_SL();
        ordersAfterWaitingCheck = paper.control().orders().size();
    });
    checker.start();
    const std::size_t before = brokerOrders().size();
    execute();
    checker.stop();
    ASSERT_TRUE(checkedWhileWaiting);
    EXPECT_LE(ordersAfterWaitingCheck, before + 1) << "only the Execute's own order";
    EXPECT_FALSE(saved().at("S1").contains("Loss Limit"));
    ASSERT_TRUE(pollUntil([&] { return rowOf(sold(), a, "PE") >= 0; })) << status();
    ASSERT_TRUE(priced(sold(), a, "PE", 100));

    EXPECT_EQ(described(riskCheck()),
              (std::vector<std::string>{buyBack(a, "CE"), buyBack(a, "PE")}));
    EXPECT_TRUE(saved().at("S1").contains("Loss Limit"));
    EXPECT_EQ(riskCheck(), Json::array()) << "once";
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0; }));
}

}  // namespace
}  // namespace vexlo::test
