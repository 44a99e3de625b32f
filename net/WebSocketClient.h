#pragma once
// A WebSocket client (ws:// and wss://) that keeps itself connected. It runs on a socket thread
// of its own: connect, run the connection until it ends, wait the reconnect delay (0.1 s), connect
// again, until stop(). TLS verifies the peer and its host name against the system store plus an
// optional extra CA file.
//
// Callbacks run on the socket thread with no lock of the client held, so they may call send(),
// sendNow() and markReady(). They must not destroy the client.
//   onOpen     the connection is up (after every reconnection again)
//   onMessage  one whole message; `binary` tells a binary frame from a text frame
//   onError    a failed connection attempt, a connection that ended without a close frame, or
//              an exception thrown by onMessage (the connection then stays up)
//   onClose    an opened connection ended: the peer's close code, 1006 when it was dropped
//              without a close frame, 1000 after stop()
//
// Sending, from any thread, never blocks: frames go out whole (one frame per message) and in
// order through one write queue. A frame sent while the connection is down is held and goes out
// once a connection is up and ready.
//
// Ready gate. Some peers want an opening message first and acknowledge it before anything else
// (Noren: the connect message, then "ck"). Each new connection starts not ready:
//   - sendNow() writes on the current connection ahead of every held frame, ready or not; it is
//     for the opening message, normally from onOpen. With no connection up it drops the frame and
//     returns false, since an opening message belongs to one connection.
//   - send() frames wait until the connection is ready. Without `gateUntilReady` a connection is
//     ready as soon as onOpen has returned; with it, only once the owner calls markReady() (e.g.
//     from onMessage on the acknowledgement). Readiness ends with the connection.
// A frame whose write was cut off by the connection's end is held again and sent on the next
// connection (it may so arrive twice); sendNow() frames are never carried over.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::net {

struct WebSocketOptions {
    std::string url;  // ws://host[:port]/path?query or wss://...
    std::vector<std::pair<std::string, std::string>> headers;  // extra upgrade-request headers
    std::string caFile;                         // trusted besides the system store (wss only)
    std::string pingPayload;                    // at most 125 bytes
    std::chrono::milliseconds pingInterval{0};  // 0: no pings
    std::chrono::milliseconds reconnectDelay{100};
    std::chrono::milliseconds connectTimeout{10000};    // name resolution and TCP connect
    std::chrono::milliseconds handshakeTimeout{10000};  // TLS and WebSocket upgrade
    std::chrono::milliseconds idleTimeout{0};  // nothing received for this long ends it; 0: off
    bool gateUntilReady = false;
};

struct WebSocketHandlers {
    std::function<void()> onOpen;
    std::function<void(int code, const std::string& reason)> onClose;
    std::function<void(const std::string& text)> onError;
    std::function<void(const std::string& data, bool binary)> onMessage;
};

class WebSocketClient {
  public:
    // Throws std::invalid_argument for a URL that is not ws:// or wss:// or a ping payload over
    // 125 bytes, and TransportError when the CA file cannot be loaded. Connects nothing.
    WebSocketClient(WebSocketOptions options, WebSocketHandlers handlers);
    ~WebSocketClient();  // stop()
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Starts the socket thread; nothing happens when it runs already. Returns at once.
    void start();
    // Closes the connection (a close frame when one is up, at most about a second), ends the loop
    // and joins the socket thread. Safe at any moment, also during a connect or handshake, and
    // idempotent. Called from a callback it ends the loop without waiting for it.
    void stop();

    // Ends the current connection (or connection attempt) as if it had dropped: onError and
    // onClose(1006) follow, and the loop connects again after the reconnect delay, with the held
    // frames. For an owner that finds a stream silent. Nothing happens when no connection runs.
    void restart();

    void sendText(std::string text);
    void sendBinary(std::string bytes);
    bool sendNow(std::string text, bool binary = false);
    // Lets the held frames go out on the current connection (with `gateUntilReady`).
    void markReady();

    bool isOpen() const;   // a connection is up
    bool isReady() const;  // ... and held frames go out on it
    std::size_t heldFrames() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vexlo::net
