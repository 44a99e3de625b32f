// The desk signed in to the paper broker as AliceBlue: the sign-in's refusals, a rejected exit
// shown as one, and HTTP failures on every route the desk uses while it goes on.
#include <algorithm>

#include "PaperDesk.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

// Fixture that fixes the broker name passed to PaperDesk, so the inherited sign-in, order and
// polling helpers run against the Aliceblue gateway.
class AliceDesk : public PaperDesk {
  protected:
    AliceDesk() : PaperDesk("Aliceblue") {}

    void configure(const std::string& loginId, const std::string& apiKey) {
        desk->SaveConfig("Aliceblue", QString::fromStdString(loginId),
                         QString::fromStdString(apiKey), "", "", "", "");
    }
    // Matches text as a substring of a single captured line, so text split over two lines is not
    // found.
    bool printed(const CapturedOutput& out, const std::string& text) const {
        const auto lines = out.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    // Signed in, NIFTY's nearest expiry, started, limit orders 5 % through; one sold call.
    void openSoldCall() {
        // A failed ASSERT here leaves only this helper, not the test that called it. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on without a
        // position.
        ASSERT_TRUE(signIn()) << status();
        ASSERT_TRUE(chooseSymbol("NIFTY", 0));
        startStrategy();
        limitOrders("5");
        ASSERT_TRUE(setOptionPrice(atm(), "CE", 100));
        ASSERT_TRUE(setRow(0, "CE Sell", atm(), 1));
        execute();
        ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 1; })) << status();
    }
};

TEST_F(AliceDesk, AWrongApiKeyStopsTheSignInBeforeAnyContractMaster) {
    configure("PAPER01", "not the key");
    EXPECT_FALSE(desk->Login());
    EXPECT_EQ(status(), "Invalid Input");
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    EXPECT_EQ(requestsOn("contracts"), 0u);
    EXPECT_FALSE(std::filesystem::exists(folders.paths.appFolder / "NFO.csv"));
    EXPECT_FALSE(desk->socket_opened.load());
}

TEST_F(AliceDesk, AUserIdTypedInLowerCaseSignsIn) {
    configure("paper01", PaperFixture::demo().apiKey);
    ASSERT_TRUE(signIn()) << status();
    EXPECT_TRUE(desk->socket_opened.load());
    EXPECT_TRUE(std::filesystem::exists(folders.paths.dayFolder / "INDICES.csv"));
}

TEST_F(AliceDesk, ARejectedExitShowsAsOne) {
    ASSERT_NO_FATAL_FAILURE(openSoldCall());
    const long long a = atm();
    // The broker's latest order is the entry just filled. Its number is the key into the desk's
    // own order book, where it must read complete before the exit is tried.
    const std::string number = brokerOrders().back().at("norenordno");
    EXPECT_EQ(desk->orderbook[number].at("Order Status"), "complete");
    lineEdit("txtSLWaitTimeS1")->setText("");
    // The stop is 100 and the price then goes to 101, above it, which makes the exit of a sold leg
    // due.
    cellWidget<QLineEdit>(sold(), rowOf(sold(), a, "CE"), "Leg SL")->setText("100");
    // Set only after the entry has filled, since rejecting orders any earlier would stop the
    // position from opening.
    paper.control().faults({{"reject_orders", {{"message", "RMS:Margin Exceeds"}}}});
    ASSERT_TRUE(setOptionPrice(a, "CE", 101.0));
    ASSERT_TRUE(shows(sold(), a, "CE", "LTP", "101.00"));
    const Json sent = riskCheck();
    // Must stop the test on failure, because sent[0] is read below.
    ASSERT_EQ(sent.size(), 1u) << sent.dump();
    const std::string rejected =
        "ORDER REJECTED: BUY " + std::to_string(a) + " CE (Exit Leg by Leg SL), order " +
        sent[0].at("norenordno").get<std::string>() + "; not retried, act by hand";
    ASSERT_TRUE(pollUntil([&] { return status() == rejected; })) << status();
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    EXPECT_EQ(desk->orderbook[sent[0].at("norenordno").get<std::string>()].at("Order Status"),
              "rejected");
    // The rejected buy closed nothing, so the sold lot must still be shown as held.
    EXPECT_EQ(cell(sold(), rowOf(sold(), a, "CE"), "LOTs"), "1");
}

TEST_F(AliceDesk, AnHttp500OnEachRouteIsPrintedAndTheDeskGoesOn) {
    ASSERT_NO_FATAL_FAILURE(openSoldCall());
    const long long a = atm();
    struct Case {
        const char* route;
        const char* function;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"placeOrder/fetchOrderBook", "order_data", [&] { poll(); }},
        {"limits/getRmsLimits", "get_balance",
         [&] {
             // A failed ASSERT inside these lambdas ends only the lambda; the loop still goes on
             // to look for the printed line.
             desk->update_Funds();
             ASSERT_TRUE(settle(*desk));
         }},
        {"placeOrder/executePlaceOrder", "place_order",
         [&] {
             ASSERT_TRUE(setRow(0, "PE Sell", a, 1));
             ASSERT_TRUE(setOptionPrice(a, "PE", 90));
             execute();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        // Nothing clears the faults between cases. The count of 1 limits each to one answer, which
        // lets the order at the end of the test through.
        paper.control().faults({{"rest", {{c.route, {{"status", 500}, {"count", 1}}}}}});
        // Created before the call and anew for each route, so a line printed for an earlier route
        // cannot satisfy this one.
        CapturedOutput out;
        c.run();
        // The broker's answer comes back from the worker thread.
        EXPECT_TRUE(pumpUntil([&] {
            return printed(out, std::string("Module: aliceblue - Function: ") + c.function +
                                    " - 500 - Internal Server Error");
        }));
    }
    // The refused order made no row; the desk trades on once the service answers again.
    EXPECT_EQ(rowOf(sold(), a, "PE"), -1);
    // The same order as the refused one, still priced at 90 from the earlier case. With the sold
    // call it makes two rows.
    ASSERT_TRUE(setRow(0, "PE Sell", a, 1));
    execute();
    ASSERT_TRUE(pollUntil([&] { return rowOf(sold(), a, "PE") >= 0; })) << status();
    EXPECT_EQ(sold()->rowCount(), 2);
}

}  // namespace
}  // namespace vexlo::test
