#include "desk/LoginProgress.h"

#include <QApplication>
#include <QEvent>
#include <QProgressDialog>

namespace vexlo {

LoginProgress::LoginProgress(QWidget* parent, QObject* relay) : relay_(relay) {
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

bool LoginProgress::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        // What it takes to show and paint windows.
        case QEvent::Paint:
        case QEvent::UpdateRequest:
        case QEvent::UpdateLater:
        case QEvent::Expose:
        case QEvent::PlatformSurface:
        case QEvent::WinIdChange:
        case QEvent::Show:
        case QEvent::ShowToParent:
        case QEvent::Hide:
        case QEvent::HideToParent:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Polish:
        case QEvent::PolishRequest:
        case QEvent::LayoutRequest:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::PaletteChange:
        case QEvent::ChildAdded:
        case QEvent::ChildPolished:
        case QEvent::ChildRemoved:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::ActivationChange:
        case QEvent::WindowStateChange:
        case QEvent::WindowBlocked:
        case QEvent::WindowUnblocked:
        case QEvent::ModifiedChange:
        case QEvent::WindowTitleChange:
        case QEvent::EnabledChange:
        case QEvent::ContentsRectChange:
        case QEvent::ScreenChangeInternal:
        case QEvent::ApplicationStateChange:
        case QEvent::ZOrderChange:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::FocusAboutToChange:
        case QEvent::DeferredDelete:
            return false;
        case QEvent::MetaCall:
            return watched != relay_;
        default:
            // Input, close requests, timers and sockets.
            return true;
    }
}

}  // namespace vexlo
