#pragma once
// CSV tables of text cells: the contract masters, the symbol master and their day copies.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::format {

// Bad CSV text, a missing column, an unreadable file. The message names what and where.
class CsvError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class CsvTable;
class CsvReader;

// A read-only view of one row of a table; valid while the table is unchanged.
class CsvRow {
  public:
    std::size_t size() const;
    std::string_view operator[](std::size_t column) const;
    std::vector<std::string> cells() const;

  private:
    friend class CsvTable;
    class CsvReader;
    CsvRow(const CsvTable* table, std::size_t row) : table_(table), row_(row) {}
    const CsvTable* table_;
    std::size_t row_;
};

// A table with a header row of column names and rows of text cells, every row as wide as the
// header. Operations that make a new table leave this one as it is. Cells are read as
// string_views that stay valid until the table is changed or destroyed.
class CsvTable {
  public:
    CsvTable() = default;
    explicit CsvTable(std::vector<std::string> columns);

    // Reads RFC 4180 text: the first record is the header. Accepts quoted cells with commas,
    // quotes ("") and line breaks, LF, CRLF or CR line ends, a UTF-8 byte-order mark, and blank
    // lines (skipped). A header that ends in a comma (the Noren files end the header and every
    // row so) gets no column for that last empty name; empty cells beyond the header's width are
    // dropped, short rows are padded with empty cells. Throws CsvError for an unterminated quoted
    // cell and for a row with non-empty cells beyond the header, naming the line.
    static CsvTable parse(std::string_view text);
    // The same, keeping `bytes` as the table's buffer instead of copying it (it is copied
    // after all when its capacity holds no spare byte).
    static CsvTable parseOwned(std::string bytes);
    // parse() of a whole file; CsvError names the file when it cannot be read or parsed.
    static CsvTable readFile(const std::filesystem::path& file);

    struct WriteOptions {
        // A leading column of row numbers 0, 1, ... under an empty header cell, as pandas writes
        // its index.
        bool rowNumbers = false;
        std::string_view lineEnd = "\n";
    };
    // Header then rows; a cell is quoted only when it holds a comma, a quote or a line break (and
    // the one cell of a single-column row when it is empty, so that it does not read as blank).
    std::string toText(const WriteOptions& options) const;
    std::string toText() const { return toText(WriteOptions{}); }
    // toText() written so that a reader sees the old file or the new one, never a torn one.
    void writeFile(const std::filesystem::path& file, const WriteOptions& options) const;
    void writeFile(const std::filesystem::path& file) const { writeFile(file, WriteOptions{}); }

    const std::vector<std::string>& columns() const { return columns_; }
    std::size_t columnCount() const { return columns_.size(); }
    std::size_t rowCount() const { return rows_; }
    bool hasColumn(std::string_view name) const { return findColumn(name).has_value(); }
    // The first column of that name.
    std::optional<std::size_t> findColumn(std::string_view name) const;
    // As findColumn, but throws CsvError "no column named 'X'".
    std::size_t columnIndex(std::string_view name) const;

    // std::out_of_range for a row or column beyond the table.
    CsvRow row(std::size_t r) const;
    std::string_view cell(std::size_t r, std::size_t c) const {
        // Inline: the contract look-ups read a few cells of each of 100,000 rows.
        if (r >= rows_ || c >= columns_.size())
            throwNoCell(r, c);
        return text(cells_[r * columns_.size() + c]);
    }
    std::string_view cell(std::size_t r, std::string_view column) const;
    void setCell(std::size_t r, std::size_t c, std::string value);
    std::vector<std::string> columnValues(std::string_view column) const;

    // Appends a row; a short one is padded with empty cells, a longer one throws CsvError.
    void addRow(std::vector<std::string> cells);
    // Appends a column holding `value` in every row, or the given values (one per row).
    void addColumn(std::string name, std::string value = {});
    void addColumn(std::string name, std::vector<std::string> values);
    // Renames the first column called `from`; false when there is none.
    bool renameColumn(std::string_view from, std::string to);
    // Replaces every cell of the column that equals `from` as a whole.
    void replaceValue(std::string_view column, std::string_view from, const std::string& to);
    // Rewrites every cell of the column through `rewrite`; an exception from it propagates.
    void transformColumn(std::string_view column,
                         const std::function<std::string(std::string_view)>& rewrite);

    // The rows for which `keep` is true, in order.
    CsvTable filterRows(const std::function<bool(const CsvRow&)>& keep) const;
    // The rows whose cell in `column` equals `value`.
    CsvTable rowsWhere(std::string_view column, std::string_view value) const;
    // Only the named columns, in the order given; CsvError for a missing one.
    CsvTable selectColumns(const std::vector<std::string>& names) const;
    // Without rows that repeat an earlier row (on all columns, or on the named ones); the first
    // of each kind stays, in order.
    CsvTable withoutDuplicateRows() const;
    CsvTable withoutDuplicateRows(const std::vector<std::string>& on) const;
    // Rows sorted by the column's text, byte by byte, ascending; equal texts keep their order.
    CsvTable sortedBy(std::string_view column) const;
    // Every row of this table in its order, joined with the rows of `right` whose `on` cell is
    // equal (one result row per match, as pandas' merge(how="left"); empty cells when none
    // matches). The result has this table's columns, then the right's other columns; names
    // both have besides `on` get the suffixes "_x" and "_y".
    CsvTable leftJoin(const CsvTable& right, std::string_view on) const;
    // The rows of `first` then those of `second`, over the columns of `first` followed by the
    // new columns of `second`; a cell of a column a table lacks is empty.
    static CsvTable concat(const CsvTable& first, const CsvTable& second);

    // Same columns and the same cell texts.
    friend bool operator==(const CsvTable& a, const CsvTable& b);

  private:
    friend class CsvRow;
    friend class CsvReader;
    // Offsets into text_: 32 bits halve the cells' memory of a big contract file, and no
    // table comes near 4 GiB of text.
    struct CellRef {
        std::uint32_t offset;
        std::uint32_t size;
    };
    static constexpr std::size_t kMaxText = 0xffffffffu;
    static CellRef refOf(std::size_t offset, std::size_t size);
    [[noreturn]] static void throwNoCell(std::size_t r, std::size_t c);
    std::string_view text(const CellRef& ref) const {
        return {text_.data() + ref.offset, ref.size};
    }
    void appendCell(std::string_view value);
    void appendCellOf(const CsvTable& source, std::size_t r, std::size_t c);
    void appendRowOf(const CsvTable& source, std::size_t r);
    CsvTable withoutDuplicatesOn(const std::vector<std::size_t>& keyColumns) const;

    std::vector<std::string> columns_;
    // Cell texts live in one buffer (after parse(), the file's own bytes); cells_ holds each
    // cell's place in it, row after row. Few allocations keep big contract files fast to read.
    std::string text_;
    std::vector<CellRef> cells_;
    std::size_t rows_ = 0;
};

}  // namespace vexlo::format
