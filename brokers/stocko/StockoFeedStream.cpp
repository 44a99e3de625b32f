// The gateway's price stream: the feed connection, opened with the address, client id and token
// that sign-in left.
#include "brokers/stocko/StockoFeedConnection.h"
#include "brokers/stocko/StockoStream.h"

namespace vexlo {

namespace {

// Adapts the gateway's stream interface to a FeedConnection. It owns the connection and holds a
// function that supplies the endpoint, client id and token.
class FeedStream final : public StockoStream {
  public:
    FeedStream(const Settings& settings, std::function<StockoStreamAccess()> access)
        : caFile_(settings.ca_file), access_(std::move(access)) {}

    void start_websocket(StreamCallbacks callbacks) override {
        // Asked anew at each start, so a token from a later sign-in is used without making a new
        // stream.
        const StockoStreamAccess access = access_();
        stocko::StreamOptions options;
        options.endpoint = access.endpoint;
        options.clientId = access.loginId;
        options.accessToken = access.token;
        options.caFile = caFile_;
        stocko::FeedCallbacks feed;
        // The market status, exchange message, open interest and price range callbacks are not set
        // here, so the connection decodes those frames and then drops them.
        feed.subscription_callback = std::move(callbacks.subscription_callback);
        feed.order_update_callback = std::move(callbacks.order_update_callback);
        feed.socket_open_callback = std::move(callbacks.socket_open_callback);
        feed.socket_close_callback = std::move(callbacks.socket_close_callback);
        feed.socket_error_callback = std::move(callbacks.socket_error_callback);
        feed.run_in_background = callbacks.run_in_background;
        feed.market_depth = callbacks.market_depth;
        connection_.start(std::move(options), std::move(feed));
    }
    void subscribe(const std::vector<Instrument>& instruments) override {
        // No feed type is passed, so the default, COMPACT, applies; unsubscribe must name the same
        // type and relies on the same default.
        connection_.subscribe(instruments);
    }
    void unsubscribe(const std::vector<Instrument>& instruments) override {
        connection_.unsubscribe(instruments);
    }
    void close_websocket() override { connection_.stop(); }
    // Does not call access_ again: the connection keeps the address, and so the token, of the last
    // start.
    void restart_websocket() override { connection_.restart(); }

  private:
    std::string caFile_;
    std::function<StockoStreamAccess()> access_;
    stocko::FeedConnection connection_;
};

}  // namespace

// Only stores the access function; it is first called by start_websocket.
std::unique_ptr<StockoStream> makeStockoStream(const Settings& settings,
                                               std::function<StockoStreamAccess()> access) {
    return std::make_unique<FeedStream>(settings, std::move(access));
}

}  // namespace vexlo
