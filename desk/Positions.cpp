// The sold-leg and bought-leg tables.
#include "desk/formFunctions.h"

namespace vexlo {

void functions::add_row_table(QTableWidget* /*table*/, const Json& /*orderdetails*/) {}

void functions::update_row_table(QTableWidget* /*table*/, int /*rownumber*/,
                                 const Json& /*orderdetails*/, const std::string& /*type*/) {}

void functions::cmbMAMC_Strike_Change(const QString& /*values*/, QComboBox* /*cmb*/) {}

long long functions::currentLotSize() {
    return 0;
}

long long functions::currentStrikeStep() {
    return 0;
}

void functions::update_OpenPosition_table(const Json& /*position*/,
                                          const std::string& /*buysell*/) {
    // Rebuilt by the position-table area, which lands separately.
}

}  // namespace vexlo
