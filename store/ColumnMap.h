#pragma once
// The column numbers of the two position tables, found by header text when the desk starts.
// The bought-leg table uses the numbers found in the sold-leg table.

#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace vexlo {

struct ColumnMap {
    std::optional<int> colStrike, colCP, colLOTs, colPrice, colLTP, colMAStrike, colMALTP,
        colMALots, colMoveAway, colMCStrike, colMCLTP, colMCLots, colMoveCloser, colExitLOTs,
        colExit, colAddLOTs, colAdd, colLegSL, colActionOnSL, colSymbol, colSymbolMA, colSymbolMC,
        colSLTimer, colSLPlaced, colLegTarget, colActionOnTarget, colTargetTimer, colTargetPlaced,
        colStraddleLTP, colStraddleSL, colActionStraddleSL, colStraddleSLTimer, colStraddleSLPlaced,
        colLegPL;

    struct Entry {
        const char* header;  // the header text of the form
        std::optional<int> ColumnMap::*column;
    };
    // Every column with its header text, in the order the desk looks them up.
    static std::span<const Entry> entries();

    // The header text of one member, for failure texts.
    static const char* headerOf(std::optional<int> ColumnMap::*column);

    // The number of a column, or a failure naming its header when the form lacks it.
    int need(std::optional<int> ColumnMap::*column) const {
        if (const auto& c = this->*column)
            return *c;
        throw std::runtime_error(std::string("The position tables have no column '") +
                                 headerOf(column) + "'");
    }
};

}  // namespace vexlo
