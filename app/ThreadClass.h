#pragma once
// The ticker: a thread that wakes once a second and only emits signals. Receivers live on the
// window's thread, so every delivery is a queued call there.

#include <QMetaType>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "brokers/BrokerGateway.h"

Q_DECLARE_METATYPE(vexlo::FeedMessage)

namespace vexlo {

// Registers FeedMessage for queued delivery; safe to call more than once.
void registerFeedMessageType();

class ThreadClass : public QThread {
    Q_OBJECT
  public:
    explicit ThreadClass(QObject* parent = nullptr);
    ~ThreadClass() override;  // stops and joins

    // Asks the loop to end and cuts its sleep short; returns at once. wait() joins.
    void stop();

    // One second in the program; tests may shorten it.
    void setPeriod(std::chrono::milliseconds period) { period_ = period; }

  signals:
    void any_signal();
    void update_feed(vexlo::FeedMessage message);
    void update_OB();
    void check_SL();
    void unsubscribe_unwanted_strikes();

  protected:
    void run() override;

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::chrono::milliseconds period_{1000};
};

}  // namespace vexlo
