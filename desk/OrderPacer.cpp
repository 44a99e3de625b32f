#include "desk/OrderPacer.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace vexlo {

OrderPacer::OrderPacer(int perSecond, Now now, Wait wait)
    : perSecond_(perSecond), now_(std::move(now)), wait_(std::move(wait)) {}

OrderPacer::Wait OrderPacer::defaultWait() {
    return [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); };
}

void OrderPacer::forgetOld(TimePoint now) const {
    while (!sent_.empty() && now - sent_.front() >= std::chrono::seconds(1))
        sent_.pop_front();
}

bool OrderPacer::mustWait() const {
    if (perSecond_ <= 0)
        return false;
    forgetOld(now_());
    return static_cast<int>(sent_.size()) >= perSecond_;
}

std::chrono::steady_clock::duration OrderPacer::reserve() {
    if (perSecond_ <= 0)
        return {};
    const TimePoint now = now_();
    forgetOld(now);
    TimePoint at = now;
    // The order that would be the rate's first within one second of this one must have left
    // the second by then.
    if (static_cast<int>(sent_.size()) >= perSecond_)
        at = std::max(now, sent_[sent_.size() - static_cast<std::size_t>(perSecond_)] +
                               std::chrono::seconds(1));
    sent_.push_back(at);
    return at - now;
}

bool OrderPacer::beforeSend() {
    if (perSecond_ <= 0)
        return false;
    bool waited = false;
    TimePoint now = now_();
    forgetOld(now);
    while (static_cast<int>(sent_.size()) >= perSecond_) {
        // The oldest order in the window leaves it one second after it was sent.
        wait_(sent_.front() + std::chrono::seconds(1) - now);
        waited = true;
        now = now_();
        forgetOld(now);
    }
    sent_.push_back(now);
    return waited;
}

}  // namespace vexlo
