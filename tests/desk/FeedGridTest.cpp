/*
 * Follows a price from the broker's stream to the window. feed_data runs on the socket thread and
 * hands price messages to an emitter, while update_ltpthread takes such a message and updates the
 * stored option prices, the order grid, the position rows and the straddle fields. The two halves
 * are tested apart, with messages written by hand. The later tests cover how often a price makes
 * the window lay itself out, and how the strike lists are rebuilt around the current price.
 */
#include <atomic>
#include <thread>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include "DeskFixture.h"

namespace vexlo::test {
namespace {

// A desk on a freshly loaded form, not signed in. The two table pointers belong to the form and
// are valid only as long as it is.
class FeedGrid : public ::testing::Test {
  protected:
    void SetUp() override {
        form = loadForm();
        ASSERT_TRUE(form);
        desk = std::make_unique<functions>(form.get(), folders.paths);
        grid = form->findChild<QTableWidget*>("tblPlaceOrderS1");
        sold = form->findChild<QTableWidget*>("tblSoldPositionsS1");
    }
    QLabel* label(const char* name) { return form->findChild<QLabel*>(name); }
    QLineEdit* edit(const char* name) { return form->findChild<QLineEdit*>(name); }
    std::string text(QTableWidget* t, int r, int c) {
        auto* item = t->item(r, c);
        // A missing item reads differently from an empty one, so a test expecting "" also proves
        // that the cell exists.
        return item ? item->text().toStdString() : "<none>";
    }

    DeskFolders folders;
    std::unique_ptr<QMainWindow> form;
    std::unique_ptr<functions> desk;
    QTableWidget* grid = nullptr;
    QTableWidget* sold = nullptr;
};

TEST_F(FeedGrid, PriceCallbackOnTheSocketThreadEmitsOnlyPriceMessages) {
    std::mutex lock;
    std::vector<FeedMessage> emitted;
    auto onSocket = [&](const FeedMessage& message) {
        // Each message gets a thread of its own that is joined at once. The desk is thus called
        // from a foreign thread, yet its effects can be read as soon as this returns.
        std::thread([&] { desk->feed_data(message); }).join();
    };
    CapturedOutput out;
    onSocket({{"t", "tf"}, {"tk", "43651"}, {"lp", "101.5"}});  // no emitter yet: dropped
    desk->setFeedEmitter([&](const FeedMessage& m) {
        std::lock_guard guard(lock);
        emitted.push_back(m);
    });
    // A connection acknowledgement is only printed; it carries no price and does not reach the
    // emitter.
    onSocket({{"t", "ck"}, {"s", "OK"}});
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "Connection Acknowledgement status :OK (Websocket Connected)",
                               "subscribe_flag :True", std::string(79, '-')}));
    out.clear();
    // A token acknowledgement is printed too, but this one carries a price and is therefore also
    // emitted.
    onSocket({{"t", "tk"}, {"e", "NFO"}, {"tk", "43651"}, {"lp", "101.5"}});
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "Token Acknowledgement status :{'t': 'tk', 'e': 'NFO', 'tk': "
                               "'43651', 'lp': '101.5'} ",
                               std::string(79, '-')}));
    onSocket({{"t", "tf"}, {"tk", "43651"}, {"v", "100"}});                    // no new price
    // This message is one JSON string rather than an object. The desk has to parse it before
    // emitting, as the lookup of "lp" at the end shows.
    onSocket(FeedMessage(R"({"t": "tf", "tk": "26000", "lp": "22500.05"})"));  // AliceBlue text
    // Called on the test's own thread, because an exception leaving a std::thread would end the
    // program instead of reaching EXPECT_THROW.
    EXPECT_THROW(desk->feed_data({{"tk", "1"}}), std::exception);  // no type: the gateway's
    desk->setFeedEmitter({});
    onSocket({{"t", "tf"}, {"tk", "43651"}, {"lp", "102"}});
    std::lock_guard guard(lock);
    // The two are the token acknowledgement and the text message. The first price came before an
    // emitter was set, the volume update had no price, and the last came after clearing.
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0]["tk"], "43651");
    EXPECT_EQ(emitted[1]["lp"], "22500.05");
}

// The socket thread sends prices without pause while this thread swaps the emitter 200 times.
// Clearing has to wait for a call in progress: if it returned earlier, that call could still raise
// the count after it was read.
TEST_F(FeedGrid, TheEmitterCanBeSetAndClearedWhileTheSocketThreadEmits) {
    std::atomic<int> emitted{0};
    std::atomic<bool> stop{false};
    std::thread socket([&] {
        const FeedMessage price = {{"t", "tf"}, {"tk", "43651"}, {"lp", "101.5"}};
        while (!stop.load())
            desk->feed_data(price);
    });
    for (int k = 0; k < 200; ++k) {
        desk->setFeedEmitter([&](const FeedMessage&) { ++emitted; });
        desk->setFeedEmitter({});
    }
    // Once cleared, nothing more arrives.
    const int seen = emitted.load();
    desk->feed_data({{"t", "tf"}, {"tk", "1"}, {"lp", "1"}});
    stop = true;
    // Joined before the final comparison, so that all the messages the thread sent after the
    // clearing are covered by it.
    socket.join();
    EXPECT_EQ(emitted.load(), seen);
}

TEST_F(FeedGrid, OptionPricesReachTheGridThePositionsAndTheStraddle) {
    // Keyed by token, each entry holds strike, CE or PE, and last price as text. A price of "0"
    // stands for none received yet.
    desk->optionsLTP["43651"] = {"22500", "CE", "0"};
    desk->optionsLTP["43652"] = {"22500", "PE", "0"};
    label("lblATMS1")->setText("22500");
    // A high and low of 0 count as unset, so the first straddle price replaces both instead of
    // leaving the low at 0.
    edit("txtATMStraddleHighS1")->setText("0");
    edit("txtATMStraddleLowS1")->setText("0");
    desk->update_PlaceOrder_window();
    // Column 5 holds the row's token and column 4 shows its price; a message finds its grid rows
    // through the token.
    grid->setItem(1, 5, new QTableWidgetItem("43652"));
    // The row refers to two tokens: its own put, 43652, and the call at the same strike, 43651. A
    // price for either one has to update it, each in its own column.
    sold->insertRow(0);
    for (auto [column, value] : {std::pair{desk->colStrike, "22500"},
                                 {desk->colCP, "PE"},
                                 {desk->colSymbol, "43652"},
                                 {desk->colSymbolMA, "43651"},
                                 {desk->colSymbolMC, "1"}})
        sold->setItem(0, *column, new QTableWidgetItem(value));

    CapturedOutput out;
    // The row has no lots or price and there is no symbol master before the sign-in, so the
    // strategy profit after each price reports that; only the feed's own lines matter here.
    auto feedLines = [&] {
        std::vector<std::string> lines;
        for (const auto& line : out.lines())
            if (line.rfind("Error in Function: update_strategyPL - ", 0) != 0)
                lines.push_back(line);
        return lines;
    };
    desk->update_ltpthread({{"t", "tf"}, {"tk", "43652"}, {"lp", "98.25"}});
    EXPECT_EQ(text(grid, 1, 4), "98.25");
    EXPECT_EQ(text(sold, 0, *desk->colLTP), "98.25");
    EXPECT_EQ(text(sold, 0, *desk->colStraddleLTP), "NA");  // the call has no price yet
    EXPECT_EQ(edit("txtATMStraddleS1")->text().toStdString(), "0");

    desk->update_ltpthread({{"t", "tf"}, {"tk", "43651"}, {"lp", "101.5"}});
    // The call's price goes to the second price column, and 101.5 + 98.25 = 199.75 now gives the
    // row its straddle.
    EXPECT_EQ(text(sold, 0, *desk->colMALTP), "101.5");
    EXPECT_EQ(text(sold, 0, *desk->colStraddleLTP), "199.75");
    EXPECT_EQ(edit("txtATMStraddleS1")->text(), "199.75");
    EXPECT_EQ(edit("txtATMStraddleHighS1")->text(), "199.75");  // the first sets both
    EXPECT_EQ(edit("txtATMStraddleLowS1")->text(), "199.75");
    // 100 + 98.25 = 198.25 is below the low, so only the low moves. The next price makes 103 +
    // 98.25 = 201.25, which moves only the high.
    desk->update_ltpthread({{"t", "tf"}, {"tk", "43651"}, {"lp", "100"}});
    EXPECT_EQ(edit("txtATMStraddleHighS1")->text(), "199.75");
    EXPECT_EQ(edit("txtATMStraddleLowS1")->text(), "198.25");
    desk->update_ltpthread({{"t", "tf"}, {"tk", "43651"}, {"lp", "103"}});
    EXPECT_EQ(edit("txtATMStraddleHighS1")->text(), "201.25");
    EXPECT_EQ(edit("txtATMStraddleLowS1")->text(), "198.25");
    EXPECT_EQ(feedLines(), std::vector<std::string>{});

    // A price still in flight for an option no longer subscribed shows nothing.
    desk->update_ltpthread({{"t", "tf"}, {"tk", "99999"}, {"lp", "5"}});
    ASSERT_EQ(feedLines().size(), 1u);
    EXPECT_EQ(feedLines()[0].rfind("Function: update_ltpthread - ", 0), 0u);
    // The dropped message left the stored prices alone, and a strike with no options in the map
    // gives "NA" rather than a number.
    EXPECT_EQ(desk->get_straddle_price("22500"), "201.25");
    EXPECT_EQ(desk->get_straddle_price("22550"), "NA");
}

// A broker that sends its prices as numbers (Stocko's rupees) is shown as the Noren texts are.
TEST_F(FeedGrid, PricesSentAsNumbersShowToThePaise) {
    desk->optionsLTP["811"] = {"22500", "CE", "0"};
    desk->update_PlaceOrder_window();
    grid->setItem(0, 5, new QTableWidgetItem("811"));
    // At least two decimals are shown, so 100.0 becomes "100.00", but further digits are kept, as
    // in 83.1234.
    const std::vector<std::pair<double, const char*>> cases = {
        {123.45, "123.45"}, {12345 / 100.0, "123.45"}, {100.0, "100.00"},    {101.1, "101.10"},
        {0.05, "0.05"},     {24868.45, "24868.45"},    {83.1234, "83.1234"},
    };
    for (const auto& [price, shown] : cases) {
        // The token arrives as a number too and still has to match the text key "811".
        desk->update_ltpthread({{"t", "q"}, {"tk", 811}, {"lp", price}});
        EXPECT_EQ(text(grid, 0, 4), shown) << price;
        // The stored price is the same text as the one shown, so whatever reads the map later sees
        // the same form.
        EXPECT_EQ(desk->optionsLTP["811"].ltp, shown) << price;
    }
}

// The window sizes the grid to its rows. Told of a new price through the model, such a table
// asks its window to lay out again, which repainted the whole tab at every price.
TEST_F(FeedGrid, AGridPriceRepaintsItsCellAndLaysOutNothing) {
    desk->optionsLTP["811"] = {"22500", "CE", "0"};
    desk->update_PlaceOrder_window();
    grid->setItem(0, 5, new QTableWidgetItem("811"));
    // Under this policy the table's size depends on its contents, so a change announced by the
    // model can lead to a layout request.
    grid->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    form->resize(1366, 740);
    form->show();
    // Showing the form sets off layout passes that post further events; they have to run out
    // before counting starts.
    for (int round = 0; round < 10; ++round)  // the shown form's layout passes
        QCoreApplication::sendPostedEvents();
    struct LayoutRequests : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::LayoutRequest;
            // Returning false lets the event go on to the widget, so counting does not alter the
            // layout.
            return false;
        }
    } requests;
    // Watched on the parent, since that is where Qt posts the request when a child's size hint
    // changes.
    grid->parentWidget()->installEventFilter(&requests);
    for (const char* price : {"98.25", "101.5", "7.05", "1234.75"}) {
        QCoreApplication::sendPostedEvents();  // whatever the window's timers posted before
        requests.count = 0;
        desk->update_ltpthread({{"t", "tf"}, {"tk", "811"}, {"lp", price}});
        // Delivers only the layout requests waiting for the parent, so the count comes from this
        // price and not from other events.
        QCoreApplication::sendPostedEvents(grid->parentWidget(), QEvent::LayoutRequest);
        EXPECT_EQ(requests.count, 0) << price;
        QCoreApplication::processEvents();
        EXPECT_EQ(text(grid, 0, 4), price);
    }
    grid->parentWidget()->removeEventFilter(&requests);
}

TEST_F(FeedGrid, LadderRebuildKeepsTicksAndLotsAndEmptiesTheRest) {
    const auto start = std::filesystem::path(folders.temp.path().toStdString()) / "start";
    writeFile(start / "res" / "SymbolMaster.csv",
              "SYMBOL,SPOT,STEP,FO Exch,Freeze Qty\nNIFTY,NIFTY 50,50,NFO,1800\n");
    writeFile(folders.paths.dayFolder / "NFO.csv",
              "Symbol,Expiry Date,LotSize,Instrument\nNIFTY,2024-01-11,75,OPTIDX\n");
    writeFile(folders.paths.dayFolder / "BFO.csv", "Symbol,Expiry Date,LotSize,Instrument\n");
    auto paths = folders.paths;
    paths.startFolder = start;
    // This desk hides the fixture's and has its own start folder. The symbol master there gives
    // the strike step of 50, and the day folder supplies the lot size and expiry.
    functions desk(form.get(), paths);
    desk.download_masterfiles();
    form->findChild<QComboBox*>("cmbSymbolS1")->setCurrentText("NIFTY");
    auto* expiry = form->findChild<QComboBox*>("cmbExpiryS1");
    expiry->clear();
    expiry->addItem("2024-01-11");

    desk.update_PlaceOrder_window();
    ASSERT_GT(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(grid->columnWidth(0), 10);
    auto* type = qobject_cast<QComboBox*>(grid->cellWidget(0, 1));
    ASSERT_TRUE(type);
    EXPECT_EQ(type->count(), 5);
    edit("txtDefaultLots")->setText("3");
    // The handler is called directly with the new text and has to write it to all rows of the
    // grid.
    desk.txtDefaultLots_Change("3");
    for (int r = 0; r < grid->rowCount(); ++r)
        EXPECT_EQ(text(grid, r, 3), "3");
    // The tick should survive the rebuild. The price and token belong to the strike chosen before,
    // so they have to go.
    grid->item(0, 0)->setCheckState(Qt::Checked);
    grid->setItem(0, 4, new QTableWidgetItem("98.25"));
    grid->setItem(0, 5, new QTableWidgetItem("43652"));

    CapturedOutput out;
    // An unreadable price gives an at-the-money strike of 0, which the rebuild takes as a reason
    // to do nothing, without printing anything.
    label("lblSymbolLTPS1")->setText("not a price");
    EXPECT_EQ(desk.getATMValue(), 0);
    desk.update_strikes_in_placeOrderWindow(3);
    EXPECT_EQ(qobject_cast<QComboBox*>(grid->cellWidget(0, 2))->count(), 0) << "grid unchanged";

    label("lblSymbolLTPS1")->setText("22525.0");
    // 22525 lies exactly between two strikes, and the tie goes to 22500: 22525 / 50 = 450.5
    // becomes 450.
    EXPECT_EQ(desk.getATMValue(), 22500);
    desk.update_strikes_in_placeOrderWindow(3);
    EXPECT_EQ(out.lines(), std::vector<std::string>{});
    for (int r = 0; r < grid->rowCount(); ++r) {
        auto* strikes = qobject_cast<QComboBox*>(grid->cellWidget(r, 2));
        // An argument of 3 gives three strikes below the middle, the middle itself and two above,
        // so 22350 to 22600 in steps of 50.
        ASSERT_EQ(strikes->count(), 6);
        EXPECT_EQ(strikes->itemText(0), "22350");
        EXPECT_EQ(strikes->itemText(5), "22600");
        EXPECT_EQ(strikes->currentText(), "22500");
        EXPECT_EQ(qobject_cast<QComboBox*>(grid->cellWidget(r, 1))->currentIndex(), 0);
        EXPECT_EQ(text(grid, r, 3), "3");
        EXPECT_EQ(text(grid, r, 4), "");
        EXPECT_EQ(text(grid, r, 5), "");
    }
    EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Checked);

    // No symbol-master row for the shown expiry: the rebuild fails and the ladders stay.
    expiry->addItem("2024-01-18");
    expiry->setCurrentText("2024-01-18");
    desk.update_strikes_in_placeOrderWindow(5);
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(out.lines()[0].rfind("Function: update_strikes_in_placeOrderWindow - ", 0), 0u);
    // A rebuild with 5 would have left ten strikes, so six shows that the old list was not
    // touched.
    EXPECT_EQ(qobject_cast<QComboBox*>(grid->cellWidget(0, 2))->count(), 6);
}

TEST_F(FeedGrid, SymbolChangeBeforeTheStreamOpensDoesNothing) {
    auto* expiry = form->findChild<QComboBox*>("cmbExpiryS1");
    expiry->addItem("2024-01-11");
    CapturedOutput out;
    desk->sybmbolS1_change("NIFTY");
    // The expiry added above is still there, so the handler returned before it could empty or
    // refill the list.
    EXPECT_EQ(expiry->count(), 1);
    EXPECT_EQ(out.lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vexlo::test
