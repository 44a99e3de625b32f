/*
 * Ties each position-table column to its header text through pointers to the members of ColumnMap.
 * One constant table serves both directions: entries() lets a caller fill the members by header,
 * and headerOf() turns a member back into its header for failure texts.
 */
#include "store/ColumnMap.h"

#include <array>

namespace vexlo {

namespace {
using M = ColumnMap;
// The size must match the number of rows: with too few, the array would end in entries with a null
// header and a null member pointer.
constexpr std::array<ColumnMap::Entry, 34> kEntries{{
    {"Strike", &M::colStrike},
    {"C/P", &M::colCP},
    {"LOTs", &M::colLOTs},
    {"Sell Price", &M::colPrice},
    {"LTP", &M::colLTP},
    {"MA Strike", &M::colMAStrike},
    {"MA LTP", &M::colMALTP},
    {"MA LOTs", &M::colMALots},
    {"Move Away", &M::colMoveAway},
    {"MC Strike", &M::colMCStrike},
    {"MC LTP", &M::colMCLTP},
    {"MC LOTs", &M::colMCLots},
    {"Move Closer", &M::colMoveCloser},
    {"Exit LOTs", &M::colExitLOTs},
    {"Exit", &M::colExit},
    {"Add LOTs", &M::colAddLOTs},
    {"Add", &M::colAdd},
    {"Leg SL", &M::colLegSL},
    {"Action on SL", &M::colActionOnSL},
    {"Symbol", &M::colSymbol},
    {"Symbol MA", &M::colSymbolMA},
    {"Symbol MC", &M::colSymbolMC},
    {"SL Timer", &M::colSLTimer},
    {"SL Placed", &M::colSLPlaced},
    {"Leg Target", &M::colLegTarget},
    {"Action on Target", &M::colActionOnTarget},
    {"Target Timer", &M::colTargetTimer},
    {"Target Placed", &M::colTargetPlaced},
    {"Straddle LTP", &M::colStraddleLTP},
    {"Straddle SL", &M::colStraddleSL},
    {"Action on Straddle SL", &M::colActionStraddleSL},
    {"Straddle SL Timer", &M::colStraddleSLTimer},
    {"Straddle SL Placed", &M::colStraddleSLPlaced},
    // The leg's own profit at its last price; a form without it shows none.
    {"P&L", &M::colLegPL},
}};
}  // namespace

std::span<const ColumnMap::Entry> ColumnMap::entries() {
    return kEntries;
}

// Compares member pointers, not column numbers, so it works for a column the form lacks too.
const char* ColumnMap::headerOf(std::optional<int> ColumnMap::*column) {
    for (const auto& e : kEntries)
        if (e.column == column)
            return e.header;
    return "?";
}

}  // namespace vexlo
