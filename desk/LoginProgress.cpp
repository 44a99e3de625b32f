#include "desk/LoginProgress.h"

#include <QApplication>
#include <QEvent>
#include <QProgressDialog>

namespace vexlo {

LoginProgress::LoginProgress(QWidget* parent) {
    dialog_ = std::make_unique<QProgressDialog>(parent);
    dialog_->setWindowTitle(QStringLiteral("Vexlo"));
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setCancelButton(nullptr);
    dialog_->setRange(0, 0);  // busy: the steps have no measurable length
    dialog_->setMinimumDuration(0);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    qApp->installEventFilter(this);
    dialog_->show();
}

LoginProgress::~LoginProgress() {
    qApp->removeEventFilter(this);
    dialog_->hide();
}

void LoginProgress::step(const QString& text) {
    dialog_->setLabelText(text);
    pump();
}

void LoginProgress::pump() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool LoginProgress::eventFilter(QObject* /*watched*/, QEvent* event) {
    switch (event->type()) {
        // The trader's input: no button may act while the sign-in runs.
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
        case QEvent::InputMethod:
        case QEvent::Gesture:
        case QEvent::GestureOverride:
        // Closing the window mid-way would leave a half signed-in desk.
        case QEvent::Close:
            return true;
        // Timers repeat until their handler runs, so a swallowed tick comes again afterwards.
        case QEvent::Timer:
            return true;
        default:
            return false;
    }
}

}  // namespace vexlo
