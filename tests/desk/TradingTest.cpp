// Orders, fills, the order book, the position tables and the booked profit signed in to the
// paper broker, checked against what the broker received and against the day folder's files.
#include <thread>

#include "PaperDesk.h"
#include "brokers/Settings.h"
#include "format/JsonText.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

class DeskTrading : public PaperDesk {
  protected:
    // Signed in, NIFTY's nearest expiry, strategy started, limit orders with a 5 % buffer.
    void SetUp() override {
        PaperDesk::SetUp();
        ASSERT_TRUE(signInAndStart());
        limitOrders();
        lot = desk->currentLotSize();
        freezeLots = std::stoll(desk->symbolMasterValue("NIFTY", "Freeze Lots"));
    }

    // A grid row with its option's price set by the broker to `price`.
    void row(int r, const char* type, long long strike, long long lots, double price) {
        ASSERT_TRUE(setRow(r, type, strike, int(lots)));
        const std::string side = std::string(type).substr(0, 2);
        paper.control().setPrice("NFO", tradingSymbol(strike, side), price);
        const QString shown = QString::number(price, 'f', 2);
        ASSERT_TRUE(pumpUntil([&] {
            return table("tblPlaceOrderS1")->item(r, 4)->text() == shown;
        })) << r;
    }

    long long lot = 0, freezeLots = 0;
};

struct SentOrder {
    std::string side;
    long long units;
    std::string tradingSymbol;
    double price;
};

// The whole grid leaves in grid order, each row under its own SOID, a row above the freeze
// limit in slices; the fills become rows of the two tables.
TEST_F(DeskTrading, AGridStraddleWithHedgesLeavesInGridOrderAndItsFillsBecomeRows) {
    const long long a = atm();
    row(0, "CE Buy", a + 500, freezeLots + 2, 10.0);
    row(1, "PE Buy", a - 500, 1, 12.0);
    row(2, "CE Sell", a, 1, 100.0);
    row(3, "PE Sell", a, 1, 90.0);
    execute();

    const std::vector<SentOrder> expected = {
        {"B", freezeLots * lot, tradingSymbol(a + 500, "CE"), 10.5},
        {"B", 2 * lot, tradingSymbol(a + 500, "CE"), 10.5},
        {"B", lot, tradingSymbol(a - 500, "PE"), 12.6},
        {"S", lot, tradingSymbol(a, "CE"), 95.0},
        {"S", lot, tradingSymbol(a, "PE"), 85.5},
    };
    const Json sent = brokerOrders();
    ASSERT_EQ(sent.size(), expected.size()) << sent.dump();
    const std::vector<long long> soids = {1, 1, 2, 3, 4};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& o = sent[i];
        EXPECT_EQ(o.at("trantype"), expected[i].side);
        EXPECT_EQ(o.at("qty"), std::to_string(expected[i].units));
        EXPECT_EQ(o.at("tsym"), expected[i].tradingSymbol);
        EXPECT_EQ(o.at("prctyp"), "LMT");
        EXPECT_EQ(o.at("prd"), "M");
        EXPECT_DOUBLE_EQ(std::stod(o.at("prc").get<std::string>()), expected[i].price);
        EXPECT_EQ(o.value("remarks", ""), "S1");
        const std::string number = o.at("norenordno");
        ASSERT_TRUE(desk->orderbook.contains(number));
        EXPECT_EQ(desk->orderbook[number].at("SOID"), soids[i]);
        EXPECT_EQ(desk->orderbook[number].at("Order Status"), "Placed");
    }
    EXPECT_EQ(format::parseJson(readFile(folders.paths.dayFolder / "Orderbook.json")),
              desk->orderbook);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(table("tblPlaceOrderS1")->item(r, 0)->checkState(), Qt::Unchecked) << r;

    // Marketable limits fill at the market's price.
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 2 && bought()->rowCount() == 2; }));
    const int hedge = rowOf(bought(), a + 500, "CE");
    ASSERT_GE(hedge, 0);
    EXPECT_EQ(cell(bought(), hedge, "LOTs"), std::to_string(freezeLots + 2))
        << "both slices in one row";
    // The second slice's fill averaged the row: the average's shortest text.
    EXPECT_EQ(cell(bought(), hedge, "Sell Price"), "10.0");
    EXPECT_EQ(cell(bought(), hedge, "Symbol"), token(a + 500, "CE"));
    const int call = rowOf(sold(), a, "CE");
    ASSERT_GE(call, 0);
    EXPECT_EQ(cell(sold(), call, "LOTs"), "1");
    EXPECT_EQ(cell(sold(), call, "Sell Price"), "100.00");
    ASSERT_GE(rowOf(sold(), a, "PE"), 0);
    ASSERT_GE(rowOf(bought(), a - 500, "PE"), 0);
    for (const auto& [number, entry] : desk->orderbook.items())
        EXPECT_EQ(entry.at("Order Status"), "COMPLETE") << number;
    EXPECT_EQ(orderTable()->rowCount(), 5);
    EXPECT_EQ(orderTable()->item(0, 5)->text().toStdString(), std::to_string(freezeLots) + ".0")
        << "lots of the first slice";
    EXPECT_TRUE(std::filesystem::exists(folders.paths.dayFolder / "SoldPosition.json"));
}

// A short straddle laid out above its hedges leaves hedges first, so that no sell goes out
// naked; the setting keeps the grid's order for a trader who wants it.
TEST_F(DeskTrading, ExecuteSendsBuysBeforeSellsUnlessTheGridOrderIsKept) {
    for (const bool buysFirst : {true, false}) {
        SCOPED_TRACE(buysFirst);
        if (!buysFirst) {
            Settings settings = Settings::load(folders.paths.appFolder);
            settings.execute_buys_first = false;
            settings.save(folders.paths.appFolder);
            restart();
            ASSERT_TRUE(signIn());
            ASSERT_TRUE(chooseSymbol("NIFTY", 0));
        }
        const std::size_t first = brokerOrders().size();
        const long long a = atm();
        row(0, "CE Sell", a, 1, 100.0);
        row(1, "PE Sell", a, 1, 90.0);
        row(2, "CE Buy", a + 500, 1, 10.0);
        row(3, "PE Buy", a - 500, 1, 12.0);
        execute();
        std::vector<std::string> sent;
        for (const auto& o : brokerOrders(first))
            sent.push_back(o.at("trantype").get<std::string>() + " " +
                           o.at("tsym").get<std::string>());
        const std::string ce = "S " + tradingSymbol(a, "CE"), pe = "S " + tradingSymbol(a, "PE"),
                          hedgeCe = "B " + tradingSymbol(a + 500, "CE"),
                          hedgePe = "B " + tradingSymbol(a - 500, "PE");
        const std::vector<std::string> expected =
            buysFirst ? std::vector<std::string>{hedgeCe, hedgePe, ce, pe}
                      : std::vector<std::string>{ce, pe, hedgeCe, hedgePe};
        EXPECT_EQ(sent, expected);
    }
}

// After a change of strike the row shows no price until the new contract's own arrives, and
// Execute refuses the row meanwhile instead of pricing it from the old contract.
TEST_F(DeskTrading, ARowIsNeverPricedFromTheContractItShowedBefore) {
    const long long a = atm();
    row(0, "CE Sell", a, 1, 100.0);
    const long long other = a + 200;
    paper.control().setPrice("NFO", tradingSymbol(other, "CE"), 40.0);
    auto* grid = table("tblPlaceOrderS1");
    qobject_cast<QComboBox*>(grid->cellWidget(0, 2))->setCurrentText(QString::number(other));
    EXPECT_EQ(grid->item(0, 4)->text(), "") << "the old price is gone at once";
    execute();
    EXPECT_EQ(status(), "Execute stopped: row 1 (CE Sell " + std::to_string(other) +
                            ") has no price of its own contract yet");
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    EXPECT_EQ(brokerOrders().size(), 0u);

    ASSERT_TRUE(pumpUntil([&] { return grid->item(0, 4)->text() == "40.00"; }));
    execute();
    const Json sent = brokerOrders();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("tsym"), tradingSymbol(other, "CE"));
    EXPECT_DOUBLE_EQ(std::stod(sent[0].at("prc").get<std::string>()), 38.0);
}

// A sell priced a buffer below the smallest price would go at 0, which brokers refuse.
TEST_F(DeskTrading, ALimitNeverGoesBelowOneTick) {
    const long long far = atm() + 500;
    row(0, "CE Sell", far, 1, 0.05);
    execute();
    const Json sent = brokerOrders();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::stod(sent[0].at("prc").get<std::string>()), 0.05);
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 1; }));
}

// A second fill of the same contract adds lots at the weighted average; a closing fill books
// the profit under the next id and the row goes at 0 lots.
TEST_F(DeskTrading, FillsAverageAndAClosingFillIsBooked) {
    const long long a = atm();
    row(0, "CE Sell", a, 1, 100.0);
    execute();
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 1; }));

    row(0, "CE Sell", a, 2, 102.3);
    execute();
    ASSERT_TRUE(pollUntil([&] { return cell(sold(), 0, "LOTs") == "3"; }));
    EXPECT_EQ(cell(sold(), 0, "Sell Price"), "101.53333333333333");
    EXPECT_EQ(sold()->rowCount(), 1);

    row(0, "CE Buy", a, 3, 90.0);
    execute();
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0; }));
    EXPECT_EQ(bought()->rowCount(), 0) << "a closing buy opens nothing";
    ASSERT_EQ(desk->bookedposition.size(), 1u);
    const Json& entry = desk->bookedposition.at("1");
    EXPECT_EQ(entry.at("Strike"), std::to_string(a));
    EXPECT_EQ(entry.at("CEPE"), "CE");
    EXPECT_EQ(entry.at("LOTs"), 3);
    EXPECT_NEAR(entry.at("PL").get<double>(), (101.53333333333333 - 90.0) * 3 * lot, 1e-6);
    EXPECT_EQ(label("lblBookedPL")->text(), "2249.0");
    EXPECT_EQ(format::parseJson(readFile(folders.paths.dayFolder / "BookedPositions.json")),
              desk->bookedposition);
    EXPECT_EQ(booked()->rowCount(), 1);

    // The next closed lot is booked under id 2.
    row(0, "PE Sell", a, 1, 80.0);
    execute();
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 1; }));
    row(0, "PE Buy", a, 1, 85.0);
    execute();
    ASSERT_TRUE(pollUntil([&] { return desk->bookedposition.size() == 2; }));
    EXPECT_NEAR(desk->bookedposition.at("2").at("PL").get<double>(), -5.0 * lot, 1e-9);
}

TEST_F(DeskTrading, ARejectedOrderChangesTheBookAndTheFundsButMakesNoRow) {
    paper.control().faults({{"reject_orders", {{"message", "RMS:Blocked for testing"}}}});
    row(0, "CE Sell", atm(), 1, 100.0);
    execute();
    const Json sent = brokerOrders();
    ASSERT_EQ(sent.size(), 1u);
    const std::string number = sent[0].at("norenordno");
    ASSERT_TRUE(desk->orderbook.contains(number)) << "the broker gave it a number";
    const std::size_t limits = requestsTo("Limits");
    ASSERT_TRUE(
        pollUntil([&] { return desk->orderbook[number].at("Order Status") == "REJECTED"; }));
    EXPECT_GT(requestsTo("Limits"), limits) << "the funds are read again";
    EXPECT_EQ(orderTable()->item(0, 6)->text(), "REJECTED");
    EXPECT_EQ(sold()->rowCount(), 0);
    EXPECT_EQ(bought()->rowCount(), 0);
}

// Orders from the broker's own terminal for the strategy's symbol and expiry join the book
// under the next SOID and fill rows; those for another expiry are left alone.
TEST_F(DeskTrading, OutsideOrdersOfTheStrategysExpiryAreAdopted) {
    const long long a = atm();
    row(0, "CE Sell", a, 1, 100.0);
    execute();
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 1; }));

    const std::string other =
        paper.control().tradingSymbol("NIFTY", paper.control().expiries("NIFTY").at(1), a, "PE");
    const std::string otherNumber = paper.control().placeOutsideOrder("NFO", other, "S", int(lot));
    const std::string ours =
        paper.control().placeOutsideOrder("NFO", tradingSymbol(a, "PE"), "S", int(2 * lot));
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 2; }));
    ASSERT_TRUE(desk->orderbook.contains(ours));
    EXPECT_EQ(desk->orderbook[ours].at("SOID"), 2);
    EXPECT_EQ(desk->orderbook[ours].at("Order Status"), "COMPLETE");
    EXPECT_FALSE(desk->orderbook.contains(otherNumber));
    const int put = rowOf(sold(), a, "PE");
    ASSERT_GE(put, 0);
    EXPECT_EQ(cell(sold(), put, "LOTs"), "2");
}

// A record the desk cannot read (an equity order from the broker's terminal has no option name)
// is skipped and named once; the fills after it still reach the rows.
TEST_F(DeskTrading, AnUnreadableOrderIsSkippedAndTheOrdersAfterItStillFill) {
    CapturedOutput out;
    row(0, "CE Sell", atm(), 1, 100.0);
    execute();
    // Newer, so listed before the desk's own order.
    const std::string equity = paper.control()
                                   .call("order/place", {{"exch", "NSE"},
                                                         {"tsym", "RELIANCE-EQ"},
                                                         {"trantype", "B"},
                                                         {"qty", "1"},
                                                         {"prd", "C"}})
                                   .at("norenordno");
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 1; }));
    poll();
    const auto lines = out.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.starts_with("Order " + equity +
                                                        " skipped, it cannot be read: ");
                            }),
              1)
        << testing::PrintToString(lines);
    EXPECT_FALSE(desk->orderbook.contains(equity));
}

// A broker's refusal is shown and the run goes on; a row that cannot be sent stops the run in
// red before any of its rows leaves, and the orders sent before are in the saved book.
TEST_F(DeskTrading, RefusalsAndStoppedRunsAreShownAndNothingSentIsLost) {
    const long long a = atm();
    paper.control().faults({{"rest", {{"PlaceOrder", {{"status", 500}, {"count", 1}}}}}});
    row(0, "CE Sell", a, 1, 100.0);
    row(1, "PE Sell", a, 1, 90.0);
    execute();
    // The run is named as placed in part; the refusal itself is in the event list.
    EXPECT_EQ(status().rfind("Execute: 1 of 2 legs placed; SELL " + std::to_string(a) +
                                 " CE: the broker refused the order for ",
                             0),
              0u)
        << status();
    EXPECT_EQ(eventsWith("Order not placed: the broker refused the order for ").size(), 1u);
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    ASSERT_EQ(brokerOrders().size(), 1u) << "the second row still went";
    EXPECT_EQ(brokerOrders()[0].at("tsym"), tradingSymbol(a, "PE"));

    row(0, "CE Sell", a, 1, 100.0);
    table("tblPlaceOrderS1")->setItem(2, 3, new QTableWidgetItem("1"));
    table("tblPlaceOrderS1")->item(2, 0)->setCheckState(Qt::Checked);  // no type chosen
    row(3, "PE Sell", a, 1, 90.0);
    execute();
    EXPECT_EQ(status(), "Execute stopped: row 3 has no type");
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    ASSERT_EQ(brokerOrders().size(), 1u) << "no row of the run was sent";
    const Json saved = format::parseJson(readFile(folders.paths.dayFolder / "Orderbook.json"));
    EXPECT_TRUE(saved.contains(brokerOrders()[0].at("norenordno").get<std::string>()));
    EXPECT_EQ(saved, desk->orderbook);
}

// A new desk on the same folders the same day: the strategy, the order book, the booked table
// and total and the open rows come back, and a completion already applied is not applied again.
TEST_F(DeskTrading, ARestartTheSameDayRestoresEverythingOnce) {
    const long long a = atm();
    row(0, "CE Sell", a, 2, 100.0);
    row(1, "PE Sell", a, 1, 90.0);
    execute();
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 2; }));
    table("tblPlaceOrderS1")->item(1, 0)->setCheckState(Qt::Unchecked);
    row(0, "CE Buy", a, 1, 95.0);
    execute();
    ASSERT_TRUE(pollUntil([&] { return desk->bookedposition.size() == 1; }));
    const std::string bookedTotal = label("lblBookedPL")->text().toStdString();
    const Json orderbook = desk->orderbook;
    const int orderRows = orderTable()->rowCount();

    restart();
    ASSERT_TRUE(signIn()) << status();
    EXPECT_EQ(symbolShown(), "NIFTY");
    EXPECT_EQ(combo("cmbExpiryS1")->currentText().toStdString(), expiry);
    EXPECT_FALSE(button("btnStartStrategyS1")->isEnabled());
    EXPECT_EQ(desk->orderbook, orderbook);
    EXPECT_EQ(orderTable()->rowCount(), orderRows);
    EXPECT_EQ(label("lblBookedPL")->text().toStdString(), bookedTotal);
    EXPECT_EQ(booked()->rowCount(), 1);
    ASSERT_EQ(sold()->rowCount(), 2);
    EXPECT_EQ(cell(sold(), rowOf(sold(), a, "CE"), "LOTs"), "1");
    EXPECT_EQ(cell(sold(), rowOf(sold(), a, "PE"), "LOTs"), "1");

    // Polls of the unchanged broker list change nothing.
    for (int i = 0; i < 3; ++i)
        poll();
    EXPECT_EQ(cell(sold(), rowOf(sold(), a, "CE"), "LOTs"), "1");
    EXPECT_EQ(cell(sold(), rowOf(sold(), a, "PE"), "LOTs"), "1");
    EXPECT_EQ(desk->bookedposition.size(), 1u);
    EXPECT_EQ(desk->orderbook, orderbook);
}

// Thirty slices at ten a second: no ten-order window shorter than a second at the broker,
// with the progress on the status line.
TEST_F(DeskTrading, ThirtySlicesKeepToTheOrderRate) {
    Settings settings = Settings::load(folders.paths.appFolder);
    ASSERT_EQ(settings.max_orders_per_second, 10);
    const long long far = atm() + 900;
    row(0, "CE Buy", far, 30 * freezeLots, 0.5);

    // Arrival times seen from outside, polling the broker's order list.
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        std::size_t seen = 0;
        while (!stop.load()) {
            const std::size_t now = paper.control().orders().size();
            for (; seen < now; ++seen)
                arrivals.push_back(std::chrono::steady_clock::now());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    execute();
    ASSERT_TRUE(waitUntil([&] { return desk->orderbook.size() == 30; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    watcher.join();

    ASSERT_EQ(arrivals.size(), 30u);
    for (std::size_t i = 10; i < arrivals.size(); ++i)
        EXPECT_GE(arrivals[i] - arrivals[i - 10], std::chrono::milliseconds(900))
            << "orders " << i - 10 << " to " << i << " within one second";
    EXPECT_EQ(status(), "Sending order 30 of 30");
    for (const auto& o : brokerOrders())
        EXPECT_EQ(o.at("qty"), std::to_string(freezeLots * lot));
}

}  // namespace
}  // namespace vexlo::test
