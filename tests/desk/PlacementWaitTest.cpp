// An order on its way to the broker, signed in to the paper broker: the window's events run
// while the desk waits for the answer, a placement without an answer is unknown on every
// gateway and found in the order book afterwards, and an Exit All pressed meanwhile withdraws
// what the Execute has not sent and exits what its sent orders fill.
#include <atomic>

#include <QTimer>

#include "PaperDesk.h"
#include "desk/OrderPacer.h"
#include "format/JsonText.h"
#include "tests/support/common/Gate.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

// The desk's settings with a short HTTP deadline, so that a slow placement goes unanswered.
void shortDeadline(const DeskFolders& folders) {
    const auto file = folders.paths.appFolder / "settings.json";
    Json settings = format::parseJson(readFile(file));
    settings["http_timeout_seconds"] = 2;
    writeFile(file, format::toJsonText(settings));
}

// Counts the window's timer events while `running` is set.
class EventCounter {
  public:
    EventCounter() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { count += running; });
        timer_.start();
    }
    bool running = false;
    int count = 0;

  private:
    QTimer timer_;
};

struct Gateway {
    const char* broker;
    const char* placeRoute;  // the paper broker's name of its placement route
};

class UnansweredPlacement : public PaperDesk, public ::testing::WithParamInterface<Gateway> {
  protected:
    UnansweredPlacement() : PaperDesk(GetParam().broker) {}
    void SetUp() override {
        PaperDesk::SetUp();
        shortDeadline(folders);
        ASSERT_TRUE(signInAndStart());
        combo("cmbOrderTypeS1")->setCurrentText("Market");
    }
};

// The broker takes the order and answers after the deadline.
TEST_P(UnansweredPlacement, IsUnknownWhileTheWindowRunsAndIsFoundInTheOrderBook) {
    paper.control().faults(
        {{"rest", {{GetParam().placeRoute, {{"delay_ms", 5000}, {"count", 1}}}}}});
    ASSERT_TRUE(setRow(0, "CE Sell", atm(), 1));
    EventCounter events;
    events.running = true;
    execute();
    events.running = false;
    EXPECT_GT(events.count, 0) << "the window's events ran while the placement waited";
    EXPECT_NE(status().find("outcome unknown"), std::string::npos) << status();
    EXPECT_EQ(status().find("not placed"), std::string::npos) << status();
    EXPECT_TRUE(label("lblStatusS1")->styleSheet().contains("Red", Qt::CaseInsensitive));
    EXPECT_TRUE(desk->orderbook.empty());
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 1; })) << status();
    EXPECT_EQ(desk->orderbook.size(), 1u);
    EXPECT_EQ(eventsWith("Order without an answer found at the broker").size(), 1u);
    EXPECT_TRUE(eventsWith("was not placed").empty());
}

INSTANTIATE_TEST_SUITE_P(Gateways, UnansweredPlacement,
                         ::testing::Values(Gateway{"Shoonya", "PlaceOrder"},
                                           Gateway{"Flattrade", "PlaceOrder"},
                                           Gateway{"Aliceblue", "placeOrder/executePlaceOrder"}),
                         [](const auto& info) { return std::string(info.param.broker); });

class ExitAllDuringExecute : public PaperDesk {
  protected:
    void SetUp() override {
        PaperDesk::SetUp();
        ASSERT_TRUE(signInAndStart());
        combo("cmbOrderTypeS1")->setCurrentText("Market");
        // One order a second on a clock of the test's own; the wait for the second's turn
        // holds at the gate.
        desk->setOrderPacer(std::make_unique<OrderPacer>(
            1, [t = elapsed] { return OrderPacer::TimePoint(std::chrono::nanoseconds(t->load())); },
            [t = elapsed, g = gate](std::chrono::steady_clock::duration d) {
                g->pass(std::chrono::seconds(5));
                *t += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
            }));
    }
    std::shared_ptr<std::atomic<long long>> elapsed = std::make_shared<std::atomic<long long>>(0);
    // The wait for the second's turn holds here until the test lets it go on.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(ExitAllDuringExecute, WithdrawsTheUnsentLegsAndExitsWhatTheSentOnesFill) {
    const long long k = atm();
    ASSERT_TRUE(setRow(0, "CE Sell", k, 1));
    ASSERT_TRUE(setRow(1, "PE Sell", k, 1));
    ASSERT_TRUE(setRow(2, "CE Sell", k + 50, 1));
    // Exit All pressed while the second leg waits for its turn.
    bool executing = false, pressedDuringExecute = false;
    std::string statusWhileWaiting;
    QTimer presser;
    presser.setInterval(5);
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (!gate->reached() || pressedDuringExecute)
            return;
        pressedDuringExecute = executing;
        statusWhileWaiting = status();
        desk->Exit_All();
        gate->open();
    });
    presser.start();
    executing = true;
    execute();
    executing = false;
    presser.stop();
    ASSERT_TRUE(pressedDuringExecute);
    EXPECT_EQ(statusWhileWaiting, "Sending order 1 of 1");

    ASSERT_EQ(brokerOrders().size(), 1u) << "the withdrawn legs never left";
    EXPECT_EQ(brokerOrders()[0].at("tsym"), tradingSymbol(k, "CE"));
    EXPECT_EQ(eventsWith("Execute: 1 of 3 legs placed; withdrawn by Exit All, not sent: SELL " +
                         std::to_string(k) + " PE, SELL " + std::to_string(k + 50) + " CE")
                  .size(),
              1u);
    auto* grid = table("tblPlaceOrderS1");
    EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(grid->item(1, 0)->checkState(), Qt::Checked) << "a withdrawn row was never sent";
    EXPECT_EQ(grid->item(2, 0)->checkState(), Qt::Checked);

    // The sent leg fills after the Exit All: what it adds is exited, once.
    ASSERT_TRUE(pollUntil([&] { return brokerOrders().size() == 2; })) << status();
    EXPECT_EQ(brokerOrders()[1].at("trantype"), "B");
    EXPECT_EQ(brokerOrders()[1].at("tsym"), tradingSymbol(k, "CE"));
    EXPECT_EQ(brokerOrders()[1].at("qty"), brokerOrders()[0].at("qty"));
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0 && booked()->rowCount() == 1; }))
        << status();
    for (int i = 0; i < 3; ++i)
        poll();
    EXPECT_EQ(brokerOrders().size(), 2u) << "nothing is sent twice";
}

}  // namespace
}  // namespace vexlo::test
