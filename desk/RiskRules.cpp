// The strategy's risk rules beyond the per-row levels: trailing stop-losses, stop-losses moved
// to cost, the profit lock, the daily loss limit and the times of day. They are set in the
// strategy tab's folding panel, saved in RiskRules.json of the day folder at each change with
// what they have done today, and judged by the risk check once a second. They act only through
// the rows' Leg SL fields and exit-all, and so inherit the exits' pricing, pacing and chasing.
#include <algorithm>
#include <cmath>
#include <set>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTime>
#include <QToolButton>
#include <QWidget>

#include "desk/Arithmetic.h"
#include "desk/formFunctions.h"
#include "format/Dates.h"
#include "platform/Console.h"

namespace vexlo {

namespace {

// Tells which widget class a control's name must lead to: QCheckBox, QLineEdit or QComboBox.
enum class Kind { Check, Text, Choice };

// The panel's controls and their keys in the saved settings.
struct Control {
    // Names the value in the saved settings; under a changed key an earlier saved value is no
    // longer found and the control keeps the form's state.
    const char* key;
    const char* widget;
    Kind kind;
};

// This table drives validation, restoring, change signals and saving. readRules does not use it
// and asks for the widgets by name, so a new control needs an entry here and its own reading
// there.
const Control kControls[] = {
    {"Trail SL", "chkTrailSLS1", Kind::Check},
    {"Trail Every", "txtTrailEveryS1", Kind::Text},
    {"Trail Type", "cmbTrailTypeS1", Kind::Choice},
    {"Trail By", "txtTrailByS1", Kind::Text},
    {"SL To Cost", "chkSLToCostS1", Kind::Check},
    {"SL To Cost At", "txtSLToCostAtS1", Kind::Text},
    {"SL To Cost Type", "cmbSLToCostTypeS1", Kind::Choice},
    {"SL To Cost On SL", "chkSLToCostOnSLS1", Kind::Check},
    {"Lock Profit", "chkLockProfitS1", Kind::Check},
    {"Lock At", "txtLockAtS1", Kind::Text},
    {"Lock To", "txtLockToS1", Kind::Text},
    {"Lock Every", "txtLockEveryS1", Kind::Text},
    {"Lock Raise", "txtLockRaiseS1", Kind::Text},
    {"Daily Loss Limit", "chkDailyLossS1", Kind::Check},
    {"Daily Loss", "txtDailyLossS1", Kind::Text},
    {"Square Off", "chkSquareOffS1", Kind::Check},
    {"Square Off At", "txtSquareOffS1", Kind::Text},
    {"No Entry", "chkNoEntryS1", Kind::Check},
    {"No Entry After", "txtNoEntryS1", Kind::Text},
};

// The key under which rulesOf keeps this strategy's settings and state.
const char* const kStrategy = "S1";

std::string money(double value) {
    return QString::number(value, 'f', 2).toStdString();
}

// "HH:MM" or "HH:MM:SS" as seconds of the day.
std::optional<int> secondsOfDay(const QString& text) {
    const QStringList parts = text.trimmed().split(':');
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    // Seconds stay 0 when the text has two parts: "15:20" gives 15 * 3600 + 20 * 60 = 55200.
    int value[3] = {0, 0, 0};
    const int limit[3] = {23, 59, 59};
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        value[i] = parts[i].toInt(&ok);
        // Two digits are demanded in each part, so "9:15" and the half-typed "15:2" give no time.
        if (!ok || parts[i].size() != 2 || value[i] < 0 || value[i] > limit[i])
            return std::nullopt;
    }
    return value[0] * 3600 + value[1] * 60 + value[2];
}

std::string timeText(int seconds) {
    return QTime(0, 0).addSecs(seconds).toString(QStringLiteral("HH:mm:ss")).toStdString();
}

// The rules as the panel sets them now. A ticked rule whose figures do not make sense is not
// armed; `problems` says why.
struct Rules {
    bool trail = false, trailPercent = false;
    double trailEvery = 0, trailBy = 0;
    bool cost = false, costPercent = false;
    double costAt = 0;
    bool costOnSL = false;
    bool lock = false;
    double lockAt = 0, lockTo = 0, lockEvery = 0, lockRaise = 0;  // every/raise 0: no raise
    bool loss = false;
    double lossLimit = 0;
    std::optional<int> squareOff, noEntry;  // seconds of the India day
    std::vector<std::string> problems;

    // True when a rule writes to Leg SL fields. move_stops does its per-leg work only then, and
    // hold_rules uses it to decide whether stop moves are named as held.
    bool movesStops() const { return trail || cost || costOnSL; }
    bool any() const { return movesStops() || lock || loss || squareOff || noEntry; }
};

}  // namespace

// Reads the panel; throws when the form lacks one of its controls.
static Rules readRules(functions& desk) {
    // Builds the rules anew from the widgets at each call, so a change in the panel counts from
    // the next check without any copy to refresh. A rule with bad figures keeps its flag false and
    // leaves a line in `problems`; the remaining rules are still read.
    Rules r;
    auto ticked = [&](const char* name) { return desk.widget<QCheckBox>(name)->isChecked(); };
    auto amount = [&](const char* name) -> std::optional<double> {
        const QString text = desk.widget<QLineEdit>(name)->text().trimmed();
        if (text.isEmpty())
            return std::nullopt;
        return readNumber(text.toStdString());
    };
    auto percent = [&](const char* name) {
        return desk.widget<QComboBox>(name)->currentText() == "%";
    };
    // Zero is refused as well as missing or unreadable figures. For the trailing step this matters
    // twice, as move_stops divides by it.
    auto positive = [&](const char* rule, const char* name, const char* what, double& out) {
        const auto v = amount(name);
        if (!v || *v <= 0) {
            r.problems.push_back(std::string(rule) + " is not armed: its " + what +
                                 " must be a number above 0");
            return false;
        }
        out = *v;
        return true;
    };
    if (ticked("chkTrailSLS1")) {
        r.trailPercent = percent("cmbTrailTypeS1");
        // The second check is skipped when the first fails, so a panel with both figures wrong
        // reports the step first and the move once the step is right.
        r.trail = positive("Trailing SL", "txtTrailEveryS1", "step", r.trailEvery) &&
                  positive("Trailing SL", "txtTrailByS1", "move", r.trailBy);
    }
    if (ticked("chkSLToCostS1")) {
        r.costPercent = percent("cmbSLToCostTypeS1");
        r.cost = positive("SL to cost", "txtSLToCostAtS1", "profit", r.costAt);
    }
    // Has no figure to check, and works whether or not "SL To Cost" itself is ticked.
    r.costOnSL = ticked("chkSLToCostOnSLS1");
    if (ticked("chkLockProfitS1")) {
        const auto at = amount("txtLockAtS1"), to = amount("txtLockToS1");
        const auto every = amount("txtLockEveryS1"), raise = amount("txtLockRaiseS1");
        // Filling either field asks for both. With the lock below the P&L that sets it and the
        // raise no larger than the step, the raised lock stays below the peak: from 5000 and 2000,
        // steps of 1000 raising 500 give 3000 at a peak of 7000.
        const bool raising = every || raise;
        if (!at || !to)
            r.problems.push_back("Profit lock is not armed: it needs the P&L and the lock");
        else if (*to >= *at)
            r.problems.push_back(
                "Profit lock is not armed: the lock must be below the P&L "
                "that sets it");
        else if (raising && (!every || !raise || *every <= 0 || *raise <= 0 || *raise > *every))
            r.problems.push_back(
                "Profit lock is not armed: each further step and its raise "
                "must both be above 0, the raise no more than the step");
        else {
            r.lock = true;
            r.lockAt = *at;
            r.lockTo = *to;
            r.lockEvery = every.value_or(0);
            r.lockRaise = raise.value_or(0);
        }
    }
    if (ticked("chkDailyLossS1"))
        r.loss = positive("Daily loss limit", "txtDailyLossS1", "amount", r.lossLimit);
    // An unticked box gives no time and no complaint; a ticked one with an unreadable time gives
    // no time and a problem line.
    auto time = [&](const char* box, const char* field, const char* rule) -> std::optional<int> {
        if (!ticked(box))
            return std::nullopt;
        const auto seconds = secondsOfDay(desk.widget<QLineEdit>(field)->text());
        if (!seconds)
            r.problems.push_back(std::string(rule) + " is not armed: its time must read HH:MM");
        return seconds;
    };
    r.squareOff = time("chkSquareOffS1", "txtSquareOffS1", "Timed square-off");
    r.noEntry = time("chkNoEntryS1", "txtNoEntryS1", "No-entry time");
    return r;
}

// Hands out a reference into riskRules, putting an empty object where the saved data holds
// something else. What callers write through it is in memory at once, but reaches the disk only
// with save_risk_rules.
Json& functions::rulesOf() {
    if (!riskRules.is_object())
        riskRules = Json::object();
    Json& rules = riskRules[kStrategy];
    if (!rules.is_object())
        rules = Json::object();
    return rules;
}

void functions::save_risk_rules() {
    ds.save_riskRules(riskRules);
}

// The order matters: load the file, set the validators, fill the widgets with their signals
// blocked, and connect the change handlers last. Connected earlier, a half-restored panel could be
// written back over the saved settings.
void functions::setup_risk_rules() {
    guarded("setup_risk_rules", " - ", [&] {
        try {
            riskRules = ds.load_riskRules();
        } catch (const std::exception& e) {
            riskRules = Json::object();
            addEvent(EventKind::Failure,
                     std::string("RISK RULES NOT RESTORED: ") + e.what() +
                         "; set them again in the panel (a limit reached earlier today is "
                         "forgotten)");
        }
        // Figures are typed with a decimal point whatever the system's locale, and a group
        // separator as in 1,000 is not accepted.
        const QLocale c = [] {
            QLocale l = QLocale::c();
            l.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
            return l;
        }();
        const QRegularExpression hhmm(
            QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9])?$"));
        for (const Control& control : kControls) {
            if (control.kind != Kind::Text)
                continue;
            auto* edit = widget<QLineEdit>(control.widget);
            const std::string key = control.key;
            // The two time fields take the HH:MM pattern; the other text fields go on to the
            // numeric validator.
            if (key == "Square Off At" || key == "No Entry After") {
                edit->setValidator(new QRegularExpressionValidator(hhmm, edit));
                continue;
            }
            // A lock may lie in the loss range, for instance set at -2000 and held at -5000. The
            // other amounts start from 0 here, and readRules then refuses 0 where a figure must be
            // positive.
            const bool signedAmount = key == "Lock At" || key == "Lock To";
            auto* v = new QDoubleValidator(signedAmount ? -100000000.0 : 0.0, 100000000.0, 2, edit);
            v->setNotation(QDoubleValidator::StandardNotation);
            v->setLocale(c);
            edit->setValidator(v);
        }

        // The saved settings into the panel, without counting as a change.
        const Json settings = rulesOf().value("Settings", Json::object());
        for (const Control& control : kControls) {
            QWidget* w = widget<QWidget>(control.widget);
            const QSignalBlocker quiet(w);
            const auto saved = settings.find(control.key);
            // A setting absent from the file leaves the widget as the form made it, and so does
            // one saved with another type, through the checks below.
            if (saved == settings.end())
                continue;
            if (control.kind == Kind::Check && saved->is_boolean())
                widget<QCheckBox>(control.widget)->setChecked(saved->get<bool>());
            else if (control.kind == Kind::Text && saved->is_string())
                widget<QLineEdit>(control.widget)->setText(QString::fromStdString(*saved));
            else if (control.kind == Kind::Choice && saved->is_string())
                widget<QComboBox>(control.widget)->setCurrentText(QString::fromStdString(*saved));
        }
        for (const Control& control : kControls) {
            if (control.kind == Kind::Check)
                connect(widget<QCheckBox>(control.widget), &QCheckBox::toggled, this,
                        [this] { risk_rules_changed(); });
            else if (control.kind == Kind::Text)
                connect(widget<QLineEdit>(control.widget), &QLineEdit::textChanged, this,
                        [this] { risk_rules_changed(); });
            else
                connect(widget<QComboBox>(control.widget), &QComboBox::currentTextChanged, this,
                        [this] { risk_rules_changed(); });
        }

        auto* fold = widget<QToolButton>("btnRiskRulesS1");
        auto* body = widget<QWidget>("wgtRiskRulesS1");
        auto* summary = widget<QLabel>("lblRiskRulesSummaryS1");
        connect(fold, &QToolButton::toggled, this, [fold, body, summary](bool open) {
            fold->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            body->setVisible(open);
            // Open, the summary runs under the whole panel; folded, it keeps the column narrow.
            summary->setMaximumWidth(open ? QWIDGETSIZE_MAX : 150);
        });
        // The panel stays as the trader left it.
        fold->setChecked(rulesOf().value("Panel", std::string()) == "open");
        // Connected after the saved state has been applied, so restoring the fold does not save it
        // again. The handler above had to be connected before, as it is what shows or hides the
        // body.
        connect(fold, &QToolButton::toggled, this, [this](bool open) {
            guarded("risk_rules_panel", " - ", [&] {
                rulesOf()["Panel"] = open ? "open" : "folded";
                save_risk_rules();
            });
        });
        show_rules_summary();
    });
}

// Runs on a change of any control, for text fields at each edit. It collects the whole panel
// again, drops a held lock if its figures changed, saves, and then reports problems and refreshes
// the summary.
void functions::risk_rules_changed() {
    guarded("risk_rules_changed", " - ", [&] {
        Json& rules = rulesOf();
        const Json before = rules.value("Settings", Json::object());
        Json settings = Json::object();
        for (const Control& control : kControls) {
            if (control.kind == Kind::Check)
                settings[control.key] = widget<QCheckBox>(control.widget)->isChecked();
            else if (control.kind == Kind::Text)
                settings[control.key] = widget<QLineEdit>(control.widget)->text().toStdString();
            else
                settings[control.key] =
                    widget<QComboBox>(control.widget)->currentText().toStdString();
        }
        // A lock set anew starts anew.
        for (const char* key : {"Lock Profit", "Lock At", "Lock To", "Lock Every", "Lock Raise"})
            if (before.value(key, Json()) != settings[key]) {
                // The held level and peak belong to the old figures, and strategy_rules would go
                // on using them while the entry exists. A key missing from the earlier settings
                // compares as different too, so the first save clears the lock as well.
                rules.erase("Lock");
                lockSince_.reset();
                break;
            }
        // Moved only after the comparison above, which still reads `settings`.
        rules["Settings"] = std::move(settings);
        try {
            save_risk_rules();
        } catch (const std::exception& e) {
            addEvent(EventKind::Failure,
                     std::string("RISK RULES NOT SAVED: ") + e.what() +
                         "; they hold for this run but a restart would lose them");
            return;
        }
        // The status line has room for the first problem; the summary lists them all.
        const Rules r = readRules(*this);
        if (!r.problems.empty())
            update_statusbar(QString::fromStdString(r.problems.front()), "Red");
        show_rules_summary();
    });
}

// Shows both the rules as set and what they have done: a held lock and a reached loss limit come
// from the saved state, the rest from the panel. strategy_rules calls it after changing either of
// those two.
void functions::show_rules_summary() {
    try {
        auto* label = widget<QLabel>("lblRiskRulesSummaryS1");
        const Rules r = readRules(*this);
        const Json& rules = rulesOf();
        QStringList parts;
        auto unit = [](bool percent) { return percent ? QStringLiteral("%") : QString(); };
        if (r.trail)
            parts << QStringLiteral("Trail SL %1%3 by %2%3")
                         .arg(r.trailEvery)
                         .arg(r.trailBy)
                         .arg(unit(r.trailPercent));
        if (r.cost)
            parts << QStringLiteral("SL to cost at %1%2").arg(r.costAt).arg(unit(r.costPercent));
        if (r.costOnSL)
            parts << QStringLiteral("straddle SL to cost");
        // Until the lock is reached the plan is shown, for example "Lock 2000 at 5000"; afterwards
        // the held figures, such as "LOCKED 3000.00 (peak 7200.00)".
        if (r.lock) {
            QString lock = QStringLiteral("Lock %1 at %2").arg(r.lockTo).arg(r.lockAt);
            if (const auto held = rules.find("Lock"); held != rules.end())
                lock = QStringLiteral("LOCKED %1 (peak %2)")
                           .arg(QString::fromStdString(money(held->value("Level", 0.0))))
                           .arg(QString::fromStdString(money(held->value("Peak", 0.0))));
            parts << lock;
        }
        if (r.loss)
            parts << QStringLiteral("Loss limit %1").arg(r.lossLimit);
        if (r.squareOff)
            parts << QStringLiteral("Square off %1")
                         .arg(QString::fromStdString(timeText(*r.squareOff)).left(5));
        if (r.noEntry)
            parts << QStringLiteral("No entry after %1")
                         .arg(QString::fromStdString(timeText(*r.noEntry)).left(5));
        // Depends on the saved record alone, so the notice stays when the limit's box is unticked,
        // just as entryRefusal goes on refusing.
        const bool limitHit = rules.contains("Loss Limit");
        if (limitHit)
            parts.prepend(QStringLiteral("LOSS LIMIT REACHED: no entries today"));
        for (const std::string& problem : r.problems)
            parts << QString::fromStdString(problem);
        label->setText(parts.isEmpty() ? QStringLiteral("No risk rule armed")
                                       : parts.join(QStringLiteral("; ")));
        label->setStyleSheet(limitHit || !r.problems.empty() ? QStringLiteral("color: red")
                                                             : QString());
    } catch (...) {
        // A form without the panel has no summary to show.
    }
}

// Gives the reason a new entry must be refused, or nothing when it may go ahead. The loss limit is
// looked at first and holds through its saved record, which is why it also holds after a restart;
// the no-entry time is read from the panel at each call.
std::optional<std::string> functions::entryRefusal() {
    const Json& rules = rulesOf();
    if (const auto hit = rules.find("Loss Limit"); hit != rules.end())
        return "the daily loss limit " + money(hit->value("Limit", 0.0)) + " was reached at " +
               hit->value("At", std::string("?")) + " (day's total " +
               money(hit->value("Total", 0.0)) + "): no new entries for the rest of the day";
    auto* box = qobject_cast<QCheckBox*>(findWidget("chkNoEntryS1"));
    auto* field = qobject_cast<QLineEdit*>(findWidget("txtNoEntryS1"));
    // A time that does not read as HH:MM refuses nothing here; readRules reports that rule as not
    // armed.
    if (box && field && box->isChecked())
        if (const auto after = secondsOfDay(field->text())) {
            const format::DateTime india = format::indiaTime(now());
            const int nowSeconds = int(india.hour * 3600 + india.minute * 60 + india.second);
            // The set minute itself is already closed: with 15:00 an entry at 14:59:59 passes and
            // one at 15:00:00 is refused.
            if (nowSeconds >= *after)
                return "no new entries after " + timeText(*after).substr(0, 5) +
                       " India time (the no-entry time)";
        }
    return std::nullopt;
}

bool functions::refuseEntry(const char* what) {
    // Two optionals are nested here: the outer one is from guarded, the inner one is
    // entryRefusal's answer. Either being empty means no refusal, and the reason itself takes two
    // dereferences.
    const auto why = guarded("refuseEntry", " - ", [&] { return entryRefusal(); });
    if (!why || !*why)
        return false;
    addEvent(EventKind::Warning, std::string(what) + " refused: " + **why);
    return true;
}

namespace {
// Identifies a leg's saved state by side and token, so the same instrument sold and bought keeps
// two separate entries. The result is a key in the saved file: another wording would orphan the
// state already stored.
std::string legKey(QTableWidget* table, int row, int tokenColumn) {
    const QTableWidgetItem* token = table->item(row, tokenColumn);
    return std::string(table->objectName() == "tblSoldPositionsS1" ? "Sold " : "Bought ") +
           (token ? token->text().toStdString() : std::string());
}
}  // namespace

// Puts a leg's saved stop back into its row. It has to come before move_stops next judges the row,
// since that stores whatever the field shows and would replace the saved level with an empty text.
void functions::restore_rule_levels(QTableWidget* table, int row) {
    const Json& legs = rulesOf().value("Legs", Json::object());
    const auto leg = legs.find(legKey(table, row, need(&ColumnMap::colSymbol)));
    // A leg without a saved stop keeps what its field already holds.
    if (leg == legs.end() || !leg->contains("Leg SL"))
        return;
    const std::string level = leg->value("Leg SL", std::string());
    if (auto* field = qobject_cast<QLineEdit*>(table->cellWidget(row, need(&ColumnMap::colLegSL))))
        if (!level.empty())
            field->setText(QString::fromStdString(level));
}

// Trailing stop-losses and stop-losses to cost, leg by leg, before the row rules judge them.
void functions::move_stops() {
    // Each leg has a small saved state: "Leg SL" is the level last shown, "Cost" tells that the
    // move to cost is done, "Best" is the best price seen and "Steps" the trailing steps already
    // applied. The cost move comes before the trail, so a trail in the same pass starts from the
    // level it set.
    const Rules r = readRules(*this);
    Json& rules = rulesOf();
    Json& legs = rules["Legs"];
    if (!legs.is_object())
        legs = Json::object();
    bool changed = false;
    std::set<std::string> present;
    for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
        auto* table = widget<QTableWidget>(name);
        const bool sold = table->objectName() == "tblSoldPositionsS1";
        for (int row = 0; row < table->rowCount(); ++row) {
            const std::string key = legKey(table, row, need(&ColumnMap::colSymbol));
            // Noted before any test can skip the row, so a leg that cannot be judged, or is not
            // judged because no stop rule is armed, keeps its state in the cleanup below.
            present.insert(key);
            if (!r.movesStops())
                continue;
            const std::string leg = cellShown(table, row, colStrike) + " " +
                                    cellShown(table, row, colCP) + (sold ? " (sold)" : " (bought)");
            try {
                const QTableWidgetItem* marker = table->item(row, need(&ColumnMap::colSLPlaced));
                if (!marker || marker->text() != "Not Placed")
                    continue;  // already on its way out
                auto* field =
                    qobject_cast<QLineEdit*>(table->cellWidget(row, need(&ColumnMap::colLegSL)));
                if (!field)
                    throw std::runtime_error("the row has no Leg SL field");
                const auto average = readNumber(cellShown(table, row, colPrice));
                const auto ltp = readNumber(cellShown(table, row, colLTP));
                if (!average || !ltp)
                    throw std::runtime_error("its average or LTP is not a number");
                if (*ltp <= 0)
                    continue;  // no price yet
                Json& state = legs[key];
                if (!state.is_object())
                    state = Json::object();
                // Profit per unit, positive when the leg is winning: sold at 100 with the LTP at
                // 80 gives 20, bought at the same prices gives -20.
                const double gain = sold ? *average - *ltp : *ltp - *average;
                // Reads the field at each call, because the cost move may have changed it since
                // the start of the row.
                auto currentSL = [&]() -> std::optional<double> {
                    const QString text = field->text().trimmed();
                    return text.isEmpty() ? std::nullopt : readNumber(text.toStdString());
                };
                // Field, saved state and log line change together here; `changed` leads to one
                // save at the end of the pass.
                auto moveTo = [&](double level, const std::string& rule, const std::string& why) {
                    const QString before = field->text().trimmed();
                    field->setText(QString::fromStdString(money(level)));
                    state["Leg SL"] = money(level);
                    changed = true;
                    addEvent(EventKind::Risk,
                             rule + ": " + leg + " Leg SL " +
                                 (before.isEmpty() ? std::string("(none)") : before.toStdString()) +
                                 " -> " + money(level) + ": " + why);
                };
                // Done once per leg. After that the user may loosen the stop again without it
                // being pulled back to cost at the next check.
                if (r.cost && !state.value("Cost", false)) {
                    // A percentage is taken of the leg's average: 10 % on an average of 200 asks
                    // for a gain of 20.
                    const double at = r.costPercent ? *average * r.costAt / 100 : r.costAt;
                    // The small allowance keeps a gain that equals the target on paper from
                    // failing by a floating-point rounding error.
                    if (gain + 1e-9 >= at) {
                        state["Cost"] = true;
                        changed = true;
                        const auto sl = currentSL();
                        // The stop moves only if that tightens it. Sold at 200, a stop of 240 goes
                        // to 200 while one of 190 stays; "Cost" is set in both cases.
                        if (!sl || (sold ? *sl > *average : *sl < *average))
                            moveTo(*average, "SL to cost",
                                   money(gain) + " in profit (LTP " + money(*ltp) +
                                       "), its SL moves to its average " + money(*average));
                    }
                }
                if (r.trail) {
                    const auto sl = currentSL();
                    if (!sl) {
                        // Said once for the leg, and again only if a stop was there in the
                        // meantime, as the erase below shows.
                        if (rulesSaid_.insert("no SL " + key).second)
                            addEvent(EventKind::Warning,
                                     "Trailing SL: " + leg + " has no Leg SL to trail");
                    } else {
                        rulesSaid_.erase("no SL " + key);
                        // Percentages refer to the average and not to the current price, so step
                        // and move keep their size while the price runs.
                        const double every =
                            r.trailPercent ? *average * r.trailEvery / 100 : r.trailEvery;
                        const double by = r.trailPercent ? *average * r.trailBy / 100 : r.trailBy;
                        // The best price so far: the trail never follows the price back.
                        double best = state.value("Best", *ltp);
                        best = sold ? std::min(best, *ltp) : std::max(best, *ltp);
                        // Prices at or below 0 were skipped above, so the default of -1 differs
                        // from any real price and the first one is stored.
                        if (state.value("Best", -1.0) != best) {
                            state["Best"] = best;
                            changed = true;
                        }
                        const double favour = sold ? *average - best : best - *average;
                        // Whole steps only, counted from the average. Sold at 200 with a best
                        // price of 178 and a step of 10, 22 / 10 gives 2. The allowance counts 0.3
                        // / 0.1 as 3, although the division comes out just under it.
                        const long long steps =
                            favour <= 0 ? 0
                                        : static_cast<long long>(std::floor(favour / every + 1e-9));
                        const long long applied = state.value("Steps", 0LL);
                        // Only steps not yet applied move the stop, and they move it from where it
                        // stands now. With moves of 5, the first 2 steps take a sold leg's stop
                        // from 240 to 230; if the user then sets 235, the third step makes it 230.
                        // A price that falls back gives no fewer steps, since `best` does not.
                        if (steps > applied) {
                            state["Steps"] = steps;
                            const double move = double(steps - applied) * by;
                            moveTo(sold ? *sl - move : *sl + move, "Trailing SL",
                                   "the price moved " + money(favour) +
                                       " in its favour from its "
                                       "average " +
                                       money(*average) + " (LTP " + money(*ltp) + "), " +
                                       std::to_string(steps) + " steps of " + money(every));
                        }
                    }
                }
                // The level the row shows, whoever set it, comes back after a restart.
                const std::string shown = field->text().trimmed().toStdString();
                if (state.value("Leg SL", std::string()) != shown) {
                    state["Leg SL"] = shown;
                    changed = true;
                }
                rulesSaid_.erase("cannot " + key);
            } catch (const std::exception& e) {
                // The prefix keeps this notice apart from the missing-stop one in the same set; a
                // row judged to its end clears it.
                if (rulesSaid_.insert("cannot " + key).second)
                    addEvent(EventKind::Warning,
                             "Risk rules cannot judge " + leg + ", skipped: " + e.what());
            }
        }
    }
    // Legs no longer open take their state with them.
    for (auto it = legs.begin(); it != legs.end();) {
        // Without this, a leg closed and opened again would inherit the old best price and steps,
        // and its trail would not move until it had passed them.
        if (!present.count(it.key())) {
            it = legs.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    // This runs every second, so the file is written only when something differs.
    if (changed)
        save_risk_rules();
}

// When a sold leg exits on its stop, the stops of the other sold legs are brought down to their
// own averages. The fired row is still in the table at this point and is left out by its index.
void functions::cost_after_sl(QTableWidget* table, int firedRow) {
    guarded("cost_after_sl", " - ", [&] {
        if (table->objectName() != "tblSoldPositionsS1")
            return;
        const Rules r = readRules(*this);
        if (!r.costOnSL)
            return;
        const std::string firedType = cellShown(table, firedRow, colCP);
        const std::string fired = cellShown(table, firedRow, colStrike) + " " + firedType;
        // Only a straddle or a strangle: a sold leg of the other type stands beside it.
        bool paired = false;
        // Two sold legs that are both CE do not count as a pair, while a CE beside a PE does.
        for (int row = 0; row < table->rowCount(); ++row)
            paired |= row != firedRow && cellShown(table, row, colCP) != firedType;
        if (!paired)
            return;
        Json& legs = rulesOf()["Legs"];
        if (!legs.is_object())
            legs = Json::object();
        // Once a pair is found every other sold row is considered, including those of the fired
        // leg's type. Rows already on their way out, or without a readable average, are passed
        // over.
        for (int row = 0; row < table->rowCount(); ++row) {
            if (row == firedRow)
                continue;
            const QTableWidgetItem* marker = table->item(row, need(&ColumnMap::colSLPlaced));
            auto* field =
                qobject_cast<QLineEdit*>(table->cellWidget(row, need(&ColumnMap::colLegSL)));
            const auto average = readNumber(cellShown(table, row, colPrice));
            if (!marker || marker->text() != "Not Placed" || !field || !average)
                continue;
            const QString before = field->text().trimmed();
            const auto sl = before.isEmpty() ? std::nullopt : readNumber(before.toStdString());
            // Sold legs are safer with a lower stop: at an average of 150, a stop of 190 comes
            // down to 150 and one of 140 is left alone.
            if (sl && *sl <= *average)
                continue;  // tighter already
            field->setText(QString::fromStdString(money(*average)));
            Json& state = legs[legKey(table, row, need(&ColumnMap::colSymbol))];
            if (!state.is_object())
                state = Json::object();
            state["Leg SL"] = money(*average);
            // Marks the move as done for move_stops too, which would otherwise make it once more
            // if the user loosened the stop.
            state["Cost"] = true;
            addEvent(EventKind::Risk,
                     "SL to cost: " + cellShown(table, row, colStrike) + " " +
                         cellShown(table, row, colCP) + " (sold) Leg SL " +
                         (before.isEmpty() ? std::string("(none)") : before.toStdString()) +
                         " -> " + money(*average) + ": " + fired + " exited on its SL");
        }
        save_risk_rules();
    });
}

// The open legs exit-all would close, as the lines name them.
std::string functions::openLegNames() {
    std::string names;
    // Bought legs are listed only while this box is ticked.
    const bool bought = widget<QCheckBox>("chkExitSoldPositionS1")->isChecked();
    for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
        auto* table = widget<QTableWidget>(name);
        if (table->objectName() == "tblBuyPositionsS1" && !bought)
            continue;
        for (int row = 0; row < table->rowCount(); ++row)
            names += (names.empty() ? "" : ", ") + cellShown(table, row, colStrike) + " " +
                     cellShown(table, row, colCP);
    }
    return names.empty() ? std::string("no open legs") : names;
}

// Whether the square-off's time has come today and it has not acted for that time yet.
static bool squareOffDue(functions& desk, const Rules& r) {
    if (!r.squareOff)
        return false;
    const format::DateTime india = format::indiaTime(desk.now());
    const int nowSeconds = int(india.hour * 3600 + india.minute * 60 + india.second);
    const Json& done = desk.rulesOf().value("Square Off", Json::object());
    // The record holds the day and the set time. After acting at 15:15, moving the time to 15:25
    // makes it due once more the same day, while leaving it unchanged does not.
    const bool doneToday = done.value("Date", std::string()) == format::isoDate(india.date) &&
                           done.value("At", std::string()) == timeText(*r.squareOff);
    // Any moment after the set time counts, so a program started late still finds the square-off
    // due.
    return nowSeconds >= *r.squareOff && !doneToday;
}

// Logs which armed rules are waiting, without judging them. Check_SL passes true for stale prices,
// when the stops are not moved either; strategy_rules passes false, as the stop moves have had
// their turn by then.
void functions::hold_rules(const std::string& why, bool stopsToo) {
    const Rules r = readRules(*this);
    const Json& rules = rulesOf();
    std::vector<std::string> held;
    if (stopsToo && r.movesStops())
        held.push_back("the stop-loss moves");
    if (r.lock)
        held.push_back("the profit lock");
    if (r.loss && !rules.contains("Loss Limit"))
        held.push_back("the daily loss limit");
    // One line per hold: the flag is cleared by strategy_rules when every open leg has a price
    // again. The square-off has a flag of its own, because its time may come while the other rules
    // are already held.
    if (!held.empty() && !rulesHeld_) {
        rulesHeld_ = true;
        std::string list;
        for (const std::string& h : held)
            list += (list.empty() ? "" : ", ") + h;
        addEvent(EventKind::Warning,
                 "Risk rules held while " + why + ": " + list + " wait for live prices");
    }
    if (squareOffDue(*this, r) && !squareOffHeld_) {
        squareOffHeld_ = true;
        addEvent(EventKind::Warning, "Timed square-off at " + timeText(*r.squareOff).substr(0, 5) +
                                         " is due but " + why +
                                         ": it waits for live prices to price its exits");
    }
}

// Judges the rules that concern the whole strategy, in the order square-off, daily loss limit,
// profit lock. Each writes its record to the saved state, which is how the next pass or a
// restarted program knows what has already been done.
void functions::strategy_rules(const std::optional<double>& profit, long long wait) {
    // A leg without a price yet (just restored, just filled) counts at 0 in the P&L, and its
    // exit would be priced from 0: nothing is judged on it.
    std::string unpriced;
    for (const char* name : {"tblSoldPositionsS1", "tblBuyPositionsS1"}) {
        auto* table = widget<QTableWidget>(name);
        for (int row = 0; row < table->rowCount(); ++row) {
            const auto ltp = readNumber(cellShown(table, row, colLTP));
            if (!ltp || *ltp <= 0)
                unpriced += (unpriced.empty() ? "" : ", ") + cellShown(table, row, colStrike) +
                            " " + cellShown(table, row, colCP);
        }
    }
    if (!unpriced.empty()) {
        hold_rules(unpriced + " has no price yet", false);
        return;
    }
    // Prices are complete, so the next hold is announced again.
    rulesHeld_ = false;
    squareOffHeld_ = false;
    const Rules r = readRules(*this);
    Json& rules = rulesOf();
    const auto checkedAt = now();

    // Comes before the test for a profit, because the clock alone decides it.
    if (squareOffDue(*this, r)) {
        const format::DateTime india = format::indiaTime(checkedAt);
        // Recorded and saved before exitAll, so the next check finds the square-off done and does
        // not send the exits a second time.
        rules["Square Off"] = {{"Date", format::isoDate(india.date)},
                               {"At", timeText(*r.squareOff)},
                               {"Done", format::clockText(india)}};
        save_risk_rules();
        const std::string line = "Timed square-off at " + timeText(*r.squareOff).substr(0, 5) +
                                 ": exiting every open leg (" + openLegNames() + ")";
        addEvent(EventKind::Risk, line);
        exitAll("Timed square-off");
    }
    if (!profit)
        return;

    // The record's presence ends the judging, so the limit acts once however long the loss lasts.
    if (r.loss && !rules.contains("Loss Limit")) {
        // The limit is entered as a positive amount: with 5000, a profit of -5000 reaches it and
        // -4999 does not.
        const bool reached = *profit <= -r.lossLimit;
        // Called when the limit is not reached as well, so that lossSince_ follows a recovery and
        // the seconds must run without a break.
        const long long seconds = breachedSeconds(lossSince_, reached, checkedAt);
        if (reached && seconds >= wait && seconds >= 1) {
            // Written before the exits go out: entryRefusal looks for this record, so new entries
            // are already refused while the legs are being closed.
            rules["Loss Limit"] = {{"Limit", r.lossLimit},
                                   {"Total", *profit},
                                   {"At", format::clockText(format::indiaTime(checkedAt))}};
            save_risk_rules();
            lossSince_.reset();
            const std::string line = "Daily loss limit " + money(r.lossLimit) +
                                     " reached: the day's total is " + money(*profit) +
                                     "; exiting every open leg (" + openLegNames() +
                                     ") and taking no new entries for the rest of the day";
            addEvent(EventKind::Risk, line);
            exitAll("Daily loss limit");
            show_rules_summary();
        }
    }

    if (!r.lock)
        return;
    bool changed = false;
    if (!rules.contains("Lock")) {
        // The lock has not been reached, so there is no level to fall back to.
        if (*profit < r.lockAt)
            return;
        rules["Lock"] = {{"Level", r.lockTo}, {"Peak", *profit}};
        changed = true;
        addEvent(EventKind::Risk, "Profit lock: P&L " + money(*profit) + " reached " +
                                      money(r.lockAt) + ": " + money(r.lockTo) +
                                      " locked; all legs exit if the P&L falls back to it");
    }
    Json& lock = rules["Lock"];
    // The peak can only rise, and the lock raised from it does not come down when the P&L does.
    const double peak = std::max(lock.value("Peak", *profit), *profit);
    if (peak != lock.value("Peak", 0.0)) {
        lock["Peak"] = peak;
        changed = true;
    }
    if (r.lockEvery > 0 && peak > r.lockAt) {
        // Counted from the P&L that set the lock: at 5000, locked to 2000, with steps of 1000
        // raising 500, a peak of 7200 gives 2 whole steps and a lock of 3000.
        const double raised =
            r.lockTo + std::floor((peak - r.lockAt) / r.lockEvery + 1e-9) * r.lockRaise;
        if (raised > lock.value("Level", r.lockTo)) {
            lock["Level"] = raised;
            changed = true;
            addEvent(EventKind::Risk, "Profit lock raised to " + money(raised) + ": the P&L " +
                                          "reached " + money(peak));
        }
    }
    if (changed) {
        save_risk_rules();
        show_rules_summary();
    }
    const double level = lock.value("Level", r.lockTo);
    // Touching the lock counts as fallen, and the seconds are counted as for the other rules, so a
    // dip shorter than the wait does not exit.
    const bool fallen = *profit <= level;
    const long long seconds = breachedSeconds(lockSince_, fallen, checkedAt);
    if (!fallen || seconds < wait || seconds < 1)
        return;
    // Composed before the box is unticked below. That erases the "Lock" entry, and `lock` refers
    // into it, so it must not be read afterwards.
    const std::string line = "Profit lock: the P&L " + money(*profit) + " fell back to the lock " +
                             money(level) + " (peak " + money(lock.value("Peak", *profit)) +
                             "): exiting every open leg (" + openLegNames() +
                             "); the lock is now disarmed, tick it again to re-arm";
    addEvent(EventKind::Risk, line);
    exitAll("Profit lock");
    // Unticking saves the settings and clears the lock.
    widget<QCheckBox>("chkLockProfitS1")->setChecked(false);
    // Comes last, as unticking the box runs risk_rules_changed, which may put another rule's
    // problem on the status line.
    update_statusbar(QString::fromStdString(line), "Red");
}

}  // namespace vexlo
