#pragma once
// A gate a thread waits at until the test opens it; at most `limit`, so that a fault that keeps
// the opener from running fails the test instead of hanging it.
//   gate.pass();                       // on the thread under test
//   if (gate.reached()) gate.open();   // on the test's

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vexlo::test {

class Gate {
  public:
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    void pass(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
        std::unique_lock guard(lock_);
        reached_ = true;
        changed_.wait_for(guard, limit, [&] { return open_; });
    }
    bool reached() {
        std::lock_guard guard(lock_);
        return reached_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    bool reached_ = false;
};

}  // namespace vexlo::test
