/*
 * Runs a loop that emits four signals each period until stop() is called. update_feed is not
 * emitted by the loop; the window emits it through this object from the socket thread.
 */
#include "app/ThreadClass.h"

#include "platform/Console.h"

namespace vexlo {

void registerFeedMessageType() {
    qRegisterMetaType<vexlo::FeedMessage>();
    qRegisterMetaType<vexlo::FeedMessage>("vexlo::FeedMessage");
    qRegisterMetaType<vexlo::FeedMessage>("FeedMessage");
}

ThreadClass::ThreadClass(QObject* parent) : QThread(parent) {
    registerFeedMessageType();
}

// A QThread must not be destroyed while it runs, so the loop is ended and joined first.
ThreadClass::~ThreadClass() {
    stop();
    wait();
}

void ThreadClass::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

void ThreadClass::run() {
    printLine("Starting thread...");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Signals are emitted without the lock, so stop() need not wait for them.
        lock.unlock();
        emit any_signal();
        emit update_OB();
        emit check_SL();
        emit unsubscribe_unwanted_strikes();
        lock.lock();
        // Sleeps out the second unless stop() cuts it short.
        wake_.wait_for(lock, period_, [this] { return stopping_; });
    }
}

}  // namespace vexlo
