#include "format/CsvTable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <numeric>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/AtomicFile.h"

namespace vexlo::format {

namespace {

std::string inQuotes(std::string_view name) {
    return "'" + std::string(name) + "'";
}

constexpr auto kNeedsQuotes = [] {
    std::array<bool, 256> quoted{};
    quoted[','] = quoted['"'] = quoted['\n'] = quoted['\r'] = true;
    return quoted;
}();

bool needsQuotes(std::string_view cell) {
    for (char c : cell) {
        if (kNeedsQuotes[static_cast<unsigned char>(c)])
            return true;
    }
    return false;
}

void writeCell(std::string& out, std::string_view cell, bool alwaysQuote = false) {
    if (!alwaysQuote && !needsQuotes(cell)) {
        out.append(cell);
        return;
    }
    out.push_back('"');
    for (char c : cell) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

// The bytes that end an unquoted cell: one look-up a byte instead of three compares.
constexpr auto kEndsCell = [] {
    std::array<bool, 256> ends{};
    ends[','] = ends['\n'] = ends['\r'] = true;
    return ends;
}();

// Splits the input into records. Unquoted cells are referred to where they lie in the input
// (the table's buffer starts as a copy of it); quoted cells are unescaped onto the buffer's end.
class CsvReader {
  public:
    // Unescaped quoted cells are gathered in `unescaped`, to lie from offset `base` on once
    // the caller appends them to the table's buffer.
    CsvReader(std::string_view input, std::string& unescaped, std::size_t base)
        : in_(input), unescaped_(unescaped), base_(base) {
        if (in_.substr(0, 3) == "\xEF\xBB\xBF")
            pos_ = 3;
    }

    bool atEnd() const { return pos_ >= in_.size(); }
    std::size_t line() const { return line_; }

    template <class Cells>
    bool readRecord(Cells& cells) {
        if (atEnd() || in_[pos_] == '\n' || in_[pos_] == '\r') {
            skipLineEnd();
            return false;  // a blank line
        }
        while (true) {
            cells.push_back(readCell());
            if (atEnd())
                return true;
            if (in_[pos_] == ',') {
                ++pos_;
                continue;
            }
            skipLineEnd();
            return true;
        }
    }

  private:
    void skipLineEnd() {
        if (atEnd())
            return;
        if (in_[pos_] == '\r' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '\n')
            ++pos_;
        ++pos_;
        ++line_;
    }

    std::size_t scanUnquoted() {
        const char* p = in_.data() + pos_;
        const char* const end = in_.data() + in_.size();
        if constexpr (std::endian::native == std::endian::little) {
            // Eight bytes at a time: the lowest byte that is a comma or a line end.
            constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            const auto zeroBytes = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                const std::uint64_t found = zeroBytes(word ^ (ones * ',')) |
                                            zeroBytes(word ^ (ones * '\n')) |
                                            zeroBytes(word ^ (ones * '\r'));
                if (found) {
                    p += std::countr_zero(found) / 8;
                    break;
                }
                p += 8;
            }
        }
        while (p != end && !kEndsCell[static_cast<unsigned char>(*p)])
            ++p;
        const std::size_t start = pos_;
        pos_ = static_cast<std::size_t>(p - in_.data());
        return start;
    }

    CsvTable::CellRef readCell();

    std::string_view in_;
    std::string& unescaped_;
    std::size_t base_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

CsvTable::CellRef CsvReader::readCell() {
    if (atEnd() || in_[pos_] != '"') {
        const std::size_t start = scanUnquoted();
        return CsvTable::refOf(start, pos_ - start);
    }
    const std::size_t startLine = line_;
    std::string cell;
    ++pos_;
    while (true) {
        const std::size_t quote = in_.find('"', pos_);
        if (quote == std::string_view::npos) {
            throw CsvError("unterminated quoted cell starting on line " +
                           std::to_string(startLine));
        }
        const std::string_view piece = in_.substr(pos_, quote - pos_);
        line_ += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
        cell.append(piece);
        pos_ = quote + 1;
        if (pos_ < in_.size() && in_[pos_] == '"') {
            cell.push_back('"');
            ++pos_;
            continue;
        }
        break;
    }
    // Text after the closing quote is kept, as Python's csv does.
    const std::size_t rest = scanUnquoted();
    cell.append(in_.substr(rest, pos_ - rest));
    const std::size_t offset = base_ + unescaped_.size();
    unescaped_.append(cell);
    return CsvTable::refOf(offset, cell.size());
}

namespace {
// Room for `size` bytes without the doubling a growing string makes: a big file's buffer
// stays the size of the file.
void reserveExactly(std::string& text, std::size_t size) {
    if (text.capacity() >= size)
        return;
    std::string bigger;
    bigger.reserve(size);
    bigger.append(text);
    text.swap(bigger);
}
}  // namespace

CsvTable CsvTable::parse(std::string_view input) {
    std::string bytes;
    bytes.reserve(input.size() + 1);
    bytes.append(input);
    return parseOwned(std::move(bytes));
}

CsvTable CsvTable::parseOwned(std::string bytes) {
    CsvTable table;
    // The table keeps the text it was given as its buffer, without a copy.
    table.text_ = std::move(bytes);
    // A spare byte, so that quoted cells (unescaped past it) never share an offset with the
    // input's own cells, the empty one at its very end included.
    reserveExactly(table.text_, table.text_.size() + 1);
    table.text_.push_back('\0');
    const std::string_view input(table.text_.data(), table.text_.size() - 1);
    std::string unescaped;
    CsvReader reader(input, unescaped, table.text_.size());
    std::vector<CellRef> header;
    while (!reader.atEnd() && header.empty())
        reader.readRecord(header);
    // Only an unquoted empty last name is the trailing comma; a quoted one ("") lies past the
    // input in the buffer and is a real column.
    if (header.size() > 1 && header.back().size == 0 && header.back().offset <= input.size())
        header.pop_back();
    // Quoted names lie in `unescaped` until the end.
    const std::size_t base = table.text_.size();
    for (const auto& ref : header)
        table.columns_.emplace_back(
            ref.offset < base ? table.text(ref)
                              : std::string_view(unescaped).substr(ref.offset - base, ref.size));
    const std::size_t width = header.size();
    if (width == 0)
        return table;

    // Reserve by a rough guess of the row count; most rows are as wide as the header.
    table.cells_.reserve(width * (input.size() / (width * 6 + 1) + 1));
    while (!reader.atEnd()) {
        const std::size_t line = reader.line();
        const std::size_t start = table.cells_.size();
        if (!reader.readRecord(table.cells_))
            continue;
        std::size_t count = table.cells_.size() - start;
        while (count > width && table.cells_.back().size == 0) {
            table.cells_.pop_back();
            --count;
        }
        if (count > width) {
            throw CsvError("line " + std::to_string(line) + " has " + std::to_string(count) +
                           " cells, the header has " + std::to_string(width));
        }
        table.cells_.resize(start + width, CellRef{0, 0});
        ++table.rows_;
    }
    // Appended only now: `input` views the buffer, which must not move while it is read.
    reserveExactly(table.text_, table.text_.size() + unescaped.size());
    table.text_.append(unescaped);
    refOf(table.text_.size(), 0);  // the buffer's size within what a cell can address
    return table;
}

CsvTable CsvTable::readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        throw CsvError("cannot read " + inQuotes(file.string()) + ": " + reason);
    }
    // Read whole in one piece sized by the file, then parsed in place.
    std::string bytes;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec) {
        bytes.reserve(size + 1);  // and the parser's spare byte
        bytes.resize(size);
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    // The file may have grown since its size was taken.
    char more[16384];
    while (in.read(more, sizeof more) || in.gcount() > 0)
        bytes.append(more, static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        throw CsvError("cannot read " + inQuotes(file.string()));
    try {
        return parseOwned(std::move(bytes));
    } catch (const CsvError& e) {
        throw CsvError(file.string() + ": " + e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

std::string CsvTable::toText(const WriteOptions& options) const {
    std::string out;
    const auto endRow = [&](bool loneEmptyCell) {
        // A single-column row with an empty cell would read back as a blank line.
        if (loneEmptyCell)
            out += "\"\"";
        out += options.lineEnd;
    };
    if (options.rowNumbers)
        out.push_back(',');
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (c)
            out.push_back(',');
        const std::string& name = columns_[c];
        const bool first = c == 0 && !options.rowNumbers;
        // (Behind the row-number column even a sole name is last after a comma.)
        const bool last = c + 1 == columns_.size() && (c > 0 || options.rowNumbers);
        // Unquoted, these would read back as a byte-order mark or as the Noren trailing comma.
        writeCell(out, name, (first && name.starts_with("\xEF\xBB\xBF")) || (last && name.empty()));
    }
    endRow(!options.rowNumbers && columns_.size() == 1 && columns_[0].empty());
    const std::size_t width = columns_.size();
    // Rows are written through a pointer into room made ahead for the row's longest form (each
    // cell quoted, each byte doubled): a big file is written without an append per cell.
    std::size_t length = out.size();
    out.resize(length + text_.size() + rows_ * (width + options.lineEnd.size() + 2));
    for (std::size_t r = 0; r < rows_; ++r) {
        const CellRef* cells = cells_.data() + r * width;
        std::size_t longest = 24 + width + options.lineEnd.size() + 2;
        for (std::size_t c = 0; c < width; ++c)
            longest += 2 * std::size_t(cells[c].size) + 2;
        if (length + longest > out.size())
            out.resize(std::max(out.size() + out.size() / 2, length + longest));
        char* p = out.data() + length;
        if (options.rowNumbers) {
            p = std::to_chars(p, p + 24, r).ptr;
            *p++ = ',';
        }
        for (std::size_t c = 0; c < width; ++c) {
            if (c)
                *p++ = ',';
            const std::string_view cell = text(cells[c]);
            if (!needsQuotes(cell)) {
                std::memcpy(p, cell.data(), cell.size());
                p += cell.size();
                continue;
            }
            *p++ = '"';
            for (char ch : cell) {
                if (ch == '"')
                    *p++ = '"';
                *p++ = ch;
            }
            *p++ = '"';
        }
        // A single-column row with an empty cell would read back as a blank line.
        if (!options.rowNumbers && width == 1 && cells[0].size == 0) {
            *p++ = '"';
            *p++ = '"';
        }
        std::memcpy(p, options.lineEnd.data(), options.lineEnd.size());
        p += options.lineEnd.size();
        length = static_cast<std::size_t>(p - out.data());
    }
    out.resize(length);
    return out;
}

void CsvTable::writeFile(const std::filesystem::path& file, const WriteOptions& options) const {
    platform::writeFileAtomically(file, toText(options));
}

// ---------------------------------------------------------------------------------------------
// Access

std::size_t CsvRow::size() const {
    return table_->columns_.size();
}

std::string_view CsvRow::operator[](std::size_t column) const {
    return table_->text(table_->cells_[row_ * table_->columns_.size() + column]);
}

std::vector<std::string> CsvRow::cells() const {
    std::vector<std::string> out;
    for (std::size_t c = 0; c < size(); ++c)
        out.emplace_back((*this)[c]);
    return out;
}

CsvTable::CsvTable(std::vector<std::string> columns) : columns_(std::move(columns)) {}

CsvTable::CellRef CsvTable::refOf(std::size_t offset, std::size_t size) {
    if (offset > kMaxText || size > kMaxText - offset)
        throw CsvError("a table's text is limited to 4 GiB");
    return {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)};
}

bool operator==(const CsvTable& a, const CsvTable& b) {
    if (a.columns_ != b.columns_ || a.rows_ != b.rows_)
        return false;
    for (std::size_t i = 0; i < a.cells_.size(); ++i) {
        if (a.text(a.cells_[i]) != b.text(b.cells_[i]))
            return false;
    }
    return true;
}

std::optional<std::size_t> CsvTable::findColumn(std::string_view name) const {
    const auto it = std::find(columns_.begin(), columns_.end(), name);
    if (it == columns_.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - columns_.begin());
}

std::size_t CsvTable::columnIndex(std::string_view name) const {
    if (const auto c = findColumn(name))
        return *c;
    throw CsvError("no column named " + inQuotes(name));
}

CsvRow CsvTable::row(std::size_t r) const {
    if (r >= rows_)
        throw std::out_of_range("CsvTable: no row " + std::to_string(r));
    return CsvRow(this, r);
}

void CsvTable::throwNoCell(std::size_t r, std::size_t c) {
    throw std::out_of_range("CsvTable: no cell " + std::to_string(r) + "," + std::to_string(c));
}

std::string_view CsvTable::cell(std::size_t r, std::string_view column) const {
    return cell(r, columnIndex(column));
}

std::vector<std::string> CsvTable::columnValues(std::string_view column) const {
    const std::size_t c = columnIndex(column);
    std::vector<std::string> values;
    values.reserve(rows_);
    for (std::size_t r = 0; r < rows_; ++r)
        values.emplace_back(text(cells_[r * columns_.size() + c]));
    return values;
}

// ---------------------------------------------------------------------------------------------
// Changes

void CsvTable::appendCell(std::string_view value) {
    cells_.push_back(refOf(text_.size(), value.size()));
    text_.append(value);
}

void CsvTable::appendCellOf(const CsvTable& source, std::size_t r, std::size_t c) {
    appendCell(source.text(source.cells_[r * source.columns_.size() + c]));
}

void CsvTable::appendRowOf(const CsvTable& source, std::size_t r) {
    for (std::size_t c = 0; c < source.columns_.size(); ++c)
        appendCellOf(source, r, c);
    ++rows_;
}

void CsvTable::setCell(std::size_t r, std::size_t c, std::string value) {
    (void)cell(r, c);  // range check
    // The old text stays in the buffer unused; edits are few next to what a file brings.
    cells_[r * columns_.size() + c] = refOf(text_.size(), value.size());
    text_.append(value);
}

void CsvTable::addRow(std::vector<std::string> cells) {
    if (cells.size() > columns_.size()) {
        throw CsvError("a row of " + std::to_string(cells.size()) + " cells for " +
                       std::to_string(columns_.size()) + " columns");
    }
    cells.resize(columns_.size());
    for (const auto& value : cells)
        appendCell(value);
    ++rows_;
}

void CsvTable::addColumn(std::string name, std::string value) {
    addColumn(std::move(name), std::vector<std::string>(rows_, value));
}

void CsvTable::addColumn(std::string name, std::vector<std::string> values) {
    if (values.size() != rows_) {
        throw CsvError("column " + inQuotes(name) + " has " + std::to_string(values.size()) +
                       " values for " + std::to_string(rows_) + " rows");
    }
    const std::size_t width = columns_.size();
    std::vector<CellRef> cells;
    cells.reserve(rows_ * (width + 1));
    for (std::size_t r = 0; r < rows_; ++r) {
        cells.insert(cells.end(), cells_.begin() + static_cast<long>(r * width),
                     cells_.begin() + static_cast<long>((r + 1) * width));
        cells.push_back(refOf(text_.size(), values[r].size()));
        text_.append(values[r]);
    }
    cells_ = std::move(cells);
    columns_.push_back(std::move(name));
}

bool CsvTable::renameColumn(std::string_view from, std::string to) {
    const auto c = findColumn(from);
    if (!c)
        return false;
    columns_[*c] = std::move(to);
    return true;
}

void CsvTable::replaceValue(std::string_view column, std::string_view from, const std::string& to) {
    const std::size_t c = columnIndex(column);
    // Copies: either text may be a view of one of this table's cells, and setCell may move them.
    const std::string match(from);
    const std::string replacement(to);
    for (std::size_t r = 0; r < rows_; ++r) {
        if (text(cells_[r * columns_.size() + c]) == match)
            setCell(r, c, replacement);
    }
}

void CsvTable::transformColumn(std::string_view column,
                               const std::function<std::string(std::string_view)>& rewrite) {
    const std::size_t c = columnIndex(column);
    for (std::size_t r = 0; r < rows_; ++r) {
        // Copy first: the rewrite may read a view into the buffer that setCell appends to.
        const std::string old(text(cells_[r * columns_.size() + c]));
        setCell(r, c, rewrite(old));
    }
}

// ---------------------------------------------------------------------------------------------
// Operations that make new tables

CsvTable CsvTable::filterRows(const std::function<bool(const CsvRow&)>& keep) const {
    CsvTable out(columns_);
    for (std::size_t r = 0; r < rows_; ++r) {
        if (keep(CsvRow(this, r)))
            out.appendRowOf(*this, r);
    }
    return out;
}

CsvTable CsvTable::rowsWhere(std::string_view column, std::string_view value) const {
    const std::size_t c = columnIndex(column);
    return filterRows([&](const CsvRow& row) { return row[c] == value; });
}

CsvTable CsvTable::selectColumns(const std::vector<std::string>& names) const {
    std::vector<std::size_t> picked;
    for (const auto& name : names)
        picked.push_back(columnIndex(name));
    CsvTable out(names);
    out.cells_.reserve(rows_ * names.size());
    for (std::size_t r = 0; r < rows_; ++r) {
        for (std::size_t c : picked)
            out.appendCellOf(*this, r, c);
    }
    out.rows_ = rows_;
    return out;
}

CsvTable CsvTable::withoutDuplicateRows() const {
    std::vector<std::size_t> all(columns_.size());
    std::iota(all.begin(), all.end(), 0);
    return withoutDuplicatesOn(all);
}

CsvTable CsvTable::withoutDuplicateRows(const std::vector<std::string>& on) const {
    std::vector<std::size_t> keyColumns;
    for (const auto& name : on)
        keyColumns.push_back(columnIndex(name));
    return withoutDuplicatesOn(keyColumns);
}

CsvTable CsvTable::withoutDuplicatesOn(const std::vector<std::size_t>& keyColumns) const {
    // Rows are keyed by a hash of their cells and told apart by the cells themselves: no key
    // texts are built, so removing repeats from a big table costs about a hash per cell.
    const std::size_t width = columns_.size();
    const auto hashOf = [&](std::size_t r) {
        std::size_t hash = 0;
        for (std::size_t c : keyColumns) {
            const std::size_t h = std::hash<std::string_view>{}(text(cells_[r * width + c]));
            hash ^= h + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
        }
        return hash;
    };
    const auto same = [&](std::size_t a, std::size_t b) {
        for (std::size_t c : keyColumns) {
            if (text(cells_[a * width + c]) != text(cells_[b * width + c]))
                return false;
        }
        return true;
    };
    std::unordered_multimap<std::size_t, std::size_t> seen;
    CsvTable out(columns_);
    for (std::size_t r = 0; r < rows_; ++r) {
        const std::size_t hash = hashOf(r);
        const auto [first, last] = seen.equal_range(hash);
        bool repeated = false;
        for (auto it = first; it != last && !repeated; ++it)
            repeated = same(it->second, r);
        if (!repeated) {
            seen.emplace(hash, r);
            out.appendRowOf(*this, r);
        }
    }
    return out;
}

CsvTable CsvTable::sortedBy(std::string_view column) const {
    const std::size_t c = columnIndex(column);
    const std::size_t width = columns_.size();
    // The sort moves the keys themselves rather than row numbers that lead to them, so that
    // comparing does not wander over the whole table.
    std::vector<std::pair<std::string_view, std::size_t>> keys;
    keys.reserve(rows_);
    for (std::size_t r = 0; r < rows_; ++r)
        keys.emplace_back(text(cells_[r * width + c]), r);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Rows move, cells stay as they are: the new table takes a copy of the buffer whole.
    CsvTable out(columns_);
    out.text_ = text_;
    out.cells_.reserve(cells_.size());
    for (const auto& key : keys) {
        const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(key.second * width);
        out.cells_.insert(out.cells_.end(), first, first + static_cast<std::ptrdiff_t>(width));
    }
    out.rows_ = rows_;
    return out;
}

CsvTable CsvTable::leftJoin(const CsvTable& right, std::string_view on) const {
    const std::size_t leftKey = columnIndex(on);
    const std::size_t rightKey = right.columnIndex(on);
    std::vector<std::size_t> rightColumns;
    for (std::size_t c = 0; c < right.columns_.size(); ++c) {
        if (c != rightKey)
            rightColumns.push_back(c);
    }
    std::vector<std::string> names = columns_;
    for (std::size_t c : rightColumns)
        names.push_back(right.columns_[c]);
    // Names both tables have besides the key get suffixes, as pandas gives them.
    std::unordered_set<std::string_view> rightNames;
    for (std::size_t c : rightColumns)
        rightNames.insert(right.columns_[c]);
    std::unordered_set<std::string_view> clashing;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (c != leftKey && rightNames.count(columns_[c]))
            clashing.insert(columns_[c]);
    }
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (c != leftKey && clashing.count(columns_[c]))
            names[c] = columns_[c] + "_x";
    }
    for (std::size_t k = 0; k < rightColumns.size(); ++k) {
        const std::string& name = right.columns_[rightColumns[k]];
        if (clashing.count(name))
            names[columns_.size() + k] = name + "_y";
    }

    // The right rows of each key, chained in their order: one map entry per key and no list
    // of its own.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> firstAndLast;
    firstAndLast.reserve(right.rows_);
    std::vector<std::size_t> next(right.rows_, none);
    for (std::size_t r = 0; r < right.rows_; ++r) {
        const auto key = right.text(right.cells_[r * right.columns_.size() + rightKey]);
        const auto [entry, added] = firstAndLast.try_emplace(key, r, r);
        if (!added) {
            next[entry->second.second] = r;
            entry->second.second = r;
        }
    }
    CsvTable out(std::move(names));
    // Most left rows match once: a result about as long as this table.
    out.cells_.reserve(rows_ * out.columns_.size());
    out.text_.reserve(text_.size() + (right.rows_ ? right.text_.size() / right.rows_ * rows_ : 0));
    for (std::size_t r = 0; r < rows_; ++r) {
        const auto found = firstAndLast.find(text(cells_[r * columns_.size() + leftKey]));
        std::size_t match = found == firstAndLast.end() ? none : found->second.first;
        do {
            for (std::size_t c = 0; c < columns_.size(); ++c)
                out.appendCellOf(*this, r, c);
            for (std::size_t c : rightColumns) {
                if (match == none) {
                    out.appendCell({});
                } else {
                    out.appendCellOf(right, match, c);
                }
            }
            ++out.rows_;
            match = match == none ? none : next[match];
        } while (match != none);
    }
    return out;
}

CsvTable CsvTable::concat(const CsvTable& first, const CsvTable& second) {
    std::vector<std::string> names = first.columns_;
    for (const auto& name : second.columns_) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    CsvTable out(names);
    out.cells_.reserve((first.rows_ + second.rows_) * names.size());
    out.text_.reserve(first.text_.size() + second.text_.size());
    for (const CsvTable* part : {&first, &second}) {
        // The first table's own columns map one to one, repeated names included.
        std::vector<std::optional<std::size_t>> source;
        for (std::size_t c = 0; c < names.size(); ++c) {
            if (part == &first) {
                source.push_back(c < first.columns_.size() ? std::optional(c) : std::nullopt);
            } else {
                source.push_back(part->findColumn(names[c]));
            }
        }
        for (std::size_t r = 0; r < part->rows_; ++r) {
            for (const auto& c : source) {
                if (c) {
                    out.appendCellOf(*part, r, *c);
                } else {
                    out.appendCell({});
                }
            }
            ++out.rows_;
        }
    }
    return out;
}

}  // namespace vexlo::format
