// The position rows' buttons and exit-all.
#include "desk/formFunctions.h"

namespace vexlo {

// Carried out by the adjustments area, which lands separately.
void functions::moveawayclicked(QPushButton* /*MAbtn*/) {}
void functions::movecloseclicked(QPushButton* /*MCbtn*/) {}
void functions::Exitclicked(QPushButton* /*exitbtn*/) {}
void functions::Addclicked() {}

}  // namespace vexlo
