#include "brokers/noren/ContractTable.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_set>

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

std::string derivativeKey(const std::string& exch, const std::string& name,
                          const std::string& expiry, const std::string& side) {
    std::string key;
    key.reserve(exch.size() + name.size() + expiry.size() + side.size() + 3);
    key.append(exch).push_back(kSep);
    key.append(name).push_back(kSep);
    key.append(expiry).push_back(kSep);
    key.append(side);
    return key;
}

}  // namespace

struct ContractTable::ColumnIndex {
    std::ptrdiff_t exchange, token, symbol, tradingSymbol, lot, optionType, strike, expiry;
};

ContractTable::ColumnIndex ContractTable::locate(const std::vector<std::string>& header,
                                                 const ContractColumns& columns) {
    auto column = [&](const std::string& name, bool needed) -> std::ptrdiff_t {
        auto it = std::find(header.begin(), header.end(), name);
        if (it == header.end()) {
            if (needed)
                missing_.push_back(name);
            return -1;
        }
        return it - header.begin();
    };
    ColumnIndex at{column("Exchange", true),      column("Token", true),
                   column("Symbol", true),        column(columns.tradingSymbol, true),
                   column(columns.lotSize, true), column(columns.optionType, false),
                   column(columns.strike, false), column("Expiry Date", false)};
    hasExpiry_ = at.expiry >= 0;
    return at;
}

template <class CellOf>
void ContractTable::addRow(const ColumnIndex& at, CellOf&& cellOf) {
    auto cell = [&](std::ptrdiff_t i) -> std::string_view {
        return i >= 0 ? std::string_view(cellOf(std::size_t(i))) : std::string_view();
    };
    Row r;
    r.exchange = cell(at.exchange);
    r.symbol = cell(at.symbol);
    r.tradingSymbol = cell(at.tradingSymbol);
    r.expiry = cell(at.expiry);
    r.optionType = cell(at.optionType);
    r.lot = readWhole(cell(at.lot));
    r.strike = readNumber(cell(at.strike));
    // The token is a number in the file; its decimal text is what every message uses.
    auto number = readWhole(cell(at.token));
    r.token = number ? std::to_string(*number) : std::string(cell(at.token));
    rows_.push_back(std::move(r));
}

ContractTable::ContractTable(std::string fileName, const std::vector<std::string>& header,
                             const std::vector<std::vector<std::string>>& rows,
                             const ContractColumns& columns)
    : fileName_(std::move(fileName)) {
    const ColumnIndex at = locate(header, columns);
    rows_.reserve(rows.size());
    for (const auto& cells : rows) {
        static const std::string empty;
        addRow(at, [&](std::size_t i) -> const std::string& {
            return i < cells.size() ? cells[i] : empty;
        });
    }
}

ContractTable::ContractTable(std::string fileName, const format::CsvTable& table,
                             const ContractColumns& columns)
    : fileName_(std::move(fileName)) {
    const ColumnIndex at = locate(table.columns(), columns);
    rows_.reserve(table.rowCount());
    for (std::size_t n = 0; n < table.rowCount(); ++n) {
        auto cells = table.row(n);
        addRow(at, [&](std::size_t i) { return cells[i]; });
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
    return i;
}

void ContractTable::buildNameIndex() const {
    firstByUpperName_.reserve(rows_.size() * 2);
    firstByExactName_.reserve(rows_.size() * 2);
    for (std::uint32_t n = 0; n < rows_.size(); ++n) {
        const Row& r = rows_[n];
        // emplace keeps the first row of a name, which is the one the look-ups return.
        firstByUpperName_.emplace(upper(r.symbol), n);
        firstByUpperName_.emplace(upper(r.tradingSymbol), n);
        firstByExactName_.emplace(r.symbol, n);
        firstByExactName_.emplace(r.tradingSymbol, n);
    }
}

void ContractTable::buildDerivativeIndex() const {
    byDerivativeKey_.reserve(rows_.size());
    for (std::uint32_t n = 0; n < rows_.size(); ++n) {
        const Row& r = rows_[n];
        byDerivativeKey_[derivativeKey(r.exchange, r.symbol, r.expiry, r.optionType)].push_back(n);
        if (r.tradingSymbol != r.symbol)
            byDerivativeKey_[derivativeKey(r.exchange, r.tradingSymbol, r.expiry, r.optionType)]
                .push_back(n);
    }
}

namespace {
ErrorResponse missingColumns(const std::string& file, const std::vector<std::string>& missing) {
    std::string text = file + " has no column";
    for (std::size_t i = 0; i < missing.size(); ++i)
        text += (i ? ", " : " ") + missing[i];
    return _error_response(text);
}
}  // namespace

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
    std::vector<std::string> missing = missing_;
    if (!hasExpiry_)
        missing.push_back("Expiry Date");
    if (!missing.empty())
        return missingColumns(fileName_, missing);
    std::call_once(derivativeOnce_, [this] { buildDerivativeIndex(); });

    std::string side = q.is_fut ? "XX" : (q.is_CE ? "CE" : "PE");
    auto it = byDerivativeKey_.find(derivativeKey(q.exch, q.symbol, q.expiry, side));
    if (it == byDerivativeKey_.end())
        return _error_response("No Data");

    std::vector<Instrument> found;
    std::unordered_set<std::string_view> seen;  // tokens are normalised, so text compares
    bool any = false;
    for (std::uint32_t n : it->second) {
        const Row& r = rows_[n];
        if (!q.is_fut && strikeGiven && !(r.strike && *r.strike == double(*q.strike)))
            continue;
        any = true;
        if (!seen.insert(r.token).second)
            continue;
        found.push_back(instrument(r, true));
    }
    if (!any)
        return _error_response("No Data");
    if (found.size() == 1)
        return std::move(found.front());
    return found;
}

}  // namespace vexlo::noren
