/*
 * Rewrites the expiry dates of a contract table in place, row by row, and renames the header after
 * the last row, so an unreadable date leaves the old header standing with the earlier rows already
 * converted.
 */
#include "brokers/noren/ContractConversion.h"

#include <stdexcept>

#include "format/CsvTable.h"
#include "format/Dates.h"

namespace vexlo::noren {

void convertExpiryColumn(format::CsvTable& table) {
    auto column = table.findColumn("Expiry");
    if (!column)
        return;
    // Rows come grouped by expiry, so the last date read serves most rows again.
    std::string lastText, lastIso;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        std::string_view text = table.cell(r, *column);
        // Skipping empty cells also keeps the empty starting value of lastText from matching a
        // row.
        if (text.empty())
            continue;
        if (text != lastText) {
            try {
                lastIso = format::expiryToIso(text);
            } catch (const format::DateError& e) {
                throw std::runtime_error(std::string(e.what()) + " in data row " +
                                         std::to_string(r + 1));
            }
            lastText = std::string(text);
        }
        table.setCell(r, *column, lastIso);
    }
    table.renameColumn("Expiry", "Expiry Date");
}

}  // namespace vexlo::noren
