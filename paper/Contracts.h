#pragma once
// The contracts the paper broker lists on one trading day: the six indices with their options
// and futures, and enough stocks with options and futures that the NFO file has the size of the
// real one. Everything is derived from the trading day, so the same day gives the same tokens.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vexlo::paper {

struct Underlying {
    std::string name;  // "NIFTY", "SENSEX", "RELIANCE"
    bool index = false;
    double spot = 0;        // the day's reference level
    double volatility = 0;  // annual, at the money
    int lotSize = 1;
    double strikeStep = 1;
    int freezeQty = 0;                // units per order
    std::string derivativesExchange;  // "NFO" or "BFO"
    std::string cashExchange;         // "NSE" or "BSE"
    std::string cashToken;            // the index or share in the cash segment
};

// One row of the files. Its texts point into the universe that lists it and live as long as it.
struct Contract {
    std::string_view exchange;       // "NFO", "BFO", "NSE", "BSE"
    std::string_view token;          // decimal text
    std::string_view symbol;         // the file's Symbol: "NIFTY", "BSXOPT", "Nifty 50"
    std::string_view tradingSymbol;  // "NIFTY24FEB26C25800", "SENSEX26FEB84000CE", "Nifty 50"
    std::string_view instrument;     // "OPTIDX", "FUTIDX", "OPTSTK", "FUTSTK", "EQ", "UNDIND"
    std::string_view optionType;     // "CE", "PE", "XX" for a future, empty in the cash segment
    std::string_view displayName;    // the order book's dname
    double strike = 0;
    double tickSize = 0.05;
    std::chrono::sys_days expiry{};  // meaningful for derivatives only
    int lotSize = 1;
    int underlying = -1;  // index into ContractUniverse::underlyings
    int freezeQty = 0;    // units per order; 0 for no limit

    bool derivative() const { return !optionType.empty(); }
    bool option() const { return optionType == "CE" || optionType == "PE"; }
    bool future() const { return optionType == "XX"; }
    bool tradable() const { return instrument != "UNDIND"; }
    std::string key() const;  // "NFO|35001"
};

class ContractUniverse {
  public:
    // The contracts of a trading day, built once per day for the whole process.
    static std::shared_ptr<const ContractUniverse> forDay(std::chrono::sys_days day);

    explicit ContractUniverse(std::chrono::sys_days day);
    // The contracts point into the universe's own texts.
    ContractUniverse(const ContractUniverse&) = delete;
    ContractUniverse& operator=(const ContractUniverse&) = delete;

    std::chrono::sys_days day() const { return day_; }
    const std::vector<Underlying>& underlyings() const { return underlyings_; }
    const std::vector<Contract>& contracts() const { return contracts_; }

    // nullptr when unknown.
    const Contract* byToken(std::string_view exchange, std::string_view token) const;
    const Contract* byTradingSymbol(std::string_view exchange, std::string_view tsym) const;
    const Underlying* underlying(const std::string& name) const;
    int underlyingIndex(const std::string& name) const;  // -1 when unknown
    // The cash-segment contract (index or share) of an underlying.
    const Contract* spotContract(int underlying) const;

    // Rows of one exchange in file order.
    std::vector<const Contract*> ofExchange(const std::string& exchange) const;
    // The expiries listed for an underlying's options, ascending.
    std::vector<std::chrono::sys_days> optionExpiries(const std::string& underlying) const;

    // The broker's text file of an exchange (header and rows, each ending in a comma).
    std::string symbolsText(const std::string& exchange) const;

  private:
    struct Listing;
    void build();
    void add(const Listing& row);
    std::string_view keep(std::string_view text);    // a text of this row only
    std::string_view shared(std::string_view text);  // a text many rows hold, kept once
    const Contract* find(const std::vector<std::uint32_t>& index, std::string_view Contract::*field,
                         std::string_view exchange, std::string_view text) const;

    std::chrono::sys_days day_;
    std::vector<Underlying> underlyings_;
    std::vector<Contract> contracts_;
    // The rows' texts, in blocks that never move once written.
    std::vector<std::unique_ptr<char[]>> textBlocks_;
    std::size_t blockUsed_ = 0;
    std::unordered_set<std::string_view> sharedTexts_;
    // Row numbers ordered by exchange and token, and by exchange and trading symbol; among
    // equal keys the row listed first comes first.
    std::vector<std::uint32_t> byKey_;
    std::vector<std::uint32_t> bySymbol_;
};

// Expiry calendars as the exchanges list them now, from `day` on (an expiry on `day` included).
// Holidays are not modelled.
std::vector<std::chrono::sys_days> weeklyExpiries(std::chrono::sys_days day,
                                                  std::chrono::weekday weekday, int count);
std::vector<std::chrono::sys_days> monthlyExpiries(std::chrono::sys_days day,
                                                   std::chrono::weekday weekday, int count);
std::chrono::sys_days lastWeekdayOfMonth(std::chrono::year_month ym, std::chrono::weekday weekday);

// "25800", "142.5": a strike as the trading symbol and dname write it.
std::string strikeText(double strike);

}  // namespace vexlo::paper
