// Fills reach the position tables as they happen, by the units an order has filled, each unit
// once. The order-book entry keeps what the broker has filled ("Filled Qty") and what the rows
// hold of it ("Applied Qty", "Applied Value"). While whole lots wait to be applied the entry
// also holds "Applying": the lots of the order's contract in both tables and the count of booked
// entries as they stood before. The entry is saved before the rows change, so that a desk
// stopped in between finds the fill in its saved book and, seeing the rows as they stood,
// applies it after the restart; rows that moved on mean the fill reached them first.
#include <cmath>
#include <string>

#include <QTableWidget>

#include "desk/Arithmetic.h"
#include "desk/formFunctions.h"
#include "format/NumberText.h"
#include "platform/Console.h"

namespace vexlo {

namespace {

long long wholeUnits(const Json& value, const char* what) {
    const double units = recordNumber(value, what);
    if (units < 0 || units != std::trunc(units))
        throw std::runtime_error(std::string("the ") + what + " '" + recordText(value) +
                                 "' is not a whole number of units");
    return static_cast<long long>(units);
}

bool complete(const Json& status) {
    std::string text = recordText(status);
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text == "COMPLETE";
}

}  // namespace

long long functions::filledUnits(const OrderRecord& record) {
    if (auto it = record.find("Fillshares"); it != record.end() && !it->is_null())
        return wholeUnits(*it, "filled quantity");
    if (auto it = record.find("Status"); it != record.end() && complete(*it))
        return wholeUnits(record.at("Qty"), "quantity");
    return 0;
}

long long functions::appliedUnits(const Json& entry) {
    if (auto it = entry.find("Applied Qty"); it != entry.end())
        return wholeUnits(*it, "applied quantity");
    // A book saved before fills were counted applied a complete order whole.
    if (auto it = entry.find("Order Status");
        it != entry.end() && complete(*it) && entry.contains("Qty"))
        return wholeUnits(entry.at("Qty"), "quantity");
    return 0;
}

Json functions::fillSnapshot(const std::string& token) {
    auto lotsOf = [&](const char* name) {
        auto* table = widget<QTableWidget>(name);
        const int symbolColumn = need(&ColumnMap::colSymbol);
        const int lotsColumn = need(&ColumnMap::colLOTs);
        long long lots = 0;
        for (int row = 0; row < table->rowCount(); ++row) {
            const QTableWidgetItem* symbol = table->item(row, symbolColumn);
            const QTableWidgetItem* cell = table->item(row, lotsColumn);
            if (symbol && cell && symbol->text().toStdString() == token)
                lots += readWholeNumber(cell->text().toStdString()).value_or(0);
        }
        return lots;
    };
    Json snapshot;
    snapshot["Sold"] = lotsOf("tblSoldPositionsS1");
    snapshot["Bought"] = lotsOf("tblBuyPositionsS1");
    snapshot["Booked"] = static_cast<long long>(bookedposition.size());
    return snapshot;
}

bool functions::note_fill(Json& entry, const OrderRecord& record, long long applied,
                          double appliedValue) {
    if (auto token = record.find("token"); token != record.end())
        entry["Token"] = recordText(*token);
    const long long filled = filledUnits(record);
    entry["Filled Qty"] = filled;
    entry["Applied Qty"] = applied;
    entry["Applied Value"] = appliedValue;
    // Nothing new filled needs no lot size: a rejection is recorded whatever the masters hold.
    const long long lotSize = filled > applied ? currentLotSize() : 1;
    if (filled / lotSize - applied / lotSize <= 0) {
        entry.erase("Applying");
        return false;
    }
    entry["Applying"] = fillSnapshot(entry["Token"].get<std::string>());
    return true;
}

void functions::apply_fill(const std::string& number, bool rowsMovedOn) {
    guarded("apply_fill", " - ", [&] {
        Json& entry = orderbook.at(number);
        const long long lotSize = currentLotSize();
        const long long filled = wholeUnits(entry.at("Filled Qty"), "filled quantity");
        const long long applied = appliedUnits(entry);
        const double appliedValue = entry.value("Applied Value", 0.0);
        const long long lots = filled / lotSize - applied / lotSize;
        if (lots > 0) {
            const long long units = lots * lotSize;
            // The broker's average covers every unit filled so far; the new units' price is
            // what that average adds to the units already applied.
            const double average = recordNumber(entry.at("Avgprc"), "average price");
            double price = average;
            Json priceValue = entry.at("Avgprc");
            if (applied > 0 || units != filled) {
                price = std::round((average * double(filled) - appliedValue) /
                                   double(filled - applied) * 100.0) /
                        100.0;
                priceValue = format::pyRepr(price);
            }
            if (fillStepHook)
                fillStepHook("rows");
            if (rowsMovedOn) {
                printLine("Fill of order " + number + " (" + std::to_string(units) +
                          " units) reached the rows before the restart");
            } else {
                Json fill;
                fill["Nstordno"] = number;
                fill["Trantype"] = entry.at("Transaction Type");
                fill["token"] = entry.at("Token");
                fill["Qty"] = std::to_string(units);
                fill["Avgprc"] = priceValue;
                fill["strikePrice"] = entry.at("Strike Price");
                fill["optionType"] = entry.at("Option Type");
                printLine("Fill - " + fill.dump());
                update_BuySell_details(fill);
                // An entry filled after an exit-all: what it added to the rows is exited.
                if (entry.value("Exit On Fill", false) && entry.contains("Applying")) {
                    const bool sell = recordText(entry.at("Transaction Type")) == "S";
                    const char* side = sell ? "Sold" : "Bought";
                    const long long added =
                        fillSnapshot(recordText(entry.at("Token"))).at(side).get<long long>() -
                        entry.at("Applying").at(side).get<long long>();
                    if (added > 0)
                        exitsOnFill_.push_back({sell ? "tblSoldPositionsS1" : "tblBuyPositionsS1",
                                                recordText(entry.at("Token")), added});
                }
            }
            if (fillStepHook)
                fillStepHook("book");
            entry["Applied Qty"] = applied + units;
            entry["Applied Value"] = appliedValue + price * double(units);
        }
        entry.erase("Applying");
        ds.save_orderbook(orderbook);
    });
}

void functions::apply_saved_fills() {
    guarded("apply_saved_fills", " - ", [&] {
        std::vector<std::string> waiting;
        for (const auto& [number, entry] : orderbook.items())
            if (entry.contains("Applying"))
                waiting.push_back(number);
        for (const std::string& number : waiting) {
            const Json& entry = orderbook.at(number);
            const bool movedOn =
                fillSnapshot(recordText(entry.at("Token"))) != entry.at("Applying");
            apply_fill(number, movedOn);
        }
    });
}

}  // namespace vexlo
