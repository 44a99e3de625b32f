/*
 * Checks how a desk finds its table columns, sets up its tables, shows status and events, and
 * reports failures. Tests use either the real form or a small window whose headers they choose;
 * the desk looks up its columns while it is constructed, so the headers must be in place first.
 * The results are read through the member pointers in ColumnMap::entries(), which tie each header
 * text to the desk field holding its column number. Failures inside desk operations show up as one
 * captured line of output, and work done before them stays done.
 */
#include <algorithm>
#include <random>

#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "DeskFixture.h"

namespace vexlo::test {
namespace {

// Takes the headers from ColumnMap itself, so an entry added there is covered by these tests
// without a change here.
std::vector<QString> allHeaders() {
    std::vector<QString> headers;
    for (const auto& e : ColumnMap::entries())
        headers.push_back(QString::fromUtf8(e.header));
    return headers;
}

// A window with only a sold-leg table of the given headers and a status label.
std::unique_ptr<QMainWindow> windowWithHeaders(const std::vector<QString>& headers) {
    // The window owns everything made below: the central widget is its child, the layout reparents
    // the table and the label to that widget, and the table owns its header items. None of the raw
    // pointers needs a delete.
    auto window = std::make_unique<QMainWindow>();
    auto* central = new QWidget(window.get());
    auto* layout = new QVBoxLayout(central);
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), central);
    table->setObjectName("tblSoldPositionsS1");
    for (int c = 0; c < static_cast<int>(headers.size()); ++c)
        table->setHorizontalHeaderItem(c, new QTableWidgetItem(headers[c]));
    layout->addWidget(table);
    auto* status = new QLabel(central);
    status->setObjectName("lblStatusS1");
    layout->addWidget(status);
    window->setCentralWidget(central);
    return window;
}

// Goes from header to column and back: the number the desk stored must lead to a header item with
// the entry's own text.
TEST(DeskColumns, RealFormMapsEveryHeaderToItsColumn) {
    auto form = loadForm();
    ASSERT_TRUE(form);
    DeskFolders folders;
    functions desk(form.get(), folders.paths);
    auto* sold = form->findChild<QTableWidget*>("tblSoldPositionsS1");
    for (const auto& e : ColumnMap::entries()) {
        // Has to be fatal, because the next line dereferences the optional.
        ASSERT_TRUE((desk.*e.column).has_value()) << e.header;
        EXPECT_EQ(sold->horizontalHeaderItem(*(desk.*e.column))->text().toStdString(), e.header);
    }
}

TEST(DeskColumns, ShuffledHeadersAndOneMissing) {
    std::vector<QString> headers = allHeaders();
    // A fixed seed gives the same order on each run, so a failure can be repeated.
    std::mt19937 rng(20240105);
    std::shuffle(headers.begin(), headers.end(), rng);
    {
        auto window = windowWithHeaders(headers);
        DeskFolders folders;
        functions desk(window.get(), folders.paths);
        for (const auto& e : ColumnMap::entries()) {
            ASSERT_TRUE((desk.*e.column).has_value()) << e.header;
            // windowWithHeaders puts headers[c] in column c, so the stored column number also
            // indexes this list.
            EXPECT_EQ(headers[*(desk.*e.column)].toStdString(), e.header);
        }
    }
    // Without "Leg Target" only that entry is empty, and using it fails with its name.
    headers.erase(std::find(headers.begin(), headers.end(), QString("Leg Target")));
    auto window = windowWithHeaders(headers);
    DeskFolders folders;
    functions desk(window.get(), folders.paths);
    for (const auto& e : ColumnMap::entries())
        EXPECT_EQ((desk.*e.column).has_value(), std::string(e.header) != "Leg Target") << e.header;
    // The inner catch checks the message and rethrows, because EXPECT_THROW sees only the
    // exception's type.
    EXPECT_THROW(
        {
            try {
                desk.need(&ColumnMap::colLegTarget);
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("Leg Target"), std::string::npos);
                throw;
            }
        },
        std::runtime_error);
}

TEST(DeskColumns, SearchHeadersTakesTheLeftMostAndFailsOnAMissingHeaderItem) {
    auto window = windowWithHeaders({"Strike", "LTP", "Strike", "LTP"});
    DeskFolders folders;
    functions desk(window.get(), folders.paths);
    auto* table = window->findChild<QTableWidget*>("tblSoldPositionsS1");
    // The texts sit in columns 0 to 3 as Strike, LTP, Strike, LTP, so the left-most matches are 0
    // and 1, not 2 and 3.
    EXPECT_EQ(desk.SearchHeaders(table, "Strike"), 0);
    EXPECT_EQ(desk.SearchHeaders(table, "LTP"), 1);
    EXPECT_EQ(desk.SearchHeaders(table, "strike"), std::nullopt);  // exact text only

    // The insertion moves the first LTP from column 1 to 2. The search reaches the new column 0
    // before it and fails there, so it returns nothing and prints a line although the header still
    // exists.
    table->insertColumn(0);  // a column without a header item
    CapturedOutput out;
    EXPECT_EQ(desk.SearchHeaders(table, "LTP"), std::nullopt);
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(out.lines()[0].rfind("Function: SearchHeaders - ", 0), 0u) << out.lines()[0];
}

TEST(DeskTables, AdjustColumnWidthSetsUpEachTableOfTheForm) {
    auto form = loadForm();
    ASSERT_TRUE(form);
    DeskFolders folders;
    functions desk(form.get(), folders.paths);
    // Exactly these columns are to be hidden. The loop below goes through every entry, so a column
    // hidden beyond this list fails as well.
    const std::vector<std::string> hidden = {
        "Symbol",       "Symbol MA",     "Symbol MC",         "SL Timer",          "SL Placed",
        "Target Timer", "Target Placed", "Straddle SL Timer", "Straddle SL Placed"};
    // Both tables are checked with the desk's single set of column numbers, so their columns have
    // to stay in the same order.
    for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
        auto* table = form->findChild<QTableWidget*>(name);
        desk.adjust_column_width(table);
        for (const auto& e : ColumnMap::entries()) {
            const bool shouldHide = std::count(hidden.begin(), hidden.end(), e.header) > 0;
            EXPECT_EQ(table->isColumnHidden(*(desk.*e.column)), shouldHide) << name << e.header;
        }
        EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    }
    auto* grid = form->findChild<QTableWidget*>("tblPlaceOrderS1");
    desk.adjust_column_width(grid);
    // This grid's hidden column is checked by its fixed position, not by header text: reordering
    // its columns in the form means changing the number here. Column 4 shows that the hiding does
    // not reach its neighbour.
    EXPECT_TRUE(grid->isColumnHidden(5));
    EXPECT_FALSE(grid->isColumnHidden(4));
    for (const char* name : {"tblOrderbookS1", "tblBookedPositionsS1"}) {
        auto* table = form->findChild<QTableWidget*>(name);
        desk.adjust_column_width(table);
        EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    }
}

// The missing header lies in the middle of the hiding sequence, which separates work done before
// the failure from work never reached.
TEST(DeskTables, HiddenColumnMissingStopsTheHidingThere) {
    std::vector<QString> headers = allHeaders();
    headers.erase(std::find(headers.begin(), headers.end(), QString("SL Placed")));
    auto window = windowWithHeaders(headers);
    DeskFolders folders;
    functions desk(window.get(), folders.paths);
    auto* table = window->findChild<QTableWidget*>("tblSoldPositionsS1");
    CapturedOutput out;
    desk.adjust_column_width(table);
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(out.lines()[0].rfind("Function: adjust_column_width - ", 0), 0u);
    // These four come before SL Placed in the sequence and stay hidden; the failure does not undo
    // them.
    for (auto column : {&ColumnMap::colSymbol, &ColumnMap::colSymbolMA, &ColumnMap::colSymbolMC,
                        &ColumnMap::colSLTimer})
        EXPECT_TRUE(table->isColumnHidden(*(desk.*column)));
    // These four come after it and remain visible, though their headers exist. Changing the order
    // in which columns are hidden would change both lists.
    for (auto column : {&ColumnMap::colTargetTimer, &ColumnMap::colTargetPlaced,
                        &ColumnMap::colStraddleSLTimer, &ColumnMap::colStraddleSLPlaced})
        EXPECT_FALSE(table->isColumnHidden(*(desk.*column)));
}

TEST(DeskStatus, ShowsEachMessageInItsColourAndReplacesTheLast) {
    auto form = loadForm();
    ASSERT_TRUE(form);
    DeskFolders folders;
    functions desk(form.get(), folders.paths);
    auto* label = form->findChild<QLabel*>("lblStatusS1");
    desk.update_statusbar("Config Saved", "Green");
    EXPECT_EQ(label->text(), "Config Saved");
    EXPECT_EQ(label->styleSheet(), "color: Green");
    // The form is never shown by this test, and Qt may put off applying a style sheet until a
    // widget is polished. Without this call the palette could still hold the old colour.
    label->ensurePolished();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor("green")) << "style applied";
    desk.update_statusbar("Login ID or API key not found, please update config tab", "Red");
    EXPECT_EQ(label->text(), "Login ID or API key not found, please update config tab");
    EXPECT_EQ(label->styleSheet(), "color: Red");
}

// The event list is the day's record: a restart of the day shows it again, newest first, each
// line in its colour.
TEST(DeskEvents, TheDaysEventsComeBackAfterARestart) {
    DeskFolders folders;
    // Declared outside the block because it must outlive the first form: text and colours are
    // copied out before the list items are destroyed with it.
    std::vector<std::pair<QString, QColor>> shown;
    {
        // Form and desk both end with this block, the desk first. Only the folders survive, so
        // whatever the second desk shows must have come from disk.
        auto form = loadForm();
        ASSERT_TRUE(form);
        functions desk(form.get(), folders.paths);
        desk.addEvent(EventKind::Order, "Sent SELL 75 NIFTY 22500 CE: order 1", false);
        desk.addEvent(EventKind::Fill, "Filled order 1");
        desk.addEvent(EventKind::Refusal, "Order not placed: RMS: margin");
        auto* list = form->findChild<QListWidget*>("lstEventsS1");
        ASSERT_EQ(list->count(), 3);
        for (int i = 0; i < list->count(); ++i)
            shown.emplace_back(list->item(i)->text(), list->item(i)->foreground().color());
    }
    auto form = loadForm();
    ASSERT_TRUE(form);
    functions desk(form.get(), folders.paths);
    auto* list = form->findChild<QListWidget*>("lstEventsS1");
    // No load call is made: the events have to be in the list as soon as the desk is constructed.
    ASSERT_EQ(list->count(), 3);
    // The refusal was added last and must be in row 0, so the restored list keeps newest first
    // instead of the order of arrival.
    EXPECT_TRUE(list->item(0)->text().endsWith("Order not placed: RMS: margin"));
    for (int i = 0; i < list->count(); ++i) {
        EXPECT_EQ(list->item(i)->text(), shown[i].first);
        EXPECT_EQ(list->item(i)->foreground().color(), shown[i].second);
    }
    desk.addEvent(EventKind::Info, "after the restart");
    // The new event joins the three restored ones and does not start the list afresh.
    EXPECT_EQ(list->count(), 4);
}

TEST(DeskFailureRule, PrintsOneLineInTheOperationsFormAndKeepsEarlierWork) {
    auto window = windowWithHeaders(allHeaders());
    DeskFolders folders;
    functions desk(window.get(), folders.paths);
    // Each case pins the printed form, which is "Function: " followed by name, separator and
    // reason with nothing added: "Login", " - " and "disk full" give "Function: Login - disk
    // full".
    struct Case {
        const char* name;
        const char* separator;
        std::string expected;
    };
    for (const Case& c : {Case{"SaveConfig", "", "Function: SaveConfigdisk full"},
                          Case{"unsubscribe_unwanted_strike", " ",
                               "Function: unsubscribe_unwanted_strike disk full"},
                          Case{"Login", " - ", "Function: Login - disk full"}}) {
        // Made inside the loop, so each case starts with an empty buffer and the former output is
        // restored before the next one.
        CapturedOutput out;
        int done = 0;
        // The return type is spelled out because the body only throws; without it the lambda would
        // return void and there would be no optional<int> to check.
        std::optional<int> result = desk.guarded(c.name, c.separator, [&]() -> int {
            ++done;
            throw std::runtime_error("disk full");
        });
        EXPECT_FALSE(result.has_value());
        // The count shows that the operation ran once, with no retry, and that its effect before
        // the throw remains.
        EXPECT_EQ(done, 1);
        EXPECT_EQ(out.lines(), std::vector<std::string>{c.expected});
    }
    CapturedOutput out;
    // A call that succeeds passes its value through and prints nothing, so the line expected at
    // the end belongs to the next call alone.
    EXPECT_EQ(desk.guarded("get_spot_name", " - ", [] { return 7; }), 7);
    // An int is not a std::exception and carries no message, so the guard has to catch it
    // separately and print a fixed text. This also covers an operation that returns nothing.
    desk.guarded("after_login", " - ", [] { throw 42; });
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Function: after_login - unknown failure"});
}

}  // namespace
}  // namespace vexlo::test
