/*
 * Sorts the text of a number field into taken or not yet taken, and refuses outright just what is
 * too long. watch() paints the field from that verdict, with rule() as the reason.
 */
#include "desk/EntryValidator.h"

namespace vexlo {

namespace {
// Longer texts are no number a field holds; refusing them keeps a stuck key from filling it.
constexpr int kLongest = 16;
}  // namespace

// With 2 decimals the pattern matches 20, 20. and .5 but not 20.555; with 0 it matches digits
// alone.
EntryValidator::EntryValidator(int decimals, double low, double high, QObject* parent)
    : QValidator(parent),
      decimals_(decimals),
      low_(low),
      high_(high),
      pattern_(decimals > 0 ? QStringLiteral("^\\d+(\\.\\d{0,%1})?$|^\\.\\d{1,%1}$").arg(decimals)
                            : QStringLiteral("^\\d+$")) {}

QValidator::State EntryValidator::validate(QString& input, int&) const {
    if (input.size() > kLongest)
        return Invalid;
    const QString text = input.trimmed();
    if (text.isEmpty() || !pattern_.match(text).hasMatch())
        return Intermediate;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Out of range is Intermediate, since a line edit drops a key that makes its text Invalid.
    return ok && value >= low_ && value <= high_ ? Acceptable : Intermediate;
}

QString EntryValidator::rule() const {
    const QString range =
        QStringLiteral("from %1 to %2").arg(QString::number(low_), QString::number(high_, 'f', 0));
    return decimals_ > 0 ? QStringLiteral("a number with at most %1 decimals, %2")
                               .arg(QString::number(decimals_), range)
                         : QStringLiteral("a whole number %1").arg(range);
}

void EntryValidator::watch(QLineEdit* field) const {
    auto show = [this, field] {
        // An empty field is not acceptable either, yet it stays unpainted.
        const bool refused = !field->text().isEmpty() && !field->hasAcceptableInput();
        field->setStyleSheet(refused ? QStringLiteral("QLineEdit { color: red; border: 1px solid "
                                                      "red; }")
                                     : QString());
        field->setToolTip(refused ? QStringLiteral("Not taken: needs ") + rule() : QString());
    };
    QObject::connect(field, &QLineEdit::textChanged, field, show);
    // textChanged tells of later edits, so text already there is judged here.
    show();
}

}  // namespace vexlo
