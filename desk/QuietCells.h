#pragma once
// Cells whose new text needs no more of the table than a repaint of the cell. A table told of a
// changed cell through its model re-measures the columns sized to their contents, and a table
// sized to its rows asks its window to lay out again: at the rate prices come, each of those
// repainted far more of the window than the cell.

class QModelIndex;
class QTableWidget;
class QTableWidgetItem;

namespace vexlo {

// Whether an editor shows the cell; it must then hear of the new text through the model.
bool cellEdited(const QTableWidget* table, const QModelIndex& index);

// Puts `item` in the cell with the model quiet, so that whatever reads the cell sees it at once.
// The caller tells the table (a repaint or the model's notice).
void putItemQuietly(QTableWidget* table, int row, int column, QTableWidgetItem* item);

// Puts `item` in a cell of a column whose width does not follow its contents: only the cell is
// repainted, unless an editor shows it.
void putItemRepainted(QTableWidget* table, int row, int column, QTableWidgetItem* item);

}  // namespace vexlo
