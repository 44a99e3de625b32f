#pragma once
// The sign-in blocks the window's thread for several seconds (sign-in, five contract masters,
// the price stream). This keeps the window painted and shows which step runs, without letting any
// other handler run meanwhile: while it lives, only paint, layout and window-system events are
// delivered. Input and close requests are dropped, timers fire only afterwards, and the only
// queued calls delivered are the desk's own (no ticker exists before the sign-in ends).

#include <memory>

#include <QObject>
#include <QString>

class QWidget;
class QProgressDialog;

namespace vexlo {

class LoginProgress : public QObject {
  public:
    // `parent` is the window the dialog is modal to; `relay` is the one object whose queued
    // calls still run (the desk, whose status line the socket thread updates).
    LoginProgress(QWidget* parent, QObject* relay);
    ~LoginProgress() override;

    // Shows `text` as the running step and repaints.
    void step(const QString& text);
    // Repaints without changing the step; for waits.
    void pump();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<QProgressDialog> dialog_;
    QObject* relay_;
};

}  // namespace vexlo
