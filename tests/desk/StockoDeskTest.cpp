// The desk signed in to the paper broker as Stocko, through real headless Chromium on the
// broker's OAuth pages: a whole session from the sign-in to exit-all, and a rejected order.
#include <regex>

#include "PaperDesk.h"
#include "tests/support/common/TestCertificates.h"

namespace vexlo::test {
namespace {

using Json = nlohmann::ordered_json;

bool browserInstalled() {
    return std::filesystem::exists("/usr/bin/chromedriver") &&
           std::filesystem::exists("/usr/bin/chromium");
}

class StockoDesk : public PaperDesk {
  protected:
    StockoDesk() : PaperDesk("Stocko") {}

    void SetUp() override {
        if (!browserInstalled())
            GTEST_SKIP() << "chromium and chromium-driver are not installed";
        PaperDesk::SetUp();
        // Debian's browser, headless, trusting the paper broker's test certificate.
        Settings s = Settings::load(folders.paths.appFolder);
        s.chrome.driver = "/usr/bin/chromedriver";
        s.chrome.binary = "/usr/bin/chromium";
        s.chrome.headless = true;
        s.chrome.arguments = {"--ignore-certificate-errors-spki-list=" +
                              testCertificates().serverKeyPin};
        s.save(folders.paths.appFolder);
    }

    // Sets the broker's price of an option and waits until the grid row showing it has it.
    bool gridPrice(int row, long long strike, const char* cp, double price,
                   const std::string& shown) {
        if (!setOptionPrice(strike, cp, price))
            return false;
        return pumpUntil(
            [&] { return table("tblPlaceOrderS1")->item(row, 4)->text().toStdString() == shown; });
    }
};

// Prices as the paper market sets them to the paise, which the cells must show as such.
const std::regex kPriceText("[0-9]+\\.[0-9]{2}");

TEST_F(StockoDesk, ASessionFromTheBrowserSignInToExitAll) {
    // The broker lists its orders under other numbers than place-order answered.
    paper.control().faults({{"listed_numbers_differ", true}});
    CapturedOutput out;
    ASSERT_TRUE(signIn()) << status();
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Green") << status();
    const auto lines = out.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Chrome WebDriver closed"), lines.end())
        << "signed in through the browser";
    EXPECT_TRUE(std::filesystem::exists(folders.paths.appFolder / "access_token.txt"));
    EXPECT_TRUE(desk->socket_opened.load());

    // The masters: the day's contract files and a symbol master with both derivative segments.
    for (const char* file : {"NFO.csv", "BFO.csv", "NSE.csv", "BSE.csv", "SymbolMaster.csv"})
        EXPECT_TRUE(std::filesystem::exists(folders.paths.dayFolder / file)) << file;
    const std::string master = readFile(folders.paths.dayFolder / "SymbolMaster.csv");
    for (const char* row : {"\n[0-9]+,NIFTY,[^\n]*,NFO,", "\n[0-9]+,SENSEX,[^\n]*,BFO,"})
        EXPECT_TRUE(std::regex_search(master, std::regex(row))) << row;

    ASSERT_TRUE(chooseSymbol("NIFTY", 0));
    EXPECT_TRUE(std::regex_match(label("lblSymbolLTPS1")->text().toStdString(), kPriceText))
        << label("lblSymbolLTPS1")->text().toStdString();
    startStrategy();
    limitOrders("5");
    const long long a = atm();

    // A straddle above its hedges; prices whose paise a float division could blur.
    struct Leg {
        const char* type;
        long long strike;
        double price;
        const char* shown;
    };
    const std::vector<Leg> legs = {{"CE Sell", a, 123.45, "123.45"},
                                   {"PE Sell", a, 101.1, "101.10"},
                                   {"CE Buy", a + 500, 10.3, "10.30"},
                                   {"PE Buy", a - 500, 12.0, "12.00"}};
    for (int r = 0; r < int(legs.size()); ++r) {
        SCOPED_TRACE(legs[r].type);
        const std::string cp = std::string(legs[r].type).substr(0, 2);
        ASSERT_TRUE(setOptionPrice(legs[r].strike, cp, legs[r].price));
        ASSERT_TRUE(setRow(r, legs[r].type, legs[r].strike, 1));
        ASSERT_TRUE(gridPrice(r, legs[r].strike, cp.c_str(), legs[r].price, legs[r].shown))
            << table("tblPlaceOrderS1")->item(r, 4)->text().toStdString();
    }
    execute();
    const Json sent = brokerOrders();
    ASSERT_EQ(sent.size(), 4u) << sent.dump();

    // The fills reach the rows; the desk's own orders are matched, none adopted as outside.
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 2 && bought()->rowCount() == 2; }))
        << status();
    EXPECT_EQ(desk->orderbook.size(), 4u) << desk->orderbook.dump();
    for (const Json& o : sent) {
        const std::string number = o.at("norenordno");
        ASSERT_TRUE(desk->orderbook.contains(number)) << number;
        EXPECT_EQ(desk->orderbook[number].at("Order Status"), "complete") << number;
    }
    for (QTableWidget* t : {sold(), bought()})
        for (int r = 0; r < t->rowCount(); ++r)
            EXPECT_EQ(cell(t, r, "LOTs"), "1");
    ASSERT_TRUE(shows(sold(), a, "CE", "LTP", "123.45"));
    ASSERT_TRUE(setOptionPrice(a, "PE", 98.7));
    ASSERT_TRUE(shows(sold(), a, "PE", "LTP", "98.70"));
    for (QTableWidget* t : {sold(), bought()})
        for (int r = 0; r < t->rowCount(); ++r)
            EXPECT_TRUE(std::regex_match(cell(t, r, "LTP"), kPriceText)) << cell(t, r, "LTP");

    // The call's stop-loss fires once its price is above it.
    lineEdit("txtSLWaitTimeS1")->setText("");
    cellWidget<QLineEdit>(sold(), rowOf(sold(), a, "CE"), "Leg SL")->setText("130");
    ASSERT_TRUE(setOptionPrice(a, "CE", 131.25));
    ASSERT_TRUE(shows(sold(), a, "CE", "LTP", "131.25"));
    const Json exit = riskCheck();
    ASSERT_EQ(exit.size(), 1u) << exit.dump();
    EXPECT_EQ(exit[0].at("trantype"), "B");
    EXPECT_EQ(exit[0].at("tsym"), tradingSymbol(a, "CE"));
    ASSERT_TRUE(pollUntil([&] { return rowOf(sold(), a, "CE") < 0 && booked()->rowCount() == 1; }))
        << status();

    // Exit all, hedges too.
    checkBox("chkExitSoldPositionS1")->setChecked(true);
    const std::size_t before = brokerOrders().size();
    desk->Exit_All();
    EXPECT_TRUE(settle(*desk));
    EXPECT_EQ(brokerOrders(before).size(), 3u);
    ASSERT_TRUE(pollUntil([&] { return sold()->rowCount() == 0 && bought()->rowCount() == 0; }))
        << status();
    EXPECT_EQ(desk->orderbook.size(), 8u) << "every order the desk's own";
    for (const auto& [number, entry] : desk->orderbook.items())
        EXPECT_EQ(entry.at("Order Status"), "complete") << number;
    EXPECT_EQ(label("lblStrategyPLS1")->text(), label("lblBookedPL")->text());
}

TEST_F(StockoDesk, ARejectedOrderShowsInRedWithTheBrokersReason) {
    ASSERT_TRUE(signInAndStart()) << status();
    limitOrders("5");
    const long long a = atm();
    ASSERT_TRUE(setOptionPrice(a, "CE", 100));
    ASSERT_TRUE(setRow(0, "CE Sell", a, 1));
    paper.control().faults({{"reject_orders", {{"message", "RMS:Margin Exceeds"}}}});
    execute();
    const Json sent = brokerOrders();
    ASSERT_EQ(sent.size(), 1u) << sent.dump();
    const std::string number = sent[0].at("norenordno");
    ASSERT_TRUE(pollUntil([&] {
        return desk->orderbook.contains(number) &&
               desk->orderbook[number].at("Order Status") == "rejected";
    })) << status();
    EXPECT_NE(status().find("rejected by the broker: RMS:Margin Exceeds"), std::string::npos)
        << status();
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");
    EXPECT_EQ(sold()->rowCount(), 0);
}

}  // namespace
}  // namespace vexlo::test
