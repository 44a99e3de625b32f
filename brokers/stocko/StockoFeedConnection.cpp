/*
 * Runs the feed's socket and sorts what arrives on it. start() builds the address and handlers and
 * hands them to a WebSocket client. From then on each binary frame goes through onFrame, which
 * decodes it, picks the callback by the frame's route and calls it. Requests go the other way:
 * subscribe and unsubscribe build the JSON text and pass it to send(), which needs a socket made
 * by start(). socketMutex_ guards the socket pointer and lifetimeMutex_ keeps start and stop
 * apart.
 */
#include "brokers/stocko/StockoFeedConnection.h"

#include <stdexcept>

#include "format/FormEncoding.h"
#include "net/WebSocketClient.h"
#include "platform/Console.h"

namespace vexlo::stocko {

std::string feedAddress(const std::string& endpoint, const std::string& clientId,
                        const std::string& accessToken) {
    // An endpoint that already has a query is extended instead of given a second question mark:
    // one ending in "?v=1" goes on with "&login_id=".
    return endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") +
           "login_id=" + format::formEncode(clientId) +
           "&access_token=" + format::formEncode(accessToken);
}

FeedConnection::FeedConnection() = default;

FeedConnection::~FeedConnection() {
    // The handlers capture this, so the socket must be gone before the members they use are
    // destroyed.
    stop();
}

void FeedConnection::start(StreamOptions options, FeedCallbacks callbacks) {
    stop();
    std::lock_guard lifetime(lifetimeMutex_);
    options_ = std::move(options);
    // After this warn is never empty, so onError can call it without a check.
    if (!options_.warn)
        options_.warn = [](const std::string& text) { printErrorLine("WARNING:Stocko:" + text); };
    callbacks_ = std::move(callbacks);
    // A new decoder drops the messages that frames of the earlier connection left for reuse.
    decoder_ = FrameDecoder();

    net::WebSocketOptions socketOptions;
    socketOptions.url = feedAddress(options_.endpoint, options_.clientId, options_.accessToken);
    socketOptions.caFile = options_.caFile;
    socketOptions.reconnectDelay = options_.reconnectDelay;
    socketOptions.pingInterval = options_.pingInterval;
    socketOptions.idleTimeout = options_.idleTimeout;

    net::WebSocketHandlers handlers;
    handlers.onOpen = [this] {
        connected_ = true;
        if (callbacks_.socket_open_callback)
            callbacks_.socket_open_callback();
    };
    handlers.onClose = [this](int, const std::string&) {
        connected_ = false;
        if (callbacks_.socket_close_callback)
            callbacks_.socket_close_callback();
    };
    handlers.onError = [this](const std::string& text) {
        options_.warn("websocket run forever ended in exception, " + text);
        if (callbacks_.socket_error_callback)
            callbacks_.socket_error_callback(text);
    };
    handlers.onMessage = [this](const std::string& data, bool binary) { onFrame(data, binary); };

    // Held until start() has been called on the new socket, so a send or restart from another
    // thread cannot reach one that is assigned but not yet started.
    std::lock_guard lock(socketMutex_);
    socket_ = std::make_unique<net::WebSocketClient>(std::move(socketOptions), std::move(handlers));
    socket_->start();
}

void FeedConnection::stop() {
    std::lock_guard lifetime(lifetimeMutex_);
    // The mutex goes to the helper instead of being locked here, since it has to release the
    // pointer that send() and restart() read.
    if (net::stopAndRelease(socket_, socketMutex_))
        connected_ = false;
}

void FeedConnection::restart() {
    std::lock_guard lock(socketMutex_);
    if (!socket_)
        throw std::logic_error("Stocko: the price stream is not started");
    socket_->restart();
}

void FeedConnection::onFrame(const std::string& data, bool binary) {
    if (!binary) {
        ++text_;  // the feed speaks binary; a text frame carries nothing it reads
        return;
    }
    const DecodedFrame* frame = nullptr;
    try {
        // The result lies in the decoder and is overwritten by a later frame of the same mode, so
        // a callback that wants to keep the message must copy it.
        frame = &decoder_.decode(data);
    } catch (const FrameError& e) {
        // Reported once, here; the frame is dropped and the connection stays up.
        ++malformed_;
        if (callbacks_.socket_error_callback)
            callbacks_.socket_error_callback(e.what());
        return;
    }
    // A pointer to the chosen member avoids copying a std::function for each frame; an unset
    // callback drops the message.
    const std::function<void(const FeedMessage&)>* callback = nullptr;
    switch (frame->route) {
        case FrameRoute::Subscription:
            callback = &callbacks_.subscription_callback;
            break;
        case FrameRoute::Dpr:
            callback = &callbacks_.dpr_callback;
            break;
        case FrameRoute::OpenInterest:
            callback = &callbacks_.oi_callback;
            break;
        case FrameRoute::MarketStatus:
            callback = &callbacks_.market_status_messages_callback;
            break;
        case FrameRoute::ExchangeMessage:
            callback = &callbacks_.exchange_messages_callback;
            break;
        case FrameRoute::Ignored:
            return;
    }
    // A callback's own failure goes on to the client, which reports it through onError.
    if (callback && *callback)
        (*callback)(frame->message);
}

void FeedConnection::send(std::string text) {
    // The lock keeps start() from replacing the socket between the check and the call.
    std::lock_guard lock(socketMutex_);
    if (!socket_)
        throw std::logic_error("Stocko: the price stream is not started");
    socket_->sendText(std::move(text));
}

void FeedConnection::subscribe(const Instrument& instrument, LiveFeedType type) {
    subscribe(std::vector<Instrument>{instrument}, type);
}

void FeedConnection::subscribe(const std::vector<Instrument>& instruments, LiveFeedType type) {
    // The text is built before send() looks at the socket, so a bad instrument is reported even
    // when the stream is not started.
    send(subscriptionRequest(true, instruments, type));
}

void FeedConnection::unsubscribe(const Instrument& instrument, LiveFeedType type) {
    unsubscribe(std::vector<Instrument>{instrument}, type);
}

void FeedConnection::unsubscribe(const std::vector<Instrument>& instruments, LiveFeedType type) {
    send(subscriptionRequest(false, instruments, type));
}

}  // namespace vexlo::stocko
