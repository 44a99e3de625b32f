// Position rows and the order-book poll on the real form, against an in-process gateway whose
// order list the test writes.
#include <algorithm>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <QtTest/QTest>

#include "DeskFixture.h"
#include "format/CsvTable.h"

namespace vexlo::test {
namespace {

// Tokens are the strike times 10 plus 1 for a call and 2 for a put.
std::string tokenOf(long long strike, bool call) {
    // The 22050 call is 220501 and its put 220502. The last digit keeps the two options of a
    // strike apart, and the expected tokens below are worked out with this same function.
    return std::to_string(strike * 10 + (call ? 1 : 2));
}

// Stands in for the broker: order_data() answers with whatever the test has put in `orders`, and
// the streaming calls do nothing, so a test brings in fills and prices itself.
class ListGateway : public BrokerGateway {
  public:
    std::vector<OrderRecord> orders;
    double net = 1234567.89;
    // Counts get_balance() calls, which lets a test tell a poll that fetched the margin again from
    // one that found nothing new.
    int balanceCalls = 0;
    std::string brokerName() const override { return "Shoonya"; }
    const OrderCodes& codes() const override { return codes_; }
    void get_contract_master(const std::string&) override {}
    void start_websocket(StreamCallbacks) override {}
    void subscribe(const std::vector<Instrument>&) override {}
    void unsubscribe(const std::vector<Instrument>&) override {}
    LookupResult get_instrument_by_symbol(const std::string&, const std::string&) override {
        return std::monostate{};
    }
    // Every strike asked for exists, and its token follows from tokenOf(). A test can therefore
    // name the token of any strike a row offers without listing contracts first.
    LookupResult get_instrument_for_fno(const std::string& exch, const std::string& symbol,
                                        const std::string& expiry, bool, long long strike,
                                        bool is_CE) override {
        return Instrument{exch, tokenOf(strike, is_CE), symbol, "OPT", expiry, 50, "", ""};
    }
    PlaceOrderResult place_order(const OrderRequest&) override { return std::nullopt; }
    // Hands out a copy of the whole list on each call, finished orders included. A completed order
    // comes back on every later poll, so it is up to the desk to apply it once.
    std::optional<std::vector<OrderRecord>> order_data() override { return orders; }
    Json get_balance() override {
        ++balanceCalls;
        return Json::array({Json{{"net", net}}});
    }
    void close_websocket() override {}

  private:
    // Filled in by a lambda that runs when the gateway is built; codes not set here keep their
    // defaults.
    OrderCodes codes_ = [] {
        OrderCodes c;
        c.BUY_ORDER = "B";
        c.SELL_ORDER = "S";
        c.MARKET_ORDER = "MKT";
        c.LIMIT_ORDER = "LMT";
        c.PRODUCT_NRML = "M";
        c.PRODUCT_INTRADAY = "I";
        return c;
    }();
};

// An order as the gateway's order list carries it, with each value a string. `units` is a
// quantity, not lots: 100 is 2 lots of 50. Trsym is the same for any strike or `sym`, so two
// records of this helper differ by token, strike, option type and Sym, not by Trsym.
OrderRecord fill(const std::string& number, const std::string& status, const char* side,
                 long long strike, bool call, long long units, const std::string& avg,
                 const std::string& sym = "NIFTY") {
    return OrderRecord{{"Nstordno", number},
                       {"Status", status},
                       {"optionType", call ? "CE" : "PE"},
                       {"Qty", std::to_string(units)},
                       {"Prctype", "NRML"},
                       {"Sym", sym},
                       {"ExchOrdID", "X" + number},
                       {"ExchConfrmtime", "23-02-2026 09:20:00"},
                       {"Exchange", "NFO"},
                       {"Avgprc", avg},
                       {"Trantype", side},
                       {"Trsym", "NIFTY24FEB26"},
                       {"strikePrice", std::to_string(strike)},
                       {"OrderedTime", "09:20:00 23-02-2026"},
                       {"token", tokenOf(strike, call)}};
}

// A desk on the real form with its own folders, a ListGateway as broker and small symbol and
// contract masters. Tests change rows directly through the desk's methods, or write
// gateway->orders and call poll().
class DeskRows : public ::testing::Test {
  protected:
    void SetUp() override {
        form = loadForm();
        ASSERT_TRUE(form);
        makeDesk();
    }
    void makeDesk() {
        // The old desk goes before the new one is built. With a plain assignment the new desk
        // would be constructed first, and two desks would share the form for a moment.
        desk.reset();
        desk = std::make_unique<functions>(form.get(), folders.paths);
        desk->strBroker = "Shoonya";
        auto owned = std::make_unique<ListGateway>();
        // The raw pointer is kept because ownership moves to the desk on the next line; it is
        // valid only as long as desk->broker holds this gateway.
        gateway = owned.get();
        desk->broker = std::move(owned);
        // The lot size of 50 turns units into lots in every expectation below, and the step of 50
        // is the distance between the strikes of the ladders.
        desk->symbolmaster = std::make_shared<format::CsvTable>(
            format::CsvTable::parse("SYMBOL,Expiry Date,LOT Size,STEP,Freeze Lots,FO Exch\n"
                                    "NIFTY,2026-02-24,50,50,36,NFO\n"));
        // The 22000 call expires on the strategy's date and the 22100 call a week later. The poll
        // test needs this difference, since its orders carry the expiry nowhere else than behind
        // their token.
        desk->contractmaster_NFO = std::make_shared<format::CsvTable>(
            format::CsvTable::parse("Token,Expiry Date\n" + tokenOf(22000, true) + ",2026-02-24\n" +
                                    tokenOf(22100, true) + ",2026-03-03\n"));
        auto* symbol = form->findChild<QComboBox*>("cmbSymbolS1");
        // setCurrentText() on a list that cannot be edited picks only an item that is already
        // there, so NIFTY is added first, and only when the form lacks it.
        if (symbol->findText("NIFTY") < 0)
            symbol->addItem("NIFTY");
        symbol->setCurrentText("NIFTY");
        auto* expiry = form->findChild<QComboBox*>("cmbExpiryS1");
        expiry->clear();
        expiry->addItem("2026-02-24");
    }
    // One order-book poll, as ticker 3 runs it, and its answer applied.
    void poll() {
        desk->update_Orderbook();
        // A failing ASSERT ends poll() alone; the calling test goes on with the failure recorded.
        ASSERT_TRUE(settle(*desk));
    }
    QTableWidget* table(const char* name) { return form->findChild<QTableWidget*>(name); }
    QTableWidget* sold() { return table("tblSoldPositionsS1"); }
    QTableWidget* bought() { return table("tblBuyPositionsS1"); }
    // A missing column or item comes back as a marker text, so a comparison fails with a readable
    // message instead of following a null pointer. "<no item>" is also an expected value where a
    // cell has not been written yet.
    QString text(QTableWidget* t, int row, std::optional<int> column) {
        if (!column)
            return "<no column>";
        const QTableWidgetItem* item = t->item(row, *column);
        return item ? item->text() : "<no item>";
    }
    // Null when the column is not mapped, the cell has no widget, or the widget is of another
    // class. Callers that use the result unchecked count on the row having been built with that
    // widget.
    template <class W>
    W* cell(QTableWidget* t, int row, std::optional<int> column) {
        return column ? qobject_cast<W*>(t->cellWidget(row, *column)) : nullptr;
    }
    QStringList items(QComboBox* combo) {
        QStringList out;
        for (int i = 0; combo && i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    }
    // Both ends are included: 22050 to 22950 gives 19 strikes.
    static QStringList strikes(long long from, long long to) {
        QStringList out;
        for (long long k = from; k <= to; k += 50)
            out << QString::number(k);
        return out;
    }
    // Reads the file again on each call, so the checks see what the desk has written to disk and
    // not what it holds in memory.
    Json savedFile(const char* name) {
        return Json::parse(readFile(folders.paths.dayFolder / name));
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // desk goes while the form and the folders it was given still exist.
    DeskFolders folders;
    std::unique_ptr<QMainWindow> form;
    std::unique_ptr<functions> desk;
    ListGateway* gateway = nullptr;
};

TEST_F(DeskRows, NewRowsOfferTheMoveLaddersAndFillTheTokensOfTheDefaults) {
    CapturedOutput out;
    // 130 units at a lot size of 50 are cut to 2 lots.
    desk->add_row_table(sold(), fill("1", "COMPLETE", "S", 22000, true, 130, "120.5"));
    desk->add_row_table(sold(), fill("2", "COMPLETE", "S", 22000, false, 100, "99.0"));
    ASSERT_EQ(sold()->rowCount(), 2);
    // The desk starts its error reports with "Function:", so no such line means that both rows
    // were built without one.
    for (const auto& line : out.lines())
        EXPECT_EQ(line.find("Function:"), std::string::npos) << line;

    // What a row at 22000 offers. Below the strike the ladder has 20 steps, down to 22000 - 20 *
    // 50 = 21000; above it 19 steps, up to 22950. For the call MA lies above and MC below, for the
    // put the other way round, and each default is the strike next to the row's own.
    struct Case {
        int row;
        QStringList ma;
        const char *maDefault, *mcDefault;
        QStringList mc;
        bool call;
    } cases[] = {
        {0, strikes(22050, 22950), "22050", "21950", strikes(21000, 21950), true},
        {1, strikes(21000, 21950), "21950", "22050", strikes(22050, 22950), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto* ma = cell<QComboBox>(sold(), c.row, desk->colMAStrike);
        auto* mc = cell<QComboBox>(sold(), c.row, desk->colMCStrike);
        ASSERT_TRUE(ma && mc);
        EXPECT_EQ(items(ma), c.ma);
        EXPECT_EQ(items(mc), c.mc);
        EXPECT_EQ(ma->currentText(), c.maDefault);
        EXPECT_EQ(mc->currentText(), c.mcDefault);
        // The CE row's MA default is the first item, so no signal fired: the direct call did it.
        EXPECT_EQ(text(sold(), c.row, desk->colSymbolMA),
                  QString::fromStdString(tokenOf(std::stoll(c.maDefault), c.call)));
        EXPECT_EQ(text(sold(), c.row, desk->colSymbolMC),
                  QString::fromStdString(tokenOf(std::stoll(c.mcDefault), c.call)));
        EXPECT_EQ(sold()->item(c.row, *desk->colStrike)->background().color(),
                  c.call ? QColor(150, 255, 125) : QColor(255, 150, 150));
    }
    EXPECT_EQ(text(sold(), 0, desk->colLOTs), "2");
    EXPECT_EQ(text(sold(), 0, desk->colPrice), "120.5");
    EXPECT_EQ(text(sold(), 0, desk->colSLPlaced), "Not Placed");
    EXPECT_EQ(text(sold(), 0, desk->colTargetTimer), "0");
    // The lot lists run from 1 to the lots of the row and start at the highest, so the whole
    // position is preselected.
    for (auto column : {desk->colMALots, desk->colMCLots, desk->colExitLOTs}) {
        auto* lots = cell<QComboBox>(sold(), 0, column);
        ASSERT_TRUE(lots);
        EXPECT_EQ(items(lots), QStringList({"1", "2"}));
        EXPECT_EQ(lots->currentText(), "2");
    }
    auto* addLots = cell<QLineEdit>(sold(), 0, desk->colAddLOTs);
    ASSERT_TRUE(addLots);
    EXPECT_EQ(addLots->text(), "2");
    EXPECT_EQ(addLots->maximumWidth(), 50);
    EXPECT_EQ(cell<QLineEdit>(sold(), 0, desk->colLegTarget)->maximumWidth(), 61);
    EXPECT_EQ(cell<QPushButton>(sold(), 0, desk->colMoveCloser)->text(), "Move Close");
    EXPECT_EQ(items(cell<QComboBox>(sold(), 0, desk->colActionStraddleSL)),
              QStringList({"Exit Leg", "Move Close", "Move Away"}));

    // The saved quantity is lots times lot size: the fill of 130 units is stored as 2 * 50 = 100,
    // and the odd 30 units appear nowhere. The keys are the row numbers, from 0.
    EXPECT_EQ(savedFile("SoldPosition.json"),
              Json::parse(R"({"0": {"strikePrice": "22000", "optionType": "CE", "Qty": "100",
                "Avgprc": "120.5", "token": ")" +
                          tokenOf(22000, true) + R"("},
                "1": {"strikePrice": "22000", "optionType": "PE", "Qty": "100",
                "Avgprc": "99.0", "token": ")" +
                          tokenOf(22000, false) + R"("}})"));

    // A new MA strike changes the token; the MA LTP keeps the old strike's price meanwhile.
    sold()->item(0, *desk->colMALTP)->setText("44.5");
    cell<QComboBox>(sold(), 0, desk->colMAStrike)->setCurrentText("22200");
    EXPECT_EQ(text(sold(), 0, desk->colSymbolMA), QString::fromStdString(tokenOf(22200, true)));
    EXPECT_EQ(text(sold(), 0, desk->colMALTP), "44.5");
}

// What the trader types stays as typed: a level takes two decimals, lots are whole, and a text
// the field cannot take is shown in red and left alone by the risk monitor.
TEST_F(DeskRows, TypedLevelsAndLotsAreTakenAsTypedOrRefusedInRed) {
    desk->add_row_table(sold(), fill("1", "COMPLETE", "S", 22000, true, 50, "120"));
    struct Case {
        // A pointer to a ColumnMap member lets each case name its column while the index itself is
        // read from the desk when the case runs.
        std::optional<int> ColumnMap::*column;
        const char* typed;
        bool taken;
    } cases[] = {
        {&ColumnMap::colLegSL, "20.5", true},     {&ColumnMap::colLegSL, "20.55", true},
        {&ColumnMap::colLegTarget, "0.05", true}, {&ColumnMap::colStraddleSL, "150", true},
        {&ColumnMap::colLegSL, "20.555", false},  {&ColumnMap::colLegSL, "2o", false},
        {&ColumnMap::colLegSL, "0", false},       {&ColumnMap::colAddLOTs, "3", true},
        {&ColumnMap::colAddLOTs, "2.5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto* field = cell<QLineEdit>(sold(), 0, (*desk).*(c.column));
        ASSERT_TRUE(field);
        // Several cases share one field, and keyClicks() adds to the text that is there, so the
        // field is emptied before each case.
        field->clear();
        // Typed key by key, so the field's validator sees every partial text. A line edit drops a
        // key that its validator calls invalid; the refused texts must therefore count as
        // unfinished, or "2o" would be left as "2" and look acceptable.
        QTest::keyClicks(field, c.typed);
        EXPECT_EQ(field->text().toStdString(), c.typed) << "never rewritten";
        EXPECT_EQ(field->hasAcceptableInput(), c.taken);
        // The red style and the tooltip appear together and only on a refused text, and both must
        // be gone again once the same field takes a text.
        EXPECT_EQ(field->styleSheet().contains("red"), !c.taken);
        EXPECT_EQ(field->toolTip().isEmpty(), c.taken);
    }

    // A refused level is not judged: the row is named instead of exited.
    auto* sl = cell<QLineEdit>(sold(), 0, desk->colLegSL);
    sl->clear();
    QTest::keyClicks(sl, "20.555");
    sold()->setItem(0, *desk->colLTP, new QTableWidgetItem("130"));
    // Capturing begins after the typing, so the first line read below comes from Check_SL().
    CapturedOutput out;
    desk->Check_SL();
    const auto lines = out.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "Risk monitor cannot judge Leg SL sold 22000 CE, skipped: the level '20.555' is not "
              "taken");
    EXPECT_EQ(text(sold(), 0, desk->colSLPlaced), "Not Placed");
}

// Follows one sold row through adding and closing. Add weights the average by units: (50 * 120 +
// 100 * 90) / 150 = 100. Delete takes lots away and books the result, but leaves the average as it
// was.
TEST_F(DeskRows, LotsChangesAverageAddsAndBookDeletes) {
    CapturedOutput out;
    desk->add_row_table(sold(), fill("1", "COMPLETE", "S", 22000, true, 50, "120"));
    desk->update_row_table(sold(), 0, fill("2", "COMPLETE", "S", 22000, true, 100, "90"), "Add");
    EXPECT_EQ(text(sold(), 0, desk->colLOTs), "3");
    EXPECT_EQ(text(sold(), 0, desk->colPrice), "100.0");
    EXPECT_EQ(items(cell<QComboBox>(sold(), 0, desk->colMCLots)), QStringList({"1", "2", "3"}));

    desk->update_row_table(sold(), 0, fill("3", "COMPLETE", "B", 22000, true, 150, "95"), "Delete");
    // At zero lots the row is still in the table with empty lot lists, as update_row_table() does
    // not remove it. That is why the next fill lands in row 1.
    EXPECT_EQ(text(sold(), 0, desk->colLOTs), "0");
    EXPECT_EQ(text(sold(), 0, desk->colPrice), "100.0");
    EXPECT_EQ(cell<QComboBox>(sold(), 0, desk->colExitLOTs)->count(), 0);
    EXPECT_EQ(cell<QLineEdit>(sold(), 0, desk->colAddLOTs)->text(), "0");
    // The sold units were bought back 5 below their average: (100 - 95) * 150 = 750. Booked
    // positions are numbered from 1, unlike the saved rows, which start at 0.
    EXPECT_EQ(savedFile("BookedPositions.json"),
              Json::parse(R"({"1": {"Strike": "22000", "CEPE": "CE", "LOTs": 3, "PL": 750.0}})"));
    EXPECT_EQ(savedFile("SoldPosition.json")["0"]["Qty"], "0");

    // The average is written unrounded, as Python writes the binary value.
    desk->add_row_table(sold(), fill("4", "COMPLETE", "S", 22050, true, 50, "100"));
    // (50 * 100 + 100 * 102.3) / 150 = 15230 / 150, which has no finite decimal form and so shows
    // whether the cell rounds.
    desk->update_row_table(sold(), 1, fill("5", "COMPLETE", "S", 22050, true, 100, "102.3"), "Add");
    EXPECT_EQ(text(sold(), 1, desk->colPrice), "101.53333333333333");

    // Cleared so that the comparison below covers the whole output of the unknown change: one line
    // and nothing else.
    out.clear();
    desk->update_row_table(sold(), 1, fill("6", "COMPLETE", "S", 22050, true, 50, "1"), "Swap");
    EXPECT_EQ(out.lines(),
              std::vector<std::string>{"Function: update_row_table - unknown change 'Swap'"});
}

TEST_F(DeskRows, ThePollAppliesEachCompletionOnceAndAdoptsOnlyTheStrategysContracts) {
    CapturedOutput out;
    // Two orders the desk knows as its own. Their SOIDs 1 and 2 decide the number that an adopted
    // order gets later.
    desk->orderbook = Json{{"101", {{"Order Status", "Placed"}, {"SOID", 1}}},
                           {"102", {{"Order Status", "Placed"}, {"SOID", 2}}}};
    gateway->orders = {fill("101", "OPEN", "S", 22000, true, 100, "0"),
                       fill("102", "REJECTED", "S", 22000, false, 100, "0")};
    poll();
    // Both orders left "Placed" in this poll, and the margin was fetched twice. The completion
    // below brings the count to 3, and the poll that repeats it adds nothing.
    EXPECT_EQ(gateway->balanceCalls, 2);
    EXPECT_EQ(savedFile("Orderbook.json")["102"]["Order Status"], "REJECTED");
    EXPECT_EQ(sold()->rowCount(), 0);
    auto* book = table("tblOrderbookS1");
    ASSERT_EQ(book->rowCount(), 2);
    EXPECT_EQ(book->item(0, 1)->text(), "09:20:00");
    // The book shows lots with a decimal, 100 / 50 = 2.0, where the position rows show whole lots.
    EXPECT_EQ(book->item(0, 5)->text(), "2.0");
    // The amount has Indian digit grouping: the last three digits, then pairs.
    EXPECT_EQ(form->findChild<QLabel*>("lblMarginAvailable")->text(),
              QString::fromUtf8("₹12,34,567.89"));

    // Completion: one row; the same status again changes nothing.
    gateway->orders[0] = fill("101", "COMPLETE", "S", 22000, true, 100, "120");
    poll();
    poll();
    ASSERT_EQ(sold()->rowCount(), 1);
    EXPECT_EQ(text(sold(), 0, desk->colLOTs), "2");
    EXPECT_EQ(gateway->balanceCalls, 3);

    // Outside orders: the strategy's expiry is adopted with the next SOID, another is not;
    // neither before the strategy is started.
    gateway->orders.push_back(fill("201", "COMPLETE", "B", 22000, true, 50, "100"));
    gateway->orders.push_back(fill("202", "COMPLETE", "S", 22100, true, 50, "80"));
    // Differs from the strategy's contracts in Sym alone: its token is still that of the NIFTY
    // 22000 call, so a match by token would wrongly adopt it.
    gateway->orders.push_back(fill("203", "COMPLETE", "S", 22000, true, 50, "80", "BANKNIFTY"));
    poll();
    EXPECT_FALSE(desk->orderbook.contains("201"));
    desk->ds.add_keyStrategy("S1", "NIFTY", "2026-02-24");
    poll();
    ASSERT_TRUE(desk->orderbook.contains("201"));
    // The adopted order is entered as "Placed" although the broker already reports it complete.
    // The next poll then sees its status change and applies the fill in the same way as for the
    // desk's own orders.
    EXPECT_EQ(desk->orderbook["201"], Json({{"Order Status", "Placed"}, {"SOID", 3}}));
    EXPECT_FALSE(desk->orderbook.contains("202"));
    EXPECT_FALSE(desk->orderbook.contains("203"));
    EXPECT_EQ(text(sold(), 0, desk->colLOTs), "2");  // reaches the positions at the next poll

    // The adopted buy closes 1 of the 2 sold lots at a profit of 20 a unit.
    poll();
    EXPECT_EQ(text(sold(), 0, desk->colLOTs), "1");
    // One lot of 50 units, sold at 120 and bought at 100, books 20 * 50 = 1000. The buy is used up
    // by the sold row, so no bought row opens.
    EXPECT_EQ(savedFile("BookedPositions.json")["1"]["PL"], 1000.0);
    EXPECT_EQ(bought()->rowCount(), 0);
}

TEST_F(DeskRows, FillsMatchRowsByTokenAndTheSweepRemovesEmptyRows) {
    CapturedOutput out;
    for (long long strike : {22000, 22050, 22100, 22150})
        desk->add_row_table(bought(), fill("0", "COMPLETE", "B", strike, true, 100, "10"));
    desk->add_row_table(sold(), fill("0", "COMPLETE", "S", 22200, false, 100, "50"));
    // Two rows are emptied by hand, without a fill, so that together with the one the next sell
    // closes there are three empty rows side by side. Removing a row shifts the later ones up, and
    // a sweep that then stepped forward would miss the neighbour.
    bought()->item(0, *desk->colLOTs)->setText("0");
    bought()->item(1, *desk->colLOTs)->setText("0");
    // A sell closing the third bought row: the sweep takes all three adjacent empty rows, and
    // nothing sold is opened.
    desk->update_BuySell_details(fill("1", "COMPLETE", "S", 22100, true, 100, "12"));
    ASSERT_EQ(bought()->rowCount(), 1);
    EXPECT_EQ(text(bought(), 0, desk->colStrike), "22150");
    EXPECT_EQ(sold()->rowCount(), 1);
    // A second sell of the sold token grows that row.
    desk->update_BuySell_details(fill("3", "COMPLETE", "S", 22200, false, 50, "56"));
    // 2 lots at 50 and 1 at 56 make 3 lots at (100 * 50 + 50 * 56) / 150 = 52.
    EXPECT_EQ(text(sold(), 0, desk->colLOTs), "3");
    EXPECT_EQ(text(sold(), 0, desk->colPrice), "52.0");
    // A buy of more lots than the sold row holds closes it and opens a bought row with the rest.
    desk->update_BuySell_details(fill("4", "COMPLETE", "B", 22200, false, 200, "40"));
    EXPECT_EQ(sold()->rowCount(), 0);
    ASSERT_EQ(bought()->rowCount(), 2);
    // The buy of 200 units meets 150 sold ones, and the 50 left over open a row of 1 lot. A new
    // row keeps the price text of its fill, "40", while an average is written with a decimal,
    // "52.0".
    EXPECT_EQ(text(bought(), 1, desk->colLOTs), "1");
    EXPECT_EQ(text(bought(), 1, desk->colPrice), "40");
    const Json booked = savedFile("BookedPositions.json");
    // back() takes the last booking in the file, the sold leg's: 3 lots bought back 12 below their
    // average, 1800 in all.
    EXPECT_EQ(booked.back()["LOTs"], 3);
    EXPECT_EQ(booked.back()["PL"], (52.0 - 40) * 3 * 50);
}

TEST_F(DeskRows, TheRestoreSkipsLegsOfQuantityZero) {
    CapturedOutput out;
    const Json saved = Json::parse(R"({"0": {"strikePrice": "22000", "optionType": "CE",
        "Qty": "0", "Avgprc": "10", "token": "220001"},
        "1": {"strikePrice": "22050", "optionType": "PE", "Qty": "150", "Avgprc": "12.5",
        "token": "220502"}})");
    // Only the second leg is restored, and it becomes row 0: the saved keys do not fix the row
    // numbers. Its 150 units give 3 lots.
    desk->update_OpenPosition_table(saved, "Sell");
    ASSERT_EQ(sold()->rowCount(), 1);
    EXPECT_EQ(text(sold(), 0, desk->colStrike), "22050");
    EXPECT_EQ(text(sold(), 0, desk->colLOTs), "3");
    // The restore also rewrites the file with the new numbering, so the former leg "1" is now
    // stored under "0" and the empty leg is gone.
    EXPECT_EQ(savedFile("SoldPosition.json")["0"]["Qty"], "150");
}

TEST_F(DeskRows, PricesReachEveryCellOfTheirTokenAndTheColumnsFollowTheirText) {
    CapturedOutput out;
    desk->adjust_column_width(sold());
    desk->add_row_table(sold(), fill("1", "COMPLETE", "S", 22050, true, 50, "120"));
    // Its MA strike is the sold row's contract; both rows subscribe the calls and puts at
    // 22000 and 22050, and each instrument stays in the list once.
    desk->add_row_table(bought(), fill("2", "COMPLETE", "B", 22000, true, 50, "30"));
    ASSERT_EQ(text(bought(), 0, desk->colSymbolMA), QString::fromStdString(tokenOf(22050, true)));
    // Passes one price message straight to the desk, without a websocket. The cells are read right
    // after the call, so their texts must be set before it returns; only the column widths wait
    // for the event loop.
    auto price = [&](long long strike, bool call, const char* lp) {
        desk->dispatch_feed({{"t", "tf"}, {"tk", tokenOf(strike, call)}, {"lp", lp}});
    };
    // The count is taken under subscribe_lock, which is released on return, before the test calls
    // into the desk again.
    auto entries = [&](long long strike, bool call) {
        std::lock_guard guard(desk->subscribe_lock);
        return std::count_if(desk->subscribe_list.begin(), desk->subscribe_list.end(),
                             [&](const Instrument& i) { return i.token == tokenOf(strike, call); });
    };
    EXPECT_EQ(entries(22050, true), 1);
    EXPECT_EQ(entries(22000, false), 1);

    price(22050, true, "101.5");
    EXPECT_EQ(text(sold(), 0, desk->colLTP), "101.5");
    EXPECT_EQ(text(bought(), 0, desk->colMALTP), "101.5");
    // The straddle price needs both options of the strike. With only the call priced the cell says
    // "NA"; the put's 98.25 then makes it 101.5 + 98.25 = 199.75.
    EXPECT_EQ(text(sold(), 0, desk->colStraddleLTP), "NA");
    price(22050, false, "98.25");
    EXPECT_EQ(text(sold(), 0, desk->colStraddleLTP), "199.75");
    EXPECT_EQ(text(bought(), 0, desk->colStraddleLTP), "<no item>");  // another strike
    EXPECT_EQ(text(bought(), 0, desk->colLTP), "0");
    for (const auto& line : out.lines())
        EXPECT_EQ(line.find("Function:"), std::string::npos) << line;

    // The column takes the width of a wider price once the window's queue has run...
    const int narrow = sold()->columnWidth(*desk->colLTP);
    price(22050, true, "123456789012.25");
    EXPECT_EQ(text(sold(), 0, desk->colLTP), "123456789012.25");
    // The width changes in a later event, so the queue is run until it does. The limit of 100
    // passes turns a column that never changes into a failed check below instead of an endless
    // loop.
    for (int spin = 0; spin < 100 && sold()->columnWidth(*desk->colLTP) <= narrow; ++spin)
        QCoreApplication::processEvents();
    const int wide = sold()->columnWidth(*desk->colLTP);
    EXPECT_GT(wide, narrow);
    // And gives the room back for a narrower one.
    price(22050, true, "99.5");
    for (int spin = 0; spin < 100 && sold()->columnWidth(*desk->colLTP) >= wide; ++spin)
        QCoreApplication::processEvents();
    EXPECT_LT(sold()->columnWidth(*desk->colLTP), wide);
    // A row gone before the queue runs leaves nothing to tell.
    price(22050, true, "102");
    sold()->removeRow(0);
    QCoreApplication::processEvents();

    // A price that cannot be shown is reported once for each entry of its token.
    form->findChild<QLabel*>("lblATMS1")->setText("22000");
    // Text where a number is expected makes the ATM straddle fail once prices for the 22000 strike
    // arrive.
    form->findChild<QLineEdit*>("txtATMStraddleHighS1")->setText("high");
    // The put is priced first and its output dropped, so the reports counted below belong to the
    // call's price alone.
    price(22000, false, "80");
    out.clear();
    price(22000, true, "90");
    const auto lines = out.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                // rfind() with position 0 matches only at the start of the line,
                                // so a report that merely mentions this text further on is not
                                // counted.
                                return line.rfind("Function: update_ltpthread - ", 0) == 0;
                            }),
              entries(22000, true));
}

}  // namespace
}  // namespace vexlo::test
