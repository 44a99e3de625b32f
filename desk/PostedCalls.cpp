#include "desk/PostedCalls.h"

#include <deque>
#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace vexlo {

struct PostedCalls::Inbox {
    std::mutex lock;
    std::deque<std::function<void()>> calls;  // under `lock`
    Relay* relay = nullptr;                   // under `lock`; cleared when the relay goes
};

// The receiver's child: each event it is sent runs the oldest waiting call.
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
        const auto inbox = inbox_;  // the call may end this relay
        std::function<void()> call;
        {
            std::lock_guard guard(inbox->lock);
            if (inbox->calls.empty())
                return;
            call = std::move(inbox->calls.front());
            inbox->calls.pop_front();
        }
        call();
    }

  private:
    std::shared_ptr<Inbox> inbox_;
};

PostedCalls::PostedCalls(QObject* receiver) : inbox_(std::make_shared<Inbox>()) {
    inbox_->relay = new Relay(inbox_, receiver);
}

PostedCalls::~PostedCalls() {
    Relay* relay = nullptr;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(inbox_->lock);
        relay = inbox_->relay;
        dropped = std::move(inbox_->calls);
    }
    delete relay;  // and with it the events still on their way to it
}

bool PostedCalls::post(std::function<void()> call) {
    std::lock_guard guard(inbox_->lock);
    // Under the lock: the relay clears itself under it when it goes, so nothing is posted to an
    // object being destroyed.
    if (!inbox_->relay)
        return false;
    inbox_->calls.push_back(std::move(call));
    QCoreApplication::postEvent(inbox_->relay, new QEvent(QEvent::User));
    return true;
}

}  // namespace vexlo
