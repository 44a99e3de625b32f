// Exits signed in to the paper broker: fills in parts reaching the rows as they happen, and a
// desk stopped in the middle of applying a fill.
#include "PaperDesk.h"
#include "desk/Arithmetic.h"
#include "desk/OrderPacer.h"
#include "format/JsonText.h"
#include "format/NumberText.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

class DeskExits : public StartedDesk {
  protected:
    // Sells `lots` of the call at `strike` at `price` through the grid and waits for its row.
    void openSoldCall(long long strike, int lots, double price) {
        ASSERT_TRUE(setOptionPrice(strike, "CE", price));
        ASSERT_TRUE(setRow(0, "CE Sell", strike, lots));
        execute();
        ASSERT_TRUE(pollUntil([&] { return lotsOf(strike) == std::to_string(lots); })) << status();
        table("tblPlaceOrderS1")->item(0, 0)->setCheckState(Qt::Unchecked);
    }
    // The LOTs cell of the strike's sold call; empty without a row.
    std::string lotsOf(long long strike) const {
        const int r = rowOf(sold(), strike, "CE");
        return r < 0 ? std::string() : cell(sold(), r, "LOTs");
    }
    // Presses the row's Exit for `lots`; the number of the order the broker received.
    std::string exitSoldCall(long long strike, int lots) {
        const int r = rowOf(sold(), strike, "CE");
        EXPECT_GE(r, 0);
        if (r < 0)
            return {};
        cellWidget<QComboBox>(sold(), r, "Exit LOTs")->setCurrentText(QString::number(lots));
        const std::size_t first = brokerOrders().size();
        cellWidget<QPushButton>(sold(), r, "Exit")->click();
        const Json sent = brokerOrders(first);
        EXPECT_EQ(sent.size(), 1u) << sent.dump();
        return sent.empty() ? std::string() : sent[0].at("norenordno").get<std::string>();
    }
    // The booked entries of a strike's call.
    Json bookedFor(long long strike) const {
        Json found = Json::array();
        for (const auto& [id, entry] : desk->bookedposition.items())
            if (entry.at("Strike") == std::to_string(strike) && entry.at("CEPE") == "CE")
                found.push_back(entry);
        return found;
    }
    std::string status(const std::string& number) const {
        return desk->orderbook.contains(number)
                   ? recordText(desk->orderbook.at(number).value("Order Status", Json("")))
                   : std::string();
    }
    using PaperDesk::status;

    // The ModifyOrder requests the broker received, as their jData.
    std::vector<Json> modifications() {
        std::vector<Json> found;
        const auto state = paper.control().state();
        for (const auto& r : state.at("requests"))
            if (r.at("route") == "ModifyOrder") {
                const std::string body = r.at("body").get<std::string>();
                const auto start = body.find("jData=") + 6;
                found.push_back(Json::parse(body.substr(start, body.find("&jKey=") - start)));
            }
        return found;
    }
    // Runs the watch of working orders, as ticker 3 does after its poll, until `done` holds.
    bool watchUntil(const std::function<bool()>& done) {
        return pumpUntil([&] {
            desk->update_Orderbook();
            desk->watch_orders();
            return done();
        });
    }
    std::string alerts() const { return label("lblAlertsS1")->text().toStdString(); }
    // One positions check answered.
    bool checkPositions() {
        const long long before = desk->positionsChecks_;
        desk->check_positions();
        return pumpUntil([&] { return desk->positionsChecks_ > before; });
    }
};

// 3 lots sold at 100; the buy-back at 94.50 fills a lot at a time: the first at the market's 90
// as it arrives, the second at its own limit, and the broker cancels the rest.
TEST_F(DeskExits, APartFillThenACancelLeavesTheRowsAndTheBookWithWhatFilled) {
    ASSERT_NO_FATAL_FAILURE(openSoldCall(a, 3, 100.0));
    ASSERT_TRUE(setOptionPrice(a, "CE", 90.0));
    paper.control().call("fills", {{"units_per_match", lot}});
    const std::string number = exitSoldCall(a, 3);
    ASSERT_FALSE(number.empty());

    ASSERT_TRUE(pollUntil([&] { return lotsOf(a) == "2"; }));
    EXPECT_EQ(status(number), "OPEN");
    ASSERT_EQ(bookedFor(a).size(), 1u);
    EXPECT_DOUBLE_EQ(bookedFor(a)[0].at("PL").get<double>(), 10.0 * double(lot));

    paper.control().call("match");
    ASSERT_TRUE(pollUntil([&] { return lotsOf(a) == "1"; }));
    ASSERT_EQ(bookedFor(a).size(), 2u);
    EXPECT_DOUBLE_EQ(bookedFor(a)[1].at("PL").get<double>(), 5.5 * double(lot));

    paper.control().forceStatus(number, "CANCELED");
    ASSERT_TRUE(pollUntil([&] { return status(number) == "CANCELED"; }));
    poll();
    EXPECT_EQ(lotsOf(a), "1");
    EXPECT_EQ(bookedFor(a).size(), 2u);
    EXPECT_DOUBLE_EQ(desk->bookedPL, 15.5 * double(lot));
    // The files hold what the rows show.
    const Json saved = format::parseJson(readFile(folders.paths.dayFolder / "SoldPosition.json"));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.begin()->at("Qty"), std::to_string(lot));
    EXPECT_EQ(format::parseJson(readFile(folders.paths.dayFolder / "BookedPositions.json")),
              desk->bookedposition);
}

// A desk killed after it saved an exit's fill in its book, before the rows took it ("rows"), or
// after the rows and the booking were saved, before the book recorded that ("book"): the
// restarted desk has the fill in its rows and its booking exactly once.
TEST_F(DeskExits, AFillSavedInTheBookReachesTheRowsOnceAcrossARestart) {
    const struct {
        const char* stage;
        int steps;  // the strike: the ATM plus this many steps
    } cases[] = {{"rows", 0}, {"book", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        const long long k = a + c.steps * step;
        ASSERT_NO_FATAL_FAILURE(openSoldCall(k, 2, 100.0));
        ASSERT_TRUE(setOptionPrice(k, "CE", 90.0));
        const double bookedBefore = desk->bookedPL;
        desk->fillStepHook = [stage = std::string(c.stage)](const char* at) {
            if (stage == at)
                throw std::runtime_error("killed");
        };
        const std::string number = exitSoldCall(k, 2);
        ASSERT_FALSE(number.empty());
        ASSERT_TRUE(pollUntil([&] { return status(number) == "COMPLETE"; }));
        poll();

        restart();
        ASSERT_TRUE(signIn()) << status();
        ASSERT_TRUE(chooseSymbol("NIFTY", 0));
        prepare();
        EXPECT_EQ(rowOf(sold(), k, "CE"), -1);
        EXPECT_EQ(rowOf(bought(), k, "CE"), -1) << "a buy-back applied twice opens a bought row";
        ASSERT_EQ(bookedFor(k).size(), 1u) << desk->bookedposition.dump();
        EXPECT_DOUBLE_EQ(bookedFor(k)[0].at("PL").get<double>(), 2 * 10.0 * double(lot));
        EXPECT_DOUBLE_EQ(desk->bookedPL, bookedBefore + 20.0 * double(lot));
        EXPECT_FALSE(desk->orderbook.at(number).contains("Applying"));
        // The broker's list at the next polls brings nothing new.
        poll();
        poll();
        EXPECT_EQ(bookedFor(k).size(), 1u);
        EXPECT_EQ(rowOf(sold(), k, "CE"), -1);
        EXPECT_EQ(rowOf(bought(), k, "CE"), -1);
    }
}

// The price runs away from a sold call's buy-back while nothing fills: each chase period (3 s
// on the desk's clock) the exit is re-priced from the desk's price and the buffer, never beyond
// the order rate, and it fills once the market takes it.
TEST_F(DeskExits, AWorkingExitIsRePricedEachPeriodWithinTheOrderRateUntilItFills) {
    ASSERT_NO_FATAL_FAILURE(openSoldCall(a, 1, 100.0));
    // The order rate on a clock of the test's own: one order a second.
    auto rate = std::make_shared<OrderPacer::TimePoint>(std::chrono::steady_clock::now());
    desk->setOrderPacer(std::make_unique<OrderPacer>(
        1, [rate] { return *rate; },
        [rate](std::chrono::steady_clock::duration d) { *rate += d; }));
    paper.control().call("fills", {{"hold", true}});
    const std::string number = exitSoldCall(a, 1);
    ASSERT_FALSE(number.empty());
    ASSERT_TRUE(setOptionPrice(a, "CE", 110.0));

    desk->watch_orders();
    clock.advance(std::chrono::milliseconds(2900));
    desk->watch_orders();
    EXPECT_TRUE(modifications().empty()) << "not before its period";
    clock.advance(std::chrono::milliseconds(100));
    desk->watch_orders();
    EXPECT_TRUE(modifications().empty()) << "the exit took this second's one order";
    *rate += std::chrono::seconds(1);
    ASSERT_TRUE(watchUntil([&] { return modifications().size() == 1; }));
    const Json first = modifications()[0];
    EXPECT_EQ(first.at("norenordno"), number);
    EXPECT_EQ(first.at("prc"), format::pyRepr(limitPrice(110.0, 5, 'B')));
    EXPECT_EQ(first.at("qty"), std::to_string(lot));
    EXPECT_EQ(first.at("tsym"), tradingSymbol(a, "CE"));
    ASSERT_TRUE(pumpUntil([&] { return desk->chasing_.empty(); }));
    desk->watch_orders();
    EXPECT_EQ(modifications().size(), 1u) << "once a period";

    // Further up; the next change a period later, and the market takes it.
    ASSERT_TRUE(setOptionPrice(a, "CE", 120.0));
    clock.advance(std::chrono::seconds(3));
    *rate += std::chrono::seconds(1);
    ASSERT_TRUE(watchUntil([&] { return modifications().size() == 2; }));
    EXPECT_EQ(modifications()[1].at("prc"), format::pyRepr(limitPrice(120.0, 5, 'B')));
    ASSERT_TRUE(pumpUntil([&] { return desk->chasing_.empty(); }));
    paper.control().call("fills", {{"hold", false}});
    ASSERT_TRUE(pollUntil([&] { return rowOf(sold(), a, "CE") < 0; }));
    ASSERT_EQ(bookedFor(a).size(), 1u);
    EXPECT_DOUBLE_EQ(bookedFor(a)[0].at("PL").get<double>(),
                     (100.0 - limitPrice(120.0, 5, 'B')) * double(lot));
    clock.advance(std::chrono::seconds(3));
    *rate += std::chrono::seconds(1);
    desk->watch_orders();
    EXPECT_EQ(modifications().size(), 2u) << "a filled exit is left alone";
    EXPECT_EQ(alerts(), "");
}

// An exit the market never takes: re-priced five times, a period apart and across a restart,
// then named in red until it is cancelled. Entries are not chased.
TEST_F(DeskExits, AnExitStillWorkingAfterTheLastTryIsNamedInRedAcrossARestart) {
    paper.control().call("fills", {{"hold", true}});
    ASSERT_TRUE(setOptionPrice(a, "CE", 100.0));
    ASSERT_TRUE(setRow(0, "CE Sell", a, 1));
    execute();
    const std::string entry = brokerOrders().back().at("norenordno");
    EXPECT_FALSE(desk->orderbook.at(entry).contains("Chase"));
    paper.control().call("fills", {{"hold", false}});
    ASSERT_TRUE(pollUntil([&] { return lotsOf(a) == "1"; }));
    table("tblPlaceOrderS1")->item(0, 0)->setCheckState(Qt::Unchecked);

    paper.control().call("fills", {{"hold", true}});
    const std::string number = exitSoldCall(a, 1);
    ASSERT_FALSE(number.empty());
    auto nextPeriod = [&](std::size_t seen) {
        clock.advance(std::chrono::seconds(3));
        return watchUntil([&] { return modifications().size() == seen; }) &&
               pumpUntil([&] { return desk->chasing_.empty(); });
    };
    ASSERT_TRUE(nextPeriod(1));
    ASSERT_TRUE(nextPeriod(2));

    restart();
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(chooseSymbol("NIFTY", 0));
    prepare();
    EXPECT_EQ(desk->orderbook.at(number).at("Chase").at("Tries"), 2);
    for (std::size_t seen = 3; seen <= 5; ++seen)
        ASSERT_TRUE(nextPeriod(seen)) << seen;
    EXPECT_EQ(alerts(), "") << "the last try still has its period";
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(watchUntil([&] { return alerts().find("exit not filled") != std::string::npos; }));
    EXPECT_EQ(modifications().size(), 5u);
    for (const auto& m : modifications())
        EXPECT_EQ(m.at("norenordno"), number);
    EXPECT_NE(alerts().find(number), std::string::npos) << alerts();
    EXPECT_NE(alerts().find("act by hand"), std::string::npos) << alerts();
    EXPECT_TRUE(label("lblAlertsS1")->isVisibleTo(form.get()));
    EXPECT_NE(status().find("exit not filled"), std::string::npos) << status();
    EXPECT_EQ(eventsWith("exit not filled").size(), 1u);

    // Still named after the next restart, and no try more.
    restart();
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(chooseSymbol("NIFTY", 0));
    EXPECT_NE(alerts().find("exit not filled"), std::string::npos) << alerts();
    clock.advance(std::chrono::seconds(3));
    desk->watch_orders();
    EXPECT_EQ(modifications().size(), 5u);

    paper.control().forceStatus(number, "CANCELED");
    ASSERT_TRUE(watchUntil([&] { return alerts().empty(); }));
    EXPECT_FALSE(label("lblAlertsS1")->isVisibleTo(form.get()));
    EXPECT_EQ(lotsOf(a), "1");
}

// An outside sell on the strategy's contract that the desk has not adopted: the difference is
// named after the second check, with both figures, kept across a restart and cleared when the
// broker's position agrees again. Nothing is corrected.
TEST_F(DeskExits, APositionDifferenceLastingTwoChecksIsNamedUntilItGoes) {
    ASSERT_NO_FATAL_FAILURE(openSoldCall(a, 1, 100.0));
    ASSERT_TRUE(checkPositions());
    EXPECT_TRUE(desk->positionDiffs.empty()) << desk->positionDiffs.dump();

    const std::size_t ordersBefore = brokerOrders().size();
    paper.control().placeOutsideOrder("NFO", tradingSymbol(a, "CE"), "S", int(lot));
    ASSERT_TRUE(checkPositions());
    EXPECT_EQ(alerts(), "") << "one check is not enough";
    ASSERT_TRUE(checkPositions());
    const std::string named =
        "desk " + std::to_string(-lot) + ", broker " + std::to_string(-2 * lot) + " units";
    EXPECT_NE(alerts().find(named), std::string::npos) << alerts();
    EXPECT_NE(alerts().find(std::to_string(a) + " CE"), std::string::npos) << alerts();
    EXPECT_EQ(eventsWith("positions differ").size(), 1u);

    restart();
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(chooseSymbol("NIFTY", 0));
    EXPECT_NE(alerts().find(named), std::string::npos) << alerts();

    paper.control().placeOutsideOrder("NFO", tradingSymbol(a, "CE"), "B", int(lot));
    ASSERT_TRUE(checkPositions());
    EXPECT_EQ(alerts(), "");
    EXPECT_TRUE(desk->positionDiffs.empty());
    EXPECT_EQ(brokerOrders().size(), ordersBefore + 2) << "the desk sent nothing itself";
    EXPECT_EQ(lotsOf(a), "1");
}

}  // namespace
}  // namespace vexlo::test
