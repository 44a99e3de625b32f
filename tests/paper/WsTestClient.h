#pragma once
// A plain WebSocket client for testing the paper broker's feed from outside: connects (wss with
// the given CA, verification on), collects every frame on its own thread, sends text and pings.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexlo::paper::testing {

class WsTestClient {
  public:
    // `url`: "wss://127.0.0.1:PORT/NorenWSTP/" or "ws://...". Throws on a failed connection.
    WsTestClient(const std::string& url, const std::string& caFile);
    ~WsTestClient();

    void send(const std::string& text);
    void ping(const std::string& payload);
    void close();

    // Text frames as received, and how many binary frames and pongs came.
    std::vector<std::string> texts() const;
    int binaryFrames() const;
    int pongs() const;
    bool closed() const;  // by the peer or a failure

    // The first JSON frame from index `from` on that satisfies `match`, waiting up to `timeout`.
    std::optional<nlohmann::json> waitFor(
        const std::function<bool(const nlohmann::json&)>& match, std::size_t from = 0,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Sends the Noren connect message and waits for "ck".
    nlohmann::json connect(const std::string& uid, const std::string& token);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexlo::paper::testing
