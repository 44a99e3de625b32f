// The row buttons and exit-all signed in to the paper broker: the legs the broker receives, in
// their order, and the rows their fills leave.
#include "PaperDesk.h"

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
    // Waits until a cell of the row of `strike`/`cp` shows `text`.
    bool shows(QTableWidget* t, long long strike, const char* cp, const char* header,
               const std::string& text) {
        return pumpUntil([&] {
            const int r = rowOf(t, strike, cp);
            return r >= 0 && cell(t, r, header) == text;
        });
    }
    // Runs one risk check, as ticker 4 would, and gives the orders the broker received in it.
    Json check() {
        const std::size_t first = brokerOrders().size();
        desk->Check_SL();
        return brokerOrders(first);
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
    open(positions);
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
    open({{"CE Buy", a + 10 * step, 1, 100.0},
          {"PE Buy", a - 10 * step, 1, 100.0},
          {"CE Sell", a, 1, 100.0},
          {"PE Sell", a, 2, 100.0}});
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
    auto press = [&] {
        const std::size_t first = brokerOrders().size();
        desk->Exit_All();
        std::vector<std::string> out;
        for (const auto& o : brokerOrders(first))
            out.push_back(o.at("trantype").get<std::string>() + " " +
                          o.at("qty").get<std::string>() + " " + o.at("tsym").get<std::string>());
        return out;
    };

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

}  // namespace
}  // namespace vexlo::test
