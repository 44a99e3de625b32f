// The desk signed in to the paper broker while its routes are slow or fail: the window's thread
// never waits for the broker, and every failure of a periodic call is shown once, in red, with
// its reason, until the call works again.
#include <QListWidget>

#include "PaperDesk.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

class BrokerFailures : public PaperDesk {
  protected:
    void SetUp() override {
        PaperDesk::SetUp();
        ASSERT_TRUE(signInAndStart());
        combo("cmbOrderTypeS1")->setCurrentText("Market");
        poll();
    }
    QListWidget* events() const { return form->findChild<QListWidget*>("lstEventsS1"); }
    bool statusIsRed() const {
        return label("lblStatusS1")->styleSheet().contains("Red", Qt::CaseInsensitive);
    }
};

// A poll whose route answers after 35 s: the window goes on, asks no second poll meanwhile, and
// the desk closes at once, leaving the call to end without it.
TEST_F(BrokerFailures, ASlowOrderBookNeverHoldsTheWindow) {
    paper.control().faults({{"rest", {{"OrderBook", {{"delay_ms", 35000}}}}}});
    const std::size_t before = requestsTo("OrderBook");
    desk->update_Orderbook();
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("OrderBook") == before + 1; }));
    for (int i = 0; i < 5; ++i) {
        desk->update_Orderbook();
        desk->Check_SL();
        desk->Exit_All();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(desk->brokerWorker().pending(), 1u) << "one poll waits; none piles up behind it";
    EXPECT_EQ(requestsTo("OrderBook"), before + 1);
    closeDesk();
    EXPECT_FALSE(BrokerWorker::awaitDetached(std::chrono::milliseconds(0)))
        << "the desk closed while its call was still waiting";
    paper.control().clearFaults();
}

// HTTP 500, a reply that is not JSON and a dropped connection: each shown once while it lasts,
// then the end of it; the order filled meanwhile reaches the positions.
TEST_F(BrokerFailures, AFailingOrderBookIsShownOnceAndItsFillsArriveAfterwards) {
    const Json faults[] = {Json{{"status", 500}}, Json{{"status", 200}, {"body", "<html>"}},
                           Json{{"drop", true}}};
    int legs = 0;
    for (const Json& fault : faults) {
        SCOPED_TRACE(fault.dump());
        paper.control().faults({{"rest", {{"OrderBook", fault}}}});
        ASSERT_TRUE(setRow(0, "CE Sell", atm(), 1));
        execute();
        for (int i = 0; i < 3; ++i)
            poll();
        EXPECT_EQ(eventsWith("Order book not refreshed since").size(), 1u);
        EXPECT_TRUE(statusIsRed()) << status();
        EXPECT_NE(status().find("Order book not refreshed since"), std::string::npos) << status();
        auto lotsHeld = [&] { return sold()->rowCount() ? cell(sold(), 0, "LOTs") : "0"; };
        EXPECT_EQ(lotsHeld(), std::to_string(legs))
            << "no fill is applied while the book is unread";

        paper.control().clearFaults();
        ++legs;
        ASSERT_TRUE(pollUntil([&] { return lotsHeld() == std::to_string(legs); }));
        EXPECT_EQ(eventsWith("Order book refreshed again").size(), 1u);
        events()->clear();
    }
}

TEST_F(BrokerFailures, FundsThatCannotBeReadAreUnavailableNotAnAmount) {
    ASSERT_TRUE(label("lblMarginAvailable")->text().startsWith(QString::fromUtf8("₹")));
    for (const Json& fault : {Json{{"status", 500}}, Json{{"status", 200}, {"body", "{}"}}}) {
        SCOPED_TRACE(fault.dump());
        paper.control().faults({{"rest", {{"Limits", fault}}}});
        desk->update_Funds();
        ASSERT_TRUE(settle(*desk));
        EXPECT_EQ(label("lblMarginAvailable")->text(), "unavailable");
        EXPECT_TRUE(label("lblMarginAvailable")->styleSheet().contains("red"));
        EXPECT_EQ(eventsWith("Funds not refreshed since").size(), 1u);

        paper.control().clearFaults();
        desk->update_Funds();
        ASSERT_TRUE(settle(*desk));
        EXPECT_TRUE(label("lblMarginAvailable")->text().startsWith(QString::fromUtf8("₹")));
        EXPECT_EQ(eventsWith("Funds refreshed again").size(), 1u);
        events()->clear();
    }
}

}  // namespace
}  // namespace vexlo::test
