#include "desk/BrokerWorker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "desk/PostedCalls.h"

namespace vexlo {

namespace {

// Threads of destroyed workers that were still in a call.
std::mutex detachedLock;
std::condition_variable detachedChanged;
int detachedCount = 0;

}  // namespace

struct BrokerWorker::State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Task> queue;
    std::unique_ptr<PostedCalls> results;  // under `lock`; goes with the worker
    bool stopping = false;                 // written on the receiver's thread only
    std::size_t pending = 0;               // receiver's thread only
    bool finished = false;
    bool detached = false;
};

BrokerWorker::BrokerWorker(QObject* receiver) : state_(std::make_shared<State>()) {
    state_->results = std::make_unique<PostedCalls>(receiver);
    std::thread([state = state_] {
        std::unique_lock guard(state->lock);
        for (;;) {
            state->wake.wait(guard, [&] { return state->stopping || !state->queue.empty(); });
            if (state->stopping)
                break;
            Task task = std::move(state->queue.front());
            state->queue.pop_front();
            guard.unlock();
            std::function<void()> deliver = task();
            task = nullptr;  // whatever the call holds goes on this thread, not the receiver's
            guard.lock();
            // Under the lock: the destructor takes the results' queue away under it.
            if (!state->stopping && state->results)
                state->results->post([state, deliver = std::move(deliver)] {
                    --state->pending;
                    deliver();
                });
        }
        state->queue.clear();
        state->finished = true;
        const bool wasDetached = state->detached;
        guard.unlock();
        state->wake.notify_all();
        if (wasDetached) {
            std::lock_guard count(detachedLock);
            --detachedCount;
            detachedChanged.notify_all();
        }
    }).detach();
}

BrokerWorker::~BrokerWorker() {
    std::unique_lock guard(state_->lock);
    state_->stopping = true;
    auto queued = std::move(state_->queue);
    auto results = std::move(state_->results);
    state_->wake.notify_all();
    if (!state_->wake.wait_for(guard, closeGrace, [&] { return state_->finished; })) {
        state_->detached = true;
        std::lock_guard count(detachedLock);
        ++detachedCount;
    }
    guard.unlock();
    // The calls never started and the results never delivered are destroyed here, on the
    // receiver's thread.
    queued.clear();
    results.reset();
}

std::size_t BrokerWorker::pending() const {
    return state_->pending;
}

void BrokerWorker::submitTask(Task task) {
    ++state_->pending;
    std::lock_guard guard(state_->lock);
    state_->queue.push_back(std::move(task));
    state_->wake.notify_all();
}

bool BrokerWorker::awaitDetached(std::chrono::milliseconds timeout) {
    std::unique_lock count(detachedLock);
    return detachedChanged.wait_for(count, timeout, [] { return detachedCount == 0; });
}

}  // namespace vexlo
