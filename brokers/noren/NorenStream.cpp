/*
 * Keeps one WebSocket connection for a price feed and sends subscription frames over it. Starting
 * builds the client with a set of callbacks, which send the connect message on each open, parse
 * every text frame and let held frames go once a "ck" message with "OK" arrives. Subscribing
 * records the key list and then queues the frame on the client, so the stream must have been
 * started first. One mutex covers the lifetime of the client, one the pointer to it and one the
 * recorded keys.
 */
#include "brokers/noren/NorenStream.h"

#include <stdexcept>

#include "brokers/noren/NorenWire.h"
#include "format/JsonText.h"
#include "net/HttpClient.h"
#include "net/WebSocketClient.h"

namespace vexlo::noren {

namespace {
const std::string kPingPayload = R"({"t":"h"})";
}

NorenStream::NorenStream() = default;

NorenStream::~NorenStream() {
    close();
}

void NorenStream::start(const std::string& url, const std::string& caFile, Handlers handlers) {
    // Called before lifetimeMutex_ is taken, because close locks that same mutex and it is not
    // recursive. The old socket thread has ended by the time handlers_ is replaced, so no callback
    // reads it meanwhile.
    close();
    std::lock_guard lifetime(lifetimeMutex_);
    handlers_ = std::move(handlers);

    net::WebSocketOptions options;
    options.url = url;
    options.caFile = caFile;
    options.pingPayload = kPingPayload;
    options.pingInterval = std::chrono::seconds(3);
    // Three pings without a reply: a half-open link, connected anew.
    options.idleTimeout = std::chrono::seconds(10);
    options.reconnectDelay = std::chrono::milliseconds(100);
    // Held subscriptions go out only after the broker has accepted the connect message.
    options.gateUntilReady = true;

    net::WebSocketHandlers socketHandlers;
    socketHandlers.onOpen = [this] {
        // The connect message goes through sendNow and not sendText: a frame held for the
        // acknowledgement could never bring that acknowledgement about.
        connected_ = true;
        socket_->sendNow(handlers_.connectMessage());
    };
    socketHandlers.onMessage = [this](const std::string& data, bool binary) {
        if (binary)
            return;
        Json message;
        try {
            message = format::parseJson(data);
        } catch (const std::exception& e) {
            if (handlers_.log)
                handlers_.log("Stream message dropped, it is not JSON: " + std::string(e.what()));
            // A null message fails the is_object test below, yet it still reaches onMessage with
            // its raw text.
            message = nullptr;
        }
        // Acceptance opens the gate for held subscriptions, whether or not anyone listens.
        if (message.is_object() && message.value("t", Json()) == "ck" &&
            message.value("s", Json()) == "OK")
            socket_->markReady();
        if (handlers_.onMessage)
            handlers_.onMessage(data, message);
    };
    socketHandlers.onError = [this](const std::string& text) {
        if (handlers_.warn)
            handlers_.warn("websocket run forever ended in exception, " + text);
        if (handlers_.onError)
            handlers_.onError(text);
    };
    socketHandlers.onClose = [this](int code, const std::string& reason) {
        if (handlers_.log)
            handlers_.log("Websocket closed, status " + std::to_string(code) +
                          (reason.empty() ? std::string() : " " + reason));
        // Cleared before the owner's callback, so that connected() already answers false inside
        // it.
        connected_ = false;
        if (handlers_.onClose)
            handlers_.onClose();
    };
    if (handlers_.log)
        handlers_.log("connecting to " + net::redactUrl(url));
    std::lock_guard lock(socketMutex_);
    // The pointer is set before the thread starts, since the callbacks reach the client through
    // socket_ without taking the lock.
    socket_ = std::make_unique<net::WebSocketClient>(options, socketHandlers);
    socket_->start();
}

void NorenStream::restart() {
    std::lock_guard lock(socketMutex_);
    if (socket_)
        socket_->restart();
}

void NorenStream::close() {
    std::lock_guard lifetime(lifetimeMutex_);
    net::WebSocketClient* socket = nullptr;
    {
        // The raw pointer stays valid after this lock is released, because socket_ is replaced or
        // reset only under lifetimeMutex_, which is held until the end.
        std::lock_guard lock(socketMutex_);
        socket = socket_.get();
    }
    if (!socket)
        return;
    // Stopped even while reconnecting, so that no socket thread outlives its owner. The lock
    // is not held: a callback that is running may still send.
    socket->stop();
    std::lock_guard lock(socketMutex_);
    socket_.reset();
    connected_ = false;
}

void NorenStream::subscribe(const std::vector<std::string>& keys, int feedType,
                            const std::string& owner) {
    send(true, keys, feedType, owner);
}

void NorenStream::unsubscribe(const std::vector<std::string>& keys, int feedType,
                              const std::string& owner) {
    send(false, keys, feedType, owner);
}

void NorenStream::send(bool subscribe, const std::vector<std::string>& keys, int feedType,
                       const std::string& owner) {
    Json message = subscriptionMessage(subscribe, feedType, keys);
    {
        // Recorded before the socket is checked, so the keys are kept even when the call then
        // throws. The two locks are taken one after the other, never nested.
        std::lock_guard lock(keysMutex_);
        lastKeys_ = message["k"].get<std::string>();
    }
    std::lock_guard lock(socketMutex_);
    if (!socket_)
        throw std::logic_error(owner + ": the price stream is not started");
    // The client holds the frame until the connection is up and accepted.
    socket_->sendText(format::toJsonText(message));
}

std::string NorenStream::lastKeys() const {
    std::lock_guard lock(keysMutex_);
    return lastKeys_;
}

std::vector<std::string> instrumentKeys(const std::vector<Instrument>& instruments) {
    std::vector<std::string> keys;
    keys.reserve(instruments.size());
    for (const auto& i : instruments)
        keys.push_back(instrumentKey(i));
    return keys;
}

}  // namespace vexlo::noren
