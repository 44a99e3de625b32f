#pragma once
// The thread on which the desk waits for its broker, so that the window's thread never does.
//
// The desk's operations stay on the window's thread, one at a time. Each REST call (the
// order-book poll, funds, placement, modification, cancellation, positions) is handed here as
// a call; the calls run one after another in the order they were submitted (the buy leg of an
// action reaches the broker before its sell leg), and each result comes back to the window's
// thread as a queued call:
//
//   worker.submit<Json>([gw] { return gw->get_balance(); },
//                       [this](BrokerOutcome<Json> balance) { ... on the window's thread ... });
//
// A call that throws gives an outcome with its failure text: for a transport failure the
// broker's answer is unknown, not a refusal. Results of calls still running when the worker is
// destroyed are dropped; the thread is left to finish its call on its own (see below), so that
// closing the window never waits for a broker.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QObject;

namespace vexlo {

template <class T>
class BrokerOutcome {
  public:
    static BrokerOutcome success(T value) {
        BrokerOutcome o;
        o.value_ = std::move(value);
        return o;
    }
    static BrokerOutcome failure(std::string why) {
        BrokerOutcome o;
        o.failure_ = std::move(why);
        return o;
    }
    bool ok() const { return value_.has_value(); }
    const T& value() const { return *value_; }
    T& value() { return *value_; }
    // Why the call has no result (its exception's text); empty on success.
    const std::string& failure() const { return failure_; }

  private:
    std::optional<T> value_;
    std::string failure_;
};

class BrokerWorker {
  public:
    // Results are delivered on `receiver`'s thread, and only while `receiver` lives.
    explicit BrokerWorker(QObject* receiver);
    // Drops the calls not yet started; waits at most `closeGrace` for the running one and
    // otherwise leaves the thread to end by itself (its call has a deadline of its own).
    ~BrokerWorker();
    BrokerWorker(const BrokerWorker&) = delete;
    BrokerWorker& operator=(const BrokerWorker&) = delete;

    template <class T>
    void submit(std::function<T()> call, std::function<void(BrokerOutcome<T>)> onResult) {
        submitTask([call = std::move(call),
                    onResult = std::move(onResult)]() mutable -> std::function<void()> {
            auto outcome = run(call);
            return [onResult = std::move(onResult), outcome = std::move(outcome)]() mutable {
                onResult(std::move(outcome));
            };
        });
    }

    // Calls submitted whose results have not been delivered yet (window's thread only).
    std::size_t pending() const;
    bool idle() const { return pending() == 0; }

    // Waits until every worker thread left running by a destroyed worker has ended, at most
    // `timeout`; true when none is left. The program calls it before it returns from main.
    static bool awaitDetached(std::chrono::milliseconds timeout);

    static constexpr std::chrono::milliseconds closeGrace{250};

  private:
    struct State;
    // Runs on the worker's thread and returns what to run on the receiver's thread.
    using Task = std::function<std::function<void()>()>;
    void submitTask(Task task);

    template <class T>
    static BrokerOutcome<T> run(std::function<T()>& call) {
        try {
            return BrokerOutcome<T>::success(call());
        } catch (const std::exception& e) {
            return BrokerOutcome<T>::failure(e.what());
        } catch (...) {
            return BrokerOutcome<T>::failure("unknown failure");
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace vexlo
