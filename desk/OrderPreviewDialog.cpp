/*
 * Builds a modal confirmation dialog from an order preview: a read-only table with one row per
 * leg, a line of premium totals with the maximum loss, and Send and Cancel buttons. All the work
 * happens in the constructor, which reads the preview once and copies its values into widgets as
 * text, so later changes to the preview do not show. The dialog sends nothing itself; the user's
 * choice comes out only as the dialog being accepted or rejected.
 */
#include "desk/OrderPreviewDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "desk/Arithmetic.h"

namespace vexlo {

namespace {
QString q(const std::string& text) {
    return QString::fromStdString(text);
}
}  // namespace

OrderPreviewDialog::OrderPreviewDialog(const OrderPreview& preview, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("dlgOrderPreview"));
    setWindowTitle(QStringLiteral("Send these orders?"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    auto* table = new QTableWidget(static_cast<int>(preview.legs.size()), 6, this);
    table->setObjectName(QStringLiteral("tblOrderPreview"));
    table->setHorizontalHeaderLabels({QStringLiteral("Side"), QStringLiteral("Strike"),
                                      QStringLiteral("Type"), QStringLiteral("Lots"),
                                      QStringLiteral("Units"), QStringLiteral("Limit price")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    // Without focus the table stays out of the Tab order, so the keyboard stays with the buttons.
    table->setFocusPolicy(Qt::NoFocus);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    for (int row = 0; row < static_cast<int>(preview.legs.size()); ++row) {
        const PreviewLeg& leg = preview.legs[row];
        // The order here must match the header labels, and the count must match the 6 used for the
        // table and the inner loop. A price of 102.5 reads "102.50" for a limit order and "Market
        // (LTP 102.50)" for a market one.
        const QString cells[] = {q(leg.side),
                                 q(leg.strike),
                                 q(leg.cepe),
                                 QString::number(leg.lots),
                                 QString::number(leg.units),
                                 leg.market
                                     ? QStringLiteral("Market (LTP %1)").arg(leg.price, 0, 'f', 2)
                                     : QString::number(leg.price, 'f', 2)};
        for (int col = 0; col < 6; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            // Only the exact text "Sell" turns red; any other side is shown green.
            if (col == 0)
                item->setForeground(leg.side == "Sell" ? QColor(200, 0, 0) : QColor(0, 120, 0));
            table->setItem(row, col, item);
        }
    }
    layout->addWidget(table);

    // Negative when the bought legs cost more than the sold ones bring in: 4500 in and 12000 out
    // give -7500.
    const double net = preview.premiumIn - preview.premiumOut;
    auto* totals = new QLabel(this);
    totals->setObjectName(QStringLiteral("lblPreviewTotals"));
    // The test is whether maxLoss is present, not its value, so a loss of 0 is shown as an amount
    // and not as "unlimited".
    totals->setText(
        QStringLiteral(
            "Premium in %1   ·   Premium out %2   ·   Net %3\nMax loss after this order: %4")
            .arg(q(indianMoney(preview.premiumIn)), q(indianMoney(preview.premiumOut)),
                 q(indianMoney(net)),
                 preview.maxLoss ? q(indianMoney(*preview.maxLoss)) : QStringLiteral("unlimited")));
    layout->addWidget(totals);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* send = buttons->addButton(QStringLiteral("Send"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("btnPreviewSend"));
    QPushButton* cancel =
        buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnPreviewCancel"));
    // Enter must not send by accident: Cancel is the default.
    cancel->setDefault(true);
    // The button roles given above decide which of these two signals a click emits.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Must follow the filling of the cells, because the sum below reads the widths that result.
    table->resizeColumnsToContents();
    int width = table->verticalHeader()->width() + 4;
    for (int c = 0; c < table->columnCount(); ++c)
        width += table->columnWidth(c);
    table->setMinimumWidth(width);
    // As tall as its legs, up to eight; more scroll.
    const int rowsShown = std::min<int>(std::max(table->rowCount(), 1), 8);
    // Room for the header, both frame edges and the rows shown: 3 legs give 3 rows, 12 give 8, and
    // none still leaves one.
    table->setFixedHeight(table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth() +
                          table->verticalHeader()->defaultSectionSize() * rowsShown);
}

}  // namespace vexlo
