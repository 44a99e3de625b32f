#pragma once
// The desk's plain arithmetic, apart from any window, so that it tests on its own.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/Payoff.h"

namespace vexlo {

// How long a level has stayed breached, by the desk's clock: the breach's first second counts
// as 1, so that a wait of W acts in the W-th breached second however often the check runs.
// `since` holds the breach's start and is cleared when the level is not breached.
long long breachedSeconds(std::optional<std::chrono::system_clock::time_point>& since,
                          bool breached, std::chrono::system_clock::time_point now);

// Freeze lots of a symbol-master row: the freeze quantity divided by the lot size, rounded
// down; empty text when either is missing or not a positive number.
std::string freezeLots(std::string_view freezeQty, std::string_view lotSize);

// The index names that gateways spell differently, turned into the symbol master's SPOT form
// and put in capitals: "Nifty Fin Services" -> "NIFTY FIN SERVICE".
std::string spotKey(std::string_view name);

// A whole rupee amount text in the Indian English money form: "₹12,34,567.89", "-₹5.00".
std::string indianMoney(double amount);

// A number as Python's float() reads a label or a cell: blanks around allowed; nothing for
// anything else, infinities and NaN included.
std::optional<double> readNumber(std::string_view text);
// A whole number as Python's int() reads one: blanks around and a sign allowed.
std::optional<long long> readWholeNumber(std::string_view text);

// The at-the-money strike: price / step rounded to the nearest whole number (exact halves to the
// even one) times step; 0 when the step is not positive or the price not finite.
long long atmStrike(double price, long long step);

// The strike ladder around `atm`: depth strikes below it, the strike itself and depth - 1 above,
// lowest first.
std::vector<long long> strikeLadder(long long atm, long long step, int depth);

// The straddle price of a strike from the last prices of its options: "NA" while any of them is
// 0 (or there is none), else their sum with exactly two decimals.
std::string straddleText(const std::vector<double>& prices);

// The limit price of an order: the buffer (ltp x percent / 100) rounded to whole ticks of 0.05
// with exact halves to the even count, at least one tick; ltp + buffer for a buy ('B'), ltp -
// buffer for a sell ('S'), rounded to the tick and at least one tick.
double limitPrice(double ltp, long long bufferPercent, char side);

// The units of each slice of an order of `lots`: freeze lots at a time, then the remainder.
// Empty for 0 lots. Throws std::invalid_argument for freeze lots below 1 or negative lots.
std::vector<long long> sliceUnits(long long lots, long long freezeLots, long long lotSize);

// The profit of closing `lots` of a row at `fill`: (average - fill) for a sold leg, (fill -
// average) for a bought one, times lots and lot size. Unrounded.
double closingProfit(bool soldLeg, double average, double fill, long long lots, long long lotSize);

// An automatic level: the fill price `fill` moved up (`up`) or down by a distance, which is
// `value` percent of the fill when `percent`, else `value` points. Exact decimals, rounded to two
// places with halves to even and written with two decimals ("3.46", "130.00"); when `floored`, a
// level of 0.10 or less is written "0.1". Throws on a fill or value that is not a number.
std::string autoLevel(std::string_view fill, std::string_view value, bool percent, bool up,
                      bool floored);

// Whether an automatic "Move Close" target may be armed for a sold row: the MC strike must still
// stand at least `strikes` steps out of the money (CE: mc - atm, PE: atm - mc).
bool moveCloseAllowed(bool isCE, long long mcStrike, long long atm, long long step,
                      long long strikes);

// A broker record's value as the cells show it: texts as they are, numbers as Python writes them.
std::string recordText(const nlohmann::ordered_json& value);
// The broker's reason in `record[key]` ("emsg", "Rejreason"), or "no reason given" when it has
// none: never "None" or an empty text.
std::string brokerReason(const nlohmann::ordered_json& record, const char* key);
// A record value that must be a number (a number or its text); throws naming `what` otherwise.
double recordNumber(const nlohmann::ordered_json& value, const char* what);

// The payoff's extremes and break-evens for the trader, on two lines: "Max profit ₹21,750.00  ·
// Max loss unlimited\nBreak-even 21710.00, 22290.00" (a loss is named as a positive amount).
std::string payoffCaption(const analytics::PayoffSummary& summary);

}  // namespace vexlo
