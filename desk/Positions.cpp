// The sold-leg and bought-leg tables.
#include "desk/formFunctions.h"

namespace vexlo {

void functions::update_OpenPosition_table(const Json& /*position*/,
                                          const std::string& /*buysell*/) {
    // Rebuilt by the position-table area, which lands separately.
}

}  // namespace vexlo
