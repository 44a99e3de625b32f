/*
 * Tests look-ups on a contract table built from a header and rows in memory: derivatives by
 * expiry, side and strike, index names without regard to letter case, and exact names. A look-up
 * gives one Instrument, a list of them or an error text, and helpers turn these into plain tokens
 * and strings for comparing. Two small tables serve several tests; others build their own rows for
 * strike forms, concurrent first look-ups and differing column names. Indexes are built by the
 * first look-ups and used by later ones, so queries are also repeated and run from several
 * threads.
 */
#include "brokers/noren/ContractTable.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/brokers/noren/RecordedPayloads.h"

using namespace vexlo;
using namespace vexlo::noren;
using vexlo::noren_test::inst;

namespace {

const std::vector<std::string> kDerivativeHeader = {
    "Exchange",    "Token",      "LotSize",    "Symbol",      "TradingSymbol",
    "Expiry Date", "Instrument", "OptionType", "StrikePrice", "TickSize"};

// The rows lie close together so that a loose match would show: Symbol nifty beside NIFTY, NIFTY
// as a trading symbol under Symbol OTHER, FINNIFTY containing NIFTY, and token 054957 repeating
// 54957 with a leading zero.
ContractTable nfo() {
    return ContractTable(
        "NFO.csv", kDerivativeHeader,
        {
            {"NFO", "54957", "75", "NIFTY", "NIFTY29MAY25C24800", "2025-05-29", "OPTIDX", "CE",
             "24800.00", "0.05"},
            {"NFO", "54958", "75", "NIFTY", "NIFTY29MAY25P24800", "2025-05-29", "OPTIDX", "PE",
             "24800.00", "0.05"},
            // Two contracts of one strike: found in file order, not token order.
            {"NFO", "80001", "75", "NIFTY", "NIFTY29MAY25C24850W", "2025-05-29", "OPTIDX", "CE",
             "24850.0", "0.05"},
            {"NFO", "54959", "75", "NIFTY", "NIFTY29MAY25C24850", "2025-05-29", "OPTIDX", "CE",
             "24850", "0.05"},
            // The same token again, as the broker's files sometimes list it.
            {"NFO", "054957", "75", "NIFTY", "NIFTY29MAY25C24800X", "2025-05-29", "OPTIDX", "CE",
             "24800", "0.05"},
            {"NFO", "60001", "75", "NIFTY", "NIFTY05JUN25C24800", "2025-06-05", "OPTIDX", "CE",
             "24800", "0.05"},
            {"NFO", "53001", "75", "NIFTY", "NIFTY29MAY25F", "2025-05-29", "FUTIDX", "XX", "0",
             "0.10"},
            {"NFO", "61234", "65", "FINNIFTY", "FINNIFTY29MAY25P19000", "2025-05-29", "OPTIDX",
             "PE", "19000", "0.05"},
            {"NFO", "70001", "", "nifty", "nifty29MAY25C24800", "2025-05-29", "OPTIDX", "CE",
             "24800", "0.05"},
            {"NFO", "70002", "75", "OTHER", "NIFTY", "2025-05-29", "OPTIDX", "CE", "24900", "0.05"},
            {"NFO", "70003", "75", "OTHER2", "NIFTY", "2025-06-05", "OPTIDX", "CE", "24800",
             "0.05"},
        },
        ContractColumns{});
}

// This table has no expiry, option type or strike column. Row 99999 carries NIFTY 50 as its
// Symbol, while the earlier row 26000 carries it, in other letter case, as its TradingSymbol.
ContractTable nse() {
    return ContractTable(
        "NSE.csv",
        {"Exchange", "Token", "LotSize", "Symbol", "TradingSymbol", "Instrument", "TickSize"},
        {
            {"NSE", "26000", "1", "NIFTY INDEX", "Nifty 50", "INDEX", "0.05"},
            {"NSE", "26009", "1", "NIFTY BANK", "Nifty Bank", "INDEX", "0.05"},
            {"NSE", "26037", "1", "FINNIFTY", "Nifty Fin Services", "INDEX", "0.05"},
            {"NSE", "26074", "1", "MIDCPNIFTY", "NIFTY MID SELECT", "INDEX", "0.05"},
            {"NSE", "99999", "1", "NIFTY 50", "NIFTY50-EQ", "EQ", "0.05"},
            {"NSE", "3045", "1", "SBIN", "SBIN-EQ", "EQ", "0.05"},
        },
        ContractColumns{});
}

std::vector<std::string> tokensOf(const LookupResult& r) {
    if (auto* one = std::get_if<Instrument>(&r))
        return {one->token};
    std::vector<std::string> tokens;
    if (auto* many = std::get_if<std::vector<Instrument>>(&r))
        for (const auto& i : *many)
            tokens.push_back(i.token);
    return tokens;
}

std::string errorOf(const LookupResult& r) {
    auto* e = std::get_if<ErrorResponse>(&r);
    return e ? e->emsg : std::string();
}

}  // namespace

TEST(ContractTable, DerivativeLookUps) {
    const ContractTable table = nfo();
    struct Case {
        DerivativeQuery query;
        std::vector<std::string> tokens;  // one: an Instrument; more: a list
        std::string error;
    };
    // Strike 24800 for CE meets rows 54957 and 054957; they count as one token, so a single
    // Instrument comes back. Without a strike the same rule drops 054957 from the list, and the
    // others stay in file order. For an option a strike of 0 means the same as none. For a future
    // the side is not compared: row 53001 has XX and is found with is_CE false.
    const std::vector<Case> cases = {
        {{"NFO", "NIFTY", "2025-05-29", false, 24800, true}, {"54957"}, ""},
        {{"NFO", "NIFTY", "2025-05-29", false, 24800, false}, {"54958"}, ""},
        // "24850" in the file matches as a number, as "24800.00" does above.
        {{"NFO", "NIFTY", "2025-05-29", false, 24850, true}, {"80001", "54959"}, ""},
        {{"NFO", "NIFTY", "2025-05-29", false, 24825, true}, {}, "No Data"},
        {{"NFO", "NIFTY", "2025-05-30", false, 24800, true}, {}, "No Data"},
        {{"BFO", "NIFTY", "2025-05-29", false, 24800, true}, {}, "No Data"},
        // Letter case counts for the symbol.
        {{"NFO", "Nifty", "2025-05-29", false, 24800, true}, {}, "No Data"},
        {{"NFO", "nifty", "2025-05-29", false, 24800, true}, {"70001"}, ""},
        // No strike: every strike of that side and expiry; the repeated token once.
        {{"NFO", "NIFTY", "2025-05-29", false, std::nullopt, true},
         {"54957", "80001", "54959", "70002"},
         ""},
        {{"NFO", "NIFTY", "2025-05-29", false, 0, true}, {"54957", "80001", "54959", "70002"}, ""},
        // The trading symbol matches as well as the symbol.
        {{"NFO", "NIFTY", "2025-05-29", false, 24900, true}, {"70002"}, ""},
        // ... merged in file order with the rows of that Symbol.
        {{"NFO", "NIFTY", "2025-06-05", false, 24800, true}, {"60001", "70003"}, ""},
        {{"NFO", "NIFTY", "2025-05-29", true, std::nullopt, false}, {"53001"}, ""},
        {{"NFO", "NIFTY", "2025-05-29", true, 24800, false}, {}, "No strike price for future"},
        {{"NFO", "FINNIFTY", "2025-05-29", false, 19000, false}, {"61234"}, ""},
    };
    // The second pass finds every index and every row list it needs made by the first.
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(pass) + ": " + std::string(c.query.symbol) + " " +
                         std::string(c.query.expiry) + " " +
                         std::to_string(c.query.strike.value_or(-1)) +
                         (c.query.is_CE ? " CE" : " PE"));
            LookupResult r = table.findDerivative(c.query);
            EXPECT_EQ(tokensOf(r), c.tokens);
            EXPECT_EQ(errorOf(r), c.error);
            // tokensOf hides the form of the result, so more than one token is also checked to
            // have come as a list.
            if (c.tokens.size() > 1) {
                EXPECT_TRUE(std::holds_alternative<std::vector<Instrument>>(r));
            }
        }
}

TEST(ContractTable, StrikesMatchAsNumbersWhateverTheirForm) {
    // Text that is not a number, or is too large for a double as 1e400 is, must fail to match
    // without an exception; nearby values such as 24849.99 must not be rounded into a match.
    const struct {
        const char* strike;
        bool matches24850;
    } forms[] = {{"24850", true},     {"24850.0", true}, {"24850.00", true}, {" 24850 ", true},
                 {"+24850", true},    {"2.485e4", true}, {"024850", true},   {"24850.5", false},
                 {"24849.99", false}, {"abc", false},    {"", false},        {"24850.", true},
                 {"1e400", false},    {"-24850", false}};
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> matching, all;
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        // The token is 1000 plus the form's place, so a failure names the form: 1003 is " 24850 "
        // with spaces. Tokens 1000 to 1006 and 1011 are expected to match.
        const std::string token = std::to_string(1000 + i);
        rows.push_back({"NFO", token, "75", "NIFTY", "NIFTY" + token, "2025-05-29", "OPTIDX", "CE",
                        forms[i].strike, "0.05"});
        all.push_back(token);
        if (forms[i].matches24850)
            matching.push_back(token);
    }
    const ContractTable table("NFO.csv", kDerivativeHeader, rows, ContractColumns{});
    EXPECT_EQ(tokensOf(table.findDerivative({"NFO", "NIFTY", "2025-05-29", false, 24850, true})),
              matching);
    // With strike 0 the strike text is not compared, so rows with "abc" or an empty strike are
    // found too.
    EXPECT_EQ(tokensOf(table.findDerivative({"NFO", "NIFTY", "2025-05-29", false, 0, true})), all);
}

// A fresh table builds its indexes on the first look-ups, which the desk's thread and the broker
// worker may make at once.
TEST(ContractTable, FirstLookUpsFromSeveralThreadsAgree) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 4000; ++i) {
        // Two neighbouring rows share a strike, one per side, and the 1000 strikes from 20000 to
        // 69950 repeat for the second expiry at row 2000. Each mix of expiry, side and strike thus
        // occurs once.
        const std::string strike = std::to_string(20000 + (i / 2 % 1000) * 50);
        const char* side = i % 2 ? "PE" : "CE";
        const std::string expiry = i < 2000 ? "2025-05-29" : "2025-06-05";
        rows.push_back({"NFO", std::to_string(40000 + i), "75", "NIFTY",
                        "NIFTY" + expiry + side + strike, expiry, "OPTIDX", side, strike, "0.05"});
    }
    // For n = 1 the strike is 20000 + 7 * 50 = 20350, the expiry 2025-05-29 and the side PE, which
    // is row 15. Strike 0 for n = 8 asks for the 1000 CE rows of that expiry.
    auto queryOf = [](int n) {
        // Every eighth asks for every strike.
        const long long strike = n % 8 ? 20000 + (n * 7 % 1000) * 50 : 0;
        return DerivativeQuery{"NFO", "NIFTY", n % 3 ? "2025-05-29" : "2025-06-05",
                               false, strike,  n % 2 == 0};
    };
    const ContractTable serial("NFO.csv", kDerivativeHeader, rows, ContractColumns{});
    std::vector<std::vector<std::string>> expected;
    for (int n = 0; n < 64; ++n)
        expected.push_back(tokensOf(serial.findDerivative(queryOf(n))));

    // The rows are those of the serial table, but no look-up has run on this one, so the threads
    // meet while its indexes are still to be built.
    const ContractTable fresh("NFO.csv", kDerivativeHeader, rows, ContractColumns{});
    // Sized in advance, because the threads write to it without a lock: thread t fills slots t, t
    // + 4, t + 8 and so on, so no two write the same element and the vector does not move.
    std::vector<std::vector<std::string>> got(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int n = t; n < 64; n += 4)
                got[n] = tokensOf(fresh.findDerivative(queryOf(n)));
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(got, expected);
    // Fixed counts, since two tables that both found nothing would also agree.
    EXPECT_EQ(expected[1].size(), 1u);
    EXPECT_EQ(expected[8].size(), 1000u);
}

TEST(ContractTable, DerivativeInstrumentHasTheRowsFields) {
    // The table is a temporary that is gone after this statement, so the result must not depend on
    // it.
    LookupResult r = nfo().findDerivative({"NFO", "NIFTY", "2025-05-29", false, 24800, true});
    ASSERT_TRUE(std::holds_alternative<Instrument>(r));
    EXPECT_EQ(std::get<Instrument>(r),
              inst("NFO", "54957", "NIFTY", "NIFTY29MAY25C24800", "2025-05-29", 75));
    // An empty lot size stays empty.
    LookupResult lower = nfo().findDerivative({"NFO", "nifty", "2025-05-29", false, 24800, true});
    EXPECT_EQ(std::get<Instrument>(lower).lot_size, std::nullopt);
}

TEST(ContractTable, IndexLookUpIgnoresCaseAndTakesTheFirstRow) {
    const ContractTable table = nse();
    struct Case {
        const char* name;
        const char* token;
    };
    for (Case c : {Case{"NIFTY 50", "26000"},
                   {"nifty bank", "26009"},
                   {"NIFTY FIN SERVICES", "26037"},
                   {"NIFTY MID SELECT", "26074"},
                   {"SBIN-EQ", "3045"}}) {
        LookupResult r = table.findIndex(c.name);
        ASSERT_EQ(tokensOf(r), std::vector<std::string>{c.token}) << c.name;
    }
    EXPECT_EQ(std::get<Instrument>(table.findIndex("NIFTY 50")),
              inst("NSE", "26000", "NIFTY INDEX", "Nifty 50", "", 1));
    // One letter short of "Nifty Fin Services", and not found: the whole name has to match.
    EXPECT_EQ(errorOf(table.findIndex("NIFTY FIN SERVICE")),
              "The symbol is not available in this exchange");
}

TEST(ContractTable, ExactLookUpKeepsCaseAndCarriesTheExpiry) {
    // A name may match either name column: SBIN-EQ is a TradingSymbol, while SBIN below is a
    // Symbol.
    EXPECT_EQ(tokensOf(nse().findExact("SBIN-EQ")), std::vector<std::string>{"3045"});
    EXPECT_EQ(errorOf(nse().findExact("sbin-eq")), "The symbol is not available in this exchange");
    EXPECT_EQ(std::get<Instrument>(nse().findExact("SBIN")).expiry, "");
    EXPECT_EQ(std::get<Instrument>(nfo().findExact("NIFTY29MAY25F")).expiry, "2025-05-29");
}

TEST(ContractTable, MissingColumnsAreReportedByName) {
    // The table is built without complaint and the look-up reports the gap. TickSize and
    // Instrument are absent too but are not named.
    ContractTable bare("NSE.csv", {"Exchange", "Token", "Symbol"}, {{"NSE", "1", "X"}},
                       ContractColumns{});
    EXPECT_EQ(errorOf(bare.findIndex("X")), "NSE.csv has no column TradingSymbol, LotSize");
    EXPECT_EQ(errorOf(nse().findDerivative({"NSE", "SBIN", "2025-05-29", false, 1, true})),
              "NSE.csv has no column Expiry Date");
}

TEST(ContractTable, FlattradeColumnNames) {
    // Columns are found by name, so their order may differ from the other tables. ContractColumns
    // gives the four names that vary: trading symbol, lot size, option type and strike. TickSize
    // is absent and the look-up still succeeds.
    ContractTable table("NFO.csv",
                        {"Exchange", "Token", "Lotsize", "Symbol", "Tradingsymbol", "Instrument",
                         "Expiry Date", "Strike", "Optiontype"},
                        {{"NFO", "43125", "75", "NIFTY", "NIFTY29MAY25C24800", "OPTIDX",
                          "2025-05-29", "24800.0", "CE"}},
                        ContractColumns{"Tradingsymbol", "Lotsize", "Optiontype", "Strike"});
    EXPECT_EQ(std::get<Instrument>(
                  table.findDerivative({"NFO", "NIFTY", "2025-05-29", false, 24800, true})),
              inst("NFO", "43125", "NIFTY", "NIFTY29MAY25C24800", "2025-05-29", 75));
}
