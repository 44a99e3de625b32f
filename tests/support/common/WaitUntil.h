#pragma once
// Waits by condition with a deadline instead of fixed sleeps:
//   ASSERT_TRUE(vexlo::test::waitUntil([&] { return received.load() == 3; }));

#include <chrono>
#include <thread>

namespace vexlo::test {

template <class Predicate>
bool waitUntil(Predicate&& predicate,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace vexlo::test
