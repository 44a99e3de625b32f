#pragma once
// The validator of a position row's number fields (levels, lots). A key the field cannot take is
// never dropped silently, as Qt's number validators do (a typed "20.5" in an integer field
// became "205"): the text stays as typed and the field shows in red why it is not taken, until
// it is mended. Whoever reads the field asks hasAcceptableInput().

#include <QLineEdit>
#include <QRegularExpression>
#include <QValidator>

namespace vexlo {

class EntryValidator : public QValidator {
  public:
    // Up to `decimals` decimal places, from `low` to `high`.
    EntryValidator(int decimals, double low, double high, QObject* parent);

    State validate(QString& input, int& pos) const override;
    // Turns `field` red with the reason while its text is not taken.
    void watch(QLineEdit* field) const;
    QString rule() const;

  private:
    int decimals_;
    double low_, high_;
    QRegularExpression pattern_;
};

}  // namespace vexlo
