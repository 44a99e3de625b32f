// The paper broker builds WebSocket frames under its state's lock and sends them after releasing
// it: the frames of two threads must still reach a client in the order they were built.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/HttpServer.h"
#include "paper/BrokerState.h"
#include "tests/support/common/Gate.h"
#include "tests/support/common/WaitUntil.h"

namespace vexlo::paper {
namespace {

// A connection that keeps what it is sent, in the order it is sent.
class Recording : public net::WsConnection {
  public:
    std::uint64_t id() const override { return 1; }
    const std::string& path() const override { return path_; }
    void sendText(std::string text) override { keep(std::move(text)); }
    void sendBinary(std::string bytes) override { keep(std::move(bytes)); }
    void close(std::uint16_t, std::string) override {}
    void drop() override {}
    void setAnswerPings(bool) override {}
    bool isOpen() const override { return true; }
    void sendRaw(std::string bytes) override { keep(std::move(bytes)); }
    std::vector<std::string> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

  private:
    void keep(std::string frame) {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
    }
    std::string path_ = "/";
    std::mutex mutex_;
    std::vector<std::string> frames_;
};

TEST(Outbox, FramesLeaveInTheOrderTheyWereBuilt) {
    auto client = std::make_shared<Recording>();
    std::mutex state;  // the broker state's lock
    // A subscription's acknowledgement is built first, and its thread is held before sending.
    test::Gate held;
    std::thread acknowledging([&] {
        Outbox outbox;
        {
            std::lock_guard lock(state);
            outbox.push_back({client, "tk 102.30"});
        }
        held.pass();
        send(outbox);
    });
    ASSERT_TRUE(test::waitUntil([&] { return held.reached(); }));
    // A price set meanwhile is built after it and sent at once.
    std::atomic<bool> sending{false};
    std::thread pricing([&] {
        Outbox outbox;
        {
            std::lock_guard lock(state);
            outbox.push_back({client, "tf 90.00"});
        }
        sending = true;
        send(outbox);
    });
    ASSERT_TRUE(test::waitUntil([&] { return sending.load(); }));
    held.open();
    acknowledging.join();
    pricing.join();
    EXPECT_EQ(client->frames(), (std::vector<std::string>{"tk 102.30", "tf 90.00"}));

    // An outbox dropped unsent gives its place up; one without frames takes none.
    {
        Outbox dropped;
        dropped.push_back({client, "never sent"});
    }
    Outbox empty;
    send(empty);
    Outbox next;
    next.push_back({client, "tf 91.00"});
    send(next);
    EXPECT_EQ(client->frames().back(), "tf 91.00");
    EXPECT_EQ(client->frames().size(), 3u);
}

}  // namespace
}  // namespace vexlo::paper
