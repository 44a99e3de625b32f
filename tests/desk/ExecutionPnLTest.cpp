/*
 * Checks the order arithmetic on its own first, then a desk built on a real form but with no
 * broker behind it. The arithmetic tests cover limit prices, slices and pacing, the last on a
 * simulated clock so that no real time passes. The desk tests write positions straight into the
 * tables, call the booking or profit methods and read back labels, cells and the saved file.
 * Booked profit feeds the strategy profit, so the tests keep that order: book or load, refresh the
 * booked table, then update the strategy figure.
 */
#include <chrono>
#include <deque>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "DeskFixture.h"
#include "desk/Arithmetic.h"
#include "desk/OrderPacer.h"
#include "format/CsvTable.h"
#include "format/NumberText.h"

namespace vexlo::test {
namespace {

// The buffer is the percentage of the price cut down to whole ticks of 0.05. For 120.50 at 2
// percent it is 2.41, or 48.2 ticks, so 48 ticks or 2.40 go on for a buy and off for a sell. At
// 0.10 and 1 percent no whole tick is left, so one tick is used instead.
TEST(Pricing, LimitPricesAreABufferOfWholeTicksAwayAtLeastOneTick) {
    struct Case {
        double ltp;
        long long percent;
        const char *buy, *sell;
    } cases[] = {
        {120.50, 2, "122.9", "118.1"}, {3.15, 5, "3.3", "3.0"},  // 0.1575 is 3.15 ticks: 3 ticks
        {42.35, 0, "42.4", "42.3"},  // on the tick, without the sum's binary noise
        {0.10, 1, "0.15", "0.05"},     {100.0, 100, "200.0", "0.05"},  // never below one tick
        {0.05, 5, "0.1", "0.05"},      {0.07, 0, "0.1", "0.05"},       // a price off the tick

    };
    for (const auto& c : cases) {
        // Comparing the printed text rather than the number makes a stray binary digit in the
        // result fail the test.
        EXPECT_EQ(format::pyRepr(limitPrice(c.ltp, c.percent, 'B')), c.buy) << c.ltp;
        EXPECT_EQ(format::pyRepr(limitPrice(c.ltp, c.percent, 'S')), c.sell) << c.ltp;
    }
    EXPECT_THROW(limitPrice(10, 1, 'X'), std::invalid_argument);
}

// With 10 lots and a freeze of 4, the slices are 4, 4 and 2 lots, given in units: 300, 300 and 150
// at 75 a lot. An exact multiple leaves no empty last slice, and zero lots give no slices.
TEST(Slicing, FreezeLotsAtATimeThenTheRemainder) {
    struct Case {
        long long lots, freeze, lotSize;
        std::vector<long long> units;
    } cases[] = {
        {10, 4, 75, {300, 300, 150}}, {8, 4, 75, {300, 300}}, {4, 4, 75, {300}},
        {5, 4, 75, {300, 75}},        {0, 4, 75, {}},         {1, 1, 65, {65}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sliceUnits(c.lots, c.freeze, c.lotSize), c.units) << c.lots << "/" << c.freeze;
    // A freeze of zero could not make progress through the lots, so it is refused, as is a
    // negative lot count.
    EXPECT_THROW(sliceUnits(3, 0, 75), std::invalid_argument);
    EXPECT_THROW(sliceUnits(-1, 4, 75), std::invalid_argument);
}

TEST(OrderPacing, NoMoreThanTheRateInAnyOneSecondWindowAcrossCalls) {
    using namespace std::chrono;
    // Both callbacks work on this variable: the wait only moves it forward, so the gaps measured
    // below are exactly what the pacer asked for plus the reply times.
    steady_clock::time_point now{};
    std::vector<steady_clock::time_point> sent;
    OrderPacer pacer(
        10, [&] { return now; }, [&](steady_clock::duration d) { now += d; });
    // One pacer serves three batches of ten, so what was sent in one batch has to count against
    // the next.
    for (int call = 0; call < 3; ++call)
        for (int slice = 0; slice < 10; ++slice) {
            pacer.beforeSend();
            sent.push_back(now);
            now += milliseconds(7);  // the broker's reply time
        }
    ASSERT_EQ(sent.size(), 30u);
    // With ten orders allowed a second, order i + 10 may go no sooner than one second after order
    // i. The first ten leave between 0 and 63 ms, so the eleventh has to wait until 1000 ms.
    // Checking each such pair covers windows that start anywhere, not just on whole seconds.
    for (size_t i = 0; i + 10 < sent.size(); ++i)
        EXPECT_GE(sent[i + 10] - sent[i], seconds(1)) << "orders " << i << " to " << i + 10;
    // Paced, not stalled: 30 orders at 10 a second take a little over two seconds.
    EXPECT_LT(sent.back() - sent.front(), milliseconds(2200));

    // A rate of 0 means no limit: the clock stands still over 100 sends, yet no wait is requested
    // and beforeSend returns false.
    OrderPacer unlimited(
        0, [&] { return now; }, [&](steady_clock::duration) { FAIL() << "must not wait"; });
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(unlimited.beforeSend());
}

// A desk on a loaded form with one symbol of 50 units a lot, which is the multiplier behind the
// profits expected in these tests.
class DeskPnL : public ::testing::Test {
  protected:
    void SetUp() override {
        form = loadForm();
        // A failed load ends the set-up here, before makeDesk uses the form's widgets.
        ASSERT_TRUE(form);
        makeDesk();
    }
    void makeDesk() {
        // The old desk is destroyed before the next is built, so two desks are not attached to the
        // same form at once. Calling makeDesk again stands for a restart: the form and folders
        // stay, the desk's memory goes.
        desk.reset();
        desk = std::make_unique<functions>(form.get(), folders.paths);
        desk->symbolmaster = std::make_shared<format::CsvTable>(format::CsvTable::parse(
            "SYMBOL,Expiry Date,LOT Size,Freeze Lots,FO Exch\nNIFTY,2026-12-22,50,36,NFO\n"));
        auto* symbol = form->findChild<QComboBox*>("cmbSymbolS1");
        // The form outlives a desk, so on a second call the symbol is already in the list and must
        // not be added twice.
        if (symbol->findText("NIFTY") < 0)
            symbol->addItem("NIFTY");
        symbol->setCurrentText("NIFTY");
        auto* expiry = form->findChild<QComboBox*>("cmbExpiryS1");
        // Emptied after the symbol is chosen, so that the list ends up with just the expiry that
        // the symbol master row above carries.
        expiry->clear();
        expiry->addItem("2026-12-22");
    }
    QTableWidget* table(const char* name) { return form->findChild<QTableWidget*>(name); }
    QLabel* label(const char* name) { return form->findChild<QLabel*>(name); }
    // The colour the label's text shows in: no style sheet, so its palette's.
    QColor shownColour(const char* name) {
        // A style sheet colour would override the palette, and the palette's answer would then not
        // be the colour on screen.
        EXPECT_TRUE(label(name)->styleSheet().isEmpty()) << name;
        return label(name)->palette().color(QPalette::WindowText);
    }
    // One position row with the cells the profit reads.
    int addRow(QTableWidget* t, const char* strike, const char* cp, const char* lots,
               const char* price, const char* ltp) {
        const int row = t->rowCount();
        t->insertRow(row);
        auto set = [&](std::optional<int> column, const char* text) {
            // Column positions are optional. A failed check leaves only this lambda, so the
            // remaining cells are still attempted.
            ASSERT_TRUE(column);
            t->setItem(row, *column, new QTableWidgetItem(text));
        };
        set(desk->colStrike, strike);
        set(desk->colCP, cp);
        set(desk->colLOTs, lots);
        set(desk->colPrice, price);
        set(desk->colLTP, ltp);
        return row;
    }

    // Members are destroyed in reverse order: the desk goes first, then the form whose raw pointer
    // it holds, then the folders.
    DeskFolders folders;
    std::unique_ptr<QMainWindow> form;
    std::unique_ptr<functions> desk;
};

TEST_F(DeskPnL, ClosingFillsAreBookedWithTheNextIdAndSaved) {
    auto* sold = table("tblSoldPositionsS1");
    auto* bought = table("tblBuyPositionsS1");
    const int s = addRow(sold, "22500", "CE", "2", "120", "100");
    const int b = addRow(bought, "23000", "CE", "2", "120", "100");
    CapturedOutput out;
    // The table decides the sign. The sold leg earns (120 - 100) * 2 * 50 = 2000, while the bought
    // leg with the same figures loses 2000, which brings the total to exactly 0.
    desk->book_position(sold, s, 2, 50, 100.0);
    desk->book_position(bought, b, 2, 50, 100.0);

    // Compared as text, so key order, whole-number lots and the one decimal of PL are part of the
    // saved format.
    EXPECT_EQ(readFile(folders.paths.dayFolder / "BookedPositions.json"),
              R"({"1": {"Strike": "22500", "CEPE": "CE", "LOTs": 2, "PL": 2000.0}, )"
              R"("2": {"Strike": "23000", "CEPE": "CE", "LOTs": 2, "PL": -2000.0}})");
    auto* booked = table("tblBookedPositionsS1");
    ASSERT_EQ(booked->rowCount(), 2);
    EXPECT_EQ(booked->item(0, 3)->text(), "2000.0");
    EXPECT_EQ(booked->item(1, 0)->text(), "2");
    EXPECT_EQ(booked->item(1, 3)->text(), "-2000.0");
    EXPECT_EQ(booked->item(1, 3)->foreground().color(), QColor(255, 0, 0));
    EXPECT_NE(booked->item(0, 3)->foreground().color(), QColor(255, 0, 0));
    // A total of exactly 0 keeps the colour of the last total that was not 0.
    EXPECT_EQ(label("lblBookedPL")->text(), "0.0");
    EXPECT_EQ(shownColour("lblBookedPL"), QColor(Qt::darkGreen));
    EXPECT_FALSE(out.lines().empty());
}

TEST_F(DeskPnL, IdsCountOnPastNineAndTheTotalIsTheSumOfRoundedEntries) {
    // Insertion order matters here: with keys sorted as text, "10" would stand next to "1" and not
    // be the last entry.
    Json book = Json::object();
    for (int id = 1; id <= 9; ++id)
        book[std::to_string(id)] = {
            {"Strike", "22500"}, {"CEPE", "PE"}, {"LOTs", 1}, {"PL", 0.125}};
    desk->bookedposition = book;
    auto* sold = table("tblSoldPositionsS1");
    // The profit comes from the fill price passed in, (10.5 - 10.25) * 65 = 16.25. Taking the
    // row's last price of 10 would give 32.5.
    desk->book_position(sold, addRow(sold, "22500", "PE", "1", "10.5", "10"), 1, 65, 10.25);
    EXPECT_EQ(desk->bookedposition.back()["PL"].get<double>(), 16.25);
    EXPECT_EQ(std::prev(desk->bookedposition.end()).key(), "10");
    // Nine entries of 0.125 round to 0.12 each (the binary half goes to even), plus 16.25.
    EXPECT_EQ(label("lblBookedPL")->text().toStdString(), "17.33");

    // A restart on the same day rebuilds the same total from the saved book.
    const QString before = label("lblBookedPL")->text();
    // Overwritten so that the comparison below can succeed only if the new desk writes the total
    // again.
    label("lblBookedPL")->setText("-");
    makeDesk();
    desk->update_booked_position_table(desk->bookedposition);
    EXPECT_EQ(label("lblBookedPL")->text(), before);
}

TEST_F(DeskPnL, StrategyProfitIsBookedPlusOpenAtTheLastPrice) {
    // With nothing to add up the label reads "0", without the decimal that computed totals carry.
    desk->update_strategyPL();
    EXPECT_EQ(label("lblStrategyPLS1")->text(), "0") << "nothing booked, nothing open";

    desk->bookedposition = {{"1", {{"Strike", "1"}, {"CEPE", "CE"}, {"LOTs", 1}, {"PL", -500.0}}}};
    desk->update_booked_position_table(desk->bookedposition);
    addRow(table("tblSoldPositionsS1"), "22500", "CE", "2", "120", "100");
    // The sold row is worth (120 - 100) * 2 * 50 = 2000, and the booked loss of 500 brings it to
    // 1500.
    desk->update_strategyPL();
    EXPECT_EQ(label("lblStrategyPLS1")->text(), "1500.0");
    EXPECT_EQ(shownColour("lblStrategyPLS1"), QColor(Qt::darkGreen));

    // A bought leg without a first price counts at 0: its whole cost is a loss for now.
    addRow(table("tblBuyPositionsS1"), "23000", "CE", "2", "30", "0");
    // The bought row adds (0 - 30) * 2 * 50 = -3000 to the earlier 1500.
    desk->update_strategyPL();
    EXPECT_EQ(label("lblStrategyPLS1")->text(), "-1500.0");
    EXPECT_EQ(shownColour("lblStrategyPLS1"), QColor(Qt::red));

    // An unreadable cell stops the update and keeps the label.
    table("tblBuyPositionsS1")->item(0, *desk->colLTP)->setText("");
    CapturedOutput out;
    desk->update_strategyPL();
    // The sold row is still readable, yet no partial sum is shown: the label changes only when all
    // rows could be read.
    EXPECT_EQ(label("lblStrategyPLS1")->text(), "-1500.0");
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(out.lines()[0].rfind("Error in Function: update_strategyPL - ", 0), 0u);
}

TEST_F(DeskPnL, StartAndExecuteNeedTheStreamAndAStartedStrategy) {
    CapturedOutput out;
    // Neither call gets past the check for an open stream, so no strategy key is stored and the
    // status turns red.
    desk->start_Strtegy_clicked();
    desk->execute_clicked();
    EXPECT_FALSE(desk->ds.get_keyStrategy("S1"));
    EXPECT_EQ(label("lblStatusS1")->styleSheet(), "color: Red");

    desk->socket_opened = true;  // signed in, as far as these guards look
    // With the stream flag set, execution gets as far as the next guard, which asks for a started
    // strategy.
    desk->execute_clicked();
    EXPECT_EQ(label("lblStatusS1")->text(), "ERROR: Startegy not started");
    desk->start_Strtegy_clicked();
    EXPECT_EQ(desk->ds.get_keyStrategy("S1"), "NIFTY");
    EXPECT_EQ(desk->ds.get_keyStrategyExpiry("S1"), "2026-12-22");
    // A started strategy locks its own start button, symbol and expiry, so the stored keys cannot
    // drift from what the form shows.
    EXPECT_FALSE(form->findChild<QPushButton*>("btnStartStrategyS1")->isEnabled());
    EXPECT_FALSE(form->findChild<QComboBox*>("cmbSymbolS1")->isEnabled());
    EXPECT_FALSE(form->findChild<QComboBox*>("cmbExpiryS1")->isEnabled());
    desk->start_Strtegy_clicked();
    EXPECT_EQ(label("lblStatusS1")->text(), "Strategy already started");
    desk->socket_opened = false;
    // Four refusals, in order. The successful start between the third and fourth prints nothing.
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "ERROR: User not logged-in...", "ERROR: User not logged-in...",
                               "ERROR: Startegy not started", "Strategy already started"}));
}

}  // namespace
}  // namespace vexlo::test
