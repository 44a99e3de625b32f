/*
 * Checks how DataSaver keeps a trading day's state in JSON files in one folder: the exact text
 * written, reading it back in a new object, and what happens to unreadable files, bad table cells
 * and failed saves. Tests build Qt tables as input, fix the clock so that times in files and names
 * are known, and use the hook before the rename to fail or hold a write. The last test covers
 * events, which are written on another thread, and uses a gate to stop that thread midway.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <QDateTime>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "format/JsonText.h"
#include "platform/AtomicFile.h"
#include "store/DataSaver.h"
#include "tests/support/common/Gate.h"
#include "tests/support/common/WaitUntil.h"

namespace fs = std::filesystem;

namespace vexlo {
namespace {

using Json = DataSaver::Json;

// A missing file also reads as empty, so tests for absence use fs::exists or files() instead.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Redirects std::cout into a string for the scope and puts the old buffer back at its end. buffer_
// is declared first because the constructor passes its buffer to cout while setting old_.
class CapturedOutput {
  public:
    CapturedOutput() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

  private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// A clock that stands still at the given local time on 5 January 2024, so the times written to
// files can be compared exactly.
Clock at(int h, int m, int s) {
    const auto ms = QDateTime(QDate(2024, 1, 5), QTime(h, m, s)).toMSecsSinceEpoch();
    return [ms] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); };
}

// Columns as a position table of the form might order them.
ColumnMap positionColumns() {
    ColumnMap c;
    c.colStrike = 0;
    c.colCP = 1;
    c.colLOTs = 2;
    c.colPrice = 3;
    // Column 4 is left unmapped. positionTable still fills it with a value, which must not turn up
    // in the saved file.
    c.colSymbol = 5;
    return c;
}

// Cell texts of one row. A null token means the row gets no item at all in that column, which is
// not the same as an item without text.
struct Leg {
    const char *strike, *cp, *lots, *price, *token;
};

// The object name matters: save_OpenPosition picks the sold or the bought file by it, and refuses
// other tables.
std::unique_ptr<QTableWidget> positionTable(const char* name, std::vector<Leg> legs) {
    auto table = std::make_unique<QTableWidget>(static_cast<int>(legs.size()), 6);
    table->setObjectName(name);
    for (int r = 0; r < static_cast<int>(legs.size()); ++r) {
        const Leg& l = legs[r];
        // The table takes ownership of its items, so they need no delete.
        table->setItem(r, 0, new QTableWidgetItem(l.strike));
        table->setItem(r, 1, new QTableWidgetItem(l.cp));
        table->setItem(r, 2, new QTableWidgetItem(l.lots));
        table->setItem(r, 3, new QTableWidgetItem(l.price));
        table->setItem(r, 4, new QTableWidgetItem("12.5"));
        if (l.token)
            table->setItem(r, 5, new QTableWidgetItem(l.token));
    }
    return table;
}

class DataSaverTest : public ::testing::Test {
  protected:
    void TearDown() override { platform::setBeforeRenameHook(nullptr); }
    QTemporaryDir temp;
    // Built from temp, so it must be declared after it. The folder itself is not created here,
    // which lets a test start without one; the others call makeDay.
    fs::path day = fs::path(temp.path().toStdString()) / "05-Jan-24";
    void makeDay() { fs::create_directories(day); }
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(day))
            out.push_back(e.path().filename());
        // Directory order is unspecified, so the names are sorted before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(DataSaverTest, NoDayFolderMeansNoStrategyAndEmptyMaps) {
    // The constructor and the loads must cope with a folder that does not exist, and treat it as a
    // day without data.
    DataSaver ds(day);
    EXPECT_EQ(ds.get_keyStrategy("S1"), std::nullopt);
    EXPECT_EQ(ds.get_keyStrategyExpiry("S1"), std::nullopt);
    EXPECT_EQ(ds.load_orderbook(), Json::object());
    EXPECT_EQ(ds.load_bookedPositions(), Json::object());
    CapturedOutput out;
    EXPECT_EQ(ds.Load_PositionData("Sell"), Json::object());
    EXPECT_EQ(ds.Load_PositionData("Buy"), Json::object());
    EXPECT_EQ(out.text(), "");
}

TEST_F(DataSaverTest, EveryFileIsWrittenInTheOneLineFormAndReadsBack) {
    makeDay();
    DataSaver ds(day, at(9, 20, 5));
    ds.add_keyStrategy("S1", "NIFTY", "2024-01-11");
    EXPECT_EQ(readFile(day / "KeyStrategy.json"),
              R"({"S1": {"symbol": "NIFTY", "expiry": "2024-01-11", "start_time": "09:20:05"}})");
    EXPECT_EQ(ds.get_keyStrategy("S1"), "NIFTY");
    EXPECT_EQ(ds.get_keyStrategyExpiry("S1"), "2024-01-11");
    // A second start replaces the record.
    ds.add_keyStrategy("S1", "SENSEX", "2024-01-12");
    EXPECT_EQ(readFile(day / "KeyStrategy.json"),
              R"({"S1": {"symbol": "SENSEX", "expiry": "2024-01-12", "start_time": "09:20:05"}})");

    Json orders = Json::object();
    // The higher number goes in first on purpose: the file must keep insertion order, not sort the
    // keys.
    orders["24010500000002"] = {{"Order Status", "Placed"}, {"SOID", 2}};
    orders["24010500000001"] = {{"Order Status", "COMPLETE"},
                                {"SOID", 1},
                                {"Trading Symbol", "NIFTY 11JAN24 22500 CE\u20b9"},
                                {"Avgprc", "101.50"}};
    ds.save_orderbook(orders);
    EXPECT_EQ(readFile(day / "Orderbook.json"),
              R"({"24010500000002": {"Order Status": "Placed", "SOID": 2}, )"
              R"("24010500000001": {"Order Status": "COMPLETE", "SOID": 1, )"
              R"("Trading Symbol": "NIFTY 11JAN24 22500 CE\u20b9", "Avgprc": "101.50"}})");

    Json booked = Json::object();
    booked["1"] = {{"Strike", "22500"}, {"CEPE", "CE"}, {"LOTs", 2}, {"PL", 150.0}};
    booked["2"] = {{"Strike", "22400"}, {"CEPE", "PE"}, {"LOTs", 1}, {"PL", -37.45}};
    ds.save_bookedPositions(booked);
    // Numbers stay numbers and keep their fraction: 150.0 is not shortened to 150.
    EXPECT_EQ(readFile(day / "BookedPositions.json"),
              R"({"1": {"Strike": "22500", "CEPE": "CE", "LOTs": 2, "PL": 150.0}, )"
              R"("2": {"Strike": "22400", "CEPE": "PE", "LOTs": 1, "PL": -37.45}})");

    // Qty is lots times the lot size of 75, stored as text: 3 gives "225", and " 2 " is trimmed
    // and gives "150".
    auto sold = positionTable("tblSoldPositionsS1", {{"22500", "CE", "3", "101.5", "43651"},
                                                     {"22400", "PE", " 2 ", "98.25", "43650"}});
    EXPECT_TRUE(ds.save_OpenPosition(*sold, positionColumns(), 75));
    EXPECT_EQ(readFile(day / "SoldPosition.json"),
              R"({"0": {"strikePrice": "22500", "optionType": "CE", "Qty": "225", )"
              R"("Avgprc": "101.5", "token": "43651"}, )"
              R"("1": {"strikePrice": "22400", "optionType": "PE", "Qty": "150", )"
              R"("Avgprc": "98.25", "token": "43650"}})");
    // A row with zero lots is still written, with Qty "0".
    auto bought = positionTable("tblBuyPositionsS1", {{"23000", "CE", "0", "5.05", "43700"}});
    EXPECT_TRUE(ds.save_OpenPosition(*bought, positionColumns(), 75));
    EXPECT_EQ(readFile(day / "BuyPosition.json"),
              R"({"0": {"strikePrice": "23000", "optionType": "CE", "Qty": "0", )"
              R"("Avgprc": "5.05", "token": "43700"}})");
    // Saving a table without rows replaces the earlier content with an empty object, so closed
    // positions do not come back at the next start.
    auto emptied = positionTable("tblBuyPositionsS1", {});
    EXPECT_TRUE(ds.save_OpenPosition(*emptied, positionColumns(), 75));
    EXPECT_EQ(readFile(day / "BuyPosition.json"), "{}");
    // Neither a sold nor a bought table, so it is refused; the file list at the end shows that
    // nothing was written for it.
    auto other = positionTable("tblOrderbookS1", {{"1", "CE", "1", "1", "1"}});
    EXPECT_FALSE(ds.save_OpenPosition(*other, positionColumns(), 75));

    // A new start of the same day reads it all back, in order.
    DataSaver again(day);
    EXPECT_EQ(again.get_keyStrategy("S1"), "SENSEX");
    EXPECT_EQ(again.get_keyStrategyExpiry("S1"), "2024-01-12");
    // Comparing the dumps checks the order of the keys as well as the values.
    EXPECT_EQ(again.load_orderbook().dump(), orders.dump());
    EXPECT_EQ(again.load_bookedPositions().dump(), booked.dump());
    EXPECT_EQ(again.Load_PositionData("Sell")["1"]["Qty"], "150");
    EXPECT_EQ(again.Load_PositionData("Buy"), Json::object());
    EXPECT_EQ(files(),
              (std::vector<fs::path>{"BookedPositions.json", "BuyPosition.json", "KeyStrategy.json",
                                     "Orderbook.json", "SoldPosition.json"}));
}

// A torn or foreign file is not the day's state read as empty: it is kept under another name,
// named once for the trader, and the next save cannot write over it.
TEST_F(DataSaverTest, AnUnreadableFileIsSetAsideNamedAndNeverOverwritten) {
    makeDay();
    // The rows cover JSON cut short, stray NUL bytes, and valid JSON that is not an object; why is
    // a fragment the reported line must contain. The NUL row gives its length as 10 (six visible
    // characters, three NULs and the literal's own terminator), since the string would otherwise
    // end at the first NUL.
    struct Case {
        const char* file;
        std::string content;
        const char* aside;
        const char* why;
    } cases[] = {
        {"KeyStrategy.json", "{\"S1\": {\"symbol\": ", "KeyStrategy.unreadable-101502.json", ""},
        {"Orderbook.json", "{\"24010500000001\": {\"SOID\": 1", "Orderbook.unreadable-101502.json",
         ""},
        {"BookedPositions.json", std::string("{\"1\": \0\0\0", 10),
         "BookedPositions.unreadable-101502.json", ""},
        {"SoldPosition.json", "{\"0\": {\"strikePrice\": ", "SoldPosition.unreadable-101502.json",
         ""},
        {"BuyPosition.json", "[1, 2]", "BuyPosition.unreadable-101502.json", "JSON object"},
        {"PositionCheck.json", "", "PositionCheck.unreadable-101502.json", ""},
    };
    for (const Case& c : cases)
        writeFile(day / c.file, c.content);
    // An earlier start's set-aside copy keeps its name.
    writeFile(day / "Orderbook.unreadable-101502.json", "older");

    CapturedOutput out;
    // The clock time 10:15:02 becomes the 101502 in the set-aside names.
    DataSaver ds(day, at(10, 15, 2));
    EXPECT_EQ(ds.get_keyStrategy("S1"), std::nullopt);
    EXPECT_EQ(ds.load_orderbook(), Json::object());
    EXPECT_EQ(ds.load_bookedPositions(), Json::object());
    EXPECT_EQ(ds.Load_PositionData("Sell"), Json::object());
    EXPECT_EQ(ds.Load_PositionData("Buy"), Json::object());
    EXPECT_EQ(ds.load_positionCheck(), Json::object());
    EXPECT_EQ(out.text(), "") << "the desk reports them once its log is open";

    // One problem per file, compared by index below, so the rows of cases have to stay in the
    // order of the loads above.
    ASSERT_EQ(ds.startProblems().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The plain name is taken by the older copy, so this one file gets "-2" added.
        const std::string aside = std::string(c.aside) == "Orderbook.unreadable-101502.json"
                                      ? "Orderbook.unreadable-101502-2.json"
                                      : c.aside;
        EXPECT_FALSE(fs::exists(day / c.file)) << c.file;
        EXPECT_EQ(readFile(day / aside), c.content) << c.file << " kept whole as " << aside;
        const std::string& line = ds.startProblems()[i];
        // rfind with position 0 tests whether the line starts with this text.
        EXPECT_EQ(line.rfind(std::string(c.file) + " cannot be read (", 0), 0u) << line;
        EXPECT_NE(line.find("kept as " + aside), std::string::npos) << line;
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
    }
    EXPECT_EQ(readFile(day / "Orderbook.unreadable-101502.json"), "older");

    // Saving again writes the day's new state beside the kept copies.
    ds.save_orderbook({{"7", {{"Order Status", "Placed"}, {"SOID", 1}}}});
    auto sold = positionTable("tblSoldPositionsS1", {{"22500", "CE", "1", "10", "1"}});
    // One lot of 50, which the new start reads back as "50".
    ASSERT_TRUE(ds.save_OpenPosition(*sold, positionColumns(), 50));
    DataSaver again(day);
    EXPECT_EQ(again.Load_PositionData("Sell")["0"]["Qty"], "50");
    EXPECT_EQ(again.load_orderbook()["7"]["SOID"], 1);
    // The bad files were moved away and the new ones parse, so a second start has nothing to
    // report.
    EXPECT_TRUE(again.startProblems().empty());
    // cases[3] is the SoldPosition row; its kept copy is unchanged after the new save.
    EXPECT_EQ(readFile(day / "SoldPosition.unreadable-101502.json"), cases[3].content);
}

TEST_F(DataSaverTest, BadCellsLeaveThePositionFileAsItWas) {
    makeDay();
    DataSaver ds(day);
    auto good = positionTable("tblSoldPositionsS1", {{"22500", "CE", "3", "101.5", "43651"}});
    ASSERT_TRUE(ds.save_OpenPosition(*good, positionColumns(), 75));
    const std::string before = readFile(day / "SoldPosition.json");
    struct Case {
        std::vector<Leg> legs;
        const char* says;
    };
    // In the first case the first row is good and the second holds 2.5 lots, so a save that wrote
    // row by row would leave half a file. The last case has no token item, and the message names
    // the column.
    for (const Case& c :
         {Case{{{"22500", "CE", "3", "101.5", "1"}, {"22400", "PE", "2.5", "9", "2"}}, "2.5"},
          Case{{{"22500", "CE", "", "101.5", "1"}}, "whole number"},
          Case{{{"22500", "CE", "3", "101.5", nullptr}}, "'Symbol'"}}) {
        auto table = positionTable("tblSoldPositionsS1", c.legs);
        // A fresh capture for each case, so the message found belongs to this save.
        CapturedOutput out;
        EXPECT_FALSE(ds.save_OpenPosition(*table, positionColumns(), 75));
        EXPECT_NE(out.text().find(c.says), std::string::npos) << out.text();
        EXPECT_EQ(readFile(day / "SoldPosition.json"), before);
    }
    ColumnMap noLots = positionColumns();
    // The table is the good one from above, so the refusal can only come from the missing column.
    noLots.colLOTs.reset();
    CapturedOutput out;
    EXPECT_FALSE(ds.save_OpenPosition(*good, noLots, 75));
    EXPECT_NE(out.text().find("LOTs"), std::string::npos) << out.text();
}

TEST_F(DataSaverTest, ASaveInterruptedBeforeTheRenameKeepsThePreviousFile) {
    makeDay();
    DataSaver ds(day, at(10, 0, 0));
    ds.add_keyStrategy("S1", "NIFTY", "2024-01-11");
    Json orders = {{"1", {{"Order Status", "Placed"}, {"SOID", 1}}}};
    ds.save_orderbook(orders);
    auto sold = positionTable("tblSoldPositionsS1", {{"22500", "CE", "3", "101.5", "43651"}});
    ASSERT_TRUE(ds.save_OpenPosition(*sold, positionColumns(), 75));
    const auto before = std::vector<std::string>{readFile(day / "KeyStrategy.json"),
                                                 readFile(day / "Orderbook.json"),
                                                 readFile(day / "SoldPosition.json")};

    // From here each save fails at its last step, after the new content is written but before it
    // replaces the file.
    platform::setBeforeRenameHook([](const fs::path&) { throw std::runtime_error("disk full"); });
    orders["2"] = {{"Order Status", "Placed"}, {"SOID", 2}};
    // These three savers pass the failure on as an exception; save_OpenPosition below returns
    // false and prints the reason instead.
    EXPECT_THROW(ds.save_orderbook(orders), std::runtime_error);
    EXPECT_THROW(ds.save_bookedPositions(orders), std::runtime_error);
    EXPECT_THROW(ds.add_keyStrategy("S1", "BANKNIFTY", "2024-01-10"), std::runtime_error);
    // The new strategy may enter memory only once the file is saved; otherwise the desk would work
    // with BANKNIFTY while a restart brought back NIFTY.
    EXPECT_EQ(ds.get_keyStrategy("S1"), "NIFTY") << "memory agrees with the file";
    auto more = positionTable("tblSoldPositionsS1", {{"22500", "CE", "4", "101.5", "43651"}});
    CapturedOutput out;
    EXPECT_FALSE(ds.save_OpenPosition(*more, positionColumns(), 75));
    EXPECT_NE(out.text().find("disk full"), std::string::npos);
    platform::setBeforeRenameHook(nullptr);

    EXPECT_EQ((std::vector<std::string>{readFile(day / "KeyStrategy.json"),
                                        readFile(day / "Orderbook.json"),
                                        readFile(day / "SoldPosition.json")}),
              before);
    // This file had no earlier version, so the failed first save must leave none.
    EXPECT_FALSE(fs::exists(day / "BookedPositions.json"));
    EXPECT_EQ(files().size(), 3u) << "no temporary file is left behind";
}

// The event list is saved off the caller's thread: while one write of it is held on its way,
// further events are handed over without waiting, and they all reach the file with the next
// write. A write that fails is named once and its events go with the one after.
namespace held {
// The hook is a plain function without captures, so it reaches the test's gate through this
// pointer, which must be set before the hook is installed.
test::Gate* gate = nullptr;
// Atomic, because the hook runs on the saving thread while the test reads and sets these.
std::atomic<bool> opened{false};
std::atomic<int> writes{0};
std::atomic<bool> timedOut{false};
// Holds the first write before its rename until the test opens the gate.
void hook(const fs::path&) {
    // Only the first write is held; later ones pass straight through but are still counted.
    if (++writes > 1)
        return;
    gate->pass(std::chrono::seconds(10));
    // The test sets opened just before it opens the gate, so finding it unset here means the 10
    // seconds ran out first. That would happen if append_event blocked, as the test could then
    // never reach the opening.
    if (!opened)
        timedOut = true;
}
}  // namespace held

// The number in the text tells events apart; the seconds repeat every ten, so event 41 has the
// time "10:00:01".
Json event(int n) {
    return {{"time", "10:00:0" + std::to_string(n % 10)},
            {"kind", "Info"},
            {"text", "event " + std::to_string(n)}};
}

TEST_F(DataSaverTest, EventsAreHandedOverWithoutWaitingAndTheNewestListReachesTheFile) {
    makeDay();
    writeFile(day / "Events.json", format::toJsonText(Json{{"events", {event(0)}}}));
    DataSaver ds(day);
    // Loads event 0 into memory, so the appended events follow it in the list that is saved.
    ASSERT_EQ(ds.load_events()["events"].size(), 1u);

    test::Gate gate;
    held::gate = &gate;
    platform::setBeforeRenameHook(&held::hook);
    ds.append_event(event(1));
    // Waits until the first write is inside the hook. Events appended sooner might still go out
    // with it, and the count of writes would vary.
    ASSERT_TRUE(test::waitUntil([&] { return gate.reached(); }));
    for (int n = 2; n <= 40; ++n)
        ds.append_event(event(n));
    // Writing happens beside the real file, so until the rename it still shows just event 0.
    EXPECT_EQ(format::parseJson(readFile(day / "Events.json"))["events"].size(), 1u)
        << "the first write is still held";
    // Must precede the opening, or the hook could wake and take the release for a timeout.
    held::opened = true;
    gate.open();
    // Returns once the pending events are written, so the hook can be removed and the counters
    // read.
    ds.flush_events();
    platform::setBeforeRenameHook(nullptr);
    EXPECT_FALSE(held::timedOut) << "an event waited for the disk";
    // The first write carried event 1, the second events 2 to 40 together.
    EXPECT_EQ(held::writes, 2) << "the events handed over during a write go with the next one";
    const Json saved = format::parseJson(readFile(day / "Events.json"));
    // Event 0 from the file plus the 40 appended.
    ASSERT_EQ(saved["events"].size(), 41u);
    for (int n = 0; n <= 40; ++n)
        EXPECT_EQ(saved["events"][n], event(n));
    EXPECT_EQ(ds.take_events_failure(), std::nullopt);

    platform::setBeforeRenameHook([](const fs::path&) { throw std::runtime_error("disk full"); });
    ds.append_event(event(41));
    // Flushing after each event makes two separate failed writes, which must still yield a single
    // report.
    ds.flush_events();
    ds.append_event(event(42));
    ds.flush_events();
    const auto failure = ds.take_events_failure();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("disk full"), std::string::npos) << *failure;
    // Taking the failure clears it.
    EXPECT_EQ(ds.take_events_failure(), std::nullopt) << "named once";
    platform::setBeforeRenameHook(nullptr);
    ds.append_event(event(43));
    ds.flush_events();
    // Events 0 to 43: 41 and 42 were kept in memory through their failed writes and went out with
    // 43.
    EXPECT_EQ(format::parseJson(readFile(day / "Events.json"))["events"].size(), 44u);
    EXPECT_EQ(ds.take_events_failure(), std::nullopt);
    EXPECT_EQ(files(), std::vector<fs::path>{"Events.json"}) << "no temporary file is left";

    // The desk's end writes what is still on its way.
    {
        DataSaver last(day);
        // Brings the 44 saved events into memory first, so the new one is added to them. There is
        // no flush here: the destructor at the end of the block has to write it, making 45.
        last.load_events();
        last.append_event(event(44));
    }
    EXPECT_EQ(format::parseJson(readFile(day / "Events.json"))["events"].size(), 45u);
}

}  // namespace
}  // namespace vexlo
