#include "brokers/noren/ContractTable.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>

#include "brokers/noren/NorenWire.h"
#include "format/CsvTable.h"

namespace vexlo::noren {

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::optional<double> readNumber(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && *begin == ' ')
        ++begin;
    while (end > begin && end[-1] == ' ')
        --end;
    if (begin == end)
        return std::nullopt;
    if (*begin == '+')
        ++begin;
    double value = 0;
    auto [stop, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A whole number written as "75", "75.0" or "75.00".
std::optional<long long> readWhole(std::string_view text) {
    auto value = readNumber(text);
    if (!value || *value != std::floor(*value) || std::fabs(*value) > 9e15)
        return std::nullopt;
    return static_cast<long long>(*value);
}

constexpr char kSep = '\x1f';

// Rows without a strike sort last and match no strike.
double strikeOrder(const std::optional<double>& strike) {
    return strike ? *strike : std::numeric_limits<double>::infinity();
}
constexpr std::uint32_t kNone = 0xffffffffu;

// Written into `key`, whose buffer is reused from row to row.
void derivativeKey(std::string& key, std::string_view exch, std::string_view name,
                   std::string_view expiry, std::string_view side) {
    key.clear();
    key.append(exch).push_back(kSep);
    key.append(name).push_back(kSep);
    key.append(expiry).push_back(kSep);
    key.append(side);
}

ErrorResponse missingColumns(const std::string& file, const std::vector<std::string>& missing) {
    std::string text = file + " has no column";
    for (std::size_t i = 0; i < missing.size(); ++i)
        text += (i ? ", " : " ") + missing[i];
    return _error_response(text);
}

}  // namespace

ContractTable::ContractTable(std::string fileName, format::CsvTable table,
                             const ContractColumns& columns)
    : fileName_(std::move(fileName)), table_(std::move(table)) {
    build(columns);
}

namespace {
format::CsvTable tableOf(const std::vector<std::string>& header,
                         const std::vector<std::vector<std::string>>& rows) {
    format::CsvTable table(header);
    for (const auto& cells : rows)
        table.addRow(cells);
    return table;
}
}  // namespace

ContractTable::ContractTable(std::string fileName, const std::vector<std::string>& header,
                             const std::vector<std::vector<std::string>>& rows,
                             const ContractColumns& columns)
    : ContractTable(std::move(fileName), tableOf(header, rows), columns) {}

void ContractTable::build(const ContractColumns& columns) {
    auto column = [&](const std::string& name, bool needed) -> std::optional<std::size_t> {
        auto at = table_.findColumn(name);
        if (!at && needed)
            missing_.push_back(name);
        return at;
    };
    const auto exchange = column(columns.exchange, true), token = column(columns.token, true),
               symbol = column(columns.symbol, true),
               tradingSymbol = column(columns.tradingSymbol, true),
               lot = column(columns.lotSize, !columns.lotSize.empty()),
               optionType = column(columns.optionType, false),
               strike = column(columns.strike, false), expiry = column("Expiry Date", false);
    hasExpiry_ = expiry.has_value();
    optionFields_ = columns.optionFields;

    rows_.resize(table_.rowCount());
    for (std::size_t n = 0; n < rows_.size(); ++n) {
        auto cell = [&](const std::optional<std::size_t>& c) {
            return c ? table_.cell(n, *c) : std::string_view();
        };
        Row& r = rows_[n];
        r.exchange = cell(exchange);
        r.symbol = cell(symbol);
        r.tradingSymbol = cell(tradingSymbol);
        r.expiry = cell(expiry);
        r.optionType = cell(optionType);
        r.lot = readWhole(cell(lot));
        r.strikeText = cell(strike);
        r.strike = readNumber(r.strikeText);
        auto number = readWhole(cell(token));
        r.token = number ? std::to_string(*number) : std::string(cell(token));
    }
}

Instrument ContractTable::instrument(const Row& row, bool withExpiry) const {
    Instrument i;
    i.exchange = row.exchange;
    i.token = row.token;
    i.symbol = row.symbol;
    i.name = row.tradingSymbol;
    if (withExpiry)
        i.expiry = row.expiry;
    i.lot_size = row.lot;
    if (optionFields_) {
        i.OptionType = row.optionType;
        i.StrikePrice = row.strikeText;
    }
    return i;
}

void ContractTable::buildNameIndex() const {
    firstByUpperName_.reserve(rows_.size() * 2);
    firstByExactName_.reserve(rows_.size() * 2);
    for (std::uint32_t n = 0; n < rows_.size(); ++n) {
        const Row& r = rows_[n];
        // emplace keeps the first row of a name, which is the one the look-ups return.
        firstByUpperName_.emplace(upper(std::string(r.symbol)), n);
        firstByUpperName_.emplace(upper(std::string(r.tradingSymbol)), n);
        firstByExactName_.emplace(r.symbol, n);
        firstByExactName_.emplace(r.tradingSymbol, n);
    }
}

void ContractTable::buildDerivativeIndex() const {
    byTradingSymbol_.reserve(rows_.size());
    nextSameTradingSymbol_.assign(rows_.size(), kNone);
    std::vector<std::uint32_t> lastSameTradingSymbol(rows_.size(), kNone);
    std::string key;
    std::vector<std::uint32_t>* bucket = nullptr;
    std::string lastKey;
    for (std::uint32_t n = 0; n < rows_.size(); ++n) {
        const Row& r = rows_[n];
        derivativeKey(key, r.exchange, r.symbol, r.expiry, r.optionType);
        // Rows come grouped, so the bucket of the row before is usually this row's too.
        if (!bucket || key != lastKey) {
            bucket = &bySymbol_[key].rows;
            lastKey = key;
        }
        bucket->push_back(n);

        auto [it, fresh] = byTradingSymbol_.emplace(r.tradingSymbol, n);
        if (!fresh) {
            std::uint32_t head = it->second;
            std::uint32_t tail =
                lastSameTradingSymbol[head] == kNone ? head : lastSameTradingSymbol[head];
            nextSameTradingSymbol_[tail] = n;
            lastSameTradingSymbol[head] = n;
        }
    }
    for (auto& [name, b] : bySymbol_) {
        b.byStrike = b.rows;
        std::stable_sort(b.byStrike.begin(), b.byStrike.end(), [this](auto x, auto y) {
            return strikeOrder(rows_[x].strike) < strikeOrder(rows_[y].strike);
        });
    }
}

LookupResult ContractTable::findIndex(const std::string& name) const {
    if (!missing_.empty())
        return missingColumns(fileName_, missing_);
    std::call_once(nameOnce_, [this] { buildNameIndex(); });
    auto it = firstByUpperName_.find(upper(name));
    if (it == firstByUpperName_.end())
        return _error_response(errorNotAvailable());
    return instrument(rows_[it->second], false);
}

LookupResult ContractTable::findExact(const std::string& value) const {
    if (!missing_.empty())
        return missingColumns(fileName_, missing_);
    std::call_once(nameOnce_, [this] { buildNameIndex(); });
    auto it = firstByExactName_.find(value);
    if (it == firstByExactName_.end())
        return _error_response(errorNotAvailable());
    return instrument(rows_[it->second], hasExpiry_);
}

LookupResult ContractTable::findDerivative(const DerivativeQuery& q) const {
    bool strikeGiven = q.strike && *q.strike != 0;
    if (q.is_fut && strikeGiven)
        return _error_response("No strike price for future");
    if (!missing_.empty() || !hasExpiry_) {
        std::vector<std::string> missing = missing_;
        if (!hasExpiry_)
            missing.push_back("Expiry Date");
        return missingColumns(fileName_, missing);
    }
    std::call_once(derivativeOnce_, [this] { buildDerivativeIndex(); });

    const std::string_view side = q.is_fut ? "XX" : (q.is_CE ? "CE" : "PE");
    std::string key;
    derivativeKey(key, q.exch, q.symbol, q.expiry, side);
    std::span<const std::uint32_t> bySymbol;
    if (auto bucket = bySymbol_.find(key); bucket != bySymbol_.end()) {
        if (!q.is_fut && strikeGiven) {
            // Only the rows of the strike, still in file order.
            const auto& sorted = bucket->second.byStrike;
            const double wanted = double(*q.strike);
            auto strikeOf = [this](std::uint32_t n) { return strikeOrder(rows_[n].strike); };
            auto from = std::partition_point(sorted.begin(), sorted.end(),
                                             [&](std::uint32_t n) { return strikeOf(n) < wanted; });
            auto to = std::partition_point(from, sorted.end(),
                                           [&](std::uint32_t n) { return strikeOf(n) <= wanted; });
            bySymbol = {from, to};
        } else {
            bySymbol = bucket->second.rows;
        }
    }
    // Rows whose trading symbol is the symbol asked for; rare, but they count too.
    std::vector<std::uint32_t> byName;
    if (auto head = byTradingSymbol_.find(q.symbol); head != byTradingSymbol_.end())
        for (std::uint32_t n = head->second; n != kNone; n = nextSameTradingSymbol_[n])
            if (rows_[n].exchange == q.exch && rows_[n].expiry == q.expiry &&
                rows_[n].optionType == side)
                byName.push_back(n);

    std::vector<Instrument> found;
    bool any = false;
    auto take = [&](std::uint32_t n) {
        const Row& r = rows_[n];
        if (!q.is_fut && strikeGiven && !(r.strike && *r.strike == double(*q.strike)))
            return;
        any = true;
        // Tokens are normalised, so text compares; a match is one row or a few.
        if (std::none_of(found.begin(), found.end(),
                         [&](const Instrument& i) { return i.token == r.token; }))
            found.push_back(instrument(r, true));
    };
    // Both lists are in file order; walk them together, each row once.
    std::size_t i = 0, j = 0;
    while (i < bySymbol.size() || j < byName.size()) {
        if (j == byName.size() || (i < bySymbol.size() && bySymbol[i] < byName[j])) {
            take(bySymbol[i++]);
        } else if (i == bySymbol.size() || byName[j] < bySymbol[i]) {
            take(byName[j++]);
        } else {
            take(bySymbol[i++]);
            ++j;
        }
    }
    if (!any)
        return _error_response("No Data");
    if (found.size() == 1)
        return std::move(found.front());
    return found;
}

}  // namespace vexlo::noren
