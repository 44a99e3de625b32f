/*
 * Stands in for the trading desk behind the window: each request is noted as a string, with its
 * arguments after a colon, and price messages are collected in their own list. Tests set the
 * answer and hooks for signing in, drive the window, and then read back what was called. The lists
 * and the emitter are shared between the window thread and worker threads, so one mutex guards
 * them. Calls that are expected on the window thread also note when they arrive on another one.
 */
#pragma once
// A desk that records what the window asks of it, so the shell's wiring tests without a broker.

#include <QApplication>
#include <QStringList>
#include <QTableWidget>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/DeskPort.h"

namespace vexlo::test {

// The public answer and hooks have no lock, so set them before another thread can call the methods
// that use them.
class FakeDesk final : public DeskPort {
  public:
    // What Login answers.
    bool loginAnswer = false;
    // Called once inside the next Login.
    std::function<void()> onLogin;
    // Called inside after_login, to look at the window's state at that moment.
    std::function<void()> onAfterLogin;

    // Returns a copy made under the lock, so a test can walk it while other threads go on
    // recording.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Matches the whole recorded string, arguments included: "cmbBroker_changed" alone does not
    // count "cmbBroker_changed:Shoonya".
    int count(const std::string& call) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
    }
    std::vector<FeedMessage> feeds() const {
        std::lock_guard lock(mutex_);
        return feeds_;
    }
    // Starts true and turns false for good at the first message from another thread, so it is also
    // true when no message came. Check feeds() as well.
    bool feedsOnWindowThread() const { return feedsOnWindowThread_; }
    // Emits a price message as the desk's price callback would, from the calling thread.
    void emitFeed(const FeedMessage& message) {
        // The emitter is copied under the lock and called after its release. It may lead straight
        // back to feed(), which takes the same non-recursive mutex and would deadlock.
        std::function<void(const FeedMessage&)> emitter;
        {
            std::lock_guard lock(mutex_);
            emitter = emitter_;
        }
        if (emitter)
            emitter(message);
    }

    void LoadConfig() override { record("LoadConfig"); }
    void adjust_column_width(QTableWidget* table) override {
        record("adjust_column_width:" + table->objectName().toStdString());
    }
    void update_PlaceOrder_window() override { record("update_PlaceOrder_window"); }
    void SaveConfig(const QString& a, const QString& b, const QString& c, const QString& d,
                    const QString& e, const QString& f, const QString& g) override {
        // All seven values go into one string in argument order; an empty one leaves two bars side
        // by side, so positions stay readable.
        record("SaveConfig:" + QStringList{a, b, c, d, e, f, g}.join('|').toStdString());
    }
    void update_strikes_in_placeOrderWindow(int depth) override {
        record("update_strikes_in_placeOrderWindow:" + std::to_string(depth));
    }
    void sybmbolS1_change(const QString& s) override {
        record("sybmbolS1_change:" + s.toStdString());
    }
    void expiryS1_change(const QString& s) override {
        record("expiryS1_change:" + s.toStdString());
    }
    void txtDefaultLots_Change(const QString& s) override {
        record("txtDefaultLots_Change:" + s.toStdString());
    }
    void start_Strtegy_clicked() override { record("start_Strtegy_clicked"); }
    void execute_clicked() override { record("execute_clicked"); }
    void Exit_All() override { record("Exit_All"); }
    void cmbBroker_changed(const QString& s) override {
        record("cmbBroker_changed:" + s.toStdString());
    }
    bool Login() override {
        record("Login");
        // The hook is taken out before it runs, so a Login made from inside the hook does not run
        // it again.
        if (auto hook = std::exchange(onLogin, nullptr))
            hook();
        return loginAnswer;
    }
    void after_login() override {
        // Recorded before the hook runs, so the hook already finds this call in calls().
        record("after_login");
        if (onAfterLogin)
            onAfterLogin();
    }
    void update_Orderbook() override { recordTick("update_Orderbook"); }
    void Check_SL() override { recordTick("Check_SL"); }
    void unsubscribe_unwanted_strike() override { recordTick("unsubscribe_unwanted_strike"); }
    void feed(const FeedMessage& message) override {
        std::lock_guard lock(mutex_);
        feeds_.push_back(message);
        if (QThread::currentThread() != qApp->thread())
            feedsOnWindowThread_ = false;
    }
    void setFeedEmitter(std::function<void(const FeedMessage&)> emitter) override {
        std::lock_guard lock(mutex_);
        emitter_ = std::move(emitter);
    }
    void close_websocket() override { record("close_websocket"); }

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // A call from the wrong thread gets a different name, so count("Check_SL") finds only those
    // made on the window thread and a test that expects them fails otherwise.
    void recordTick(const std::string& call) {
        if (QThread::currentThread() != qApp->thread())
            record(call + ":off-thread");
        else
            record(call);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<FeedMessage> feeds_;
    // Atomic because feedsOnWindowThread() reads it without the mutex.
    std::atomic<bool> feedsOnWindowThread_{true};
    std::function<void(const FeedMessage&)> emitter_;
};

}  // namespace vexlo::test
