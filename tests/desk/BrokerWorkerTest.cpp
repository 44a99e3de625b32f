// The broker worker and the hand-over beneath it: calls in submission order off the receiver's
// thread, results back on it, nothing delivered into a receiver that is gone, and a destroyed
// worker that never waits for a call stuck at its broker.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QObject>

#include "DeskFixture.h"
#include "desk/BrokerWorker.h"
#include "desk/PostedCalls.h"
#include "tests/support/common/Gate.h"
#include "tests/support/common/WaitUntil.h"

namespace vexlo::test {
namespace {

bool pumpUntil(const std::function<bool()>& done) {
    return waitUntil([&] {
        QCoreApplication::processEvents();
        return done();
    });
}

TEST(BrokerWorker, RunsCallsInOrderOffTheReceiversThreadAndAnswersOnIt) {
    QObject receiver;
    BrokerWorker worker(&receiver);
    const auto here = std::this_thread::get_id();
    std::vector<int> ran;  // written by the worker's calls only
    std::vector<std::string> answered;
    bool callsOffThread = true, answersHere = true;
    for (int i = 0; i < 5; ++i)
        worker.submit<int>(
            [&, i] {
                callsOffThread = callsOffThread && std::this_thread::get_id() != here;
                ran.push_back(i);
                if (i == 3)
                    throw std::runtime_error("HTTP 500 from OrderBook");
                return i * 10;
            },
            [&](BrokerOutcome<int> outcome) {
                answersHere = answersHere && std::this_thread::get_id() == here;
                answered.push_back(outcome.ok() ? std::to_string(outcome.value())
                                                : "failed: " + outcome.failure());
            });
    EXPECT_EQ(worker.pending(), 5u);
    ASSERT_TRUE(pumpUntil([&] { return worker.idle(); }));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(answered,
              (std::vector<std::string>{"0", "10", "20", "failed: HTTP 500 from OrderBook", "40"}));
    EXPECT_TRUE(callsOffThread);
    EXPECT_TRUE(answersHere);
}

TEST(BrokerWorker, AStuckCallHoldsUpNeitherTheReceiverNorItsDestruction) {
    auto gate = std::make_shared<Gate>();
    bool answered = false, laterCallRan = false;
    {
        QObject receiver;
        BrokerWorker worker(&receiver);
        worker.submit<int>(
            [gate] {
                gate->pass();
                return 1;
            },
            [&](BrokerOutcome<int>) { answered = true; });
        worker.submit<int>(
            [&] {
                laterCallRan = true;
                return 2;
            },
            [&](BrokerOutcome<int>) { answered = true; });
        // The receiver's thread goes on while the call waits at its broker.
        bool timerFired = false;
        QMetaObject::invokeMethod(
            &receiver, [&] { timerFired = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(pumpUntil([&] { return timerFired && gate->reached(); }));
        EXPECT_EQ(worker.pending(), 2u);
    }  // destroyed with the call still stuck: it does not wait for it
    EXPECT_FALSE(BrokerWorker::awaitDetached(std::chrono::milliseconds(0)));
    gate->open();
    EXPECT_TRUE(BrokerWorker::awaitDetached(std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered) << "nothing is delivered once the worker is gone";
    EXPECT_FALSE(laterCallRan) << "calls not yet started are dropped";
}

TEST(BrokerWorker, AResultMayEndTheWorkerAndAGoneReceiverIsGivenNothing) {
    {
        QObject receiver;
        auto worker = std::make_unique<BrokerWorker>(&receiver);
        int answered = 0;
        for (int i = 0; i < 2; ++i)
            worker->submit<int>([i] { return i; },
                                [&](BrokerOutcome<int>) {
                                    ++answered;
                                    worker.reset();  // e.g. a new sign-in replacing the desk's
                                });
        ASSERT_TRUE(pumpUntil([&] { return answered == 1; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(answered, 1);
    }
    {
        auto receiver = std::make_unique<QObject>();
        BrokerWorker worker(receiver.get());
        std::atomic<bool> ran{false};
        bool answered = false;
        worker.submit<int>(
            [&] {
                ran = true;
                return 1;
            },
            [&](BrokerOutcome<int>) { answered = true; });
        ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
        receiver.reset();  // with its result posted or about to be
        QCoreApplication::processEvents();
        EXPECT_FALSE(answered);
    }
}

// The hand-over beneath the worker: many posting threads, one event on its way at a time.
TEST(PostedCalls, CallsFromSeveralThreadsAllRunInTheirOrderOnTheReceiversThread) {
    auto receiver = std::make_unique<QObject>();
    PostedCalls calls(receiver.get());
    const auto here = std::this_thread::get_id();
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<int>> ran(kThreads);  // receiver's thread only
    bool allHere = true;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                calls.post([&, t, i] {
                    allHere = allHere && std::this_thread::get_id() == here;
                    ran[t].push_back(i);
                });
        });
    ASSERT_TRUE(pumpUntil([&] {
        std::size_t total = 0;
        for (const auto& r : ran)
            total += r.size();
        return total == std::size_t(kThreads * kEach);
    }));
    for (auto& p : posters)
        p.join();
    std::vector<int> inOrder(kEach);
    for (int i = 0; i < kEach; ++i)
        inOrder[i] = i;
    for (const auto& r : ran)
        EXPECT_EQ(r, inOrder);
    EXPECT_TRUE(allHere);

    receiver.reset();
    bool late = false;
    EXPECT_FALSE(calls.post([&] { late = true; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(late);
}

}  // namespace
}  // namespace vexlo::test
