#include "app/ThreadClass.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include "store/Console.h"

namespace vexlo {

void registerFeedMessageType() {
    qRegisterMetaType<vexlo::FeedMessage>();
    qRegisterMetaType<vexlo::FeedMessage>("vexlo::FeedMessage");
    qRegisterMetaType<vexlo::FeedMessage>("FeedMessage");
}

ThreadClass::ThreadClass(QObject* parent) : QThread(parent) {
    registerFeedMessageType();
}

ThreadClass::~ThreadClass() {
    stop();
    wait();
}

void ThreadClass::stop() {
    QMutexLocker lock(&mutex_);
    stopping_ = true;
    wake_.wakeAll();
}

void ThreadClass::run() {
    printLine("Starting thread...");
    QMutexLocker lock(&mutex_);
    while (!stopping_) {
        lock.unlock();
        emit any_signal();
        emit update_OB();
        emit check_SL();
        emit unsubscribe_unwanted_strikes();
        lock.relock();
        // Sleeps out the second unless stop() cuts it short.
        const QDeadlineTimer deadline(period_.count());
        while (!stopping_ && !deadline.hasExpired())
            wake_.wait(&mutex_, deadline);
    }
}

}  // namespace vexlo
