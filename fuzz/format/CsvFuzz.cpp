// CSV reader: never crashes, keeps every row as wide as the header, and what it writes reads
// back as the same table.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/CsvTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vexlo::format::CsvTable table;
    try {
        table = vexlo::format::CsvTable::parse(text);
    } catch (const vexlo::format::CsvError&) {
        return 0;
    }
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        if (table.row(r).size() != table.columnCount())
            std::abort();
    }
    if (!(vexlo::format::CsvTable::parse(table.toText()) == table))
        std::abort();
    if (!(vexlo::format::CsvTable::parse(table.toText({.rowNumbers = false, .lineEnd = "\r\n"})) ==
          table)) {
        std::abort();
    }
    (void)table.toText({.rowNumbers = true});
    if (table.columnCount() > 0) {
        const std::string first = table.columns()[0];
        (void)table.withoutDuplicateRows();
        const auto sorted = table.sortedBy(first);
        if (sorted.rowCount() != table.rowCount())
            std::abort();
        // A self-join's size is the square of a repeated key's count: keep it small.
        if (table.rowCount() <= 64 && table.columnCount() <= 64) {
            const auto joined = table.leftJoin(table, first);
            if (joined.rowCount() < table.rowCount())
                std::abort();
        }
    }
    return 0;
}
