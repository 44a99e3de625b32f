/*
 * Tells whether a cell is under an editor, and replaces cell items with or without the model's
 * signals.
 */
#include "desk/QuietCells.h"

#include <QApplication>
#include <QSignalBlocker>
#include <QTableWidget>

namespace vexlo {

bool cellEdited(const QTableWidget* table, const QModelIndex& index) {
    if (table->isPersistentEditorOpen(index))
        return true;
    const QWidget* focus = QApplication::focusWidget();
    return focus && table->currentIndex() == index && table->viewport()->isAncestorOf(focus) &&
           !table->indexWidget(index);
}

void putItemQuietly(QTableWidget* table, int row, int column, QTableWidgetItem* item) {
    // The model's signals stay blocked until this function returns.
    const QSignalBlocker quiet(table->model());
    table->setItem(row, column, item);
}

void putItemRepainted(QTableWidget* table, int row, int column, QTableWidgetItem* item) {
    const QModelIndex index = table->model()->index(row, column);
    // An edited cell, or one outside the table, takes the ordinary setItem with the model's
    // signals on.
    if (!index.isValid() || cellEdited(table, index)) {
        table->setItem(row, column, item);
        return;
    }
    putItemQuietly(table, row, column, item);
    table->update(index);
}

}  // namespace vexlo
