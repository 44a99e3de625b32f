#pragma once
// Keeps the desk's orders within the exchanges' rate for API orders: at most `perSecond` orders
// leave in any window of one second, across calls. Since April 2026 orders beyond the rate are
// rejected, which would lose exactly the slices of an exit-all.

#include <chrono>
#include <deque>
#include <functional>

namespace vexlo {

class OrderPacer {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;
    using Wait = std::function<void(std::chrono::steady_clock::duration)>;

    // perSecond 0 or below: no limit.
    explicit OrderPacer(int perSecond, Now now = &std::chrono::steady_clock::now,
                        Wait wait = defaultWait());

    // Waits, if needed, until one more order may leave now, and counts it as sent. True when it
    // had to wait.
    bool beforeSend();
    // Counts one more order as leaving at the earliest moment the rate allows, without
    // waiting; how long from now until then. The order's sender waits that long (wait()), on
    // whatever thread it sends from.
    std::chrono::steady_clock::duration reserve();
    const Wait& wait() const { return wait_; }
    // Whether the next order would have to wait.
    bool mustWait() const;
    int perSecond() const { return perSecond_; }

    static Wait defaultWait();

  private:
    void forgetOld(TimePoint now) const;

    int perSecond_;
    Now now_;
    Wait wait_;
    mutable std::deque<TimePoint> sent_;
};

}  // namespace vexlo
