/*
 * Loads the desk's form, builds a desk on it and compares what its tables show with what their
 * cells and header texts hold: captions, column order, two-decimal prices, columns kept in view
 * and columns hidden by choice. Tests start with open(), directly or through shownFrozen(), and
 * mostly find columns through the desk's column map or by header text. The folders outlast each
 * open(), so a second open() in one test acts as a later start that reads what the earlier desk
 * stored.
 */
#include <QAbstractItemDelegate>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>

#include "DeskFixture.h"
#include "desk/TableLook.h"
#include "tests/support/common/WaitUntil.h"

namespace vexlo::test {
namespace {

namespace fs = std::filesystem;

class TableLook : public ::testing::Test {
  protected:
    // May be called again within a test. The new form replaces and deletes the old one along with
    // its tables, so pointers taken before are dead; sold() and bought() look their table up on
    // each call for that reason.
    void open() {
        form = loadForm();
        ASSERT_TRUE(form);
        desk = std::make_unique<functions>(form.get(), folders.paths);
        for (auto* t : {sold(), bought()})
            desk->adjust_column_width(t);
    }
    QTableWidget* sold() { return form->findChild<QTableWidget*>("tblSoldPositionsS1"); }
    // The sold table's kept columns, on a shown window.
    QTableView* shownFrozen() {
        open();
        form->resize(900, 600);
        // A Qt widget counts as visible only once its parents are shown, so the isVisible() check
        // after scrolling depends on this.
        form->show();
        return frozenView(sold());
    }
    QTableWidget* bought() { return form->findChild<QTableWidget*>("tblBuyPositionsS1"); }
    // Members are destroyed in reverse order: the desk first, then the form whose raw pointer it
    // was given, and the folders last.
    DeskFolders folders;
    std::unique_ptr<QMainWindow> form;
    std::unique_ptr<functions> desk;
};

TEST_F(TableLook, TheBoughtPriceReadsAsABuyPriceWhileItsHeaderTextStaysForTheDesk) {
    open();
    const int price = desk->need(&ColumnMap::colPrice);
    // The cast gives null if the header is of another class, which the assertion turns into a
    // failure before the caption is read.
    auto* header = qobject_cast<CaptionHeader*>(bought()->horizontalHeader());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->caption(price), "Buy Price");
    EXPECT_EQ(bought()->horizontalHeaderItem(price)->text(), "Sell Price");
    EXPECT_EQ(qobject_cast<CaptionHeader*>(sold()->horizontalHeader())->caption(price),
              "Sell Price");
    // The desk still finds the bought table's columns by their header texts.
    EXPECT_EQ(desk->SearchHeaders(bought(), "Sell Price"), price);
}

TEST_F(TableLook, TheLevelsAndExitComeRightAfterThePricesWhileTheColumnsKeepTheirNumbers) {
    open();
    const QStringList first = {
        "Strike",    "C/P",    "LOTs",         "Sell Price",  "LTP",
        "P&L",       "Leg SL", "Action on SL", "Leg Target",  "Action on Target",
        "Exit LOTs", "Exit",   "Straddle LTP", "Straddle SL", "Action on Straddle SL"};
    for (auto* t : {sold(), bought()}) {
        SCOPED_TRACE(t->objectName().toStdString());
        QStringList shown;
        // Walks the positions on screen from left to right and turns each into the column's own
        // number, since header items are stored by number and not by position.
        for (int v = 0; v < first.size(); ++v)
            shown << t->horizontalHeaderItem(t->horizontalHeader()->logicalIndex(v))->text();
        EXPECT_EQ(shown, first);
        // Found by header text as the form orders them: the desk's column numbers.
        EXPECT_EQ(desk->SearchHeaders(t, "Leg SL"), desk->need(&ColumnMap::colLegSL));
        // The listed columns take positions 0 to 14, so position 15 means this one follows them
        // directly.
        EXPECT_EQ(t->horizontalHeader()->visualIndex(desk->need(&ColumnMap::colMAStrike)),
                  first.size());
    }
    // On a laptop's screen a leg's stop-loss is in view without scrolling.
    form->resize(1366, 740);
    form->show();
    QCoreApplication::processEvents();
    const int legSL = desk->need(&ColumnMap::colLegSL);
    // Left edge plus width is the column's right edge, measured from the viewport's left; the
    // whole column must fit, not just its start.
    EXPECT_LE(sold()->columnViewportPosition(legSL) + sold()->columnWidth(legSL),
              sold()->viewport()->width());
}

TEST_F(TableLook, PricesShowTwoDecimalsAndTheCellsKeepTheirTexts) {
    open();
    auto* t = sold();
    t->insertRow(0);
    const struct {
        // A pointer to the map's member lets each case name its column, and need() turns it into
        // this desk's number.
        std::optional<int> ColumnMap::*column;
        const char* text;
        const char* shown;
    } cases[] = {{&ColumnMap::colPrice, "101.53333333333333", "101.53"},
                 {&ColumnMap::colLTP, "0", "0.00"},
                 {&ColumnMap::colMALTP, "48.5", "48.50"},
                 {&ColumnMap::colStraddleLTP, "NA", "NA"},
                 {&ColumnMap::colLegPL, "-1234.5", "-1234.50"}};
    for (const auto& c : cases) {
        const int column = desk->need(c.column);
        t->setItem(0, column, new QTableWidgetItem(c.text));
        auto* delegate = qobject_cast<QStyledItemDelegate*>(t->itemDelegateForColumn(column));
        ASSERT_NE(delegate, nullptr) << c.text;
        // Asks the delegate for its text directly, so nothing has to be painted; the C locale
        // fixes the decimal point. A text that is no number, such as "NA", comes through
        // unchanged.
        EXPECT_EQ(delegate->displayText(t->item(0, column)->text(), QLocale::c()), c.shown);
        EXPECT_EQ(t->item(0, column)->text(), c.text);
    }
    // Qt returns null where a column has no delegate of its own, so lot counts are not given
    // decimals.
    EXPECT_EQ(t->itemDelegateForColumn(desk->need(&ColumnMap::colLOTs)), nullptr);

    // The other tables' prices and amounts too, found by their header texts.
    const struct {
        const char* table;
        const char* header;
        const char* text;
        const char* shown;
    } others[] = {{"tblBookedPositionsS1", "P&L", "-156.0", "-156.00"},
                  {"tblOrderbookS1", "Avg Price", "100.75", "100.75"},
                  {"tblOrderbookS1", "Avg Price", "98.5", "98.50"},
                  {"tblPlaceOrderS1", "LTP", "120.5", "120.50"}};
    for (const auto& c : others) {
        auto* table = form->findChild<QTableWidget*>(c.table);
        // open() sets up only the sold and bought tables, so these get their look here.
        desk->adjust_column_width(table);
        const auto column = desk->SearchHeaders(table, c.header);
        ASSERT_TRUE(column) << c.header;
        auto* delegate = qobject_cast<QStyledItemDelegate*>(table->itemDelegateForColumn(*column));
        ASSERT_NE(delegate, nullptr) << c.table << " " << c.header;
        EXPECT_EQ(delegate->displayText(QString::fromLatin1(c.text), QLocale::c()), c.shown);
        desk->adjust_column_width(table);  // set up again: the same look, not another
        EXPECT_EQ(table->itemDelegateForColumn(*column), delegate);
    }
}

TEST_F(TableLook, StrikeAndTypeStayInViewWhileTheRestScrolls) {
    QTableView* frozen = shownFrozen();
    ASSERT_NE(frozen, nullptr);
    auto* t = sold();
    std::vector<int> visible;
    // Goes up by column number, so the expected pair also requires Strike to be numbered before
    // C/P.
    for (int c = 0; c < t->columnCount(); ++c)
        if (!frozen->isColumnHidden(c))
            visible.push_back(c);
    EXPECT_EQ(visible,
              (std::vector<int>{desk->need(&ColumnMap::colStrike), desk->need(&ColumnMap::colCP)}));
    t->insertRow(0);
    t->setItem(0, 0, new QTableWidgetItem("22000"));
    // The text was put into the sold table but is read through the frozen view's model, so the
    // kept columns show the table's own data and not a copy that could go stale.
    EXPECT_EQ(frozen->model()->index(0, 0).data().toString(), "22000");
    t->horizontalScrollBar()->setValue(t->horizontalScrollBar()->maximum());
    EXPECT_TRUE(frozen->isVisible());
    // The table sizes its columns to the new text when it lays itself out.
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return frozen->columnWidth(0) == t->columnWidth(0);
    })) << frozen->columnWidth(0)
        << " " << t->columnWidth(0);
}

TEST_F(TableLook, TheKeptColumnsStayOverTheirOwnWhenTheTableEmpties) {
    // With its rows gone (all legs exited) the row numbers' header narrows and the cells move
    // left: the kept columns must move with them.
    QTableView* frozen = shownFrozen();
    ASSERT_NE(frozen, nullptr);
    auto* t = sold();
    // Handles pending events on each try, because the layout that moves and resizes the kept
    // columns may still be queued.
    auto aligned = [&] {
        QCoreApplication::processEvents();
        return frozen->x() == t->viewport()->x() && frozen->columnWidth(0) == t->columnWidth(0) &&
               frozen->columnWidth(1) == t->columnWidth(1);
    };
    // Goes from two-digit row numbers to no rows to one-digit ones, so the row header's width has
    // to be followed both when it shrinks and when rows return.
    for (int rows : {12, 0, 3}) {
        SCOPED_TRACE(rows);
        t->setRowCount(rows);
        for (int r = 0; r < rows; ++r)
            t->setItem(r, 0, new QTableWidgetItem(QString::number(22000 + 50 * r)));
        EXPECT_TRUE(waitUntil(aligned))
            << frozen->x() << " " << t->viewport()->x() << " " << frozen->columnWidth(0) << " "
            << t->columnWidth(0) << " " << frozen->columnWidth(1) << " " << t->columnWidth(1) << " "
            << frozen->width();
    }
}

TEST_F(TableLook, HiddenColumnsAreRememberedAndTheDesksOwnStayAsTheyAre) {
    open();
    TableLookColumns look = desk->tableLook();
    const int maLtp = desk->need(&ColumnMap::colMALTP);
    const int symbol = desk->need(&ColumnMap::colSymbol);
    const int strike = desk->need(&ColumnMap::colStrike);
    showColumn(sold(), look, folders.paths.appFolder, maLtp, false);
    // Asks for the opposite of each column's present state; the checks below expect both requests
    // to have no effect.
    showColumn(sold(), look, folders.paths.appFolder, symbol, true);   // not the trader's
    showColumn(sold(), look, folders.paths.appFolder, strike, false);  // kept in view
    EXPECT_TRUE(sold()->isColumnHidden(maLtp));
    EXPECT_TRUE(sold()->isColumnHidden(symbol));
    EXPECT_FALSE(sold()->isColumnHidden(strike));

    // A later start hides it again; the other table keeps its own choice.
    open();
    EXPECT_TRUE(sold()->isColumnHidden(maLtp));
    EXPECT_FALSE(bought()->isColumnHidden(maLtp));
    showColumn(sold(), desk->tableLook(), folders.paths.appFolder, maLtp, true);
    open();
    EXPECT_FALSE(sold()->isColumnHidden(maLtp));

    // A file that cannot be read shows every column, is kept aside and said in red, and the
    // next choice starts a new file instead of writing over it.
    const fs::path file = folders.paths.appFolder / "columns.json";
    writeFile(file, "{not json");
    // Capturing starts before open(), so a line printed there as well as by the report would be
    // counted twice below.
    CapturedOutput out;
    open();
    EXPECT_FALSE(sold()->isColumnHidden(maLtp));
    desk->report_stored_state();
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(folders.paths.appFolder))
        if (e.path().filename().string().rfind("columns.unreadable-", 0) == 0)
            kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].extension(), ".json");
    EXPECT_EQ(readFile(kept[0]), "{not json");
    std::vector<std::string> said;
    for (const std::string& line : out.lines())
        if (line.starts_with("columns.json cannot be read ("))
            said.push_back(line);
    ASSERT_EQ(said.size(), 1u) << "said once";
    // Only the start and end of the line are fixed; the reason between the brackets is not
    // compared.
    EXPECT_TRUE(
        said[0].ends_with("): kept as " + kept[0].filename().string() + "; every column shows"))
        << said[0];
    auto* status = form->findChild<QLabel*>("lblStatusS1");
    EXPECT_EQ(status->text().toStdString(), said[0]);
    EXPECT_TRUE(status->styleSheet().contains("Red"));
    auto* events = form->findChild<QListWidget*>("lstEventsS1");
    ASSERT_GT(events->count(), 0);
    // The event's text may have something before the message, so only its end is compared.
    EXPECT_TRUE(events->item(0)->text().endsWith(QString::fromStdString(said[0])));
    showColumn(sold(), desk->tableLook(), folders.paths.appFolder, maLtp, false);
    EXPECT_EQ(readFile(kept[0]), "{not json");
    open();
    EXPECT_TRUE(sold()->isColumnHidden(maLtp));

    // One that turns unreadable later (not moved aside) is not written over either.
    writeFile(file, "[1");
    // No open() runs after the damage, so the file is still in place when set() meets it; it must
    // throw and leave the contents as they were.
    EXPECT_THROW(HiddenColumns(folders.paths.appFolder).set("tblSoldPositionsS1", {"MA LTP"}),
                 std::runtime_error);
    EXPECT_EQ(readFile(file), "[1");
}

}  // namespace
}  // namespace vexlo::test
