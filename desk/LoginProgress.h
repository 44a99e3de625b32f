#pragma once
// The sign-in blocks the window's thread for several seconds (sign-in, five contract masters,
// the price stream). This keeps the window painted and shows which step runs, without letting the
// trader's input or a timer start another handler meanwhile: input and close requests are
// dropped, timer ticks come again once the sign-in ends, and queued calls are delivered (Qt's
// widgets rely on them, and no ticker exists before the sign-in ends).

#include <memory>

#include <QObject>
#include <QString>

class QWidget;
class QProgressDialog;

namespace vexlo {

class LoginProgress : public QObject {
  public:
    // `parent` is the window the dialog is modal to.
    explicit LoginProgress(QWidget* parent);
    ~LoginProgress() override;

    // Shows `text` as the running step and repaints.
    void step(const QString& text);
    // Repaints without changing the step; for waits.
    void pump();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<QProgressDialog> dialog_;
};

}  // namespace vexlo
