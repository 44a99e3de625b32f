#pragma once
// What a Noren gateway's price stream delivered, for the tests against the paper broker.

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "brokers/BrokerGateway.h"

namespace vexlo::noren_test {

// What the stream callbacks saw, shared with the socket thread. It stops the gateway's stream
// when it goes, so that no callback runs into a log that is gone.
struct StreamLog {
    explicit StreamLog(BrokerGateway& gateway) : gateway(gateway) {}
    ~StreamLog() { gateway.close_websocket(); }
    StreamLog(const StreamLog&) = delete;
    StreamLog& operator=(const StreamLog&) = delete;

    BrokerGateway& gateway;
    std::mutex mutex;
    std::vector<FeedMessage> messages;
    std::vector<std::string> errors;
    std::atomic<int> opens{0}, closes{0};

    StreamCallbacks callbacks(std::function<void()> onOpen = {}) {
        StreamCallbacks c;
        c.socket_open_callback = [this, onOpen] {
            ++opens;
            if (onOpen)
                onOpen();
        };
        c.socket_close_callback = [this] { ++closes; };
        c.socket_error_callback = [this](const std::string& e) {
            std::lock_guard lock(mutex);
            errors.push_back(e);
        };
        c.subscription_callback = [this](const FeedMessage& m) {
            std::lock_guard lock(mutex);
            messages.push_back(m);
        };
        return c;
    }
    int count(const std::string& type, const std::string& token) {
        std::lock_guard lock(mutex);
        return int(std::count_if(messages.begin(), messages.end(), [&](const FeedMessage& m) {
            return m.value("t", "") == type && m.value("tk", "") == token;
        }));
    }
};

}  // namespace vexlo::noren_test
