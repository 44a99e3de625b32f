/*
 * Checks the desk's calculation and text helpers against tables of worked values, without a desk,
 * window or broker. One group turns quantities, prices and strikes into numbers, the other turns
 * values into the exact text shown or logged. The tests share no state and can run in any order.
 * Bad input is part of the tables: the helpers answer it with an empty text, NA, zero or no value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "desk/Arithmetic.h"
#include "desk/PrintedForm.h"

namespace vexlo {
namespace {

// Quantity and lot size come in as text and the whole lots go out as text: 600 / 35 is 17.14,
// giving 17, and 1799 / 1800 gives 0. An empty or unreadable number, or a lot size of zero, gives
// an empty text, which keeps "no answer" apart from a true 0.
TEST(DeskArithmetic, FreezeLotsRoundDownAndNeedBothNumbers) {
    struct Case {
        const char *qty, *lot, *lots;
    } cases[] = {{"1800", "75", "24"},  {"1800", "50", "36"},  {"1000", "20", "50"},
                 {"600", "35", "17"},   {"2800", "120", "23"}, {"1800", "1800", "1"},
                 {"1799", "1800", "0"}, {"", "50", ""},        {"1800", "", ""},
                 {"1800", "0", ""},     {"x", "50", ""},       {"1800.0", "75", "24"}};
    for (const auto& c : cases)
        EXPECT_EQ(freezeLots(c.qty, c.lot), c.lots) << c.qty << "/" << c.lot;
}

// The renaming compares case-sensitively, and other names are only put in capitals. "Nifty Mid
// Select" thus ends as "NIFTY MID SELECT", which is not renamed a second time.
TEST(DeskArithmetic, SpotNamesOfTheGatewaysBecomeTheSymbolMastersForm) {
    struct Case {
        const char *name, *key;
    } cases[] = {{"Nifty Fin Services", "NIFTY FIN SERVICE"},
                 {"NIFTY FIN SERVICE", "NIFTY FIN SERVICE"},
                 {"NIFTY MID SELECT", "NIFTY MIDCAP SELECT"},
                 {"Nifty Mid Select", "NIFTY MID SELECT"},  // only the exact texts are renamed
                 {"Nifty 50", "NIFTY 50"},
                 {"SENSEX", "SENSEX"}};
    for (const auto& c : cases)
        EXPECT_EQ(spotKey(c.name), c.key) << c.name;
}

// The feed's and the order book's prices: Noren's texts as they came, Stocko's numbers to the
// paise at least.
TEST(DeskArithmetic, PricesShowAsTheBrokersTextOrToThePaise) {
    // Strings pass unchanged, even "00.00". Numbers are padded to two decimals but not cut, so
    // 59.7 becomes 59.70 while 83.1234 keeps its four; a form with an exponent gets no padding.
    const std::pair<nlohmann::ordered_json, const char*> cases[] = {
        {"101.5", "101.5"}, {"00.00", "00.00"}, {72, "72.00"},        {72.0, "72.00"},
        {59.7, "59.70"},    {123.45, "123.45"}, {83.1234, "83.1234"}, {0.05, "0.05"},
        {-1.5, "-1.50"},    {1e16, "1e+16"},    {nullptr, "null"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(priceText(value), text) << value.dump();
}

// The last three digits form one group and those before them go in pairs, so 1234567.891 reads
// 12,34,567.89. The minus sign stands before the currency sign. 0.125 is exact in binary, and this
// tie goes to the even digit, 0.12.
TEST(DeskArithmetic, FundsInTheIndianMoneyForm) {
    struct Case {
        double amount;
        const char* text;
    } cases[] = {{1234567.891, "\u20b912,34,567.89"},
                 {0, "\u20b90.00"},
                 {999, "\u20b9999.00"},
                 {1000, "\u20b91,000.00"},
                 {100000, "\u20b91,00,000.00"},
                 {10000000, "\u20b91,00,00,000.00"},
                 {-5, "-\u20b95.00"},
                 {-123456.5, "-\u20b91,23,456.50"},
                 {0.125, "\u20b90.12"},
                 {39.99, "\u20b939.99"}};
    for (const auto& c : cases)
        EXPECT_EQ(indianMoney(c.amount), c.text) << c.amount;
}

// The form follows Python's repr: True, None, and single quotes unless the text itself holds one.
// Keys keep their insertion order, which ordered_json provides. A missing lot size prints as '',
// and the last two Instrument fields are left out.
TEST(DeskArithmetic, PrintedFormsAreThoseOfTheLogLines) {
    nlohmann::ordered_json message = {{"t", "tk"},        {"tk", "26000"}, {"lp", "22500.05"},
                                      {"pc", 0.5},        {"ok", true},    {"none", nullptr},
                                      {"list", {1, "a"}}, {"q", "it's"}};
    EXPECT_EQ(printedForm(message),
              "{'t': 'tk', 'tk': '26000', 'lp': '22500.05', 'pc': 0.5, 'ok': True, 'none': None, "
              "'list': [1, 'a'], 'q': \"it's\"}");
    Instrument index{"NSE", "26000", "NIFTY 50", "Nifty 50", "", std::nullopt, "", ""};
    Instrument option{"NFO", "43651", "NIFTY", "NIFTY11JAN24C22500", "2024-01-11", 50, "", ""};
    EXPECT_EQ(printedForm(std::vector<Instrument>{index, option}),
              "[Instrument(exchange='NSE', token='26000', symbol='NIFTY 50', name='Nifty 50', "
              "expiry='', lot_size=''), Instrument(exchange='NFO', token='43651', "
              "symbol='NIFTY', name='NIFTY11JAN24C22500', expiry='2024-01-11', lot_size=50)]");
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

// The price is rounded to a multiple of the step: 22525 / 50 is 450.5 and goes to 450, giving
// 22500, while 22575 / 50 is 451.5 and goes to 452, giving 22600. A zero step or a negative price
// gives 0.
TEST(DeskArithmetic, AtTheMoneyStrikeRoundsHalvesToEven) {
    struct Case {
        double price;
        long long step, atm;
    } cases[] = {{22537.4, 50, 22550},  {22525.0, 50, 22500},  {22575.0, 50, 22600},
                 {22524.99, 50, 22500}, {47449.0, 100, 47400}, {47450.0, 100, 47400},
                 {47550.0, 100, 47600}, {22500, 0, 0},         {-1.0, 50, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(atmStrike(c.price, c.step), c.atm) << c.price;
}

// The ladder has twice the depth in strikes, ascending. With depth 3 and step 50 it runs from
// 22500 - 150 to 22500 + 100.
TEST(DeskArithmetic, StrikeLadderHoldsDepthBelowAndDepthMinusOneAbove) {
    EXPECT_EQ(strikeLadder(22500, 50, 3),
              (std::vector<long long>{22350, 22400, 22450, 22500, 22550, 22600}));
    const auto wide = strikeLadder(47400, 100, 20);
    // front() and back() are undefined on an empty vector, so a wrong size must end the test here.
    ASSERT_EQ(wide.size(), 40u);
    EXPECT_EQ(wide.front(), 45400);
    EXPECT_EQ(wide.back(), 49300);
    EXPECT_TRUE(strikeLadder(22500, 50, 0).empty());
}

TEST(DeskArithmetic, StraddleNeedsEveryPriceAndShowsTwoDecimals) {
    struct Case {
        std::vector<double> prices;
        const char* text;
    } cases[] = {{{101.5, 98.25}, "199.75"}, {{101.5, 0}, "NA"},      {{}, "NA"},
                 {{100, 100}, "200.00"},     {{2.675}, "2.67"},       {{0.125, 0.0}, "NA"},
                 {{0.1, 0.2}, "0.30"},       {{1e6, 1}, "1000001.00"}};
    for (const auto& c : cases)
        EXPECT_EQ(straddleText(c.prices), c.text);
}

TEST(DeskArithmetic, NumbersAsTheLabelsHoldThem) {
    EXPECT_EQ(readNumber(" 22537.4 "), 22537.4);
    EXPECT_EQ(readNumber("+3"), 3.0);
    EXPECT_EQ(readNumber("1e3"), 1000.0);
    // The whole text must be a finite number; nan and inf are refused although the standard
    // parsers accept them.
    for (const char* bad : {"", "abc", "12,5", "nan", "inf", "1.2.3"})
        EXPECT_EQ(readNumber(bad), std::nullopt) << bad;
    EXPECT_EQ(readWholeNumber(" 20 "), 20);
    EXPECT_EQ(readWholeNumber("-3"), -3);
    // Stricter than readNumber: 1e3 and 2.5 are numbers there but not whole numbers here, and
    // trailing letters are not ignored.
    for (const char* bad : {"", "2.5", "20a", "1e3"})
        EXPECT_EQ(readWholeNumber(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace vexlo
