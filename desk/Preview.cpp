// A look before sending: Execute's preview and Exit All's confirmation.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QTableWidget>

#include "analytics/Payoff.h"
#include "brokers/Settings.h"
#include "desk/Arithmetic.h"
#include "desk/ModalHook.h"
#include "desk/OrderPreviewDialog.h"
#include "desk/formFunctions.h"

namespace vexlo {

// Works out what Execute would send, without sending: a leg for each ticked row that has lots, the
// premium in and out, and the worst loss of the open legs and the new ones together. A ticked row
// with an unreadable figure throws, so no partial preview is returned.
OrderPreview functions::preview_orders() {
    OrderPreview preview;
    const long long lotSize = currentLotSize();
    const bool market = widget<QComboBox>("cmbOrderTypeS1")->currentText() == "Market";
    const auto buffer = readWholeNumber(widget<QLineEdit>("txtBufferS1")->text().toStdString());
    std::vector<analytics::PositionLeg> after;
    for (const auto& open : open_legs())
        after.push_back(open.leg);

    auto* grid = widget<QTableWidget>("tblPlaceOrderS1");
    for (int row = 0; row < grid->rowCount(); ++row) {
        const QTableWidgetItem* tick = grid->item(row, 0);
        // A row that is unticked, or lacks its lots or price cell, is passed over and is not an
        // error.
        if (!tick || tick->checkState() != Qt::Checked || !grid->item(row, 3) ||
            !grid->item(row, 4))
            continue;
        auto* type = qobject_cast<QComboBox*>(grid->cellWidget(row, 1));
        auto* strike = qobject_cast<QComboBox*>(grid->cellWidget(row, 2));
        const std::string kind = type ? type->currentText().toStdString() : std::string();
        // The text is read by position: in one like "CE Sell" the first two letters are the option
        // type and the fourth is the side, so at least four are needed.
        if (kind.size() < 4 || !strike)
            throw std::runtime_error("row " + std::to_string(row + 1) + " has no type or strike");
        const auto lots = readWholeNumber(grid->item(row, 3)->text().toStdString());
        const auto ltp = readNumber(grid->item(row, 4)->text().toStdString());
        const auto k = readNumber(strike->currentText().toStdString());
        if (!lots || !ltp || !k)
            throw std::runtime_error("row " + std::to_string(row + 1) +
                                     " has no number in its lots, price or strike");
        if (*lots <= 0)
            continue;  // Execute sends nothing for it
        PreviewLeg leg;
        const bool sell = kind.at(3) == 'S';
        leg.side = sell ? "Sell" : "Buy";
        leg.strike = strike->currentText().toStdString();
        leg.cepe = kind.substr(0, 2);
        leg.lots = *lots;
        // 2 lots of 50 are 100 units; at a price of 12.5 they add 1250 to the premium in for a
        // sale, or out for a purchase.
        leg.units = *lots * lotSize;
        leg.market = market;
        // A market leg is valued at the last price. A limit leg gets its price from the buffer,
        // and an unreadable buffer counts as 0.
        leg.price = market ? *ltp : limitPrice(*ltp, buffer.value_or(0), sell ? 'S' : 'B');
        (sell ? preview.premiumIn : preview.premiumOut) +=
            leg.price * static_cast<double>(leg.units);
        // Sold units are negative, the sign exit_all_requested also goes by: selling 100 units
        // gives -100.
        after.push_back(
            {leg.cepe == "CE" ? analytics::OptionType::Call : analytics::OptionType::Put, *k,
             (sell ? -1.0 : 1.0) * static_cast<double>(leg.units), leg.price, leg.price});
        preview.legs.push_back(leg);
    }
    // Turned into a positive amount: a lowest result of -1500 is a loss of 1500, and one of 200 is
    // a loss of zero. Without a lowest result the field is left as it was.
    if (const auto lowest = analytics::summarise(after).maxLoss)
        preview.maxLoss = -std::min(*lowest, 0.0);
    return preview;
}

void functions::execute_requested() {
    // The preview shows the grid as it is when the running operation has ended.
    if (waitsTurn([this] { execute_requested(); }))
        return;
    // A refused entry is said before any preview of it.
    if (socket_opened.load() && ds.get_keyStrategy("S1") && refuseEntry("Execute"))
        return;
    // True from the start, so the early returns below, such as with the preview switched off or no
    // legs to show, still lead to execute_clicked. Only a dialog that is not accepted stops it.
    bool send = true;
    guarded("execute_requested", " - ", [&] {
        // Before sign-in or start Execute itself says why nothing goes out.
        if (!socket_opened.load() || !ds.get_keyStrategy("S1") ||
            !Settings::load(paths_.appFolder).desk.order_preview)
            return;
        const OrderPreview preview = preview_orders();
        if (preview.legs.empty())
            return;
        OrderPreviewDialog dialog(preview, ui);
        send = runModal(dialog) == QDialog::Accepted;
        if (!send)
            update_statusbar("Execute cancelled: nothing was sent", "Red");
    });
    // Sent after the guarded block, when the dialog has already closed.
    if (send)
        execute_clicked();
}

void functions::exit_all_requested() {
    // As with Execute, skipping the question means going on: with confirmation off, or no leg
    // counted, Exit_All is still called.
    bool exit = true;
    guarded("exit_all_requested", " - ", [&] {
        if (!Settings::load(paths_.appFolder).desk.confirm_exit_all)
            return;
        // The legs exit-all will close: the sold ones, and the bought ones when ticked.
        const bool bought = widget<QCheckBox>("chkExitSoldPositionS1")->isChecked();
        long long count = 0;
        // The condition adds 1 or 0: with 2 sold legs and 1 bought, the count is 2 unticked and 3
        // ticked.
        for (const auto& open : open_legs())
            count += open.leg.units < 0 || bought;
        if (count == 0)
            return;
        QMessageBox box(
            QMessageBox::Warning, QStringLiteral("Exit all"),
            QStringLiteral("Exit all %1 open %2 now?").arg(count).arg(count == 1 ? "leg" : "legs"),
            QMessageBox::Yes | QMessageBox::Cancel, ui);
        box.setObjectName(QStringLiteral("dlgConfirmExitAll"));
        // Pressing Enter at once cancels, so closing the legs takes a deliberate Yes.
        box.setDefaultButton(QMessageBox::Cancel);
        // Escape or closing the box does not give Yes, so either counts as a cancel.
        exit = runModal(box) == QMessageBox::Yes;
        if (!exit)
            update_statusbar("Exit all cancelled: nothing was sent", "Red");
    });
    if (exit)
        Exit_All();
}

}  // namespace vexlo
