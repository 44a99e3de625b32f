// The risk monitor: the per-row levels and the strategy-profit thresholds checked once a second,
// and the automatic levels armed when a row is created.
#include <chrono>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include "desk/Arithmetic.h"
#include "desk/formFunctions.h"
#include "platform/Console.h"

namespace vexlo {

namespace {

using Column = std::optional<int> ColumnMap::*;

// One check on one table: where its level, price, counter, marker and action sit, and which side
// of the level is a breach. Columns are pointers to members of ColumnMap, so the table can be
// constant while need() looks up the real column at each check.
struct RowRule {
    const char* name;  // for the refusal line
    bool soldTable;
    Column level, price;
    // True makes a price above the level the breach, false a price below it. A sold leg's stop and
    // a bought leg's target are breached from above, the other two leg checks from below.
    bool breachAbove;
    Column counter, marker, action;
    bool exitLeg, moveAway, moveClose;  // the actions offered
};

// The sold "Leg SL" entry must stay first: Check_SL compares against the address of kRules[0] to
// decide whether cost_after_sl runs. The entries are also judged in this order within a pass, so a
// leg's stop is looked at before its target.
const RowRule kRules[] = {
    {"Leg SL", true, &ColumnMap::colLegSL, &ColumnMap::colLTP, true, &ColumnMap::colSLTimer,
     &ColumnMap::colSLPlaced, &ColumnMap::colActionOnSL, true, true, false},
    {"Leg SL", false, &ColumnMap::colLegSL, &ColumnMap::colLTP, false, &ColumnMap::colSLTimer,
     &ColumnMap::colSLPlaced, &ColumnMap::colActionOnSL, true, true, false},
    {"Leg Target", true, &ColumnMap::colLegTarget, &ColumnMap::colLTP, false,
     &ColumnMap::colTargetTimer, &ColumnMap::colTargetPlaced, &ColumnMap::colActionOnTarget, true,
     false, true},
    {"Leg Target", false, &ColumnMap::colLegTarget, &ColumnMap::colLTP, true,
     &ColumnMap::colTargetTimer, &ColumnMap::colTargetPlaced, &ColumnMap::colActionOnTarget, true,
     false, true},
    {"Straddle SL", true, &ColumnMap::colStraddleSL, &ColumnMap::colStraddleLTP, true,
     &ColumnMap::colStraddleSLTimer, &ColumnMap::colStraddleSLPlaced,
     &ColumnMap::colActionStraddleSL, true, true, true},
    {"Straddle SL", false, &ColumnMap::colStraddleSL, &ColumnMap::colStraddleLTP, false,
     &ColumnMap::colStraddleSLTimer, &ColumnMap::colStraddleSLPlaced,
     &ColumnMap::colActionStraddleSL, true, true, true},
};

// Throws where readNumber returns nothing, so a caller cannot go on with a made-up figure; `what`
// tells which figure it was in the message.
double number(const QString& text, const std::string& what) {
    const auto value = readNumber(text.toStdString());
    if (!value)
        throw std::invalid_argument("could not convert string to float: '" + text.toStdString() +
                                    "' (" + what + ")");
    return *value;
}

std::string rowText(int row) {
    return "row " + std::to_string(row);
}

// The breach start of a row rule lives in its counter cell, so that it goes with the row.
constexpr int kBreachSince = Qt::UserRole + 1;

// Empty when the cell carries no start, which means the last check did not see a breach. Otherwise
// the stored number is milliseconds since the clock's epoch, the form setBreachStart writes.
std::optional<std::chrono::system_clock::time_point> breachStart(const QTableWidgetItem& item) {
    const QVariant since = item.data(kBreachSince);
    if (!since.isValid())
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(since.toLongLong()));
}

void setBreachStart(QTableWidgetItem& item,
                    const std::optional<std::chrono::system_clock::time_point>& since) {
    if (!since) {
        item.setData(kBreachSince, QVariant());
        return;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(since->time_since_epoch()).count();
    item.setData(kBreachSince, QVariant::fromValue<qlonglong>(ms));
}

}  // namespace

// One pass runs in a fixed order: stops are moved, each row rule is judged on both its tables, the
// strategy's own rules follow, and the two profit thresholds come last. Row counters live in the
// table cells and threshold counters in members, so both carry over from pass to pass.
void functions::Check_SL() {
    // Its turn comes with the next tick.
    if (operationWaiting())
        return;
    guarded("Check_SL", " ", [&] {
        // Stale prices are not judged; the watchdog says so on the banner and the status line.
        if (pricesStale_) {
            // The stop moves are named as held too, since this path returns before move_stops is
            // reached.
            guarded("hold_rules", " - ", [&] { hold_rules("prices are stale", true); });
            return;
        }
        const QString waitText = widget<QLineEdit>("txtSLWaitTimeS1")->text().trimmed();
        // An empty field means no wait, yet the tests below still ask for a counter of at least 1.
        // With 0 a rule acts once its counter reads 1, with 5 once it reads 5. Text that is not a
        // whole number throws here, before a row is judged.
        long long wait = 0;
        if (!waitText.isEmpty()) {
            const auto value = readWholeNumber(waitText.toStdString());
            if (!value)
                throw std::invalid_argument("invalid wait time '" + waitText.toStdString() + "'");
            wait = *value;
        }
        // Taken once, so that the row rules and the profit thresholds measure their breaches
        // against the same instant however long the pass takes.
        const auto checkedAt = now();
        auto legName = [&](QTableWidget* table, int row) {
            return cellShown(table, row, colStrike) + " " + cellShown(table, row, colCP);
        };
        auto* sold = widget<QTableWidget>("tblSoldPositionsS1");
        auto* bought = widget<QTableWidget>("tblBuyPositionsS1");
        // Stops moved by the rules count in this very second.
        guarded("move_stops", " - ", [&] { move_stops(); });

        for (const RowRule& rule : kRules) {
            QTableWidget* table = rule.soldTable ? sold : bought;
            // Resolved once per rule, outside the row loop and its try block: a column that need()
            // cannot give would concern the whole rule, not a single row.
            const int levelCol = need(rule.level), priceCol = need(rule.price),
                      counterCol = need(rule.counter), markerCol = need(rule.marker),
                      actionCol = need(rule.action);
            const std::string where =
                std::string(rule.name) + (rule.soldTable ? " sold " : " bought ");
            for (int row = 0; row < table->rowCount(); ++row) {
                // A row without the field (built only in part) counts as one without a level.
                auto* levelField = qobject_cast<QLineEdit*>(table->cellWidget(row, levelCol));
                if (!levelField || levelField->text().trimmed().isEmpty())
                    continue;
                QTableWidgetItem* counterItem = table->item(row, counterCol);
                QTableWidgetItem* markerItem = table->item(row, markerCol);
                // A row that cannot be judged this second is skipped and named once; the other
                // rows and the profit thresholds are still checked.
                const std::string leg = where + legName(table, row);
                bool breached = false;
                try {
                    // A level its field does not take (shown in red there) is not guessed at.
                    if (!levelField->hasAcceptableInput())
                        throw std::invalid_argument(
                            "the level '" + levelField->text().toStdString() + "' is not taken");
                    const double level = number(levelField->text(), where + rowText(row));
                    QTableWidgetItem* priceItem = table->item(row, priceCol);
                    if (!priceItem)
                        throw std::runtime_error(where + rowText(row) + " has no price yet");
                    const double price = number(priceItem->text(), where + rowText(row));
                    if (!counterItem || !markerItem)
                        throw std::runtime_error(where + rowText(row) + " has no timer or marker");
                    // Strict on both sides: with a sold leg's stop at 120, a price of 120.05 is a
                    // breach and 120 is not.
                    breached = rule.breachAbove ? price > level : price < level;
                } catch (const std::exception& e) {
                    // The item may be missing here, because the price is read before the counter
                    // and marker are tested.
                    if (counterItem) {
                        // Not seen breached this second: the breach is no longer consecutive.
                        setBreachStart(*counterItem, std::nullopt);
                        counterItem->setText("0");
                    }
                    // insert reports true only for a name not yet in the set, so a leg that stays
                    // unreadable is logged once and not every second. The name includes the rule
                    // and the table, so each check on a leg is reported separately.
                    if (unjudgedLegs_.insert(leg).second)
                        addEvent(EventKind::Warning,
                                 "Risk monitor cannot judge " + leg + ", skipped: " + e.what());
                    continue;
                }
                // Judged again, so a later failure of the same check is logged anew.
                unjudgedLegs_.erase(leg);

                // The start makes a round trip: read from the counter cell, handed to
                // breachedSeconds together with this second's verdict, and written back with
                // whatever that call left in it. The cell's text shows the count, its data role
                // keeps the start.
                auto since = breachStart(*counterItem);
                const long long next = breachedSeconds(since, breached, checkedAt);
                setBreachStart(*counterItem, since);
                counterItem->setText(QString::number(next));
                // The marker limits a rule to one press per row: once it no longer reads "Not
                // Placed" the counter goes on but nothing is sent. With a wait of 3, a continuing
                // breach acts at the first check whose counter is 3 or more.
                if (!breached || next < wait || next < 1 || markerItem->text() != "Not Placed")
                    continue;

                auto* actionCombo = qobject_cast<QComboBox*>(table->cellWidget(row, actionCol));
                const QString action = actionCombo ? actionCombo->currentText() : QString();
                // Doubles as the answer to whether the action may run. It stays null for a missing
                // combo, an unknown text or an action this rule does not offer, such as "Move
                // Close" on a Leg SL; the marker is then untouched and the row is looked at again
                // next second.
                Column lotsCol = nullptr;
                if (action == "Exit Leg" && rule.exitLeg)
                    lotsCol = &ColumnMap::colExitLOTs;
                else if (action == "Move Away" && rule.moveAway)
                    lotsCol = &ColumnMap::colMALots;
                else if (action == "Move Close" && rule.moveClose)
                    lotsCol = &ColumnMap::colMCLots;
                if (!lotsCol)
                    continue;
                auto* lots = qobject_cast<QComboBox*>(table->cellWidget(row, need(lotsCol)));
                QTableWidgetItem* lotsItem = table->item(row, need(&ColumnMap::colLOTs));
                // The action's own lots combo may hold a smaller choice left by the user, so it is
                // set to the row's lots before the press.
                if (lots && lotsItem)
                    lots->setCurrentText(lotsItem->text());
                const std::size_t sent = pressFor(rule.name, table, row, action.toStdString());
                // Set whatever count came back, so the next pass does not press again. An
                // exception from pressFor leaves the marker unset.
                markerItem->setText("Placed");
                // Moving the remaining sold legs to cost follows a sold leg's stop, and then only
                // if its exit sent something; a "Move Away" does not trigger it.
                if (&rule == &kRules[0] && action == "Exit Leg" && sent > 0)
                    cost_after_sl(table, row);
            }
        }

        const QString profitText = widget<QLabel>("lblStrategyPLS1")->text();
        // Gets the profit as an optional and comes before the throwing conversion below, so an
        // unreadable profit label still lets the timed square-off be judged. The thresholds after
        // it do need the number.
        guarded("strategy_rules", " - ",
                [&] { strategy_rules(readNumber(profitText.toStdString()), wait); });
        const double profit = number(profitText, "strategy profit");
        // `since` and `counter` are references to members: the array is rebuilt at each pass, but
        // the counting it does outlives it.
        struct Threshold {
            const char* rule;
            const char* field;
            const char* box;
            bool above;
            std::optional<std::chrono::system_clock::time_point>& since;
            long long& counter;
        } thresholds[] = {
            {"Exit above", "txtExitAboveS1", "chkExitTargetS1", true, profitAboveSince_,
             SLTimerProfitAbove},
            {"Exit below", "txtExitBelowS1", "chkExitSLS1", false, profitBelowSince_,
             SLTimerProfitBelow},
        };
        std::vector<std::string> fired;
        std::string firedRules;
        for (Threshold& t : thresholds) {
            auto* field = widget<QLineEdit>(t.field);
            auto* box = widget<QCheckBox>(t.box);
            // An empty or unticked threshold keeps its count.
            if (field->text().trimmed().isEmpty() || !box->isChecked())
                continue;
            const double level = number(field->text(), t.above ? "exit above" : "exit below");
            const bool beyond = t.above ? profit > level : profit < level;
            t.counter = breachedSeconds(t.since, beyond, checkedAt);
            // For "Exit above" at 5000 and a wait of 2, a profit of 5000 does not count, while
            // 5001 fires once the counter reads 2.
            if (t.counter >= wait && t.counter >= 1) {
                // A threshold that exited everything would exit the next entry as well.
                box->setChecked(false);
                fired.push_back(std::string(t.rule) + " " + field->text().trimmed().toStdString());
                firedRules += (firedRules.empty() ? "" : " and ") + std::string(t.rule);
            }
        }
        // Both thresholds are judged before anything is sent, so two that fire in the same second
        // lead to a single exitAll with both names.
        if (fired.empty())
            return;
        std::string rules;
        for (const std::string& f : fired)
            rules += (rules.empty() ? "" : " and ") + f;
        const std::string line = rules + " reached at profit " + profitText.toStdString() +
                                 ": exiting every open leg; the threshold is now disarmed, tick "
                                 "it again to re-arm";
        addEvent(EventKind::Risk, line);
        exitAll(firedRules);
        // The disarming stays on the status line, with a refused exit after it.
        auto* statusLabel = widget<QLabel>("lblStatusS1");
        // Read before update_statusbar replaces the text; the label's opening words are the sign
        // that an order was refused during exitAll.
        const bool refused = statusLabel->text().startsWith("ORDER NOT PLACED");
        update_statusbar(QString::fromStdString(line) +
                             (refused ? QStringLiteral("; ") + statusLabel->text() : QString()),
                         "Red");
        // Both counts start over, also that of a threshold which did not fire, since the profit it
        // was counting belonged to legs now being exited.
        for (Threshold& t : thresholds) {
            t.counter = 0;
            t.since.reset();
        }
    });
}

// Fills a new row's stop and target from the settings for its side, working from the fill price.
// The stop comes first, so a problem with the target leaves it in place. Missing level fields
// throw, while a missing action combo is passed over.
void functions::arm_auto_levels(QTableWidget* table, int row, const std::string& avgprc,
                                long long step) {
    const bool sold = table->objectName() == "tblSoldPositionsS1";
    const char* suffix = sold ? "Sold" : "Buy";
    // Settings widgets are found by composed names: "chkAutoLegSL" on the sold table becomes
    // "chkAutoLegSLSold", and "cmbAutoLegTrgType" on the other becomes "cmbAutoLegTrgTypeBuy".
    // Renaming a widget in the form breaks this lookup without a compile error.
    auto setting = [&](const char* kind) { return std::string(kind) + suffix; };
    // A ticked box with an empty figure counts as off, so autoLevel is not asked to work from an
    // empty text.
    auto enabled = [&](const char* level) {
        return widget<QCheckBox>(setting((std::string("chkAutoLeg") + level).c_str()).c_str())
                   ->isChecked() &&
               !widget<QLineEdit>(setting((std::string("txtAutoLeg") + level).c_str()).c_str())
                    ->text()
                    .trimmed()
                    .isEmpty();
    };
    auto value = [&](const char* level) {
        return widget<QLineEdit>(setting((std::string("txtAutoLeg") + level).c_str()).c_str())
            ->text()
            .trimmed()
            .toStdString();
    };
    auto percent = [&](const char* level) {
        return widget<QComboBox>(
                   setting((std::string("cmbAutoLeg") + level + "Type").c_str()).c_str())
                   ->currentText() == "%";
    };
    auto actionText = [&](const char* level) {
        return widget<QComboBox>(
                   setting((std::string("cmbAutoLeg") + level + "Action").c_str()).c_str())
            ->currentText();
    };
    auto field = [&](Column column, const char* header) -> QLineEdit& {
        auto* w = qobject_cast<QLineEdit*>(table->cellWidget(row, need(column)));
        if (!w)
            throw std::runtime_error(std::string("the new row has no ") + header);
        return *w;
    };
    // A settings action the row's combo does not offer leaves the combo at "Exit Leg".
    auto choose = [&](Column column, const QString& text) {
        if (auto* combo = qobject_cast<QComboBox*>(table->cellWidget(row, need(column))))
            if (combo->findText(text) >= 0)
                combo->setCurrentText(text);
    };
    const std::string fill = QString::fromStdString(avgprc).trimmed().toStdString();

    // Sold legs lose when the price rises, bought legs when it falls.
    if (enabled("SL")) {
        // The last two flags are the mirror image of those passed for the target below, because
        // stop and target lie on opposite sides of the fill. Swapping them would put a sold leg's
        // stop where its target belongs.
        field(&ColumnMap::colLegSL, "Leg SL")
            .setText(
                QString::fromStdString(autoLevel(fill, value("SL"), percent("SL"), sold, !sold)));
        choose(&ColumnMap::colActionOnSL, actionText("SL"));
    }
    if (!enabled("Trg"))
        return;
    const QString targetAction = actionText("Trg");
    const QString level =
        QString::fromStdString(autoLevel(fill, value("Trg"), percent("Trg"), !sold, sold));
    // Bought legs take the target with whatever action is set; the strike test further down
    // concerns sold legs.
    if (!sold) {
        field(&ColumnMap::colLegTarget, "Leg Target").setText(level);
        choose(&ColumnMap::colActionOnTarget, targetAction);
        return;
    }
    // For a sold leg the level is written only together with an action handled here. With another
    // action text the target field stays empty, so Check_SL passes the row by.
    if (targetAction == "Exit Leg") {
        field(&ColumnMap::colLegTarget, "Leg Target").setText(level);
        choose(&ColumnMap::colActionOnTarget, targetAction);
    } else if (targetAction == "Move Close") {
        auto whole = [](const QString& text, const char* what) {
            const auto v = readWholeNumber(text.toStdString());
            if (!v)
                throw std::invalid_argument(std::string("invalid ") + what + " '" +
                                            text.toStdString() + "'");
            return *v;
        };
        auto* mc = qobject_cast<QComboBox*>(table->cellWidget(row, need(&ColumnMap::colMCStrike)));
        if (!mc)
            throw std::runtime_error("the new row has no MC Strike");
        // A missing item is treated like a text other than "CE" in the call below, not as an
        // error.
        QTableWidgetItem* cp = table->item(row, need(&ColumnMap::colCP));
        const long long atm = whole(widget<QLabel>("lblATMS1")->text(), "ATM");
        const long long strikes = whole(
            widget<QComboBox>("cmbAutoLegSLSoldStopMCStrike")->currentText(), "number of strikes");
        // When the move is not allowed, neither level nor action is set, so the row starts without
        // an automatic target and nothing is reported from here.
        if (moveCloseAllowed(cp && cp->text() == "CE", whole(mc->currentText(), "MC strike"), atm,
                             step, strikes)) {
            field(&ColumnMap::colLegTarget, "Leg Target").setText(level);
            choose(&ColumnMap::colActionOnTarget, targetAction);
        }
    }
}

}  // namespace vexlo
