#pragma once
// The broker's contract file as the desk and the look-ups read it.

namespace vexlo::format {
class CsvTable;
}

namespace vexlo::noren {

// Gives the column `Expiry` the header `Expiry Date` and rewrites its dates as YYYY-MM-DD; empty
// cells stay empty, a table without `Expiry` is left as it is. Throws std::runtime_error naming
// the line and the text of a date it cannot read.
void convertExpiryColumn(format::CsvTable& table);

}  // namespace vexlo::noren
