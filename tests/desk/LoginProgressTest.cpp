/*
 * Checks what a LoginProgress lets through while it is alive: its pump runs queued calls, drops
 * mouse clicks and holds timers back. The test posts one of each, pumps, and counts which took
 * effect, then leaves the scope and expects the window to answer as usual.
 */
#include <chrono>
#include <thread>

#include <QApplication>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "desk/LoginProgress.h"

namespace vexlo {
namespace {

TEST(LoginProgress, ShowsTheStepAndLetsNoClickOrTimerRunMeanwhile) {
    QWidget window;
    window.show();
    // In a window of its own, so that only the sign-in, not the dialog's modality, holds it.
    QPushButton button("Save");
    button.show();
    QObject other;
    int clicks = 0, queuedCalls = 0, timerCalls = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    auto click = [&] {
        const QPointF centre = button.rect().center();
        // A button emits clicked after a press and a release inside it, hence the pair at its
        // centre. postEvent takes ownership of the events, so they must come from the heap, and
        // they wait in the queue until events are next processed.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(&button, new QMouseEvent(type, centre, Qt::LeftButton,
                                                                 Qt::LeftButton, Qt::NoModifier));
    };
    {
        LoginProgress progress(&window);
        progress.step("Signing in to Shoonya...");
        auto* dialog = window.findChild<QProgressDialog*>();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->labelText(), "Signing in to Shoonya...");

        QMetaObject::invokeMethod(
            &other, [&] { ++queuedCalls; }, Qt::QueuedConnection);
        QTimer::singleShot(1, &other, [&] { ++timerCalls; });
        click();
        for (int k = 0; k < 5; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the timer is due
            progress.pump();
        }
        // The pointer found after the first step must show the new text: one dialog serves all the
        // steps.
        progress.step("Opening the price stream...");
        EXPECT_EQ(dialog->labelText(), "Opening the price stream...");
        EXPECT_EQ(queuedCalls, 1) << "queued calls are not lost";
        EXPECT_EQ(timerCalls, 0);
        EXPECT_EQ(clicks, 0);
    }
    EXPECT_EQ(window.findChild<QProgressDialog*>(), nullptr);
    // A timer held back during the sign-in fires afterwards.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The limit makes a timer that never fires fail the count below instead of looping forever.
    while (timerCalls == 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(timerCalls, 1);
    EXPECT_EQ(clicks, 0) << "the click during the sign-in was dropped";
    click();
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 1) << "and the same click now acts";
}

}  // namespace
}  // namespace vexlo
