// The row buttons and exit-all signed in to the paper broker: the legs the broker receives, in
// their order, and the rows their fills leave.
#include <algorithm>

#include "PaperDesk.h"
#include "desk/Arithmetic.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

// A position opened through the grid.
struct Opened {
    const char* gridType;  // "CE Sell", "PE Buy", ...
    long long strike;
    int lots;
    double price;  // the broker's price of the option when it fills
};

class DeskAdjusting : public PaperDesk {
  protected:
    // Signed in, the nearest expiry, strategy started, limit orders with a 5 % buffer.
    void SetUp() override {
        PaperDesk::SetUp();
        ASSERT_TRUE(signIn()) << status();
        ASSERT_TRUE(chooseSymbol(symbol(), 0));
        startStrategy();
        combo("cmbOrderTypeS1")->setCurrentText("Limit");
        combo("cmbProductS1")->setCurrentText("NRML");
        lineEdit("txtBufferS1")->setText("5");
        lineEdit("txtSLWaitTimeS1")->setText("");
        lot = desk->currentLotSize();
        step = desk->currentStrikeStep();
        a = atm();
    }
    virtual std::string symbol() const { return "NIFTY"; }

    // Opens the positions in one execute, in the grid's order, and waits for their rows.
    void open(const std::vector<Opened>& positions) {
        const int soldBefore = sold()->rowCount(), boughtBefore = bought()->rowCount();
        int sells = 0;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const Opened& p = positions[i];
            const std::string type = p.gridType;
            ASSERT_TRUE(setOptionPrice(p.strike, type.substr(0, 2), p.price));
            ASSERT_TRUE(setRow(int(i), p.gridType, p.strike, p.lots));
            sells += type.substr(3) == "Sell";
        }
        execute();
        const int buys = int(positions.size()) - sells;
        ASSERT_TRUE(pollUntil([&] {
            return sold()->rowCount() == soldBefore + sells &&
                   bought()->rowCount() == boughtBefore + buys;
        })) << status();
    }

    // Presses exit-all; what the broker received: "<side> <units> <trading symbol>" each.
    std::vector<std::string> pressExitAll() {
        const std::size_t first = brokerOrders().size();
        desk->Exit_All();
        std::vector<std::string> out;
        for (const auto& o : brokerOrders(first))
            out.push_back(o.at("trantype").get<std::string>() + " " +
                          o.at("qty").get<std::string>() + " " + o.at("tsym").get<std::string>());
        return out;
    }

    long long lot = 0, step = 0, a = 0;
};

// One leg as the broker must receive it.
struct Leg {
    const char* side;  // "B" or "S"
    int steps;         // strike: the row's strike plus this many strike steps
    double price;      // the limit: the reference price and the 5 % buffer
};

// Each button on a sold and on a bought row. Every row holds 2 lots of its option at 100; the
// option one step away from the money is at 60, the one a step nearer at 150.
TEST_F(DeskAdjusting, EachButtonSendsItsLegsBuyFirstAndTheFillsReshapeTheRows) {
    struct Case {
        const char* name;
        const char* gridType;
        const char* button;      // the button's column
        const char* lotsColumn;  // the control it takes the lots from
        const char* lots;
        std::vector<Leg> legs;
        std::vector<std::pair<int, int>> rowsAfter;  // {steps from the strike, lots}; 0: gone
    };
    const Case cases[] = {
        {"bought PE move away",
         "PE Buy",
         "Move Away",
         "MA LOTs",
         "1",
         {{"B", -1, 63.0}, {"S", 0, 95.0}},
         {{0, 1}, {-1, 1}}},
        {"bought CE move closer",
         "CE Buy",
         "Move Closer",
         "MC LOTs",
         "2",
         {{"B", -1, 157.5}, {"S", 0, 95.0}},
         {{0, 0}, {-1, 2}}},
        {"bought PE exit", "PE Buy", "Exit", "Exit LOTs", "1", {{"S", 0, 95.0}}, {{0, 1}}},
        {"bought CE add", "CE Buy", "Add", "Add LOTs", "1", {{"B", 0, 105.0}}, {{0, 3}}},
        {"sold CE move away",
         "CE Sell",
         "Move Away",
         "MA LOTs",
         "1",
         {{"B", 0, 105.0}, {"S", 1, 57.0}},
         {{0, 1}, {1, 1}}},
        {"sold PE move closer",
         "PE Sell",
         "Move Closer",
         "MC LOTs",
         "2",
         {{"B", 0, 105.0}, {"S", 1, 142.5}},
         {{0, 0}, {1, 2}}},
        {"sold CE exit", "CE Sell", "Exit", "Exit LOTs", "1", {{"B", 0, 105.0}}, {{0, 1}}},
        {"sold PE add", "PE Sell", "Add", "Add LOTs", "1", {{"S", 0, 95.0}}, {{0, 3}}},
    };
    // Each case on a strike of its own, four steps apart; the hedges go out first.
    auto strikeOf = [&](std::size_t i) { return a + (4 * (long long)i - 14) * step; };
    auto cpOf = [](const Case& c) { return std::string(c.gridType).substr(0, 2); };
    std::vector<Opened> positions;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string cp = cpOf(cases[i]);
        const long long k = strikeOf(i), away = cp == "CE" ? step : -step;
        ASSERT_TRUE(setOptionPrice(k + away, cp, 60.0));
        ASSERT_TRUE(setOptionPrice(k - away, cp, 150.0));
        positions.push_back({cases[i].gridType, k, 2, 100.0});
    }
    ASSERT_NO_FATAL_FAILURE(open(positions));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        QTableWidget* t = std::string(c.gridType).ends_with("Sell") ? sold() : bought();
        const std::string cp = cpOf(c);
        for (auto [header, price] :
             {std::pair{"LTP", "100.00"}, {"MA LTP", "60.00"}, {"MC LTP", "150.00"}})
            ASSERT_TRUE(shows(t, strikeOf(i), cp.c_str(), header, price)) << c.name << header;
    }

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        QTableWidget* t = std::string(c.gridType).ends_with("Sell") ? sold() : bought();
        const std::string cp = cpOf(c);
        const long long k = strikeOf(i);
        const int r = rowOf(t, k, cp.c_str());
        ASSERT_GE(r, 0);
        if (auto* box = cellWidget<QComboBox>(t, r, c.lotsColumn))
            box->setCurrentText(c.lots);
        else
            cellWidget<QLineEdit>(t, r, c.lotsColumn)->setText(c.lots);

        const std::size_t first = brokerOrders().size();
        cellWidget<QPushButton>(t, r, c.button)->click();
        const Json sent = brokerOrders(first);
        ASSERT_EQ(sent.size(), c.legs.size()) << sent.dump();
        long long soid = 0;
        for (std::size_t l = 0; l < c.legs.size(); ++l) {
            const Leg& leg = c.legs[l];
            const Json& o = sent[l];
            EXPECT_EQ(o.at("trantype"), leg.side) << l;
            EXPECT_EQ(o.at("qty"), std::to_string(std::stoll(c.lots) * lot)) << l;
            EXPECT_EQ(o.at("tsym"), tradingSymbol(k + leg.steps * step, cp)) << l;
            EXPECT_DOUBLE_EQ(std::stod(o.at("prc").get<std::string>()), leg.price) << l;
            EXPECT_EQ(o.value("remarks", ""), "S1") << l;
            const long long legSoid = desk->orderbook.at(o.at("norenordno").get<std::string>())
                                          .at("SOID")
                                          .get<long long>();
            if (l > 0) {
                EXPECT_EQ(legSoid, soid + 1) << "each leg under the next SOID";
            }
            soid = legSoid;
        }
        // The press changes no row; the fills do.
        EXPECT_EQ(cell(t, r, "LOTs"), "2");
        auto settled = [&] {
            for (auto [steps, lots] : c.rowsAfter) {
                const int at = rowOf(t, k + steps * step, cp.c_str());
                if (lots == 0 ? at >= 0 : at < 0 || cell(t, at, "LOTs") != std::to_string(lots))
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(pollUntil(settled));
    }
}

// Exit-all buys back the sold legs top to bottom with their whole lots, the hedges only with
// the box ticked; a second press sends nothing for rows already handled.
TEST_F(DeskAdjusting, ExitAllSoldLegsFirstHedgesWithTheBoxAndEachRowOnce) {
    ASSERT_NO_FATAL_FAILURE(open({{"CE Buy", a + 10 * step, 1, 100.0},
                                  {"PE Buy", a - 10 * step, 1, 100.0},
                                  {"CE Sell", a, 1, 100.0},
                                  {"PE Sell", a, 2, 100.0}}));
    for (auto [t, cp, k] : {std::tuple{sold(), "CE", a},
                            {sold(), "PE", a},
                            {bought(), "CE", a + 10 * step},
                            {bought(), "PE", a - 10 * step}})
        ASSERT_TRUE(shows(t, k, cp, "LTP", "100.00"));
    // What exit-all must send for a table: one order per row, top to bottom.
    auto exitsOf = [&](QTableWidget* t, const char* side) {
        std::vector<std::string> out;
        for (int r = 0; r < t->rowCount(); ++r)
            out.push_back(std::string(side) + " " +
                          std::to_string(std::stoll(cell(t, r, "LOTs")) * lot) + " " +
                          tradingSymbol(std::stoll(cell(t, r, "Strike")), cell(t, r, "C/P")));
        return out;
    };
    auto press = [&] { return pressExitAll(); };

    checkBox("chkExitSoldPositionS1")->setChecked(false);
    const auto soldExits = exitsOf(sold(), "B");
    ASSERT_EQ(soldExits.size(), 2u);
    EXPECT_EQ(press(), soldExits);
    EXPECT_EQ(press(), std::vector<std::string>{});
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0; }));
    EXPECT_EQ(bought()->rowCount(), 2) << "the hedges stay open";

    checkBox("chkExitSoldPositionS1")->setChecked(true);
    const auto hedgeExits = exitsOf(bought(), "S");
    EXPECT_EQ(press(), hedgeExits);
    EXPECT_EQ(press(), std::vector<std::string>{});
    ASSERT_TRUE(pollUntil([&] { return bought()->rowCount() == 0; }));
    EXPECT_EQ(desk->bookedposition.size(), 4u);
}

// The risk monitor, one check per second as ticker 4 runs it.

// A sold leg's stop-loss with a wait of 3: a second at the level resets the count, the third
// breached second in a row buys the whole position back, and the rule does not act again.
TEST_F(DeskAdjusting, SoldStopLossActsInTheThirdBreachedSecondAndOnce) {
    ASSERT_NO_FATAL_FAILURE(open({{"CE Sell", a, 2, 100.0}}));
    ASSERT_TRUE(shows(sold(), a, "CE", "LTP", "100.00"));
    lineEdit("txtSLWaitTimeS1")->setText("3");
    const int r = rowOf(sold(), a, "CE");
    cellWidget<QLineEdit>(sold(), r, "Leg SL")->setText("100");
    cellWidget<QComboBox>(sold(), r, "Exit LOTs")->setCurrentText("1");
    const struct {
        double price;
        const char* timer;
        std::size_t orders;
    } seconds[] = {{101, "1", 0}, {100, "0", 0}, {100.5, "1", 0},
                   {101, "2", 0}, {102, "3", 1}, {103, "4", 0}};
    for (const auto& second : seconds) {
        SCOPED_TRACE(second.price);
        ASSERT_TRUE(setOptionPrice(a, "CE", second.price));
        ASSERT_TRUE(
            shows(sold(), a, "CE", "LTP", QString::number(second.price, 'f', 2).toStdString()));
        const Json sent = riskCheck();
        EXPECT_EQ(cell(sold(), r, "SL Timer"), second.timer);
        ASSERT_EQ(sent.size(), second.orders) << sent.dump();
        if (second.orders == 0)
            continue;
        EXPECT_EQ(sent[0].at("trantype"), "B");
        EXPECT_EQ(sent[0].at("qty"), std::to_string(2 * lot)) << "the whole position";
        EXPECT_EQ(sent[0].at("tsym"), tradingSymbol(a, "CE"));
        EXPECT_DOUBLE_EQ(std::stod(sent[0].at("prc").get<std::string>()), 107.1);
        EXPECT_EQ(status(), "Sent BUY " + std::to_string(a) + " CE (Exit Leg by Leg SL)");
    }
    EXPECT_EQ(cell(sold(), r, "SL Placed"), "Placed");
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0; }));
    ASSERT_EQ(desk->bookedposition.size(), 1u);
    EXPECT_EQ(desk->bookedposition.at("1").at("LOTs"), 2);
    EXPECT_NEAR(desk->bookedposition.at("1").at("PL").get<double>(), -2.0 * 2 * lot, 1e-6);
}

// A bought leg's stop-loss acts below its level and its target above it, never at it; the
// stop-loss rule runs before the target rule.
TEST_F(DeskAdjusting, BoughtStopLossBelowAndTargetAboveStrictly) {
    const long long put = a - 4 * step, call = a + 4 * step;
    ASSERT_NO_FATAL_FAILURE(open({{"PE Buy", put, 1, 60.0}, {"CE Buy", call, 1, 60.0}}));
    cellWidget<QLineEdit>(bought(), rowOf(bought(), put, "PE"), "Leg SL")->setText("50");
    cellWidget<QLineEdit>(bought(), rowOf(bought(), call, "CE"), "Leg Target")->setText("80");
    auto priced = [&](double putPrice, double callPrice) {
        return setOptionPrice(put, "PE", putPrice) && setOptionPrice(call, "CE", callPrice) &&
               shows(bought(), put, "PE", "LTP", QString::number(putPrice, 'f', 2).toStdString()) &&
               shows(bought(), call, "CE", "LTP", QString::number(callPrice, 'f', 2).toStdString());
    };
    ASSERT_TRUE(priced(50, 80));
    EXPECT_EQ(riskCheck(), Json::array());
    ASSERT_TRUE(priced(49.95, 80.05));
    const Json sent = riskCheck();
    ASSERT_EQ(sent.size(), 2u) << sent.dump();
    EXPECT_EQ(sent[0].at("tsym"), tradingSymbol(put, "PE"));
    EXPECT_EQ(sent[1].at("tsym"), tradingSymbol(call, "CE"));
    for (const Json& o : sent) {
        EXPECT_EQ(o.at("trantype"), "S");
        EXPECT_EQ(o.at("qty"), std::to_string(lot));
    }
    EXPECT_EQ(riskCheck(), Json::array()) << "each rule once";
    ASSERT_TRUE(pollUntil([&] { return bought()->rowCount() == 0; }));
}

// A straddle that reads "NA" cannot be judged: that row is skipped and named once, and the rows
// after it and an armed profit threshold are still checked.
TEST_F(DeskAdjusting, AStraddleOnNAIsSkippedAndTheThresholdStillExits) {
    const long long hedge = a + 6 * step;
    ASSERT_TRUE(setOptionPrice(hedge, "PE", 60.0));
    ASSERT_NO_FATAL_FAILURE(open({{"CE Buy", hedge, 1, 40.0}, {"CE Sell", a, 1, 100.0}}));
    ASSERT_TRUE(setOptionPrice(a, "PE", 100.0));
    ASSERT_TRUE(shows(sold(), a, "CE", "Straddle LTP", "200.00"));
    ASSERT_TRUE(shows(bought(), hedge, "CE", "Straddle LTP", "100.00"));
    cellWidget<QLineEdit>(sold(), rowOf(sold(), a, "CE"), "Straddle SL")->setText("250");
    const int h = rowOf(bought(), hedge, "CE");
    cellWidget<QLineEdit>(bought(), h, "Straddle SL")->setText("50");

    // The feed reports an untraded contract at 0; the paper broker never prices one so.
    desk->dispatch_feed(Json{{"t", "tf"}, {"e", "NFO"}, {"tk", token(a, "PE")}, {"lp", "0.00"}});
    ASSERT_TRUE(shows(sold(), a, "CE", "Straddle LTP", "NA"));
    CapturedOutput out;
    EXPECT_EQ(riskCheck(), Json::array());
    EXPECT_EQ(riskCheck(), Json::array());
    EXPECT_EQ(cell(bought(), h, "Straddle SL Timer"), "0") << "judged, not breached";
    const auto named = [&] {
        const auto lines = out.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("Risk monitor cannot judge Straddle SL sold " +
                                    std::to_string(a) + " CE");
        });
    };
    EXPECT_EQ(named(), 1) << testing::PrintToString(out.lines());

    checkBox("chkExitSoldPositionS1")->setChecked(true);
    lineEdit("txtExitBelowS1")->setText("100000");
    checkBox("chkExitSLS1")->setChecked(true);
    const Json sent = riskCheck();
    ASSERT_EQ(sent.size(), 2u) << sent.dump();
    EXPECT_EQ(sent[0].at("trantype"), "B");
    EXPECT_EQ(sent[0].at("tsym"), tradingSymbol(a, "CE"));
    EXPECT_EQ(sent[1].at("trantype"), "S");
    EXPECT_EQ(sent[1].at("tsym"), tradingSymbol(hedge, "CE"));
    EXPECT_EQ(named(), 1);
}

// Exits refused by the broker stay "Placed" and are not sent again; each is named in red on the
// status line and in the log with its side, strike and rule. One is taken and then rejected,
// the other refused outright.
TEST_F(DeskAdjusting, RefusedExitsAreNotRetriedAndAreShownPlainly) {
    ASSERT_NO_FATAL_FAILURE(open({{"CE Sell", a, 1, 100.0}, {"PE Sell", a, 1, 100.0}}));
    const int call = rowOf(sold(), a, "CE");
    cellWidget<QLineEdit>(sold(), call, "Leg SL")->setText("100");
    paper.control().faults({{"reject_orders", {{"message", "RMS:Blocked for testing"}}}});
    ASSERT_TRUE(setOptionPrice(a, "CE", 101.0));
    ASSERT_TRUE(shows(sold(), a, "CE", "LTP", "101.00"));
    CapturedOutput out;
    const Json sent = riskCheck();
    ASSERT_EQ(sent.size(), 1u) << sent.dump();
    EXPECT_EQ(cell(sold(), call, "SL Placed"), "Placed");
    const std::string rejected =
        "ORDER REJECTED: BUY " + std::to_string(a) + " CE (Exit Leg by Leg SL), order " +
        sent[0].at("norenordno").get<std::string>() + "; not retried, act by hand";
    ASSERT_TRUE(pollUntil([&] { return status() == rejected; })) << status();
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    EXPECT_EQ(riskCheck(), Json::array()) << "not retried";
    EXPECT_EQ(cell(sold(), call, "LOTs"), "1");
    const auto lines = out.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), rejected), lines.end());
}

// Exit-all sends an exit for every lot open when it is pressed, whatever the markers say: again
// for a leg whose stop-loss exit was rejected, again after its own exit was refused, and never
// twice for lots whose exit is working at the broker.
TEST_F(DeskAdjusting, ExitAllCoversEveryOpenLotOnceWhateverFailedBefore) {
    // One after the other, so that the call's row is the first.
    ASSERT_NO_FATAL_FAILURE(open({{"CE Sell", a, 2, 100.0}}));
    ASSERT_NO_FATAL_FAILURE(open({{"PE Sell", a, 1, 100.0}}));
    const std::string ce = tradingSymbol(a, "CE"), pe = tradingSymbol(a, "PE");
    const int call = rowOf(sold(), a, "CE");
    cellWidget<QLineEdit>(sold(), call, "Leg SL")->setText("100");
    paper.control().faults({{"reject_orders", {{"message", "RMS:Blocked for testing"}}}});
    ASSERT_TRUE(setOptionPrice(a, "CE", 101.0));
    const Json slExit = riskCheck();
    ASSERT_EQ(slExit.size(), 1u);
    const std::string slNumber = slExit[0].at("norenordno");
    ASSERT_TRUE(
        pollUntil([&] { return desk->orderbook[slNumber].at("Order Status") == "REJECTED"; }));
    paper.control().clearFaults();

    auto press = [&] { return pressExitAll(); };
    const std::string oneLot = std::to_string(lot), twoLots = std::to_string(2 * lot);
    // The call's exit is refused outright; the put's goes.
    const std::string refusal = R"({"stat": "Not_Ok", "emsg": "Session Expired"})";
    paper.control().faults(
        {{"rest", {{"PlaceOrder", {{"status", 200}, {"body", refusal}, {"count", 1}}}}}});
    EXPECT_EQ(press(), std::vector<std::string>{"B " + oneLot + " " + pe});
    EXPECT_EQ(status().rfind("Sent BUY " + std::to_string(a) + " PE (Exit Leg by Exit All)", 0), 0u)
        << status();
    ASSERT_TRUE(pollUntil([&] { return rowOf(sold(), a, "PE") < 0; }));

    // Pressed again, the call goes; the market has run away from the desk's price, so its exit
    // rests at the broker.
    paper.control().setPrice("NFO", ce, 150.0);
    const std::size_t before = brokerOrders().size();
    EXPECT_EQ(press(), std::vector<std::string>{"B " + twoLots + " " + ce});
    const std::string working = brokerOrders(before).at(0).at("norenordno");
    ASSERT_TRUE(pollUntil([&] { return desk->orderbook[working].at("Order Status") == "OPEN"; }));
    EXPECT_EQ(press(), std::vector<std::string>{}) << "its exit is working";
    EXPECT_EQ(status(), "Exit All: the exits of " + std::to_string(a) +
                            " CE are working at the broker, not sent again");
    ASSERT_EQ(desk->exitOrders.size(), 3u);
    EXPECT_EQ(desk->exitOrders.back().number, working);
    EXPECT_EQ(desk->exitOrders.back().lots, 2);
    EXPECT_EQ(desk->exitState(desk->exitOrders.back()), "OPEN");

    // Rejected after all, it is sent again.
    paper.control().forceStatus(working, "REJECTED");
    ASSERT_TRUE(
        pollUntil([&] { return desk->orderbook[working].at("Order Status") == "REJECTED"; }));
    EXPECT_EQ(press(), std::vector<std::string>{"B " + twoLots + " " + ce});
}

// Automatic levels from the settings at the row's creation: on new rows and, after a restart,
// on the restored rows with the settings of then.
TEST_F(DeskAdjusting, AutomaticLevelsArmNewAndRestoredRows) {
    struct Settings {
        bool soldSL;
        const char *soldSLValue, *soldSLType, *soldSLAction;
        bool soldTarget;
        const char *soldTargetValue, *soldTargetType, *soldTargetAction, *strikes;
        bool boughtSL;
        const char *boughtSLValue, *boughtSLType;
    };
    auto apply = [&](const Settings& s) {
        checkBox("chkAutoLegSLSold")->setChecked(s.soldSL);
        lineEdit("txtAutoLegSLSold")->setText(s.soldSLValue);
        combo("cmbAutoLegSLTypeSold")->setCurrentText(s.soldSLType);
        combo("cmbAutoLegSLActionSold")->setCurrentText(s.soldSLAction);
        checkBox("chkAutoLegTrgSold")->setChecked(s.soldTarget);
        lineEdit("txtAutoLegTrgSold")->setText(s.soldTargetValue);
        combo("cmbAutoLegTrgTypeSold")->setCurrentText(s.soldTargetType);
        combo("cmbAutoLegTrgActionSold")->setCurrentText(s.soldTargetAction);
        combo("cmbAutoLegSLSoldStopMCStrike")->setCurrentText(s.strikes);
        checkBox("chkAutoLegSLBuy")->setChecked(s.boughtSL);
        lineEdit("txtAutoLegSLBuy")->setText(s.boughtSLValue);
        combo("cmbAutoLegSLTypeBuy")->setCurrentText(s.boughtSLType);
    };
    // The call's move-closer strike stands 3 strikes out of the money, the put's only 2.
    const long long call = a + 4 * step, put = a - 3 * step, hedge = a - 10 * step;
    struct Expected {
        bool soldTable;
        long long strike;
        const char* cp;
        const char *header, *whenNew, *whenRestored;
    };
    const Expected expected[] = {
        {true, call, "CE", "Leg SL", "3.46", "13.15"},
        {true, call, "CE", "Action on SL", "Move Away", "Exit Leg"},
        {true, call, "CE", "Leg Target", "2.84", "2.15"},
        {true, call, "CE", "Action on Target", "Move Close", "Exit Leg"},
        {true, put, "PE", "Leg SL", "3.46", "13.15"},
        {true, put, "PE", "Leg Target", "", "2.15"},
        {true, put, "PE", "Action on Target", "Exit Leg", "Exit Leg"},
        {false, hedge, "PE", "Leg SL", "0.1", ""},
    };
    auto verify = [&](bool restored) {
        for (const Expected& e : expected) {
            QTableWidget* t = e.soldTable ? sold() : bought();
            const int r = rowOf(t, e.strike, e.cp);
            ASSERT_GE(r, 0) << e.strike << e.cp;
            const std::string shown =
                cellWidget<QWidget>(t, r, e.header)
                    ->property(std::string(e.header).starts_with("Action") ? "currentText" : "text")
                    .toString()
                    .toStdString();
            EXPECT_EQ(shown, restored ? e.whenRestored : e.whenNew)
                << e.strike << e.cp << " " << e.header << (restored ? " restored" : " new");
        }
    };

    apply({true, "10", "%", "Move Away", true, "10", "%", "Move Close", "3", true, "50", "%"});
    ASSERT_NO_FATAL_FAILURE(
        open({{"PE Buy", hedge, 1, 0.15}, {"CE Sell", call, 1, 3.15}, {"PE Sell", put, 1, 3.15}}));
    verify(false);

    restart();
    apply(
        {true, "10", "Points", "Exit Leg", true, "1", "Points", "Exit Leg", "3", false, "50", "%"});
    ASSERT_TRUE(signIn()) << status();
    ASSERT_EQ(sold()->rowCount(), 2);
    ASSERT_EQ(bought()->rowCount(), 1);
    verify(true);
}

// Exit-all on the strategy's profit: NIFTY's lot of 65 cannot make a profit of exactly 5000,
// SENSEX's lot of 20 can.
class SensexDesk : public DeskAdjusting {
  protected:
    std::string symbol() const override { return "SENSEX"; }
};

// At exactly the threshold nothing happens however long; above it, exit-all runs in the second
// breached second of a wait of 2, and the threshold is disarmed.
TEST_F(SensexDesk, ExitAboveActsStrictlyAboveAfterItsSeconds) {
    ASSERT_NO_FATAL_FAILURE(open({{"CE Sell", a, 1, 300.0}}));
    ASSERT_TRUE(setOptionPrice(a, "CE", 50.0));
    ASSERT_TRUE(pumpUntil([&] {
        return readNumber(label("lblStrategyPLS1")->text().toStdString()) == 5000.0;
    })) << label("lblStrategyPLS1")->text().toStdString();
    lineEdit("txtSLWaitTimeS1")->setText("2");
    lineEdit("txtExitAboveS1")->setText("5000");
    checkBox("chkExitTargetS1")->setChecked(true);
    for (int second = 0; second < 3; ++second)
        EXPECT_EQ(riskCheck(), Json::array());
    EXPECT_EQ(desk->SLTimerProfitAbove, 0);

    lineEdit("txtExitAboveS1")->setText("4999.99");
    EXPECT_EQ(riskCheck(), Json::array());
    EXPECT_EQ(desk->SLTimerProfitAbove, 1);
    const Json sent = riskCheck();
    ASSERT_EQ(sent.size(), 1u) << sent.dump();
    EXPECT_EQ(sent[0].at("trantype"), "B");
    EXPECT_EQ(sent[0].at("qty"), std::to_string(lot));
    EXPECT_EQ(sent[0].at("tsym"), tradingSymbol(a, "CE"));
    EXPECT_EQ(desk->SLTimerProfitAbove, 0);
    // It fired once and is disarmed, saying so: the profit booked stays above it, and the next
    // entry must not be exited by it.
    EXPECT_FALSE(checkBox("chkExitTargetS1")->isChecked());
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0; }));
    ASSERT_NO_FATAL_FAILURE(open({{"PE Sell", a, 1, 300.0}}));
    for (int second = 0; second < 4; ++second)
        EXPECT_EQ(riskCheck(), Json::array()) << second;
    EXPECT_EQ(sold()->rowCount(), 1);
    // The status line shows the newest event by now; the event list keeps the disarming.
    EXPECT_EQ(eventsWith("the threshold is now disarmed").size(), 1u) << status();
}

}  // namespace
}  // namespace vexlo::test
