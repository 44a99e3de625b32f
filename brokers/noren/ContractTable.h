#pragma once
// A Noren contract master file (NFO.csv, NSE.csv, ...) parsed once and indexed for the
// look-ups, which the desk makes for every subscription and every order.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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

// Views of the caller's texts, which must outlive the look-up.
struct DerivativeQuery {
    std::string_view exch;
    std::string_view symbol;
    std::string_view expiry;  // in the form the file is compared in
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

    std::size_t size() const { return table_.rowCount(); }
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
    // Entries (rows, or buckets of rows) by a key of theirs, in one flat array of places: no
    // allocation per row, so that a big file is indexed, and dropped, quickly.
    struct FlatIndex {
        std::vector<std::uint32_t> places;  // an entry, or none
        // Room for `entries` entries, with at most half the places filled.
        void reserve(std::size_t entries);
        // The slot of `key`: the entry whose key is the same, or an empty slot where it goes.
        template <class Key, class KeyOf, class Same>
        std::uint32_t& slotOf(const Key& key, std::size_t hash, const KeyOf& keyOf,
                              const Same& same);
        template <class Key, class KeyOf, class Same>
        std::uint32_t find(const Key& key, std::size_t hash, const KeyOf& keyOf,
                           const Same& same) const;
        template <class Key, class KeyOf, class Same>
        std::size_t probe(const Key& key, std::size_t hash, const KeyOf& keyOf,
                          const Same& same) const;
    };
    using Column = std::optional<std::size_t>;
    std::string_view at(std::uint32_t row, const Column& column) const {
        return column ? table_.cell(row, *column) : std::string_view();
    }
    std::string tokenOf(std::uint32_t row) const;
    Instrument instrument(std::uint32_t row, bool withExpiry) const;
    void fill(Instrument& instrument, std::uint32_t row, bool withExpiry) const;
    std::uint32_t findName(std::string_view name, bool upperCased) const;
    void buildNameIndex() const;
    void buildDerivativeIndex() const;
    struct Bucket;
    using BucketKey = std::array<std::string_view, 4>;  // exchange, Symbol, expiry and side
    BucketKey keyOf(std::uint32_t row) const {
        return {at(row, exchange_), at(row, symbol_), at(row, expiry_), at(row, optionType_)};
    }
    std::span<const std::uint32_t> rowsOfStrike(Bucket& bucket, double strike) const;
    const std::vector<std::uint32_t>& rowsNamed(std::string_view tradingSymbol) const;
    // The rows of `key`'s exchange, expiry and side whose trading symbol is its Symbol.
    std::vector<std::uint32_t> rowsNamedFor(const BucketKey& key) const;

    std::string fileName_;
    format::CsvTable table_;
    Column exchange_, token_, symbol_, tradingSymbol_, lot_, optionType_, strike_, expiry_;
    bool optionFields_ = false;
    std::vector<std::string> missing_;  // columns the look-ups need that the file lacks

    // std::call_once sets thread-locals and calls the C library even when the work is done; a
    // look-up that finds it done reads one flag.
    class Once {
      public:
        template <class Work>
        void operator()(const Work& work) {
            if (done_.load(std::memory_order_acquire))
                return;
            std::call_once(flag_, [&] {
                work();
                done_.store(true, std::memory_order_release);
            });
        }

      private:
        std::once_flag flag_;
        std::atomic<bool> done_{false};
    };
    // Built on first use: an NSE file is never asked for derivatives, an NFO file never for
    // index names.
    mutable Once nameOnce_, derivativeOnce_;
    // The first row of each Symbol or trading symbol, upper-cased and as written. An entry is
    // 2 * row for the row's Symbol and 2 * row + 1 for its trading symbol.
    mutable FlatIndex byUpperName_, byExactName_;
    // Rows by exchange, Symbol, expiry and side, in file order. The same rows ordered by strike
    // (file order among equal strikes) beside their strikes are made when the bucket is first
    // asked for a strike, so that a strike is then found without a walk; the rows of its key
    // by trading symbol when it is first asked for at all, so that a repeated look-up takes no
    // lock and makes no copy of its symbol.
    struct Bucket {
        explicit Bucket(std::uint32_t row) : first(row) {}
        std::uint32_t first;  // the row whose cells are the bucket's key
        std::vector<std::uint32_t> rows;
        Once sortOnce;
        std::vector<std::uint32_t> byStrike;
        std::vector<double> strikes;
        Once namedOnce;
        std::vector<std::uint32_t> named;
    };
    mutable std::deque<Bucket> buckets_;  // a deque: a Bucket cannot move
    mutable FlatIndex bucketOf_;
    // The rows whose trading symbol is a symbol asked for, found on its first look-up: such
    // rows are rare, and not worth indexing every trading symbol of the file.
    mutable std::mutex namedMutex_;
    mutable std::unordered_map<std::string, std::vector<std::uint32_t>> named_;
};

}  // namespace vexlo::noren
