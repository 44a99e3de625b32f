// The road of one fill, end to end, signed in to the paper broker: a short straddle with hedges
// from the grid, a price that breaches a stop-loss for its wait time, the exit it sends and the
// poll that books it, a move away, exit-all on the strategy's profit, and a restart that
// restores the same booked total.
#include "PaperDesk.h"
#include "desk/Arithmetic.h"
#include "format/JsonText.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

std::string upperCased(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Signed in as each broker whose gateway the paper broker plays.
class Road : public PaperDesk, public ::testing::WithParamInterface<std::string> {
  protected:
    Road() : PaperDesk(GetParam()) {}

    double strategyProfit() const {
        return readNumber(label("lblStrategyPLS1")->text().toStdString()).value_or(-1e18);
    }
    Json savedFile(const char* name) {
        return format::parseJson(readFile(folders.paths.dayFolder / name));
    }
};

TEST_P(Road, OneFillFromThePriceToTheBookAndBackAfterARestart) {
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(chooseSymbol("NIFTY", 0));
    startStrategy();
    combo("cmbOrderTypeS1")->setCurrentText("Limit");
    combo("cmbProductS1")->setCurrentText("NRML");
    lineEdit("txtBufferS1")->setText("5");
    const long long a = atm(), step = desk->currentStrikeStep(), lot = desk->currentLotSize();
    const long long callHedge = a + 10 * step, putHedge = a - 10 * step, away = a - step;

    // A short straddle at the money with hedges ten strikes out, the hedges bought first.
    const struct {
        const char* type;
        long long strike;
        double price;
    } grid[] = {{"CE Buy", callHedge, 20},
                {"PE Buy", putHedge, 20},
                {"CE Sell", a, 100},
                {"PE Sell", a, 100}};
    ASSERT_TRUE(setOptionPrice(away, "PE", 60));
    for (int r = 0; r < 4; ++r) {
        ASSERT_TRUE(
            setOptionPrice(grid[r].strike, std::string(grid[r].type).substr(0, 2), grid[r].price));
        ASSERT_TRUE(setRow(r, grid[r].type, grid[r].strike, 1));
    }
    execute();
    ASSERT_EQ(brokerOrders().size(), 4u);
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 2 && bought()->rowCount() == 2; }));
    ASSERT_TRUE(shows(sold(), a, "CE", "Straddle LTP", "200.00"));
    ASSERT_TRUE(shows(sold(), a, "PE", "MA LTP", "60.00"));
    ASSERT_TRUE(pumpUntil([&] { return strategyProfit() == 0; }));

    // 1. A price reaches the window: the leg's LTP, its strike's straddle and the profit.
    ASSERT_TRUE(setOptionPrice(a, "CE", 130));
    ASSERT_TRUE(shows(sold(), a, "CE", "LTP", "130.00"));
    EXPECT_TRUE(shows(sold(), a, "PE", "Straddle LTP", "230.00"));
    EXPECT_TRUE(pumpUntil([&] { return strategyProfit() == -30.0 * lot; })) << strategyProfit();

    // 2. The stop-loss at 120 with a wait of 2 presses Exit in the second breached second.
    lineEdit("txtSLWaitTimeS1")->setText("2");
    cellWidget<QLineEdit>(sold(), rowOf(sold(), a, "CE"), "Leg SL")->setText("120");
    EXPECT_EQ(riskCheck(), Json::array());
    const Json buyBack = riskCheck();
    ASSERT_EQ(buyBack.size(), 1u) << buyBack.dump();
    EXPECT_EQ(buyBack[0].at("trantype"), "B");
    EXPECT_EQ(buyBack[0].at("qty"), std::to_string(lot));
    EXPECT_EQ(buyBack[0].at("tsym"), tradingSymbol(a, "CE"));
    EXPECT_DOUBLE_EQ(std::stod(buyBack[0].at("prc").get<std::string>()), 136.5);

    // 3. The buy-back is in the book as "Placed" under the next SOID.
    const std::string number = buyBack[0].at("norenordno");
    ASSERT_TRUE(desk->orderbook.contains(number));
    EXPECT_EQ(desk->orderbook[number].at("Order Status"), "Placed");
    EXPECT_EQ(desk->orderbook[number].at("SOID"), 5);

    // 4, 5. The poll sees it complete, books the lot, saves the files and removes the row.
    ASSERT_TRUE(pollUntil([&] { return rowOf(sold(), a, "CE") < 0; }));
    // As the broker writes it: AliceBlue in lower case.
    EXPECT_EQ(upperCased(desk->orderbook[number].at("Order Status").get<std::string>()),
              "COMPLETE");
    ASSERT_EQ(desk->bookedposition.size(), 1u);
    EXPECT_EQ(desk->bookedposition.at("1").at("Strike"), std::to_string(a));
    EXPECT_EQ(desk->bookedposition.at("1").at("CEPE"), "CE");
    EXPECT_NEAR(desk->bookedposition.at("1").at("PL").get<double>(), -30.0 * lot, 1e-6);
    EXPECT_EQ(savedFile("BookedPositions.json"), desk->bookedposition);
    EXPECT_EQ(savedFile("Orderbook.json"), desk->orderbook);
    // Saved at 0 lots before the row went; a restore skips it.
    const Json savedSold = savedFile("SoldPosition.json");
    for (const auto& [row, leg] : savedSold.items())
        EXPECT_EQ(leg.at("Qty"), leg.at("optionType") == "CE" ? "0" : std::to_string(lot)) << row;

    // A move away of the sold put: bought back, and the put a strike further out sold.
    cellWidget<QPushButton>(sold(), rowOf(sold(), a, "PE"), "Move Away")->click();
    const Json move = brokerOrders(5);
    ASSERT_EQ(move.size(), 2u) << move.dump();
    EXPECT_EQ(move[0].at("trantype"), "B");
    EXPECT_EQ(move[0].at("tsym"), tradingSymbol(a, "PE"));
    EXPECT_EQ(move[1].at("trantype"), "S");
    EXPECT_EQ(move[1].at("tsym"), tradingSymbol(away, "PE"));
    ASSERT_TRUE(
        pollUntil([&] { return rowOf(sold(), a, "PE") < 0 && rowOf(sold(), away, "PE") >= 0; }));
    EXPECT_EQ(desk->bookedposition.size(), 2u);

    // Exit-all on the profit: above 1000 for the wait of 2, hedges included.
    ASSERT_TRUE(setOptionPrice(away, "PE", 10));
    ASSERT_TRUE(shows(sold(), away, "PE", "LTP", "10.00"));
    EXPECT_TRUE(pumpUntil([&] { return strategyProfit() == (-30.0 + 50.0) * lot; }))
        << strategyProfit();
    lineEdit("txtExitAboveS1")->setText("1000");
    checkBox("chkExitTargetS1")->setChecked(true);
    checkBox("chkExitSoldPositionS1")->setChecked(true);
    EXPECT_EQ(riskCheck(), Json::array());
    const Json all = riskCheck();
    ASSERT_EQ(all.size(), 3u) << all.dump();
    EXPECT_EQ(all[0].at("trantype"), "B") << "the sold leg first";
    EXPECT_EQ(all[0].at("tsym"), tradingSymbol(away, "PE"));
    for (int i : {1, 2})
        EXPECT_EQ(all[i].at("trantype"), "S");
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0 && bought()->rowCount() == 0; }));
    ASSERT_EQ(desk->bookedposition.size(), 5u);
    double total = 0;
    for (const auto& [id, entry] : desk->bookedposition.items())
        total += entry.at("PL").get<double>();
    EXPECT_NEAR(total, 20.0 * lot, 1e-6);
    const std::string bookedTotal = label("lblBookedPL")->text().toStdString();
    EXPECT_EQ(readNumber(bookedTotal), 20.0 * lot);
    const Json orderbook = desk->orderbook, book = desk->bookedposition;

    // A restart the same day: a new desk on the same folders restores the same book.
    restart();
    ASSERT_TRUE(signIn()) << status();
    EXPECT_FALSE(button("btnStartStrategyS1")->isEnabled());
    EXPECT_EQ(label("lblBookedPL")->text().toStdString(), bookedTotal);
    EXPECT_EQ(desk->bookedposition, book);
    EXPECT_EQ(booked()->rowCount(), 5);
    EXPECT_EQ(desk->orderbook, orderbook);
    EXPECT_EQ(sold()->rowCount(), 0);
    EXPECT_EQ(bought()->rowCount(), 0);
    poll();
    EXPECT_EQ(desk->bookedposition, book) << "nothing is booked twice";
}

INSTANTIATE_TEST_SUITE_P(Brokers, Road, ::testing::Values("Shoonya", "Aliceblue", "Flattrade"));

}  // namespace
}  // namespace vexlo::test
