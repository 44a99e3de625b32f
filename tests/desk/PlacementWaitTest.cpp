// An order on its way to the broker, signed in to the paper broker: the window's events run
// while the desk waits for the answer, a placement without an answer is unknown on every
// gateway and found in the order book afterwards, and an Exit All pressed meanwhile withdraws
// what the Execute has not sent and exits what its sent orders fill.
#include <atomic>

#include <QTimer>

#include "PaperDesk.h"
#include "desk/BrokerWorker.h"
#include "desk/OrderPacer.h"
#include "format/JsonText.h"
#include "tests/support/common/Gate.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

// One member of settings.json.
void setSetting(const DeskFolders& folders, const char* name, const Json& value) {
    const auto file = folders.paths.appFolder / "settings.json";
    Json settings = format::parseJson(readFile(file));
    settings[name] = value;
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
    // The paper broker's names of its placement and order-book routes.
    const char* placeRoute;
    const char* bookRoute;
};
void PrintTo(const Gateway& gateway, std::ostream* out) {
    *out << gateway.broker;
}

class UnansweredPlacement : public PaperDesk, public ::testing::WithParamInterface<Gateway> {
  protected:
    UnansweredPlacement() : PaperDesk(GetParam().broker) {}
    // Signed in with an HTTP deadline of `seconds`, started, market orders.
    void start(int seconds) {
        setSetting(folders, "http_timeout_seconds", seconds);
        ASSERT_TRUE(signInAndStart());
        combo("cmbOrderTypeS1")->setCurrentText("Market");
    }
};

// The broker takes the order and answers after the deadline.
TEST_P(UnansweredPlacement, IsUnknownWhileTheWindowRunsAndIsFoundInTheOrderBook) {
    ASSERT_NO_FATAL_FAILURE(start(2));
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

// A poll stuck at the broker holds no order back: the order goes, and is answered, on a session
// of its own while the poll still waits.
TEST_P(UnansweredPlacement, AnOrderDoesNotWaitForAStuckOrderBook) {
    ASSERT_NO_FATAL_FAILURE(start(60));
    ASSERT_TRUE(setRow(0, "CE Sell", atm(), 1));

    paper.control().faults({{"rest", {{GetParam().bookRoute, {{"delay_ms", 30000}}}}}});
    const std::size_t polls = requestsTo(GetParam().bookRoute);
    desk->update_Orderbook();
    ASSERT_TRUE(pumpUntil([&] { return requestsTo(GetParam().bookRoute) > polls; }));
    desk->execute_clicked();
    EXPECT_EQ(desk->brokerWorker().pending(), 1u) << "the poll still waits";
    EXPECT_EQ(brokerOrders().size(), 1u);
    EXPECT_EQ(desk->orderbook.size(), 1u) << status();
    // The desk closes without waiting for the stuck poll, which ends with the broker.
    closeDesk();
    paper.broker().stop();
    EXPECT_TRUE(BrokerWorker::awaitDetached(std::chrono::seconds(20)));
}

INSTANTIATE_TEST_SUITE_P(Gateways, UnansweredPlacement,
                         ::testing::Values(Gateway{"Shoonya", "PlaceOrder", "OrderBook"},
                                           Gateway{"Flattrade", "PlaceOrder", "OrderBook"},
                                           Gateway{"Aliceblue", "placeOrder/executePlaceOrder",
                                                   "placeOrder/fetchOrderBook"}),
                         [](const auto& info) { return std::string(info.param.broker); });

// One order a second on a clock of the test's own; from the `held`-th order's wait for its
// second's turn on, the wait holds at the gate until the test opens it.
class PacedDesk : public PaperDesk {
  protected:
    void paceAtGate(int held) {
        desk->setOrderPacer(std::make_unique<OrderPacer>(
            1, [t = elapsed] { return OrderPacer::TimePoint(std::chrono::nanoseconds(t->load())); },
            [t = elapsed, g = gate, held,
             waits = std::make_shared<std::atomic<int>>(0)](std::chrono::steady_clock::duration d) {
                if (++*waits >= held)
                    g->pass(std::chrono::seconds(5));
                *t += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
            }));
    }
    // Three legs sold at `k` and beside it, and Execute pressed; `whileHeld` runs on the
    // window's thread once, while the held wait holds, then the wait goes on. False when it
    // never ran.
    bool executeThreeLegs(long long k, const std::function<void()>& whileHeld) {
        if (!setRow(0, "CE Sell", k, 1) || !setRow(1, "PE Sell", k, 1) ||
            !setRow(2, "CE Sell", k + 50, 1))
            return false;
        bool ran = false;
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!gate->reached() || ran)
                return;
            ran = true;
            whileHeld();
            gate->open();
        });
        timer.start();
        execute();
        return ran;
    }
    std::shared_ptr<std::atomic<long long>> elapsed = std::make_shared<std::atomic<long long>>(0);
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

class ExitAllDuringExecute : public PacedDesk {
  protected:
    void SetUp() override {
        PaperDesk::SetUp();
        ASSERT_TRUE(signInAndStart());
        combo("cmbOrderTypeS1")->setCurrentText("Market");
        paceAtGate(1);
    }
};

TEST_F(ExitAllDuringExecute, WithdrawsTheUnsentLegsAndExitsWhatTheSentOnesFill) {
    const long long k = atm();
    // Exit All pressed while the second leg waits for its turn.
    bool executing = true, pressedDuringExecute = false;
    std::string statusWhileWaiting;
    ASSERT_TRUE(executeThreeLegs(k, [&] {
        pressedDuringExecute = executing;
        statusWhileWaiting = status();
        desk->Exit_All();
    }));
    executing = false;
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

// A desk killed in the middle of a paced Execute: the restart reads the day folder as the kill
// left it, and knows the orders placed before the kill as its own (their ids and their chase).
class KilledDuringExecute : public PacedDesk {
  protected:
    void SetUp() override {
        PaperDesk::SetUp();
        setSetting(folders, "chase_entries", true);
        restart();
        ASSERT_TRUE(signInAndStart());
        limitOrders();
        paper.control().call("fills", {{"hold", true}});
        // The third leg's wait for its turn holds.
        paceAtGate(2);
    }
};

TEST_F(KilledDuringExecute, TheRestartKnowsTheOrdersPlacedBeforeTheKillAsItsOwn) {
    const long long k = atm();
    // The kill comes while the third leg waits for its turn: what the disk holds then is all
    // a restart has. Exit All keeps the third leg from leaving, as the kill would.
    const auto bookFile = folders.paths.dayFolder / "Orderbook.json";
    std::optional<std::string> onDisk;
    ASSERT_TRUE(executeThreeLegs(k, [&] {
        if (std::filesystem::exists(bookFile))
            onDisk = readFile(bookFile);
        desk->Exit_All();
    }));
    const Json sent = brokerOrders();
    ASSERT_EQ(sent.size(), 2u) << sent.dump();

    closeDesk();
    if (onDisk)
        writeFile(bookFile, *onDisk);
    else
        std::filesystem::remove(bookFile);
    openDesk();
    ASSERT_TRUE(signIn()) << status();
    ASSERT_TRUE(chooseSymbol("NIFTY", 0));
    ASSERT_TRUE(pollUntil([&] {
        return desk->orderbook.contains(sent[0].at("norenordno").get<std::string>()) &&
               desk->orderbook.contains(sent[1].at("norenordno").get<std::string>());
    })) << desk->orderbook.dump();
    ASSERT_EQ(desk->orderbook.size(), 2u) << desk->orderbook.dump();
    for (int i = 0; i < 2; ++i) {
        const Json& entry = desk->orderbook.at(sent[i].at("norenordno").get<std::string>());
        SCOPED_TRACE(entry.dump());
        EXPECT_EQ(entry.at("SOID"), i + 1);
        ASSERT_TRUE(entry.contains("Chase")) << "adopted as a stranger's order, not chased";
        EXPECT_EQ(entry.at("Chase").at("Trading Symbol"), sent[i].at("tsym"));
    }
}

}  // namespace
}  // namespace vexlo::test
