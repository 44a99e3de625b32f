#pragma once
// How the position tables read to the trader, apart from what the desk keeps in their cells:
// prices with two decimals, the price column of the bought table named as a buy price, Strike
// and C/P kept in view while the rest scrolls, the columns a trader watches and changes most
// shown first, and columns the trader hides (remembered in
// columns.json of the app folder). Cells keep their texts, so the desk and its tests read them
// and find the columns by header text as before.

#include <QHeaderView>
#include <QMap>
#include <QString>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QTableWidget;
class QTableView;

namespace vexlo {

// A header that shows some sections under other captions than the model's header texts.
class CaptionHeader : public QHeaderView {
    Q_OBJECT
  public:
    explicit CaptionHeader(QWidget* parent = nullptr);
    void setCaption(int section, const QString& caption);
    QString caption(int section) const;  // what the trader reads

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override;

  private:
    QMap<int, QString> captions_;
};

// The header texts the trader chose to hide, by table object name.
class HiddenColumns {
  public:
    explicit HiddenColumns(std::filesystem::path appFolder);
    // None for a missing file; for one that cannot be read, none and a line printed.
    std::set<std::string> of(const std::string& table) const;
    // Writes columns.json at once (atomically); throws naming the file on failure, and when the
    // file there cannot be read, which it never writes over.
    void set(const std::string& table, const std::set<std::string>& headers);
    // A columns.json that cannot be read is moved aside as columns.unreadable-<HHMMSS>.json
    // (the local time of `when`) and kept; the line that says so. Nothing when it reads.
    std::optional<std::string> setAsideIfUnreadable(std::chrono::system_clock::time_point when);

  private:
    std::filesystem::path file_;
};

struct TableLookColumns {
    std::set<int> prices;      // shown with two decimals
    std::set<int> neverShown;  // the desk's own columns, not offered to the trader
    int frozen = 0;            // the first columns kept in view
    int priceColumn = -1;      // captioned "Buy Price" in the bought table
    // Shown next after the frozen ones, in this order; the rest follow in the form's order.
    // Only the header's order changes: the columns keep their numbers.
    std::vector<int> leading;
};

// Puts the look on a position table (once; later calls change nothing). Call before its
// header's resize modes and hidden columns are set: the header is replaced.
void dressPositionTable(QTableWidget* table, const TableLookColumns& columns,
                        const std::filesystem::path& appFolder);

// Hides or shows a column the trader may choose (others are left alone) and keeps the choice;
// a failed write is printed and the column still changes.
void showColumn(QTableWidget* table, const TableLookColumns& columns,
                const std::filesystem::path& appFolder, int column, bool shown);

// Shows the column's numbers with two decimals (its cells keep their texts); no column, no
// change.
void showTwoDecimals(QTableView* table, std::optional<int> column);

// The table kept in view over the first columns of `table`, when dressed.
QTableView* frozenView(QTableWidget* table);

}  // namespace vexlo
