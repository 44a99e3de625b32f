/*
 * Answers look-ups by name or by derivative contract from one parsed contract table. The
 * constructors locate the columns; the name indexes, the derivative buckets, the strike order
 * inside a bucket and the rows of a trading symbol are built at first use and kept. The indexes
 * hold row numbers and read their text back from the table, so its rows must not change once one
 * is built. The look-ups are const and share this state, which is why it is built through run-once
 * members or under a mutex. Missing columns and contracts not found come back as error responses.
 */
#include "brokers/noren/ContractTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "brokers/noren/NorenWire.h"
#include "format/CsvTable.h"

namespace vexlo::noren {

namespace {

char upperOf(char c) {
    // The cast is needed because toupper is undefined for negative values other than EOF, and a
    // plain char above 127 can be negative.
    return char(std::toupper(static_cast<unsigned char>(c)));
}

// The name index compares names upper-cased without making upper-cased copies.
struct UpperHash {
    std::size_t operator()(std::string_view text) const {
        // Each byte is upper-cased as it is hashed, so names that UpperSame calls equal hash
        // equally: "Nifty" and "NIFTY" start at the same slot.
        std::uint64_t h = 14695981039346656037ull;  // FNV-1a
        for (char c : text)
            h = (h ^ static_cast<unsigned char>(upperOf(c))) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};
struct UpperSame {
    bool operator()(std::string_view a, std::string_view b) const {
        // The sizes go first because this form of std::equal reads as many characters of b as a
        // has.
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char x, char y) { return upperOf(x) == upperOf(y); });
    }
};
using ExactHash = std::hash<std::string_view>;
using ExactSame = std::equal_to<std::string_view>;

// Plain decimals ("24850", "24850.00", "0.05") without from_chars: the digits as a whole
// number divided by a power of ten, both exact in a double, is the correctly rounded value
// that from_chars gives. Anything else (signs, exponents, long texts): nullopt.
std::optional<double> readPlainDecimal(const char* begin, const char* end) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::uint64_t digits = 0;
    // A fraction of -1 means no point has been seen yet. "24850.05" ends with digits 2485005,
    // count 7 and fraction 2, which gives 2485005 / 100.
    int count = 0, fraction = -1;
    for (const char* p = begin; p != end; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits = digits * 10 + std::uint64_t(*p - '0');
            // Fifteen digits stay below 2^53, so the whole number is exact in a double, and the
            // fraction cannot index past the last power. Leading zeros count towards the limit.
            if (++count > 15)
                return std::nullopt;
            if (fraction >= 0)
                ++fraction;
        } else if (*p == '.' && fraction < 0) {
            fraction = 0;
        } else {
            return std::nullopt;
        }
    }
    // Empty text and a lone "." get this far without a digit.
    if (count == 0)
        return std::nullopt;
    return double(digits) / kPowers[fraction > 0 ? fraction : 0];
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
    // from_chars does not accept a leading plus sign, so it is dropped beforehand.
    if (*begin == '+')
        ++begin;
    if (auto plain = readPlainDecimal(begin, end))
        return plain;
    double value = 0;
    auto [stop, ec] = std::from_chars(begin, end, value);
    // The whole text must be used up, so "75x" is refused instead of read as 75. The isfinite test
    // turns away "inf" and "nan", which from_chars does parse.
    if (ec != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Digits only, at most 15 of them: a whole number read exactly without a double.
bool plainDigits(std::string_view text) {
    return !text.empty() && text.size() <= 15 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number written as "75", "75.0" or "75.00".
std::optional<long long> readWhole(std::string_view text) {
    if (plainDigits(text)) {
        long long value = 0;
        for (char c : text)
            value = value * 10 + (c - '0');
        return value;
    }
    auto value = readNumber(text);
    // "75.5" fails the floor test. The bound of 9e15 lies below 2^53, where a double still holds
    // whole numbers exactly, and it keeps the cast within long long.
    if (!value || *value != std::floor(*value) || std::fabs(*value) > 9e15)
        return std::nullopt;
    return static_cast<long long>(*value);
}

// Rows without a strike sort last and match no strike.
double strikeOrder(std::string_view text) {
    auto strike = readNumber(text);
    return strike ? *strike : std::numeric_limits<double>::infinity();
}
// Marks a free slot in an index and also a look-up that found nothing, so no entry, row or bucket
// number may reach this value.
constexpr std::uint32_t kNone = 0xffffffffu;

// Two missing names give a text such as "NFO.csv has no column Token, Symbol".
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
    // A required column that is absent is noted here and not thrown: the table can still be made,
    // and the find methods report the list.
    auto column = [&](const std::string& name, bool needed) -> Column {
        auto at = table_.findColumn(name);
        if (!at && needed)
            missing_.push_back(name);
        return at;
    };
    exchange_ = column(columns.exchange, true);
    token_ = column(columns.token, true);
    symbol_ = column(columns.symbol, true);
    tradingSymbol_ = column(columns.tradingSymbol, true);
    // The lot size is required only when the given columns name one.
    lot_ = column(columns.lotSize, !columns.lotSize.empty());
    optionType_ = column(columns.optionType, false);
    strike_ = column(columns.strike, false);
    // This is the header that convertExpiryColumn writes. It is optional here because findIndex
    // and findExact work without it; findDerivative checks for it itself.
    expiry_ = column("Expiry Date", false);
    optionFields_ = columns.optionFields;
    if (table_.rowCount() >= kNone / 2)  // two name entries a row stay below kNone
        throw format::CsvError(fileName_ + " has too many rows");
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

// The size is a power of two because probe masks the hash, and at least twice the entries so that
// a free slot is there to end a probe. Ten entries give 32 slots: 16 is less than 20, so it
// doubles once.
void ContractTable::FlatIndex::reserve(std::size_t entries) {
    std::size_t size = 16;
    while (size < entries * 2)
        size *= 2;
    places.assign(size, kNone);
}

// Walks from the hash's slot to the next, wrapping at the end, until it meets the key or a free
// slot. Slots hold numbers, and keyOf turns a number back into the key to compare.
template <class Key, class KeyOf, class Same>
std::size_t ContractTable::FlatIndex::probe(const Key& key, std::size_t hash, const KeyOf& keyOf,
                                            const Same& same) const {
    const std::size_t mask = places.size() - 1;
    std::size_t i = hash & mask;
    while (places[i] != kNone && !same(keyOf(places[i]), key))
        i = (i + 1) & mask;
    return i;
}

// Returns the slot itself for the caller to fill: kNone in it means the key is new. The index must
// have been reserved, since probe needs a slot to start from.
template <class Key, class KeyOf, class Same>
std::uint32_t& ContractTable::FlatIndex::slotOf(const Key& key, std::size_t hash,
                                                const KeyOf& keyOf, const Same& same) {
    return places[probe(key, hash, keyOf, same)];
}

// An index that was never reserved has no slots to probe, hence the test for empty places.
template <class Key, class KeyOf, class Same>
std::uint32_t ContractTable::FlatIndex::find(const Key& key, std::size_t hash, const KeyOf& keyOf,
                                             const Same& same) const {
    return places.empty() ? kNone : places[probe(key, hash, keyOf, same)];
}

// Brings the spellings of one number together so that tokens can be compared as text: "00123" and
// "123.0" both become "123". A token that is no whole number is kept as written.
std::string ContractTable::tokenOf(std::uint32_t row) const {
    const std::string_view text = at(row, token_);
    // Most tokens are written in their normal form already.
    if (plainDigits(text) && (text[0] != '0' || text.size() == 1))
        return std::string(text);
    auto number = readWhole(text);
    return number ? std::to_string(*number) : std::string(text);
}

Instrument ContractTable::instrument(std::uint32_t row, bool withExpiry) const {
    Instrument i;
    fill(i, row, withExpiry);
    return i;
}

void ContractTable::fill(Instrument& i, std::uint32_t row, bool withExpiry) const {
    i.exchange = at(row, exchange_);
    i.token = tokenOf(row);
    i.symbol = at(row, symbol_);
    i.name = at(row, tradingSymbol_);
    if (withExpiry)
        i.expiry = at(row, expiry_);
    i.lot_size = readWhole(at(row, lot_));
    if (optionFields_) {
        i.OptionType = at(row, optionType_);
        i.StrikePrice = at(row, strike_);
    }
}

namespace {
// A derivative bucket's key: exchange, Symbol, expiry and side.
// Eight bytes a step, since every look-up hashes its key; each part's length is mixed in to
// keep the parts apart.
std::size_t hashOf(const std::array<std::string_view, 4>& key) {
    constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
    auto mix = [](std::uint64_t h, std::uint64_t word) {
        // Multiplying carries a change upwards only, while the index picks its slot from the low
        // bits, so the high bits are folded back down at each step and once more at the end.
        h = (h ^ word) * kMultiplier;
        return h ^ (h >> 29);
    };
    std::uint64_t h = 0;
    for (std::string_view part : key) {
        const char* p = part.data();
        std::size_t left = part.size();
        for (; left >= 8; p += 8, left -= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            h = mix(h, word);
        }
        // The up to seven bytes left over fill the lower 56 bits and the length goes in the top
        // byte. "NFO" puts 3 at the top and its letters in the lowest three bytes.
        std::uint64_t tail = std::uint64_t(part.size()) << 56;
        for (std::size_t k = 0; k < left; ++k)
            tail |= std::uint64_t(static_cast<unsigned char>(p[k])) << (8 * k);
        h = mix(h, tail);
    }
    return static_cast<std::size_t>(h ^ (h >> 32));
}
}  // namespace

void ContractTable::buildNameIndex() const {
    const auto entries = static_cast<std::uint32_t>(table_.rowCount() * 2);
    // Row r owns entries 2r for its Symbol and 2r + 1 for its trading symbol, so row 7 has 14 and
    // 15. Going up in this order lets the earlier row win, and within a row the Symbol. findName
    // must number entries the same way.
    auto name = [this](std::uint32_t entry) {
        return at(entry / 2, entry % 2 ? tradingSymbol_ : symbol_);
    };
    byUpperName_.reserve(entries);
    byExactName_.reserve(entries);
    // The first entry of a name stays: the one the look-ups return.
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::string_view key = name(e);
        if (auto& slot = byUpperName_.slotOf(key, UpperHash{}(key), name, UpperSame{});
            slot == kNone)
            slot = e;
        if (auto& slot = byExactName_.slotOf(key, ExactHash{}(key), name, ExactSame{});
            slot == kNone)
            slot = e;
    }
}

std::uint32_t ContractTable::findName(std::string_view key, bool upperCased) const {
    nameOnce_([this] { buildNameIndex(); });
    auto name = [this](std::uint32_t entry) {
        return at(entry / 2, entry % 2 ? tradingSymbol_ : symbol_);
    };
    const std::uint32_t entry = upperCased
                                    ? byUpperName_.find(key, UpperHash{}(key), name, UpperSame{})
                                    : byExactName_.find(key, ExactHash{}(key), name, ExactSame{});
    // Halving the entry gives its row, whichever of the two columns matched.
    return entry == kNone ? kNone : entry / 2;
}

void ContractTable::buildDerivativeIndex() const {
    const auto rows = static_cast<std::uint32_t>(table_.rowCount());
    // A bucket stores no key text: its key is read again from its first row.
    auto keyOfBucket = [&](std::uint32_t bucket) { return keyOf(buckets_[bucket].first); };
    bucketOf_.reserve(rows);
    Bucket* bucket = nullptr;
    BucketKey last;
    for (std::uint32_t n = 0; n < rows; ++n) {
        const BucketKey key = keyOf(n);
        // Rows come grouped, so the bucket of the row before is often this row's too.
        if (!bucket || key != last) {
            auto& slot = bucketOf_.slotOf(key, hashOf(key), keyOfBucket, std::equal_to<>{});
            if (slot == kNone) {
                slot = static_cast<std::uint32_t>(buckets_.size());
                buckets_.emplace_back(n);
            }
            // The pointer is taken after a possible emplace_back, so it refers to the bucket where
            // it stands once buckets_ has grown.
            bucket = &buckets_[slot];
            last = key;
        }
        // Rows are added in ascending order, which the merge in findDerivative depends on.
        bucket->rows.push_back(n);
    }
    for (Bucket& b : buckets_)
        b.rows.shrink_to_fit();
}

// Sorts the bucket once into two parallel arrays, then finds the run of equal strikes by binary
// search. With strikes 100, 200, 200, 300 and 200 asked for, from is at 1 and to at 3, giving two
// rows. A strike that is absent gives an empty span.
std::span<const std::uint32_t> ContractTable::rowsOfStrike(Bucket& bucket, double strike) const {
    bucket.sortOnce([&] {
        std::vector<std::pair<double, std::uint32_t>> order;
        order.reserve(bucket.rows.size());
        for (std::uint32_t n : bucket.rows)
            order.emplace_back(strikeOrder(at(n, strike_)), n);
        // By strike, and in file order among equal strikes.
        std::sort(order.begin(), order.end());
        bucket.byStrike.reserve(order.size());
        bucket.strikes.reserve(order.size());
        for (const auto& [s, n] : order) {
            bucket.strikes.push_back(s);
            bucket.byStrike.push_back(n);
        }
    });
    auto from = std::lower_bound(bucket.strikes.begin(), bucket.strikes.end(), strike);
    auto to = std::upper_bound(from, bucket.strikes.end(), strike);
    return std::span<const std::uint32_t>(bucket.byStrike)
        .subspan(std::size_t(from - bucket.strikes.begin()), std::size_t(to - from));
}

// The first call for a name scans the whole table; the result is kept even when empty, so a
// repeated miss costs one map look-up. The lock is held during the scan, so other callers wait for
// it.
const std::vector<std::uint32_t>& ContractTable::rowsNamed(std::string_view tradingSymbol) const {
    std::lock_guard lock(namedMutex_);
    auto it = named_.find(std::string(tradingSymbol));
    if (it == named_.end()) {
        std::vector<std::uint32_t> rows;
        for (std::uint32_t n = 0; n < table_.rowCount(); ++n)
            if (at(n, tradingSymbol_) == tradingSymbol)
                rows.push_back(n);
        it = named_.emplace(std::string(tradingSymbol), std::move(rows)).first;
    }
    // Entries are never changed or removed and a map's elements stay put: no copy per call.
    return it->second;
}

// Here the symbol asked for, key[1], is matched against the trading symbol, while exchange, expiry
// and side must match as they do for a bucket.
std::vector<std::uint32_t> ContractTable::rowsNamedFor(const BucketKey& key) const {
    std::vector<std::uint32_t> rows;
    for (std::uint32_t n : rowsNamed(key[1]))
        if (at(n, exchange_) == key[0] && at(n, expiry_) == key[2] && at(n, optionType_) == key[3])
            rows.push_back(n);
    return rows;
}

LookupResult ContractTable::findIndex(const std::string& name) const {
    if (!missing_.empty())
        return missingColumns(fileName_, missing_);
    const std::uint32_t row = findName(name, true);
    if (row == kNone)
        return _error_response(errorNotAvailable());
    return instrument(row, false);
}

LookupResult ContractTable::findExact(const std::string& value) const {
    if (!missing_.empty())
        return missingColumns(fileName_, missing_);
    const std::uint32_t row = findName(value, false);
    if (row == kNone)
        return _error_response(errorNotAvailable());
    // Without an expiry column the instrument is still returned, with its expiry left unset.
    return instrument(row, expiry_.has_value());
}

LookupResult ContractTable::findDerivative(const DerivativeQuery& q) const {
    // A strike of 0 counts as none given, so a future asked for with 0 passes the next test.
    bool strikeGiven = q.strike && *q.strike != 0;
    if (q.is_fut && strikeGiven)
        return _error_response("No strike price for future");
    if (!missing_.empty() || !expiry_) {
        std::vector<std::string> missing = missing_;
        if (!expiry_)
            missing.push_back("Expiry Date");
        return missingColumns(fileName_, missing);
    }
    derivativeOnce_([this] { buildDerivativeIndex(); });

    // The side is compared as exact text with the option type column, where "XX" stands for a
    // future.
    const std::string_view side = q.is_fut ? "XX" : (q.is_CE ? "CE" : "PE");
    // An option asked for without a strike takes its whole bucket: strikes 100 and 200 under
    // different tokens come back as a list of two.
    const bool byStrike = !q.is_fut && strikeGiven;
    const double wanted = byStrike ? double(*q.strike) : 0;
    const BucketKey key{q.exch, q.symbol, q.expiry, side};
    auto keyOfBucket = [this](std::uint32_t bucket) { return keyOf(buckets_[bucket].first); };
    std::span<const std::uint32_t> bySymbol;
    // Rows whose trading symbol is the symbol asked for; rare, but they count too.
    std::span<const std::uint32_t> byName;
    // Declared out here because byName may point into it until the walk is over.
    std::vector<std::uint32_t> named;
    if (auto b = bucketOf_.find(key, hashOf(key), keyOfBucket, std::equal_to<>{}); b != kNone) {
        Bucket& bucket = buckets_[b];
        // With a strike, only the rows of the strike, still in file order.
        bySymbol = byStrike ? rowsOfStrike(bucket, wanted) : bucket.rows;
        // The filtered rows stay with the bucket, so later look-ups of this key skip the filter. A
        // key without a bucket has nowhere to keep them and filters each time.
        bucket.namedOnce([&] { bucket.named = rowsNamedFor(key); });
        byName = bucket.named;
    } else {
        named = rowsNamedFor(key);
        byName = named;
    }

    // One instrument per distinct token, in file order. Tokens are normalised, so text
    // compares. A match is mostly one row: the first is made in the result in place.
    LookupResult result{std::in_place_type<Instrument>};
    Instrument& first = std::get<Instrument>(result);
    bool any = false;
    std::vector<Instrument> others;
    auto take = [&](std::uint32_t n, bool strikeMatched) {
        // Rows found by trading symbol have not been narrowed by strike, so theirs is read and
        // compared here. One that is unreadable is passed over.
        if (byStrike && !strikeMatched) {
            auto strike = readNumber(at(n, strike_));
            if (!(strike && *strike == wanted))
                return;
        }
        if (!any) {
            any = true;
            fill(first, n, true);
            return;
        }
        // Rows whose tokens read "123" and "123.0" give one instrument, made from the earlier row.
        const std::string token = tokenOf(n);
        if (token != first.token &&
            std::none_of(others.begin(), others.end(),
                         [&](const Instrument& i) { return i.token == token; }))
            others.push_back(instrument(n, true));
    };
    // Both lists are in file order; walk them together, each row once. The rows by Symbol are
    // those of the strike already.
    std::size_t i = 0, j = 0;
    // With bySymbol at 4, 9 and byName at 2, 9 the rows are taken as 2, 4, 9. The last branch
    // handles the shared 9 by stepping both lists, and takes it as a strike match already made.
    while (i < bySymbol.size() || j < byName.size()) {
        if (j == byName.size() || (i < bySymbol.size() && bySymbol[i] < byName[j])) {
            take(bySymbol[i++], true);
        } else if (i == bySymbol.size() || byName[j] < bySymbol[i]) {
            take(byName[j++], false);
        } else {
            take(bySymbol[i++], true);
            ++j;
        }
    }
    if (!any)
        return _error_response("No Data");
    // A single match stays a plain Instrument and several become a list. The first refers into
    // result, so it is moved out before the assignment replaces what result holds.
    if (!others.empty()) {
        others.insert(others.begin(), std::move(first));
        result = std::move(others);
    }
    return result;
}

}  // namespace vexlo::noren
