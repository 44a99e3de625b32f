// What the trader is told of each order signed in to the paper broker: one sent without an
// answer is unknown until the order book shows it (or its absence), a refusal and a rejection
// carry the broker's reason, and a strategy placed in part is named so.
#include <QListWidget>

#include "PaperDesk.h"
#include "format/JsonText.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

class OrderOutcomes : public PaperDesk {
  protected:
    void SetUp() override {
        PaperDesk::SetUp();
        // A short deadline, so that a slow placement goes without an answer.
        const auto file = folders.paths.appFolder / "settings.json";
        Json settings = format::parseJson(readFile(file));
        settings["http_timeout_seconds"] = 2;
        writeFile(file, format::toJsonText(settings));
        ASSERT_TRUE(signInAndStart());
        combo("cmbOrderTypeS1")->setCurrentText("Market");
    }
    bool statusIsRed() const {
        return label("lblStatusS1")->styleSheet().contains("Red", Qt::CaseInsensitive);
    }
};

TEST_F(OrderOutcomes, APlacementWithoutAnAnswerIsUnknownUntilTheOrderBookShowsIt) {
    // Taken by the broker, answered after the deadline.
    paper.control().faults({{"rest", {{"PlaceOrder", {{"delay_ms", 5000}, {"count", 1}}}}}});
    ASSERT_TRUE(setRow(0, "CE Sell", atm(), 1));
    execute();
    EXPECT_NE(status().find("outcome unknown"), std::string::npos) << status();
    EXPECT_EQ(status().find("not placed"), std::string::npos) << status();
    EXPECT_TRUE(statusIsRed());
    EXPECT_TRUE(desk->orderbook.empty());
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 1; })) << status();
    ASSERT_EQ(desk->orderbook.size(), 1u);
    EXPECT_EQ(desk->orderbook.begin().value().at("SOID"), 1);
    EXPECT_EQ(eventsWith("Order without an answer found at the broker").size(), 1u);

    // Never reached the broker: named not placed after the polls that would have shown it.
    paper.control().faults({{"rest", {{"PlaceOrder", {{"drop", true}, {"count", 2}}}}}});
    ASSERT_TRUE(setRow(0, "PE Sell", atm(), 1));
    execute();
    EXPECT_NE(status().find("outcome unknown"), std::string::npos) << status();
    ASSERT_TRUE(pollUntil([&] { return !eventsWith("was not placed; act by hand").empty(); }));
    EXPECT_EQ(sold()->rowCount(), 1);
    EXPECT_EQ(desk->orderbook.size(), 1u);
}

TEST_F(OrderOutcomes, RefusalsAndRejectionsCarryTheBrokersReason) {
    const std::string refusal = R"({"stat": "Not_Ok", "emsg": "Session Expired"})";
    paper.control().faults(
        {{"rest", {{"PlaceOrder", {{"status", 200}, {"body", refusal}, {"count", 1}}}}}});
    ASSERT_TRUE(setRow(0, "CE Sell", atm(), 1));
    ASSERT_TRUE(setRow(1, "PE Sell", atm(), 1));
    execute();
    EXPECT_EQ(
        status().rfind("Execute: 1 of 2 legs placed; SELL " + std::to_string(atm()) + " CE", 0), 0u)
        << status();
    EXPECT_NE(status().find("Session Expired"), std::string::npos) << status();
    EXPECT_EQ(status().find("None"), std::string::npos) << status();
    EXPECT_TRUE(statusIsRed());

    paper.control().faults({{"reject_orders", {{"message", "RMS:Margin Shortfall"}}}});
    ASSERT_TRUE(setRow(0, "CE Sell", atm(), 1));
    execute();
    ASSERT_TRUE(pollUntil([&] { return !eventsWith("rejected by the broker").empty(); }));
    EXPECT_NE(eventsWith("rejected by the broker")[0].find("RMS:Margin Shortfall"),
              std::string::npos);
    // In red in the list, whatever the status line shows since.
    auto* list = form->findChild<QListWidget*>("lstEventsS1");
    const auto found = list->findItems("rejected by the broker", Qt::MatchContains);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0]->foreground().color(), QColor(200, 0, 0));
}

}  // namespace
}  // namespace vexlo::test
