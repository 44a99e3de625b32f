#pragma once
// The Stocko market feed's connection: one WebSocket on a socket thread of its own that
// reconnects 0.1 s after every end, JSON subscription requests out, binary frames in, each
// decoded frame to the callback of its mode.
//
// Sends never block: a request made while the connection is down is held and goes out once it
// is up again, after the open callback (which renews the desk's subscriptions) has run. The
// connection sends WebSocket pings and takes a connection on which not even a pong arrives for
// `idleTimeout` as lost, so that a peer gone without a word cannot leave the desk on old prices.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brokers/BrokerGateway.h"
#include "brokers/stocko/StockoFeedWire.h"

namespace vexlo::net {
class WebSocketClient;
}

namespace vexlo::stocko {

// All optional. They run on the socket thread with no lock of the stream held, so they may
// subscribe themselves; they must not stop or destroy the stream.
struct FeedCallbacks {
    std::function<void(const FeedMessage&)> subscription_callback;  // modes 1 to 4
    std::function<void(const Json&)> order_update_callback;  // kept; the feed carries no orders
    std::function<void()> socket_open_callback;
    std::function<void()> socket_close_callback;
    std::function<void(const std::string&)> socket_error_callback;
    bool run_in_background = false;  // no effect: the feed always has its own thread
    bool market_depth = false;       // no effect
    std::function<void(const FeedMessage&)> market_status_messages_callback;
    std::function<void(const FeedMessage&)> exchange_messages_callback;
    std::function<void(const FeedMessage&)> oi_callback;
    std::function<void(const FeedMessage&)> dpr_callback;
};

struct StreamOptions {
    std::string endpoint;  // "wss://host/ws/v1/feeds"
    std::string clientId;  // the OAuth client id, not the login id
    std::string accessToken;
    std::string caFile;  // trusted besides the system store
    std::chrono::milliseconds reconnectDelay{100};
    std::chrono::milliseconds pingInterval{5000};
    std::chrono::milliseconds idleTimeout{20000};
    // Named warnings (a run of the connection that failed); by default to standard error.
    std::function<void(const std::string&)> warn;
};

// The endpoint with "?login_id=<client id>&access_token=<token>", both form-encoded. It holds
// the token: never log it (net::redactUrl drops the query).
std::string feedAddress(const std::string& endpoint, const std::string& clientId,
                        const std::string& accessToken);

class FeedConnection {
  public:
    FeedConnection();
    ~FeedConnection();  // stop()
    FeedConnection(const FeedConnection&) = delete;
    FeedConnection& operator=(const FeedConnection&) = delete;

    // Keeps the callbacks and connects on the socket thread; returns at once. A running
    // connection is stopped first. Throws std::invalid_argument for an endpoint that is not
    // ws:// or wss://, TransportError for a CA file that cannot be read.
    void start(StreamOptions options, FeedCallbacks callbacks);
    // Ends the connection and joins the socket thread; idempotent.
    void stop();
    // Ends the current connection, as a silent one must be, and connects anew.
    void restart();

    // Throws std::invalid_argument("Required parameter live_feed_type not of type
    // LiveFeedType") for a feed type outside the four, RequestError for an instrument the feed
    // cannot address (nothing is sent then), std::logic_error before start().
    void subscribe(const Instrument& instrument, LiveFeedType type = LiveFeedType::COMPACT);
    void subscribe(const std::vector<Instrument>& instruments,
                   LiveFeedType type = LiveFeedType::COMPACT);
    void unsubscribe(const Instrument& instrument, LiveFeedType type = LiveFeedType::COMPACT);
    void unsubscribe(const std::vector<Instrument>& instruments,
                     LiveFeedType type = LiveFeedType::COMPACT);

    bool connected() const { return connected_.load(); }
    // Frames refused as malformed, and text frames (which the feed does not read), so far.
    std::size_t malformedFrames() const { return malformed_.load(); }
    std::size_t textFrames() const { return text_.load(); }

  private:
    void send(std::string text);
    void onFrame(const std::string& data, bool binary);

    FeedCallbacks callbacks_;  // set before the socket thread starts, read only there
    StreamOptions options_;
    FrameDecoder decoder_;  // the socket thread's
    std::unique_ptr<net::WebSocketClient> socket_;
    std::mutex socketMutex_;
    std::mutex lifetimeMutex_;  // serialises start and stop
    std::atomic<bool> connected_{false};
    std::atomic<std::size_t> malformed_{0};
    std::atomic<std::size_t> text_{0};
};

}  // namespace vexlo::stocko
