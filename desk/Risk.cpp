// The risk monitor and the automatic levels of new rows.
#include "desk/formFunctions.h"

namespace vexlo {

void functions::arm_auto_levels(QTableWidget* /*table*/, int /*row*/, const std::string& /*avgprc*/,
                                long long /*step*/) {
    // Armed by the risk-monitor area, which lands separately.
}

}  // namespace vexlo
