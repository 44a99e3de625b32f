/*
 * Builds the contract universe for a fixed test day and checks it from the outside: index
 * parameters, expiry calendars, the symbol files as text, the names other programs take apart, the
 * look-ups and the zipped archives. Each test makes its own universe through
 * ContractUniverse::forDay and compares it with tables written out here, so a change to the listed
 * data has to be made in both places. The look-ups hand out pointers into the universe, which must
 * stay alive while they are used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "Harness.h"
#include "format/Zip.h"
#include "paper/Contracts.h"
#include "paper/noren/ContractFiles.h"

namespace vexlo::paper {
namespace {

using namespace std::chrono;
using testing::testDay;

// getline yields no cell after a final comma, so "a,b," gives two cells and the trailing comma of
// each row adds no column. Empty cells in the middle are kept.
std::vector<std::string> splitLine(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) {
        out.push_back(cell);
    }
    return out;
}

std::string upper(std::string_view text) {
    std::string s(text);
    for (auto& c : s) {
        // The cast matters: toupper is undefined for negative values, which a plain char may hold.
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

TEST(Contracts, IndexParametersAreTheExchanges) {
    struct Case {
        const char* name;
        int lot, freeze;
        double step;
        const char* fo;
    } cases[] = {{"NIFTY", 65, 1800, 50, "NFO"},    {"BANKNIFTY", 30, 600, 100, "NFO"},
                 {"FINNIFTY", 60, 1800, 50, "NFO"}, {"MIDCPNIFTY", 120, 2800, 25, "NFO"},
                 {"SENSEX", 20, 1000, 100, "BFO"},  {"BANKEX", 30, 900, 100, "BFO"}};
    auto u = ContractUniverse::forDay(testDay());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Underlying* x = u->underlying(c.name);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->lotSize, c.lot);
        EXPECT_EQ(x->freezeQty, c.freeze);
        EXPECT_EQ(x->strikeStep, c.step);
        EXPECT_EQ(x->derivativesExchange, c.fo);
        // Every option of the index carries the lot size and freeze limit.
        int ui = u->underlyingIndex(c.name);
        for (const auto& k : u->contracts()) {
            // Covers futures as well as options of this index, and ASSERT stops at the first wrong
            // row instead of printing thousands.
            if (k.underlying == ui && k.derivative()) {
                ASSERT_EQ(k.lotSize, c.lot) << k.tradingSymbol;
                ASSERT_EQ(k.exchange, c.fo) << k.tradingSymbol;
                ASSERT_EQ(k.freezeQty, c.freeze) << k.tradingSymbol;
            }
        }
    }
}

TEST(Contracts, ExpiriesFollowTheCurrentCalendars) {
    auto u = ContractUniverse::forDay(testDay());
    auto day = [](const char* t) { return parseIsoDate(t); };
    // The same weekday a week later falls in another month only for the last one of its month.
    // 2026-03-24 plus seven days is still March, so it is not the last; 2026-03-31 leads to April,
    // so it is.
    auto isLast = [](sys_days d) {
        return weekday(d + days(7)) == weekday(d) &&
               year_month_day(d + days(7)).month() != year_month_day(d).month();
    };
    // NIFTY: the next five Tuesdays are all listed, and the serial monthlies.
    auto nifty = u->optionExpiries("NIFTY");
    // Only the presence of these days is checked; the list may hold further expiries.
    for (const char* d : {"2026-02-24", "2026-03-03", "2026-03-10", "2026-03-17", "2026-03-24",
                          "2026-03-31", "2026-04-28"}) {
        EXPECT_TRUE(std::count(nifty.begin(), nifty.end(), day(d))) << d;
    }
    auto sensex = u->optionExpiries("SENSEX");
    for (const char* d : {"2026-02-26", "2026-03-05", "2026-03-12", "2026-03-26", "2026-04-30"}) {
        EXPECT_TRUE(std::count(sensex.begin(), sensex.end(), day(d))) << d;
    }
    struct Case {
        const char* name;
        weekday wd;
        bool monthlyOnly;
    } cases[] = {{"NIFTY", Tuesday, false},   {"BANKNIFTY", Tuesday, true},
                 {"FINNIFTY", Tuesday, true}, {"MIDCPNIFTY", Tuesday, true},
                 {"SENSEX", Thursday, false}, {"BANKEX", Thursday, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = u->optionExpiries(c.name);
        ASSERT_GE(list.size(), 3u);
        EXPECT_GE(list.front(), testDay());
        for (auto e : list) {
            EXPECT_EQ(weekday(e), c.wd) << isoDate(e);
            // NIFTY and SENSEX also have weekly expiries. For the other four, each listed day must
            // be the last such weekday of its month.
            if (c.monthlyOnly) {
                EXPECT_TRUE(isLast(e)) << isoDate(e);
            }
        }
    }
    // An expiry on the trading day itself is still listed.
    EXPECT_EQ(ContractUniverse::forDay(day("2026-02-24"))->optionExpiries("NIFTY").front(),
              day("2026-02-24"));
}

TEST(Contracts, FilesHaveTheBrokersForm) {
    auto u = ContractUniverse::forDay(testDay());
    struct Case {
        const char* exchange;
        const char* header;
        // A range and not an exact count, so that small changes to the listed strikes or shares do
        // not break the test, while a missing or doubled block of rows does.
        std::size_t minRows, maxRows;
    } cases[] = {
        {"NFO",
         "Exchange,Token,LotSize,Symbol,TradingSymbol,Expiry,Instrument,OptionType,StrikePrice,"
         "TickSize,",
         85000, 100000},
        {"BFO",
         "Exchange,Token,LotSize,Symbol,TradingSymbol,Expiry,Instrument,OptionType,StrikePrice,"
         "TickSize,",
         1000, 20000},
        {"NSE", "Exchange,Token,LotSize,Symbol,TradingSymbol,Instrument,TickSize,", 100, 5000},
        {"BSE", "Exchange,Token,LotSize,Symbol,TradingSymbol,Instrument,TickSize,", 100, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exchange);
        std::istringstream in(u->symbolsText(c.exchange));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, c.header);
        // Counted from the header, which gives 10 for the two derivatives files and 7 for the two
        // cash files. Each row is then held to the same number.
        std::size_t columns = splitLine(line).size();
        std::size_t rows = 0;
        std::set<std::string> tokens;
        while (std::getline(in, line)) {
            ++rows;
            ASSERT_EQ(line.back(), ',') << line;
            auto cells = splitLine(line);
            ASSERT_EQ(cells.size(), columns) << line;
            ASSERT_EQ(cells[0], c.exchange);
            // insert reports false in second when the token is already there; tokens must be
            // unique within one exchange's file.
            ASSERT_TRUE(tokens.insert(cells[1]).second) << "repeated token " << line;
            // Ten columns mark the derivatives files, the only ones with an Expiry, which is cell
            // 5. Its form is two digits, a dash, a month in capitals, a dash and the year, 11
            // characters in all.
            if (columns == 10) {
                // "25-FEB-2026"
                const auto& e = cells[5];
                ASSERT_EQ(e.size(), 11u) << line;
                ASSERT_TRUE(e[2] == '-' && e[6] == '-' && std::isupper(e[3])) << line;
            }
        }
        EXPECT_GE(rows, c.minRows);
        EXPECT_LE(rows, c.maxRows);
    }
}

TEST(Contracts, NamesAreTheOnesTheGatewayTakesApart) {
    auto u = ContractUniverse::forDay(testDay());
    for (const auto& c : u->contracts()) {
        // Leaves only index options, so anything outside BFO that gets past this point is held to
        // the displayName form below.
        if (!c.option() || c.instrument != "OPTIDX") {
            continue;
        }
        const auto& name = u->underlyings()[std::size_t(c.underlying)].name;
        if (c.exchange == "BFO") {
            // SENSEX and BANKEX options are listed as BSXOPT and BKXOPT; the trading symbol gives
            // the index in its first six characters, the side in its last two and the strike in
            // the five before those.
            ASSERT_EQ(c.symbol, name == "SENSEX" ? "BSXOPT" : "BKXOPT");
            const auto& t = c.tradingSymbol;
            ASSERT_EQ(t.substr(0, 6), name) << t;
            ASSERT_EQ(t.substr(t.size() - 2), c.optionType) << t;
            // The last seven characters are strike and side: a symbol ending in "80000CE" gives
            // "80000" here and "CE" above. This relies on strikes of exactly five digits.
            ASSERT_EQ(t.substr(t.size() - 7, 5), strikeText(c.strike)) << t;
        } else {
            // dname: underlying, expiry, strike, side and a trailing blank.
            ASSERT_EQ(c.symbol, name);
            const auto& d = c.displayName;
            ASSERT_EQ(d.back(), ' ') << d;
            // Turns blanks into commas to reuse splitLine, which drops the empty piece after the
            // trailing blank; four words remain.
            auto words = splitLine([&] {
                std::string s(d);
                std::replace(s.begin(), s.end(), ' ', ',');
                return s;
            }());
            ASSERT_EQ(words.size(), 4u) << d;
            ASSERT_EQ(words[0], name);
            ASSERT_EQ(words[2], strikeText(c.strike));
            ASSERT_EQ(words[3], c.optionType);
        }
    }
    // The first NFO future stands for all of them: its display name ends in "FUT" and its trading
    // symbol in "F".
    const Contract* fut = nullptr;
    for (const auto& c : u->contracts()) {
        if (c.future() && c.exchange == "NFO") {
            fut = &c;
            break;
        }
    }
    // Without this stop, an empty list of futures would lead to a null dereference in the next
    // lines.
    ASSERT_NE(fut, nullptr);
    EXPECT_EQ(fut->displayName.substr(fut->displayName.size() - 3), "FUT");
    EXPECT_EQ(fut->tradingSymbol.back(), 'F');
}

TEST(Contracts, IndexRowsAnswerEveryLookUpAndTranslation) {
    auto u = ContractUniverse::forDay(testDay());
    // The gateway looks these names up in NSE (upper-cased, Symbol or TradingSymbol); the desk
    // turns the found row's Symbol back into its spot name.
    struct Case {
        const char* spot;
        const char* searched;
        const char* token;
    } cases[] = {{"NIFTY 50", "NIFTY 50", "26000"},
                 {"NIFTY BANK", "NIFTY BANK", "26009"},
                 {"NIFTY FIN SERVICE", "NIFTY FIN SERVICES", "26037"},
                 {"NIFTY MIDCAP SELECT", "NIFTY MID SELECT", "26074"}};
    // Repeats the name mapping that the desk applies to a found row. It compares the spelling
    // exactly as listed and upper-cases only afterwards: "Nifty Fin Services" loses its last
    // letter and becomes "NIFTY FIN SERVICE".
    auto translate = [](std::string_view listed) {
        std::string name(listed);
        if (name == "Nifty Fin Services")
            name = "Nifty Fin Service";
        if (name == "NIFTY MID SELECT")
            name = "NIFTY MIDCAP SELECT";
        return upper(name);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spot);
        const Contract* found = nullptr;
        // The first matching row wins, as in a search from the top, so a second row with the same
        // name further down would go unnoticed here.
        for (const Contract* row : u->ofExchange("NSE")) {
            if (upper(row->symbol) == c.searched || upper(row->tradingSymbol) == c.searched) {
                found = row;
                break;
            }
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->token, c.token);
        EXPECT_EQ(translate(found->symbol), c.spot);
    }
    // The two BSE indices are found directly by trading symbol and must be index rows, not shares.
    for (const char* name : {"SENSEX", "BANKEX"}) {
        const Contract* row = u->byTradingSymbol("BSE", name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->instrument, "UNDIND");
    }
}

// The look-ups are searches in ordered row lists: each row must be found by its own keys, on its
// own exchange only, and a key no row has finds nothing.
TEST(Contracts, EveryRowIsFoundByItsTokenAndTradingSymbol) {
    auto u = ContractUniverse::forDay(testDay());
    std::set<std::string> keys;
    for (const Contract& c : u->contracts()) {
        ASSERT_TRUE(keys.insert(c.key()).second) << c.key();
        // Compares addresses, not contents: the look-up must return this very row, so a second row
        // with the same exchange and token would show up.
        ASSERT_EQ(u->byToken(c.exchange, c.token), &c) << c.key();
        ASSERT_EQ(u->byTradingSymbol(c.exchange, c.tradingSymbol), &c) << c.tradingSymbol;
    }
    struct Miss {
        const char* exchange;
        std::string text;
    };
    const Contract& last = u->contracts().back();
    // In turn: a token that belongs to another exchange, a known index token on an exchange that
    // is not carried, an empty text, a token with one digit too many, and an unknown exchange.
    // Each text is tried both as token and as trading symbol.
    for (const Miss& m :
         {Miss{"NSE", std::string(last.token)}, Miss{"MCX", "26000"}, Miss{"NFO", ""},
          Miss{"NFO", std::string(last.token) + "0"}, Miss{"ZZZ", "1"}}) {
        SCOPED_TRACE(std::string(m.exchange) + "|" + m.text);
        EXPECT_EQ(u->byToken(m.exchange, m.text), nullptr);
        EXPECT_EQ(u->byTradingSymbol(m.exchange, m.text), nullptr);
    }
    EXPECT_EQ(u->byTradingSymbol("NSE", "NIFTY"), nullptr);  // an underlying, not a row of NSE
}

TEST(Contracts, ArchiveHoldsTheTextFile) {
    auto u = ContractUniverse::forDay(testDay());
    ContractFiles files(u);
    // Only the known archive names are served. An unknown exchange and a name with a path in front
    // both give null instead of an error.
    EXPECT_EQ(files.archive("XYZ_symbols.txt.zip"), nullptr);
    EXPECT_EQ(files.archive("../NFO_symbols.txt.zip"), nullptr);
    auto bytes = files.archive("BFO_symbols.txt.zip");
    ASSERT_NE(bytes, nullptr);
    // Compares the pointers, so a second archive with equal bytes would fail: repeated requests
    // must share the one already built.
    EXPECT_EQ(files.archive("BFO_symbols.txt.zip"), bytes) << "built once and kept";
    auto zip = format::ZipReader::openBytes(*bytes);
    ASSERT_EQ(zip.memberNames(), std::vector<std::string>{"BFO_symbols.txt"});
    std::string text = zip.read("BFO_symbols.txt");
    // The member must match the text of the universe exactly, so whoever unpacks the archive sees
    // the same rows as were checked above.
    EXPECT_EQ(text, u->symbolsText("BFO"));
}

}  // namespace
}  // namespace vexlo::paper
