// Booked positions and the strategy's profit.
#include "desk/formFunctions.h"

namespace vexlo {

void functions::update_booked_position_table(const Json& /*bookedposition*/) {
    // Drawn by the booked-positions area, which lands separately.
}

void functions::update_strategyPL() {
    // Computed by the booked-positions area, which lands separately.
}

}  // namespace vexlo
