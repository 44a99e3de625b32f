// The risk monitor's rules and exit-all on rows built by hand in the real form. No broker is
// signed in, so every order the rules send fails before it leaves: the red status line and the
// printed line of each such exit name the legs in the order they would have gone out.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "DeskFixture.h"
#include "desk/Arithmetic.h"

namespace vexlo::test {
namespace {

TEST(AutoLevels, ExactDecimalsHalvesToEvenAndTheFloor) {
    // `percent` decides whether `value` is a share of the fill or an amount in points: 10 on a
    // fill of 120 in points gives 130.00 up and 110.00 down. `floored` stops the level at 0.1;
    // without it a level may go negative, as 0.30 - 20 does.
    struct Case {
        const char *fill, *value;
        bool percent, up, floored;
        const char* level;
    } cases[] = {
        {"3.15", "10", true, true, false, "3.46"},     // 3.465
        {"3.15", "10", true, false, true, "2.84"},     // 2.835
        {"0.15", "50", true, false, true, "0.1"},      // 0.075 -> 0.08, floored
        {"0.30", "20", false, false, true, "0.1"},     // below zero, floored
        {"0.30", "0.19", false, false, true, "0.11"},  // just above the floor
        {"0.20", "0.10", false, false, true, "0.1"},   // exactly 0.10
        {"120", "10", false, true, false, "130.00"},
        {"120", "10", false, false, false, "110.00"},
        {"0.30", "20", false, false, false, "-19.70"},  // not floored
        {"101.53333333333333", "1.5", true, true, false, "103.06"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autoLevel(c.fill, c.value, c.percent, c.up, c.floored), c.level)
            << c.fill << " " << c.value;
    // A fill that is no number throws instead of giving some default level, so a caller has to
    // expect an exception.
    EXPECT_THROW(autoLevel("x", "10", true, true, false), std::exception);
}

// The distance out of the money is strike minus 21800 for a call and 21800 minus strike for a put,
// and it must be at least the step times the count. Equality passes. The last case has a distance
// of -50 against the 50 needed.
TEST(AutoLevels, MoveCloseNeedsTheStrikesOutOfTheMoney) {
    EXPECT_FALSE(moveCloseAllowed(true, 21950, 21800, 50, 4));   // 200 > 150
    EXPECT_TRUE(moveCloseAllowed(true, 21950, 21800, 50, 3));    // 150 == 150
    EXPECT_TRUE(moveCloseAllowed(false, 21600, 21800, 50, 4));   // PE: 200
    EXPECT_FALSE(moveCloseAllowed(false, 21850, 21800, 50, 1));  // PE in the money
}

// Builds position rows by hand, moves a test clock, calls the desk's checks directly and reads the
// outcome from the cells and the printed lines. Rows must go in after SetUp, because each SetUp
// loads a new form with new tables.
class Risk : public ::testing::Test {
  protected:
    void SetUp() override {
        // The desk works on a raw pointer to the form, so the old desk has to go before loadForm's
        // result replaces the window. This matters because a test may call SetUp again in mid-run.
        desk.reset();
        form = loadForm();
        ASSERT_TRUE(form);
        desk = std::make_unique<functions>(form.get(), folders.paths, clock.clock());
        sold = form->findChild<QTableWidget*>("tblSoldPositionsS1");
        bought = form->findChild<QTableWidget*>("tblBuyPositionsS1");
        edit("txtSLWaitTimeS1")->setText("");
        // The check converts this label to a number, and text that does not convert makes it print
        // an error, so each test starts from a plain 0.
        form->findChild<QLabel*>("lblStrategyPLS1")->setText("0");
    }
    QLineEdit* edit(const char* name) { return form->findChild<QLineEdit*>(name); }
    // One check a second after the one before, as ticker 4 runs it.
    void nextSecond() {
        // The clock has to move before the check: the wait counters follow the clock, and a second
        // check at the same instant would leave them unchanged.
        clock.advance(std::chrono::seconds(1));
        desk->Check_SL();
    }
    QCheckBox* check(const char* name) { return form->findChild<QCheckBox*>(name); }

    // A row as row creation leaves it, with `lots` lots at `ltp`.
    int addRow(QTableWidget* t, const char* strike, const char* cp, int lots, const char* ltp,
               const char* straddle = nullptr) {
        // Rows are appended, so the index returned stays valid while a test only adds rows.
        // Columns are found through the desk's own column members, which means the desk must exist
        // and each column used here must have been found, as the optionals are dereferenced
        // unchecked.
        const int r = t->rowCount();
        t->insertRow(r);
        auto item = [&](std::optional<int> c, const QString& v) {
            t->setItem(r, *c, new QTableWidgetItem(v));
        };
        item(desk->colStrike, strike);
        item(desk->colCP, cp);
        item(desk->colLOTs, QString::number(lots));
        item(desk->colPrice, "100");
        item(desk->colLTP, ltp);
        item(desk->colMALTP, "50");
        item(desk->colMCLTP, "150");
        if (straddle)
            item(desk->colStraddleLTP, straddle);
        // A rule acts only while its marker is not "Placed", and its counter starts from 0, so
        // these two loops leave all three rules of the row ready to fire.
        for (auto c : {desk->colSLTimer, desk->colTargetTimer, desk->colStraddleSLTimer})
            item(c, "0");
        for (auto c : {desk->colSLPlaced, desk->colTargetPlaced, desk->colStraddleSLPlaced})
            item(c, "Not Placed");
        auto combo = [&](std::optional<int> c, QStringList items, const QString& current) {
            auto* box = new QComboBox;
            box->addItems(items);
            box->setCurrentText(current);
            t->setCellWidget(r, *c, box);
        };
        const long long k = QString(strike).toLongLong();
        const bool ce = QString(cp) == "CE";
        // Away is further out of the money and closer is nearer: for a 22000 call that is 22100
        // and 21900, for a 22000 put 21900 and 22100. The strikes in the expected Move Away and
        // Move Close lines come from here.
        combo(desk->colMAStrike, {QString::number(ce ? k + 100 : k - 100)}, {});
        combo(desk->colMCStrike, {QString::number(ce ? k - 100 : k + 100)}, {});
        QStringList lotItems;
        for (int i = 1; i <= lots; ++i)
            lotItems << QString::number(i);
        for (auto c : {desk->colMALots, desk->colMCLots, desk->colExitLOTs})
            combo(c, lotItems, "1");  // the rules must set it to the whole position
        // Each rule offers its own actions. Setting text that is not in a non-editable combo's
        // list changes nothing, so a test asking for Move Close on a Leg SL would silently keep
        // Exit Leg.
        combo(desk->colActionOnSL, {"Exit Leg", "Move Away"}, "Exit Leg");
        combo(desk->colActionOnTarget, {"Exit Leg", "Move Close"}, "Exit Leg");
        combo(desk->colActionStraddleSL, {"Exit Leg", "Move Close", "Move Away"}, "Exit Leg");
        for (auto c : {desk->colAddLOTs, desk->colLegSL, desk->colLegTarget, desk->colStraddleSL})
            t->setCellWidget(r, *c, new QLineEdit);
        static_cast<QLineEdit*>(t->cellWidget(r, *desk->colAddLOTs))
            ->setText(QString::number(lots));
        // The buttons are not connected to anything here. A test either hands the button to the
        // desk's slot or makes the connection itself.
        for (auto [c, text] : {std::pair{desk->colMoveAway, "Move Away"},
                               {desk->colMoveCloser, "Move Close"},
                               {desk->colExit, "Exit"},
                               {desk->colAdd, "Add"}})
            t->setCellWidget(r, *c, new QPushButton(text));
        return r;
    }
    // Gives null when the cell holds another kind of widget, so the column passed must be one that
    // addRow fills with a line edit.
    QLineEdit* field(QTableWidget* t, int r, std::optional<int> c) {
        return qobject_cast<QLineEdit*>(t->cellWidget(r, *c));
    }
    QComboBox* box(QTableWidget* t, int r, std::optional<int> c) {
        return qobject_cast<QComboBox*>(t->cellWidget(r, *c));
    }
    QPushButton* button(QTableWidget* t, int r, std::optional<int> c) {
        return qobject_cast<QPushButton*>(t->cellWidget(r, *c));
    }
    QString cell(QTableWidget* t, int r, std::optional<int> c) {
        auto* i = t->item(r, *c);
        return i ? i->text() : "<none>";
    }
    // The table owns its items and deletes the one replaced, so no item pointer may be kept across
    // this call.
    void setCell(QTableWidget* t, int r, std::optional<int> c, const QString& v) {
        t->setItem(r, *c, new QTableWidgetItem(v));
    }
    // The exits the check (or press) tried: the "ORDER NOT PLACED" lines.
    static std::vector<std::string> exits(const CapturedOutput& out) {
        // Lines are kept in printed order, so comparing the whole vector also checks the order in
        // which the exits were tried. The prefix is 18 characters long, hence the substr.
        std::vector<std::string> found;
        for (const auto& line : out.lines())
            if (line.rfind("ORDER NOT PLACED: ", 0) == 0)
                found.push_back(line.substr(18));
        return found;
    }
    static bool printed(const CapturedOutput& out, const std::string& prefix) {
        for (const auto& line : out.lines())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // Members are destroyed in reverse order: the desk goes before the form, clock and folders it
    // was built on. Keep this order when adding members.
    DeskFolders folders;
    TestClock clock;
    std::unique_ptr<QMainWindow> form;
    std::unique_ptr<functions> desk;
    // Owned by the form; SetUp looks them up again whenever the form is replaced.
    QTableWidget* sold = nullptr;
    QTableWidget* bought = nullptr;
};

TEST_F(Risk, SoldLegStopLossWaitsItsSecondsAndActsOnce) {
    edit("txtSLWaitTimeS1")->setText("3");
    const int r = addRow(sold, "22000", "CE", 3, "101");
    field(sold, r, desk->colLegSL)->setText("100");
    CapturedOutput out;
    // Breached, breached, at the level (no breach: reset), then three breached seconds.
    const char* prices[] = {"101", "100.5", "100", "100.05", "102", "103", "104", "105"};
    std::vector<std::string> timers;
    // A running total, since the output is not cleared between prices: the exit shows up at 103,
    // the third breached second in a row, and the total stays at 1 afterwards although the counter
    // climbs on to 5.
    std::vector<size_t> exitsSoFar;
    for (const char* p : prices) {
        setCell(sold, r, desk->colLTP, p);
        nextSecond();
        timers.push_back(cell(sold, r, desk->colSLTimer).toStdString());
        exitsSoFar.push_back(exits(out).size());
    }
    EXPECT_EQ(timers, (std::vector<std::string>{"1", "2", "0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(exitsSoFar, (std::vector<size_t>{0, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(exits(out), std::vector<std::string>{
                              "BUY 22000 CE (Exit Leg by Leg SL); not retried, act by hand"});
    // The order was refused, yet the rule is marked as done. That mark, not the counter, is what
    // limits a rule to one attempt and leaves the rest to the user.
    EXPECT_EQ(cell(sold, r, desk->colSLPlaced), "Placed");
    EXPECT_EQ(box(sold, r, desk->colExitLOTs)->currentText(), "3");  // the whole position
    auto* status = form->findChild<QLabel*>("lblStatusS1");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->text().contains("BUY 22000 CE"));
    EXPECT_EQ(status->styleSheet(), "color: Red");
    // The other rules had no level and left their counters alone.
    EXPECT_EQ(cell(sold, r, desk->colTargetTimer), "0");
}

// A sold leg is stopped out above its level and takes its target below it; a bought leg is the
// mirror image. A price equal to the level does nothing. A move sends two orders, and in both
// tables the BUY goes first: the exit of a sold leg, but the new leg of a bought one.
TEST_F(Risk, EachRuleBreachesStrictlyOnItsOwnSideAndOffersItsActions) {
    struct Case {
        const char* name;
        bool soldTable;
        // A pointer to member rather than a column number, because the numbers belong to a desk
        // that is rebuilt for each case.
        std::optional<int> ColumnMap::*level;
        const char* levelText;
        const char* ltp;
        const char* straddle;
        const char* action;
        const char* expected;  // empty: nothing sent
    } cases[] = {
        {"sold SL above", true, &ColumnMap::colLegSL, "100", "100.05", "0", "Exit Leg",
         "BUY 22000 CE (Exit Leg by Leg SL)"},
        {"sold SL equal", true, &ColumnMap::colLegSL, "100", "100", "0", "Exit Leg", ""},
        {"sold SL move away", true, &ColumnMap::colLegSL, "100", "101", "0", "Move Away",
         "BUY 22000 CE, SELL 22100 CE (Move Away by Leg SL)"},
        {"bought SL below", false, &ColumnMap::colLegSL, "50", "49.95", "0", "Exit Leg",
         "SELL 22000 CE (Exit Leg by Leg SL)"},
        {"bought SL no price yet", false, &ColumnMap::colLegSL, "50", "0", "0", "Exit Leg",
         "SELL 22000 CE (Exit Leg by Leg SL)"},
        {"bought SL above", false, &ColumnMap::colLegSL, "50", "51", "0", "Exit Leg", ""},
        {"sold target below", true, &ColumnMap::colLegTarget, "80", "79", "0", "Move Close",
         "BUY 22000 CE, SELL 21900 CE (Move Close by Leg Target)"},
        {"bought target above", false, &ColumnMap::colLegTarget, "80", "80.05", "0", "Exit Leg",
         "SELL 22000 CE (Exit Leg by Leg Target)"},
        {"bought move away", false, &ColumnMap::colStraddleSL, "200", "1", "199", "Move Away",
         "BUY 22100 CE, SELL 22000 CE (Move Away by Straddle SL)"},
        {"sold straddle above", true, &ColumnMap::colStraddleSL, "200", "1", "200.05", "Move Close",
         "BUY 22000 CE, SELL 21900 CE (Move Close by Straddle SL)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh form and desk for each case; otherwise the rows of earlier cases, with their
        // levels and markers, would still be in the tables.
        SetUp();
        QTableWidget* t = c.soldTable ? sold : bought;
        const int r = addRow(t, "22000", "CE", 2, c.ltp, c.straddle);
        field(t, r, (*desk).*(c.level))->setText(c.levelText);
        // The action must be set on the combo of the same rule as the level, since each rule reads
        // its own.
        const auto actionCol = c.level == &ColumnMap::colLegSL       ? desk->colActionOnSL
                               : c.level == &ColumnMap::colLegTarget ? desk->colActionOnTarget
                                                                     : desk->colActionStraddleSL;
        box(t, r, actionCol)->setCurrentText(c.action);
        CapturedOutput out;
        nextSecond();
        if (*c.expected)
            EXPECT_EQ(exits(out), std::vector<std::string>{std::string(c.expected) +
                                                           "; not retried, act by hand"});
        else
            EXPECT_EQ(exits(out), std::vector<std::string>{});
        nextSecond();  // marked: never again
        EXPECT_EQ(exits(out).size(), *c.expected ? 1u : 0u);
    }
}

// Checks queued behind a busy window thread run back to back: the wait is seconds of the
// desk's clock, not a count of checks.
TEST_F(Risk, TheWaitIsSecondsOfTheClockNotCountedChecks) {
    edit("txtSLWaitTimeS1")->setText("3");
    const int r = addRow(sold, "22000", "CE", 1, "101");
    field(sold, r, desk->colLegSL)->setText("100");
    CapturedOutput out;
    for (int i = 0; i < 5; ++i) {
        clock.advance(std::chrono::milliseconds(1));
        desk->Check_SL();
    }
    // The counter is the whole seconds since the first breach, plus one. Five checks within 4 ms
    // all give 1, 1.994 s gives 2, and 2.004 s gives 3, which meets the wait of 3.
    EXPECT_EQ(cell(sold, r, desk->colSLTimer), "1");
    clock.advance(std::chrono::milliseconds(1990));  // 1.994 s after the first breach
    desk->Check_SL();
    EXPECT_EQ(exits(out).size(), 0u);
    clock.advance(std::chrono::milliseconds(10));  // in its third second
    desk->Check_SL();
    EXPECT_EQ(cell(sold, r, desk->colSLTimer), "3");
    EXPECT_EQ(exits(out).size(), 1u);

    // The profit thresholds alike.
    addRow(sold, "22100", "CE", 1, "10");
    edit("txtExitAboveS1")->setText("100");
    check("chkExitTargetS1")->setChecked(true);
    form->findChild<QLabel*>("lblStrategyPLS1")->setText("150");
    for (int i = 0; i < 5; ++i)
        desk->Check_SL();
    // This counter belongs to the desk and not to a row, but it follows the same clock: five
    // checks at one instant count as one, and two seconds later it reaches 3 and fires.
    EXPECT_EQ(desk->SLTimerProfitAbove, 1);
    EXPECT_EQ(exits(out).size(), 1u);
    clock.advance(std::chrono::seconds(2));
    desk->Check_SL();
    EXPECT_EQ(exits(out).size(), 3u) << "both rows: the first row's exit was refused";
}

// A row that cannot be judged is skipped and named once; the rows after it and the profit
// thresholds are still checked.
TEST_F(Risk, ARowWithoutAPriceIsSkippedAndTheRestIsStillChecked) {
    const int r = addRow(sold, "22000", "PE", 1, "10", "NA");
    // The level makes the rule look at the straddle price, and "NA" cannot be converted. The
    // second row has a usable price of 300 above the same level, so it shows whether the loop went
    // on.
    field(sold, r, desk->colStraddleSL)->setText("150");
    const int r2 = addRow(sold, "22100", "PE", 1, "10", "300");
    field(sold, r2, desk->colStraddleSL)->setText("150");
    edit("txtExitAboveS1")->setText("100");
    check("chkExitTargetS1")->setChecked(true);
    form->findChild<QLabel*>("lblStrategyPLS1")->setText("500");
    CapturedOutput out;
    nextSecond();
    nextSecond();
    std::vector<std::string> named;
    for (const auto& line : out.lines())
        if (line.rfind("Risk monitor cannot judge", 0) == 0)
            named.push_back(line);
    // Two checks ran but the row is named once, so a lasting bad price does not fill the output
    // every second.
    EXPECT_EQ(named, std::vector<std::string>{
                         "Risk monitor cannot judge Straddle SL sold 22000 PE, skipped: could not "
                         "convert string to float: 'NA' (Straddle SL sold row 0)"});
    // That line would mean the error had ended the whole check instead of being dealt with at its
    // row.
    EXPECT_FALSE(printed(out, "Function: Check_SL"));
    // The row below exited on its straddle, then the threshold exited both rows (the first exit
    // was refused, as there is no broker, so it is tried again).
    EXPECT_EQ(exits(out), (std::vector<std::string>{
                              "BUY 22100 PE (Exit Leg by Straddle SL); not retried, act by hand",
                              "BUY 22000 PE (Exit Leg by Exit above); not retried, act by hand",
                              "BUY 22100 PE (Exit Leg by Exit above); not retried, act by hand"}));
    // A second that cannot be judged is not counted as a breach.
    EXPECT_EQ(cell(sold, r, desk->colStraddleSLTimer), "0");
}

TEST_F(Risk, ProfitAboveExitsAllAfterItsSecondsAndNotAtTheLevel) {
    edit("txtSLWaitTimeS1")->setText("2");
    addRow(sold, "22000", "CE", 2, "10");
    edit("txtExitAboveS1")->setText("5000");
    check("chkExitTargetS1")->setChecked(true);
    auto* pl = form->findChild<QLabel*>("lblStrategyPLS1");
    CapturedOutput out;
    pl->setText("5000");
    nextSecond();
    nextSecond();
    EXPECT_EQ(exits(out).size(), 0u);
    EXPECT_EQ(desk->SLTimerProfitAbove, 0);
    pl->setText("5000.01");
    nextSecond();
    EXPECT_EQ(desk->SLTimerProfitAbove, 1);
    // Unchecked, the counter stays where it was; checked again, it continues.
    check("chkExitTargetS1")->setChecked(false);
    nextSecond();
    EXPECT_EQ(desk->SLTimerProfitAbove, 1);
    check("chkExitTargetS1")->setChecked(true);
    // The wait of 2 is met here, the first counted second having come before the box was unticked.
    // The counter cannot show it, because firing sets it back to 0 in the same check.
    nextSecond();
    EXPECT_EQ(exits(out), std::vector<std::string>{
                              "BUY 22000 CE (Exit Leg by Exit above); not retried, act by hand"});
    EXPECT_TRUE(printed(out,
                        "Exit above 5000 reached at profit 5000.01: exiting every open leg; "
                        "the threshold is now disarmed"));
    // Disarmed, so that it cannot exit the next entry as well.
    EXPECT_FALSE(check("chkExitTargetS1")->isChecked());
    EXPECT_EQ(desk->SLTimerProfitAbove, 0);
    nextSecond();
    nextSecond();
    EXPECT_EQ(desk->SLTimerProfitAbove, 0);
    // The P&L still stands above 5000, so only the unticked box keeps the threshold from firing
    // again.
    EXPECT_EQ(exits(out).size(), 1u);
    // A label that is no number skips the thresholds only.
    pl->setText("₹5,000");
    out.clear();
    nextSecond();
    // The box is already unticked at this point, and the label that fails to convert is still
    // reported.
    EXPECT_TRUE(printed(out, "Function: Check_SL could not convert"));
}

// Exit-all covers every open lot whatever the markers say; with no broker every exit is refused,
// so each press tries again.
TEST_F(Risk, ExitAllSoldFirstHedgesOnlyWithTheBoxAndAgainAfterARefusal) {
    const int s1 = addRow(sold, "22000", "CE", 3, "10");
    addRow(sold, "22000", "PE", 2, "12");
    addRow(bought, "22500", "CE", 3, "2");
    // Marks the row as already handled by its rule. Exit_All must still send it, as the marker
    // limits the rule and not the user's own exit.
    setCell(sold, s1, desk->colSLPlaced, "Placed");  // its stop-loss fired earlier
    CapturedOutput out;
    check("chkExitSoldPositionS1")->setChecked(false);
    const std::vector<std::string> soldExits = {
        "BUY 22000 CE (Exit Leg by Exit All); not retried, act by hand",
        "BUY 22000 PE (Exit Leg by Exit All); not retried, act by hand"};
    desk->Exit_All();
    EXPECT_EQ(exits(out), soldExits);
    EXPECT_EQ(box(sold, 0, desk->colExitLOTs)->currentText(), "3");
    EXPECT_EQ(box(sold, 1, desk->colExitLOTs)->currentText(), "2");
    // Unlike a rule, which marks itself even when its order is refused, a refused Exit_All leaves
    // the marker alone, so the leg keeps its stop-loss.
    EXPECT_EQ(cell(sold, 1, desk->colSLPlaced), "Not Placed") << "refused: the rule may still act";
    out.clear();
    desk->Exit_All();
    EXPECT_EQ(exits(out), soldExits);
    out.clear();
    // Whatever the widget's name suggests, ticking it adds the bought legs, and they go out after
    // all the sold ones.
    check("chkExitSoldPositionS1")->setChecked(true);
    desk->Exit_All();
    auto all = soldExits;
    all.push_back("SELL 22500 CE (Exit Leg by Exit All); not retried, act by hand");
    EXPECT_EQ(exits(out), all);
}

TEST_F(Risk, ButtonsFindTheirRowAndFailOnBadCells) {
    addRow(sold, "22000", "CE", 1, "10");
    const int r = addRow(bought, "21500", "PE", 2, "3");
    // Only the price for moving away is spoiled, so the press has to fail while reading the row,
    // before adjust_position is reached.
    setCell(bought, r, desk->colMALTP, "abc");
    CapturedOutput out;
    desk->moveawayclicked(button(bought, r, desk->colMoveAway));
    EXPECT_TRUE(printed(out,
                        "Function: moveawayclicked - could not convert string to float: "
                        "'abc' (MA LTP)"));
    EXPECT_FALSE(printed(out, "Function: adjust_position"));
    out.clear();
    // Has no parent and sits in no table, so the search for its row finds nothing.
    QPushButton stray("Exit");
    desk->Exitclicked(&stray);
    EXPECT_EQ(out.lines(), std::vector<std::string>{});  // in no row: nothing
    // Addclicked is called without a button, so it is driven by a real click instead of being
    // handed one. Naming the desk as context ends the connection when the desk is destroyed, which
    // keeps the captured raw pointer from being used after that.
    QObject::connect(button(bought, r, desk->colAdd), &QPushButton::clicked, desk.get(),
                     [d = desk.get()] { d->Addclicked(); });
    button(bought, r, desk->colAdd)->click();
    EXPECT_TRUE(printed(out, "Function: adjust_position - "));
}

}  // namespace
}  // namespace vexlo::test
