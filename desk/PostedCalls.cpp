#include "desk/PostedCalls.h"

#include <deque>
#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace vexlo {

// One event at most is on its way to the relay, and every event is made on the receiver's
// thread: the poster only hands on the spare one. Whatever reads an event there (an
// application's event filter reads them all) then reads what its own thread wrote.
struct PostedCalls::Inbox {
    std::mutex lock;
    std::deque<std::function<void()>> calls;  // under `lock`
    Relay* relay = nullptr;                   // under `lock`; cleared when the relay goes
    QEvent* spare = nullptr;                  // under `lock`; there whenever none is on its way
};

// The receiver's child: each event it is sent runs the calls waiting by then, oldest first.
class PostedCalls::Relay : public QObject {
  public:
    Relay(std::shared_ptr<Inbox> inbox, QObject* receiver)
        : QObject(receiver), inbox_(std::move(inbox)) {}
    ~Relay() override {
        std::lock_guard guard(inbox_->lock);
        inbox_->relay = nullptr;
    }

  protected:
    void customEvent(QEvent*) override {
        const auto inbox = inbox_;  // a call may end this relay
        // The calls waiting when the event came, so that a flood of posts cannot keep this
        // thread from everything else.
        std::size_t batch = 0;
        {
            std::lock_guard guard(inbox->lock);
            batch = inbox->calls.size();
        }
        for (; batch > 0; --batch) {
            std::function<void()> call;
            {
                std::lock_guard guard(inbox->lock);
                if (!inbox->relay || inbox->calls.empty())
                    return;  // a call ended the relay or its owner
                call = std::move(inbox->calls.front());
                inbox->calls.pop_front();
            }
            call();
        }
        std::lock_guard guard(inbox->lock);
        if (!inbox->relay)
            return;
        if (!inbox->calls.empty())
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        else if (!inbox->spare)
            inbox->spare = new QEvent(QEvent::User);
    }

  private:
    std::shared_ptr<Inbox> inbox_;
};

PostedCalls::PostedCalls(QObject* receiver) : inbox_(std::make_shared<Inbox>()) {
    inbox_->spare = new QEvent(QEvent::User);
    inbox_->relay = new Relay(inbox_, receiver);
}

PostedCalls::~PostedCalls() {
    Relay* relay = nullptr;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(inbox_->lock);
        relay = inbox_->relay;
        dropped = std::move(inbox_->calls);
        delete inbox_->spare;
        inbox_->spare = nullptr;
    }
    delete relay;  // and with it the event still on its way to it
}

bool PostedCalls::post(std::function<void()> call) {
    std::lock_guard guard(inbox_->lock);
    // Under the lock: the relay clears itself under it when it goes, so nothing is posted to an
    // object being destroyed.
    if (!inbox_->relay)
        return false;
    inbox_->calls.push_back(std::move(call));
    if (inbox_->spare) {
        QCoreApplication::postEvent(inbox_->relay, inbox_->spare);
        inbox_->spare = nullptr;
    }
    return true;
}

}  // namespace vexlo
