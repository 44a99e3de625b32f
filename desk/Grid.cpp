// The place-order grid and its strike ladders.
#include "desk/formFunctions.h"

namespace vexlo {

void functions::sybmbolS1_change(const QString& /*values*/) {
    // Filled with the place-order grid, which lands separately.
}

void functions::expiryS1_change(const QString& /*values*/) {
    // Filled with the place-order grid, which lands separately.
}

}  // namespace vexlo
