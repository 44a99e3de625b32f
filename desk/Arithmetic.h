#pragma once
// The desk's plain arithmetic, apart from any window, so that it tests on its own.

#include <string>
#include <string_view>

namespace vexlo {

// Freeze lots of a symbol-master row: the freeze quantity divided by the lot size, rounded
// down; empty text when either is missing or not a positive number.
std::string freezeLots(std::string_view freezeQty, std::string_view lotSize);

// The index names that gateways spell differently, turned into the symbol master's SPOT form
// and put in capitals: "Nifty Fin Services" -> "NIFTY FIN SERVICE".
std::string spotKey(std::string_view name);

// A whole rupee amount text in the Indian English money form: "₹12,34,567.89", "-₹5.00".
std::string indianMoney(double amount);

}  // namespace vexlo
