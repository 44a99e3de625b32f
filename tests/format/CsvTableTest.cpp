/*
 * Checks that CSV text turns into a CsvTable and back without loss, and that edits and table
 * operations give the expected cells. Results are compared as whole tables with ==, as single
 * columns, or through rowsOf, which turns a table into nested vectors that can be set against a
 * braced list. The writing tests lean on the parser: a table is written, the text is parsed, and
 * the result must equal the table it came from. Broken input must throw CsvError, whose message
 * names the line or the file. Each test builds its own tables, so an edit in one cannot reach
 * another.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "format/CsvTable.h"

using vexlo::format::CsvError;
using vexlo::format::CsvTable;
using Cells = std::vector<std::string>;

namespace {

// Takes one row as a vector of strings, so that the expected side of a comparison can be a braced
// list.
Cells rowOf(const CsvTable& table, std::size_t r) {
    return table.row(r).cells();
}

// Rows come out in table order, so a comparison checks order as well as content. A table without
// rows gives an empty vector, which is what the header-only case expects.
std::vector<Cells> rowsOf(const CsvTable& table) {
    std::vector<Cells> rows;
    for (std::size_t r = 0; r < table.rowCount(); ++r)
        rows.push_back(rowOf(table, r));
    return rows;
}

TEST(CsvRead, HandlesTheFormsFilesComeIn) {
    // In the short-row case the header has three names, so "1" becomes {"1", "", ""}, while
    // "1,2,3,," loses the two empty cells past the third.
    const struct {
        const char* name;
        std::string text;
        Cells columns;
        // Expected rows are given after padding and dropping, so each is as wide as the header.
        std::vector<Cells> rows;
    } cases[] = {
        {"plain LF", "a,b\n1,2\n3,4\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        {"CRLF, no final line end", "a,b\r\n1,2\r\n3,4", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        {"lone CR", "a,b\r1,2\r", {"a", "b"}, {{"1", "2"}}},
        {"byte-order mark",
         "\xEF\xBB\xBFSymbol,Token\nNIFTY,1\n",
         {"Symbol", "Token"},
         {{"NIFTY", "1"}}},
        {"Noren trailing commas",
         "Exchange,Token,LotSize,Symbol,TradingSymbol,Instrument,TickSize,\n"
         "NSE,26000,1,NIFTY,Nifty 50,UNDIND,0.05,\n",
         {"Exchange", "Token", "LotSize", "Symbol", "TradingSymbol", "Instrument", "TickSize"},
         {{"NSE", "26000", "1", "NIFTY", "Nifty 50", "UNDIND", "0.05"}}},
        {"quoted commas, quotes, line breaks",
         "name,note\n\"A, B\",\"say \"\"hi\"\"\"\n\"two\r\nlines\",\"\"\n",
         {"name", "note"},
         {{"A, B", "say \"hi\""}, {"two\r\nlines", ""}}},
        {"text after a closing quote is kept", "a\n\"x\"y\n", {"a"}, {{"xy"}}},
        {"short rows padded, extra empty cells dropped",
         "a,b,c\n1\n1,2,3,,\n",
         {"a", "b", "c"},
         {{"1", "", ""}, {"1", "2", "3"}}},
        {"blank lines skipped", "\n\na,b\n\n1,2\n\r\n\n", {"a", "b"}, {{"1", "2"}}},
        {"empty cells kept", "a,b\n,\n", {"a", "b"}, {{"", ""}}},
        {"empty name inside the header kept", "a,,b\n1,2,3\n", {"a", "", "b"}, {{"1", "2", "3"}}},
        {"header only", "a,b\n", {"a", "b"}, {}},
        {"nothing", "", {}, {}},
        {"one column, empty quoted cell", "a\n\"\"\nx\n", {"a"}, {{""}, {"x"}}},
        {"trailing comma at the very end", "a,b,", {"a", "b"}, {}},
        {"a quoted empty last name is a column", "a,\"\",\n1,2,\n", {"a", ""}, {{"1", "2"}}},
    };
    // The last two cases belong together: a bare comma at the end of the header adds no column,
    // but an empty name in quotes before it does, so a,"", has two columns.
    for (const auto& c : cases) {
        const CsvTable table = CsvTable::parse(c.text);
        EXPECT_EQ(table.columns(), c.columns) << c.name;
        EXPECT_EQ(rowsOf(table), c.rows) << c.name;
    }
}

// The reader scans unquoted cells eight bytes at a time: cells of every length and position
// within those eight bytes, with bytes above 0x7F and each line end, must split exactly where
// the text says, and read back the same when written again.
TEST(CsvRead, SplitsCellsOfEveryLengthAndPlace) {
    for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
        std::vector<Cells> rows;
        // The header ends in a plain LF in each round, so the CRLF and CR rounds also mix line
        // ends within one text.
        std::string text = "a,b,c\n";
        // Lengths repeat after 19 rows, so 40 rows give each column every length from 0 to 18 at
        // least twice.
        for (std::size_t n = 0; n < 40; ++n) {
            Cells row;
            for (std::size_t c = 0; c < 3; ++c) {
                std::string cell;
                // The factor 7 sets the three columns apart: row 0 has lengths 0, 7 and 14, row 12
                // has 12, 0 and 7. Every fifth byte is 0xE9, the rest are letters.
                for (std::size_t i = 0; i < (n + 7 * c) % 19; ++i)
                    cell += i % 5 == 4 ? '\xE9' : char('a' + (n + i) % 26);
                row.push_back(cell);
            }
            // The cells hold only letters and 0xE9, so the text can be joined by hand without
            // quoting.
            text += row[0] + "," + row[1] + "," + row[2] + lineEnd;
            rows.push_back(row);
        }
        // The last line without its line end, so that a cell ends at the very end of the text.
        text.resize(text.size() - std::string_view(lineEnd).size());
        // The last row, n = 39, has lengths 1, 8 and 15, so the text ends in a 15-byte cell, one
        // byte short of two full steps of eight.
        const CsvTable table = CsvTable::parse(text);
        // The line end is printed as the code of its first byte, 10 for LF and 13 for CR and CRLF,
        // because the characters themselves would break up the message.
        EXPECT_EQ(rowsOf(table), rows) << "line end " << int(lineEnd[0]);
        // Owned bytes without a spare byte of room parse the same.
        std::string owned(text);
        // Asks the string to drop its spare capacity, so that a parse leaning on room after the
        // last byte would have none to lean on.
        owned.shrink_to_fit();
        EXPECT_EQ(CsvTable::parseOwned(std::move(owned)), table);
        EXPECT_EQ(CsvTable::parse(table.toText({.lineEnd = lineEnd})), table);
    }
}

// A quote inside a cell is written as two, and the cell gets one more at each end, so n quotes
// take 2n + 2 bytes: 39 become 80. Output space reckoned from the cell lengths alone would be too
// small.
TEST(CsvWrite, CellsThatGrowWhenQuotedReadBack) {
    // Every byte a quote: written, each cell is more than twice its length.
    CsvTable table({"q", "mixed"});
    // The first column runs from 0 to 39 quotes. The second always holds a comma and a line feed,
    // with 0 to 6 quotes between them.
    for (std::size_t n = 0; n < 300; ++n)
        table.addRow({std::string(n % 40, '"'), "x," + std::string(n % 7, '"') + "\n"});
    EXPECT_EQ(CsvTable::parse(table.toText()), table);
    // The row numbers come back as a column of their own, so two columns become three.
    EXPECT_EQ(CsvTable::parse(table.toText({.rowNumbers = true})).columnCount(), 3u);
}

// An extra cell is refused only when it holds text: "1,2,3,," passes under three names in the
// reading test, but "1,2,3" fails under two. An open quote is reported at the line where its cell
// starts, although the search for the closing quote runs on to the end of the text.
TEST(CsvRead, RefusesBrokenText) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"a,b\n1,\"open\n2,3\n", "unterminated quoted cell starting on line 2"},
        {"a,b\n1,2\n1,2,3\n", "line 3 has 3 cells, the header has 2"},
        {"a,b,\n1,2,x,y\n", "line 2 has 4 cells, the header has 2"},
    };
    for (const auto& c : cases) {
        // ADD_FAILURE is reached only when parse returns. It does not leave the test, so the
        // remaining cases still run.
        try {
            CsvTable::parse(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const CsvError& e) {
            // Both sides are C strings: EXPECT_STREQ compares their characters, where EXPECT_EQ
            // would compare addresses.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(CsvWrite, QuotesOnlyWhatNeedsItAndReadsBack) {
    CsvTable table({"SYMBOL", "note"});
    table.addRow({"NIFTY", "plain"});
    table.addRow({"A,B", "say \"hi\""});
    table.addRow({"two\nlines", ""});
    table.addRow({" spaced ", "cr\r"});
    const std::string text = table.toText();
    // A comma, a quote, LF and CR each put the cell in quotes. Spaces at the ends do not, and an
    // empty cell stays bare when its row has another cell.
    EXPECT_EQ(text,
              "SYMBOL,note\nNIFTY,plain\n\"A,B\",\"say \"\"hi\"\"\"\n\"two\nlines\",\n"
              " spaced ,\"cr\r\"\n");
    EXPECT_EQ(CsvTable::parse(text), table);
    // The line end option applies between rows only: the LF inside "two\nlines" must come back as
    // LF, or the tables would differ.
    EXPECT_EQ(CsvTable::parse(table.toText({.rowNumbers = false, .lineEnd = "\r\n"})), table);

    // Header names that would otherwise read back as the trailing comma or as a byte-order mark.
    for (const Cells& columns : {Cells{"a", ""}, Cells{"\xEF\xBB\xBF"
                                                       "a",
                                                       "b"}}) {
        // Written bare, the header "a," would parse as one column, and the row "1,2" would then be
        // refused for having a cell too many. The byte-order mark literal is split before its a
        // because a is a hex digit and would join the escape.
        CsvTable odd(columns);
        odd.addRow({"1", "2"});
        EXPECT_EQ(CsvTable::parse(odd.toText()), odd) << odd.toText();
    }

    // With one column, a bare empty cell would make a blank line, which the parser skips, and the
    // row would be lost. So it is written as a pair of quotes.
    CsvTable single({"a"});
    single.addRow({""});
    single.addRow({"x"});
    EXPECT_EQ(single.toText(), "a\n\"\"\nx\n");
    EXPECT_EQ(CsvTable::parse(single.toText()), single);
}

TEST(CsvWrite, WritesRowNumbersAsPandasWritesItsIndex) {
    CsvTable table({"SYMBOL", "Expiry Date"});
    table.addRow({"NIFTY", "2024-01-25"});
    table.addRow({"SENSEX", "2024-01-26"});
    // The number column has an empty name, hence the leading comma in the header, and counting
    // starts at 0.
    EXPECT_EQ(table.toText({.rowNumbers = true}),
              ",SYMBOL,Expiry Date\n0,NIFTY,2024-01-25\n1,SENSEX,2024-01-26\n");

    // It reads back as the numbers, then the table, unnamed last columns included.
    for (const Cells& columns : {Cells{"SYMBOL"}, Cells{""}, Cells{"a", ""}}) {
        CsvTable named(columns);
        // For the two-column table this row is one cell short, and addRow pads it.
        named.addRow({"x"});
        const std::string text = named.toText({.rowNumbers = true});
        const CsvTable back = CsvTable::parse(text);
        // One more column than the table had: the unnamed last column must not be taken for a
        // trailing comma.
        ASSERT_EQ(back.columnCount(), columns.size() + 1) << text;
        Cells expected{"0", "x"};
        // Fills the expected row with empty cells up to the full width: {"0", "x", ""} for the
        // two-column table.
        expected.resize(columns.size() + 1);
        EXPECT_EQ(rowOf(back, 0), expected) << text;
    }
}

TEST(CsvFile, WritesAndReadsFilesAndNamesAMissingOne) {
    // The process id in the name keeps test runs that overlap on one machine out of each other's
    // files.
    const auto folder =
        std::filesystem::temp_directory_path() / ("vexlo-csv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    CsvTable table({"Token", "Symbol"});
    table.addRow({"35001", "NIFTY"});
    table.writeFile(folder / "NFO.csv");
    EXPECT_EQ(CsvTable::readFile(folder / "NFO.csv"), table);
    try {
        // BFO.csv is never written, so the read must throw, and the message must say which file
        // was wanted.
        CsvTable::readFile(folder / "BFO.csv");
        ADD_FAILURE();
    } catch (const CsvError& e) {
        EXPECT_NE(std::string(e.what()).find("BFO.csv"), std::string::npos) << e.what();
    }
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // readFile opens the file.
    std::ofstream(folder / "bad.csv") << "a\n\"open\n";
    try {
        CsvTable::readFile(folder / "bad.csv");
        ADD_FAILURE();
    } catch (const CsvError& e) {
        EXPECT_NE(std::string(e.what()).find("bad.csv"), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(folder);
}

// A small contract master: the operations the desk builds its symbol master with.
CsvTable contracts() {
    // Parsed anew on each call, so a test may edit what it gets. Tokens 2 and 3 differ in nothing
    // but the token. Beside them, 1 differs in the date, 5 in the instrument, 6 in the lot size,
    // and 4 in both symbol and lot size.
    return CsvTable::parse(
        "Exchange,Token,Lotsize,Symbol,Expiry Date,Instrument,\n"
        "NFO,1,50,NIFTY,2024-02-01,OPTIDX,\n"
        "NFO,2,50,NIFTY,2024-01-25,OPTIDX,\n"
        "NFO,3,50,NIFTY,2024-01-25,OPTIDX,\n"
        "NFO,4,15,BANKNIFTY,2024-01-25,OPTIDX,\n"
        "NFO,5,50,NIFTY,2024-01-25,FUTIDX,\n"
        "NFO,6,25,NIFTY,2024-01-25,OPTIDX,\n");
}

TEST(CsvOperations, AccessByNameAndEdit) {
    CsvTable table = contracts();
    EXPECT_EQ(table.rowCount(), 6u);
    EXPECT_EQ(table.columnIndex("Symbol"), 3u);
    // The trailing comma of the header has not become a column with an empty name.
    EXPECT_FALSE(table.hasColumn(""));
    EXPECT_EQ(table.cell(3, "Symbol"), "BANKNIFTY");
    // Names are matched with their case: the column is still called Lotsize here.
    EXPECT_THROW(table.columnIndex("LotSize"), CsvError);
    // Rows count from 0, so 6 is one past the last. A bad index throws std::out_of_range, a bad
    // name CsvError.
    EXPECT_THROW(table.cell(6, 0), std::out_of_range);
    EXPECT_TRUE(table.renameColumn("Lotsize", "LotSize"));
    // The old name is gone after the first call, so the second reports false and changes nothing.
    EXPECT_FALSE(table.renameColumn("Lotsize", "LotSize"));
    EXPECT_EQ(table.columnValues("LotSize"), (Cells{"50", "50", "50", "15", "50", "25"}));
    table.replaceValue("Symbol", "NIFT", "X");  // whole values only
    table.replaceValue("Symbol", "BANKNIFTY", "BANKEX");
    EXPECT_EQ(table.cell(3, "Symbol"), "BANKEX");
    EXPECT_EQ(table.cell(0, "Symbol"), "NIFTY");
    CsvTable copy = contracts();
    // The text to look for lies in the table being edited, and the 600-byte replacement is far
    // longer than the cell. The match must still hold for the later rows once the first has been
    // rewritten.
    copy.replaceValue("Exchange", copy.cell(0, "Exchange"), std::string(600, 'E'));  // own view
    EXPECT_EQ(copy.columnValues("Exchange"), Cells(6, std::string(600, 'E')));
    table.transformColumn("Token", [](std::string_view t) { return "T" + std::string(t); });
    EXPECT_EQ(table.cell(5, "Token"), "T6");
    table.addColumn("Freeze Lots", Cells{"1", "2", "3", "4", "5", "6"});
    // Without values the new column is filled with empty cells.
    table.addColumn("Empty");
    EXPECT_EQ(rowOf(table, 1),
              (Cells{"NFO", "T2", "50", "NIFTY", "2024-01-25", "OPTIDX", "2", ""}));
    EXPECT_THROW(table.addColumn("Bad", Cells{"1"}), CsvError);
    // The table has eight columns by now, six read and two added, so nine cells are one too many.
    EXPECT_THROW(table.addRow(Cells(9, "x")), CsvError);
    table.setCell(0, 0, "BFO");
    EXPECT_EQ(table.cell(0, "Exchange"), "BFO");
}

TEST(CsvOperations, FilterKeepDeduplicateSort) {
    const CsvTable options = contracts().rowsWhere("Instrument", "OPTIDX");
    EXPECT_EQ(options.columnValues("Token"), (Cells{"1", "2", "3", "4", "6"}));

    // Columns come out in the order asked for, not in the table's order, where Lotsize stands
    // before Symbol.
    const CsvTable kept = options.selectColumns({"Symbol", "Expiry Date", "Lotsize"});
    EXPECT_EQ(kept.columns(), (Cells{"Symbol", "Expiry Date", "Lotsize"}));
    EXPECT_THROW(options.selectColumns({"Symbol", "LotSize"}), CsvError);

    // The first of equal rows stays, in its place. Without the Token column tokens 2 and 3 have
    // become equal, while token 6 is kept for its lot size of 25.
    EXPECT_EQ(rowsOf(kept.withoutDuplicateRows()),
              (std::vector<Cells>{{"NIFTY", "2024-02-01", "50"},
                                  {"NIFTY", "2024-01-25", "50"},
                                  {"BANKNIFTY", "2024-01-25", "15"},
                                  {"NIFTY", "2024-01-25", "25"}}));
    // Only the named columns are compared, so token 6 now repeats token 2 as well.
    EXPECT_EQ(options.withoutDuplicateRows({"Symbol", "Expiry Date"}).columnValues("Token"),
              (Cells{"1", "2", "4"}));
    // Cells whose joined texts agree but whose split differs are not repeats.
    CsvTable tricky({"a", "b"});
    // Joined with a colon, both rows would read 1:2:3.
    tricky.addRow({"1:2", "3"});
    tricky.addRow({"1", "2:3"});
    EXPECT_EQ(tricky.withoutDuplicateRows().rowCount(), 2u);

    // The cells are compared as text, which for dates written year first is also the order of
    // time.
    EXPECT_EQ(contracts().sortedBy("Expiry Date").columnValues("Token"),
              (Cells{"2", "3", "4", "5", "6", "1"}));  // stable among equal dates
    // Cells edited after reading, and rows added, move with their rows.
    CsvTable edited = contracts();
    edited.setCell(0, 0, "BFO-edited");
    // The added row has the earliest date and the edited row 0 the latest, so they must end up
    // first and last of the seven.
    edited.addRow({"NFO", "7", "50", "NIFTY", "2023-12-28", "OPTIDX"});
    const CsvTable sorted = edited.sortedBy("Expiry Date");
    EXPECT_EQ(rowOf(sorted, 0), rowOf(edited, 6));
    EXPECT_EQ(rowOf(sorted, 6), rowOf(edited, 0));
    const CsvTable lots =
        contracts().filterRows([](const vexlo::format::CsvRow& row) { return row[2] == "50"; });
    EXPECT_EQ(lots.columnValues("Token"), (Cells{"1", "2", "3", "5"}));
}

TEST(CsvOperations, ConcatenatesOverTheUnionOfColumns) {
    const CsvTable nfo = CsvTable::parse("Symbol,LotSize\nNIFTY,50\n");
    const CsvTable bfo = CsvTable::parse("Symbol,Extra,LotSize\nBSXOPT,x,10\nBKXOPT,y,15\n");
    const CsvTable both = CsvTable::concat(nfo, bfo);
    // The first table's columns lead, and those only the second has follow. Cells are placed by
    // name: LotSize is third in the second table but second here.
    EXPECT_EQ(both.columns(), (Cells{"Symbol", "LotSize", "Extra"}));
    EXPECT_EQ(
        rowsOf(both),
        (std::vector<Cells>{{"NIFTY", "50", ""}, {"BSXOPT", "10", "x"}, {"BKXOPT", "15", "y"}}));
    // A table with no columns adds nothing to the union.
    EXPECT_EQ(CsvTable::concat(CsvTable(), nfo), nfo);
}

TEST(CsvOperations, LeftJoinKeepsTheLeftOrder) {
    const CsvTable left = CsvTable::parse(
        "SYMBOL,Expiry Date,LotSize\nSENSEX,2024-01-26,10\nNIFTY,2024-01-25,50\n"
        "UNKNOWN,2024-01-25,1\nNIFTY,2024-02-01,50\n");
    const CsvTable master = CsvTable::parse(
        "SYMBOL,SPOT,STEP,FO Exch,Freeze Qty,LotSize\nNIFTY,NIFTY 50,50,NFO,1800,75\n"
        "SENSEX,SENSEX,100,BFO,1000,10\n");
    const CsvTable joined = left.leftJoin(master, "SYMBOL");
    // The key appears once. LotSize is in both tables, so the left one gets the ending _x and the
    // right one _y.
    EXPECT_EQ(joined.columns(), (Cells{"SYMBOL", "Expiry Date", "LotSize_x", "SPOT", "STEP",
                                       "FO Exch", "Freeze Qty", "LotSize_y"}));
    // UNKNOWN has no match on the right, so its row stays, with empty cells in the right table's
    // columns.
    EXPECT_EQ(
        rowsOf(joined),
        (std::vector<Cells>{{"SENSEX", "2024-01-26", "10", "SENSEX", "100", "BFO", "1000", "10"},
                            {"NIFTY", "2024-01-25", "50", "NIFTY 50", "50", "NFO", "1800", "75"},
                            {"UNKNOWN", "2024-01-25", "1", "", "", "", "", ""},
                            {"NIFTY", "2024-02-01", "50", "NIFTY 50", "50", "NFO", "1800", "75"}}));

    const CsvTable twice = CsvTable::parse("SYMBOL,SPOT\nNIFTY,A\nNIFTY,B\n");
    // A key found twice on the right gives one row for each match, so NIFTY yields A and B, and X
    // yields an empty cell.
    EXPECT_EQ(CsvTable::parse("SYMBOL\nNIFTY\nX\n").leftJoin(twice, "SYMBOL").columnValues("SPOT"),
              (Cells{"A", "B", ""}));
    // The key must be a column of both tables, and the left one has no SPOT.
    EXPECT_THROW(left.leftJoin(master, "SPOT"), CsvError);
}

}  // namespace
