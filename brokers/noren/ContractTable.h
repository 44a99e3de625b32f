#pragma once
// A Noren contract master file (NFO.csv, NSE.csv, ...) parsed once and indexed for the
// look-ups, which the desk makes for every subscription and every order.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "brokers/BrokerGateway.h"
#include "format/CsvTable.h"

namespace vexlo::noren {

// The column names of one broker's files; Shoonya's by default. An empty lot-size name: the
// file has none and its instruments carry no lot size.
struct ContractColumns {
    std::string tradingSymbol = "TradingSymbol";
    std::string lotSize = "LotSize";
    std::string optionType = "OptionType";
    std::string strike = "StrikePrice";
    // Instruments also carry the row's option type and strike text (Stocko's records do).
    bool optionFields = false;
    std::string exchange = "Exchange";
    std::string token = "Token";
    std::string symbol = "Symbol";
};

struct DerivativeQuery {
    std::string exch;
    std::string symbol;
    std::string expiry;  // in the form the file is compared in
    bool is_fut = false;
    std::optional<long long> strike;  // absent or 0: every strike
    bool is_CE = false;
};

class ContractTable {
  public:
    // Keeps `table`; the look-ups read its cells in place.
    ContractTable(std::string fileName, format::CsvTable table, const ContractColumns& columns);
    // `header` names the columns; each row holds one cell per column (missing cells are empty).
    ContractTable(std::string fileName, const std::vector<std::string>& header,
                  const std::vector<std::vector<std::string>>& rows,
                  const ContractColumns& columns);
    ContractTable(const ContractTable&) = delete;
    ContractTable& operator=(const ContractTable&) = delete;

    std::size_t size() const { return rows_.size(); }
    const std::string& fileName() const { return fileName_; }

    // The first row, in file order, whose Symbol or trading symbol upper-cased equals `name`
    // upper-cased: (Exchange, Token, Symbol, trading symbol, "", lot size); else "not available".
    LookupResult findIndex(const std::string& name) const;
    // The first row whose Symbol or trading symbol equals `value` exactly, with the row's expiry.
    LookupResult findExact(const std::string& value) const;
    // Rows of the exchange, symbol (Symbol or trading symbol, letter case counting), expiry and
    // side; one instrument per distinct token in file order. "No Data" when nothing matches.
    LookupResult findDerivative(const DerivativeQuery& query) const;

  private:
    // Views into table_'s cells, which stay put while the table is unchanged.
    struct Row {
        std::string_view exchange, symbol, tradingSymbol, expiry, optionType, strikeText;
        std::string token;  // the decimal text of the number the file holds
        std::optional<long long> lot;
        std::optional<double> strike;
    };
    void build(const ContractColumns& columns);
    Instrument instrument(const Row& row, bool withExpiry) const;
    void buildNameIndex() const;
    void buildDerivativeIndex() const;
    bool matches(const Row& row, const DerivativeQuery& query, std::string_view side,
                 bool strikeGiven) const;

    std::string fileName_;
    format::CsvTable table_;
    std::vector<Row> rows_;
    bool hasExpiry_ = false;
    bool optionFields_ = false;
    std::vector<std::string> missing_;  // columns the look-ups need that the file lacks

    // Built on first use: an NSE file is never asked for derivatives, an NFO file never for
    // index names.
    mutable std::once_flag nameOnce_, derivativeOnce_;
    mutable std::unordered_map<std::string, std::uint32_t> firstByUpperName_;
    mutable std::unordered_map<std::string_view, std::uint32_t> firstByExactName_;
    // Rows by exchange, Symbol, expiry and side: in file order, and the same rows ordered by
    // strike (file order among equal strikes), so that a strike is found without a walk.
    struct Bucket {
        std::vector<std::uint32_t> rows, byStrike;
    };
    mutable std::unordered_map<std::string, Bucket> bySymbol_;
    // Rows by trading symbol: the first row, and each row's next row of the same name.
    mutable std::unordered_map<std::string_view, std::uint32_t> byTradingSymbol_;
    mutable std::vector<std::uint32_t> nextSameTradingSymbol_;
};

}  // namespace vexlo::noren
