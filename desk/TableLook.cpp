/*
 * Dresses a table widget for reading positions: renamed captions, reordered columns, prices with
 * two decimals, columns the user can hide, and a frozen left edge. dressPositionTable does the
 * set-up in one pass, replacing the header first because the later steps act on the new one.
 * Hidden columns are kept in a JSON file as header texts under the table's object name, so that
 * name has to be set before dressing. A pick in the header's menu goes through showColumn, which
 * changes the table and then stores the whole list again through HiddenColumns. The frozen edge is
 * a second view sharing the table's model and selection.
 */
#include "desk/TableLook.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "store/StoredFile.h"

namespace vexlo {

namespace {

// The constructor below gives this name to the overlay and frozenView finds it by the same name,
// so both must go on using this constant.
const char* const kFrozenName = "frozenColumns";

class TwoDecimals : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Only the shown text changes; the model keeps its value. The number is parsed from the text
    // in the C locale, so "101.5" shows as "101.50", while "1,234.5", an empty cell or a word
    // fails to parse and is shown as the base class would.
    QString displayText(const QVariant& value, const QLocale& locale) const override {
        bool ok = false;
        const double number = value.toString().toDouble(&ok);
        return ok ? QString::number(number, 'f', 2)
                  : QStyledItemDelegate::displayText(value, locale);
    }
};

// Keeps the first columns of a table in view: a second view of the same model laid over the
// table's left edge, scrolling with it up and down but never sideways.
class FrozenColumns : public QObject {
  public:
    // Both this object and its view are children of the table, which deletes them.
    FrozenColumns(QTableWidget* table, int count) : QObject(table), table_(table), count_(count) {
        view_ = new QTableView(table);
        view_->setObjectName(QString::fromLatin1(kFrozenName));
        view_->setModel(table->model());
        // Sharing the selection model makes a row selected in either view show as selected in
        // both. It has to follow setModel, which installs a fresh selection model of its own.
        view_->setSelectionModel(table->selectionModel());
        view_->setFocusPolicy(Qt::NoFocus);
        view_->verticalHeader()->hide();
        // Its columns take the widths the table gives its own, so that both edges meet (measured
        // apart, the two headers differed by a pixel with no rows under them).
        view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view_->horizontalHeader()->setHighlightSections(false);
        view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->setVerticalScrollMode(table->verticalScrollMode());
        view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view_->setAlternatingRowColors(table->alternatingRowColors());
        // No style sheet: it would change the cells' margins from the table's own.
        view_->setFrameShape(QFrame::NoFrame);
        // Columns are counted by logical index here, so the frozen ones are the model's first
        // count_ columns.
        for (int c = count_; c < table->columnCount(); ++c)
            view_->setColumnHidden(c, true);
        // The viewport goes beneath the overlay; otherwise the table's own cells would cover it.
        table->viewport()->stackUnder(view_);

        connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
            if (column < count_)
                place();
        });
        connect(table->verticalHeader(), &QHeaderView::sectionResized, this,
                [this](int row, int, int size) { view_->setRowHeight(row, size); });
        // Rows added later take their height from the table. The view got its model earlier, so
        // its own header already knows the new rows when this runs.
        connect(table->model(), &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) {
                    for (int r = first; r <= last; ++r)
                        view_->setRowHeight(r, table_->rowHeight(r));
                });
        // The two scroll bars drive each other. This does not loop, because setValue emits
        // valueChanged only when the value really changes.
        connect(view_->verticalScrollBar(), &QAbstractSlider::valueChanged,
                table->verticalScrollBar(), &QAbstractSlider::setValue);
        connect(table->verticalScrollBar(), &QAbstractSlider::valueChanged,
                view_->verticalScrollBar(), &QAbstractSlider::setValue);
        table->installEventFilter(this);
        // The cells move when the row numbers' header changes width (rows added or all gone).
        table->viewport()->installEventFilter(this);
        place();
        view_->show();
    }

    QTableView* view() const { return view_; }

  protected:
    // A filter sees the table's Resize before the table has laid out its viewport, so the
    // viewport's own Move and Resize are watched too and bring the final position. Returning false
    // lets each event go on to its widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((watched == table_ &&
             (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
              event->type() == QEvent::LayoutRequest)) ||
            (watched == table_->viewport() &&
             (event->type() == QEvent::Move || event->type() == QEvent::Resize)))
            place();
        return false;
    }

  private:
    // Fits the overlay to the table's current widths and position. Frozen widths of 60 and 80 give
    // a total of 140 and an overlay 141 wide; a hidden column adds nothing. It starts at the
    // frame's top edge and spans header plus cells, so the two headers line up.
    void place() {
        int width = 0;
        for (int c = 0; c < count_; ++c) {
            const int size = table_->columnWidth(c);
            if (view_->columnWidth(c) != size)
                view_->setColumnWidth(c, size);
            width += table_->isColumnHidden(c) ? 0 : size;
        }
        view_->horizontalHeader()->setFixedHeight(table_->horizontalHeader()->height());
        // Over the cells, wherever the row numbers' header leaves them.
        view_->setGeometry(table_->viewport()->x(), table_->frameWidth(), width + 1,
                           table_->viewport()->height() + table_->horizontalHeader()->height());
    }

    QTableWidget* table_;
    QTableView* view_;
    int count_;
};

// Gives the model's header text, not a replaced caption, and an empty string where the column has
// no header item. This text is what the stored choices are matched on.
std::string header(QTableWidget* table, int column) {
    const QTableWidgetItem* item = table->horizontalHeaderItem(column);
    return item ? item->text().toStdString() : std::string();
}

}  // namespace

CaptionHeader::CaptionHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

// Captions are kept by logical section, so they follow a column when it is moved. The model's
// header text is left alone.
void CaptionHeader::setCaption(int section, const QString& caption) {
    captions_[section] = caption;
    updateSection(section);
}

QString CaptionHeader::caption(int section) const {
    if (captions_.contains(section))
        return captions_.value(section);
    return model() ? model()->headerData(section, orientation()).toString() : QString();
}

// Sections without a replaced caption are left to Qt. The others are drawn here from a style
// option filled by hand, since the base class would take the text from the model.
void CaptionHeader::paintSection(QPainter* painter, const QRect& rect, int logical) const {
    if (!captions_.contains(logical)) {
        QHeaderView::paintSection(painter, rect, logical);
        return;
    }
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logical;
    option.text = captions_.value(logical);
    option.textAlignment = defaultAlignment();
    option.state |= QStyle::State_Raised;
    if (isEnabled())
        option.state |= QStyle::State_Enabled;
    // Position goes by where the section stands on screen, not by its logical index: a column
    // moved to the front is drawn as Beginning.
    const int visual = visualIndex(logical);
    option.position = count() == 1  ? QStyleOptionHeader::OnlyOneSection
                      : visual == 0 ? QStyleOptionHeader::Beginning
                                    : QStyleOptionHeader::Middle;
    painter->save();
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
    painter->restore();
}

HiddenColumns::HiddenColumns(std::filesystem::path appFolder) : file_(appFolder / "columns.json") {}

// An empty set means nothing is hidden. That is also the answer when the file cannot be read, the
// table has no entry or the entry is not an array; items that are not strings are skipped.
std::set<std::string> HiddenColumns::of(const std::string& table) const {
    std::set<std::string> out;
    nlohmann::ordered_json root;
    try {
        root = readStoredObject(file_);
    } catch (const std::exception& e) {
        printLine("The column choices in " + file_.string() + " cannot be read (" + e.what() +
                  "); every column shows");
        return out;
    }
    if (auto it = root.find(table); it != root.end() && it->is_array())
        for (const auto& h : *it)
            if (h.is_string())
                out.insert(h.get<std::string>());
    return out;
}

// The whole file is read first so that the other tables' entries survive the rewrite. This table's
// list is replaced, not merged, and an empty set is stored as an empty array.
void HiddenColumns::set(const std::string& table, const std::set<std::string>& headers) {
    nlohmann::ordered_json root;
    try {
        root = readStoredObject(file_);
    } catch (const std::exception& e) {
        throw std::runtime_error(file_.string() + " cannot be read (" + e.what() +
                                 "); it is kept and not written over");
    }
    root[table] = nlohmann::ordered_json(headers);
    platform::writeFileAtomically(file_, root.dump() + "\n");
}

// The read is done only to see whether it throws. Nothing is returned for a readable file;
// otherwise the caller gets the line that setAside made.
std::optional<std::string> HiddenColumns::setAsideIfUnreadable(
    std::chrono::system_clock::time_point when) {
    try {
        readStoredObject(file_);
        return std::nullopt;
    } catch (const std::exception& e) {
        return setAside(file_, e.what(), when, "every column shows").line;
    }
}

void dressPositionTable(QTableWidget* table, const TableLookColumns& columns,
                        const std::filesystem::path& appFolder) {
    // A table that already has a CaptionHeader has been dressed. Going on would add a second menu
    // connection and another overlay.
    if (!table || qobject_cast<CaptionHeader*>(table->horizontalHeader()))
        return;
    // The old header's settings must be copied before setHorizontalHeader, which deletes the
    // header it replaces.
    const QHeaderView* old = table->horizontalHeader();
    auto* captions = new CaptionHeader(table);
    captions->setHighlightSections(old->highlightSections());
    captions->setStretchLastSection(old->stretchLastSection());
    captions->setDefaultAlignment(old->defaultAlignment());
    captions->setMinimumSectionSize(old->minimumSectionSize());
    table->setHorizontalHeader(captions);
    captions->setSectionsClickable(true);
    const std::string name = table->objectName().toStdString();
    if (name == "tblBuyPositionsS1" && columns.priceColumn >= 0)
        captions->setCaption(columns.priceColumn, QStringLiteral("Buy Price"));

    // Moves change only the visual order; logical indexes stay as they were. With frozen 2 and
    // leading {5, 7}, column 5 goes to visual place 2 and column 7 to place 3. Frozen columns are
    // skipped, so they keep the leftmost places.
    for (std::size_t i = 0; i < columns.leading.size(); ++i) {
        const int column = columns.leading[i];
        if (column >= columns.frozen && column < table->columnCount())
            captions->moveSection(captions->visualIndex(column),
                                  columns.frozen + static_cast<int>(i));
    }

    // One delegate serves all the price columns. A view does not own its delegates, so the table
    // is made its parent.
    auto* decimals = new TwoDecimals(table);
    for (int c : columns.prices)
        table->setItemDelegateForColumn(c, decimals);

    const HiddenColumns hidden(appFolder);
    const std::set<std::string> chosen = hidden.of(name);
    // Columns in neverShown are left as they are, whatever the file says.
    for (int c = 0; c < table->columnCount(); ++c)
        if (!columns.neverShown.count(c) && chosen.count(header(table, c)))
            table->setColumnHidden(c, true);

    // The header's menu hides and shows the trader's columns; the choice is kept at once.
    captions->setToolTip(QStringLiteral("Right-click to choose the columns shown"));
    captions->setContextMenuPolicy(Qt::CustomContextMenu);
    // The lambda outlives this call, so it holds its own copies of the columns and the folder.
    QObject::connect(captions, &QWidget::customContextMenuRequested, table,
                     [table, columns, appFolder, captions](const QPoint& at) {
                         QMenu menu(table);
                         menu.setObjectName(QStringLiteral("mnuColumns"));
                         // Walks the visual order so that the menu lists columns as they stand on
                         // screen; logicalIndex turns each place back into the column number
                         // stored in the action.
                         for (int v = columns.frozen; v < table->columnCount(); ++v) {
                             const int c = captions->logicalIndex(v);
                             if (columns.neverShown.count(c))
                                 continue;
                             QAction* action = menu.addAction(captions->caption(c));
                             action->setCheckable(true);
                             action->setChecked(!table->isColumnHidden(c));
                             action->setData(c);
                         }
                         // exec gives null when the menu is dismissed. A picked action has already
                         // been toggled, so isChecked is the wanted new state: picking a ticked
                         // column gives false and hides it.
                         if (QAction* picked = menu.exec(captions->mapToGlobal(at)))
                             showColumn(table, columns, appFolder, picked->data().toInt(),
                                        picked->isChecked());
                     });

    // This comes last because the overlay connects to the header in place at that moment and
    // copies the table's widths. No pointer is kept, as the table owns it.
    if (columns.frozen > 0)
        new FrozenColumns(table, columns.frozen);
}

// The column changes on screen before the choice is stored, so if storing fails the change still
// holds in this table and only a line is printed. The list is gathered afresh from the table,
// leaving out neverShown columns, whose hiding is not the user's choice.
void showColumn(QTableWidget* table, const TableLookColumns& columns,
                const std::filesystem::path& appFolder, int column, bool shown) {
    if (columns.neverShown.count(column) || column < columns.frozen)
        return;
    table->setColumnHidden(column, !shown);
    std::set<std::string> now;
    for (int c = 0; c < table->columnCount(); ++c)
        if (!columns.neverShown.count(c) && table->isColumnHidden(c))
            now.insert(header(table, c));
    try {
        HiddenColumns(appFolder).set(table->objectName().toStdString(), now);
    } catch (const std::exception& e) {
        printLine(std::string("Function: showColumn - ") + e.what());
    }
}

// May be called repeatedly: a column that already has the delegate is left alone, so delegates do
// not pile up on the table. Delegates belong to one view, so the table and its frozen view each
// need their own call.
void showTwoDecimals(QTableView* table, std::optional<int> column) {
    if (table && column && !dynamic_cast<TwoDecimals*>(table->itemDelegateForColumn(*column)))
        table->setItemDelegateForColumn(*column, new TwoDecimals(table));
}

// Gives null for a null table and for one without frozen columns, so callers have to check.
QTableView* frozenView(QTableWidget* table) {
    return table ? table->findChild<QTableView*>(QString::fromLatin1(kFrozenName),
                                                 Qt::FindDirectChildrenOnly)
                 : nullptr;
}

}  // namespace vexlo
