// Exits signed in to the paper broker: fills in parts reaching the rows as they happen, and a
// desk stopped in the middle of applying a fill.
#include "PaperDesk.h"
#include "desk/Arithmetic.h"
#include "format/JsonText.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

class DeskExits : public PaperDesk {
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
    // Limit orders with a 5 % buffer and no wait time, as after every sign-in.
    void prepare() {
        limitOrders();
        lineEdit("txtSLWaitTimeS1")->setText("");
    }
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

    long long lot = 0, step = 0, a = 0;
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

}  // namespace
}  // namespace vexlo::test
