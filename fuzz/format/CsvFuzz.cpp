// CSV reader and writer: the reader never crashes and refuses only with CsvError; every row is
// as wide as the header; what the writer writes (either line end, with or without row numbers)
// reads back as the same table; sorting, removing repeats and joining keep their promises.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "format/CsvTable.h"

namespace {

using vexlo::format::CsvTable;
// Views of a row's cells, valid while its table is.
using Cells = std::vector<std::string_view>;

// Short rows are padded out to the header's width, so a few bytes can make a big table: a header
// of 2,000 commas over 1,000 one-letter lines is two million cells from 4 KB. Every check below
// is linear in the cells and such tables show nothing small ones do not, so past this only the
// reader is checked.
constexpr std::size_t kCellBudget = 1 << 12;

void check(bool ok) {
    if (!ok)
        std::abort();
}

Cells cellsOf(const CsvTable& table, std::size_t r, std::size_t from = 0) {
    Cells cells;
    cells.reserve(table.columnCount() - std::min(from, table.columnCount()));
    for (std::size_t c = from; c < table.columnCount(); ++c)
        cells.emplace_back(table.cell(r, c));
    return cells;
}

void checkRoundTrips(const CsvTable& table) {
    for (const std::string_view lineEnd : {"\n", "\r\n"})
        check(CsvTable::parse(table.toText({.rowNumbers = false, .lineEnd = lineEnd})) == table);
    const CsvTable numbered = CsvTable::parse(table.toText({.rowNumbers = true}));
    check(numbered.rowCount() == table.rowCount());
    check(numbered.columnCount() == table.columnCount() + 1);
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        check(numbered.cell(r, 0) == std::to_string(r));
        check(cellsOf(numbered, r, 1) == cellsOf(table, r));
    }
}

// Stable: equal keys keep their order; every row is there once, unchanged.
void checkSort(const CsvTable& table) {
    CsvTable tagged = table;
    std::string tag = "row#";
    while (tagged.hasColumn(tag))
        tag += '#';
    std::vector<std::string> numbers;
    for (std::size_t r = 0; r < table.rowCount(); ++r)
        numbers.push_back(std::to_string(r));
    tagged.addColumn(tag, numbers);
    const CsvTable sorted = tagged.sortedBy(table.columns()[0]);
    check(sorted.rowCount() == table.rowCount());
    const std::size_t tagColumn = table.columnCount();
    std::vector<bool> seen(table.rowCount());
    for (std::size_t r = 0; r < sorted.rowCount(); ++r) {
        const std::size_t from = std::stoul(std::string(sorted.cell(r, tagColumn)));
        check(from < seen.size() && !seen[from]);
        seen[from] = true;
        Cells cells = cellsOf(sorted, r);
        cells.pop_back();
        check(cells == cellsOf(table, from));
        if (r > 0) {
            const auto before = sorted.cell(r - 1, 0), here = sorted.cell(r, 0);
            check(before < here || (before == here &&
                                    std::stoul(std::string(sorted.cell(r - 1, tagColumn))) < from));
        }
    }
}

// The first row of each kind stays, in order.
void checkWithoutRepeats(const CsvTable& table) {
    std::set<Cells> seen;
    std::vector<Cells> expected;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        if (Cells cells = cellsOf(table, r); seen.insert(cells).second)
            expected.push_back(std::move(cells));
    }
    const CsvTable unique = table.withoutDuplicateRows();
    check(unique.rowCount() == expected.size());
    for (std::size_t r = 0; r < unique.rowCount(); ++r)
        check(cellsOf(unique, r) == expected[r]);
}

// Joined with its own first row of each key, every row keeps its place and gains that row's
// other cells; joined with itself, a row appears once for each row of its key.
void checkJoins(const CsvTable& table) {
    const std::string& key = table.columns()[0];
    std::map<std::string_view, std::size_t> firstOf, count;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        firstOf.try_emplace(table.cell(r, 0), r);
        ++count[table.cell(r, 0)];
    }
    const CsvTable joined = table.leftJoin(table.withoutDuplicateRows({key}), key);
    check(joined.rowCount() == table.rowCount());
    check(joined.columnCount() == 2 * table.columnCount() - 1);
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        const Cells cells = cellsOf(joined, r);
        const Cells first = cellsOf(table, firstOf[table.cell(r, 0)], 1);
        check(Cells(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(
                                                       table.columnCount())) == cellsOf(table, r));
        check(Cells(cells.begin() + static_cast<std::ptrdiff_t>(table.columnCount()),
                    cells.end()) == first);
    }

    std::size_t selfRows = 0;
    for (std::size_t r = 0; r < table.rowCount(); ++r)
        selfRows += count[table.cell(r, 0)];
    if (selfRows * joined.columnCount() <= kCellBudget)
        check(table.leftJoin(table, key).rowCount() == selfRows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CsvTable table;
    try {
        table = CsvTable::parse(text);
    } catch (const vexlo::format::CsvError&) {
        return 0;
    }
    for (std::size_t r = 0; r < table.rowCount(); ++r)
        check(table.row(r).size() == table.columnCount());
    if (table.rowCount() * table.columnCount() > kCellBudget)
        return 0;

    checkRoundTrips(table);
    if (table.columnCount() == 0)
        return 0;
    checkSort(table);
    checkWithoutRepeats(table);
    checkJoins(table);
    check(CsvTable::concat(table, table).rowCount() == 2 * table.rowCount());
    return 0;
}
