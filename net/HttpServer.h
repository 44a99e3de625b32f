#pragma once
// A small HTTP/1.1 and WebSocket server for loopback use: the paper broker's front ends and the
// test fixtures. TLS is optional; over TLS it may also answer HTTP/2 (see http2 below). Handlers
// run on the server's worker threads; a handler may block briefly, but delays should use
// HttpReply::delay so no worker sleeps.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query exactly as sent, e.g. "/NorenWClientTP//QuickAuth"
    std::string path;    // target before '?', not decoded
    std::string query;   // target after '?', not decoded
    HeaderList headers;  // in arrival order
    std::string body;
    std::string remoteAddress;  // "127.0.0.1"
    bool tls = false;
    int httpVersion = 11;  // 10, 11, 20

    // The first header of that name (case-insensitive), or empty.
    std::string header(const std::string& name) const;
};

struct HttpReply {
    int status = 200;
    std::string contentType = "application/json";
    HeaderList headers;  // extra headers
    std::string body;
    std::chrono::milliseconds delay{0};  // wait this long before answering
    bool dropConnection = false;         // close the socket instead of answering
};

// One accepted WebSocket connection. Sends are safe from any thread; frames go out whole and in
// order. After close or a dropped peer, sends are ignored.
class WsConnection {
  public:
    virtual ~WsConnection() = default;
    virtual std::uint64_t id() const = 0;
    virtual const std::string& path() const = 0;  // the upgrade request's target
    virtual void sendText(std::string text) = 0;
    virtual void sendBinary(std::string bytes) = 0;
    virtual void close(std::uint16_t code = 1000, std::string reason = {}) = 0;
    virtual void drop() = 0;  // tear the TCP connection down without a close frame
    virtual void setAnswerPings(bool answer) = 0;  // false: pings get no pong (fault switch)
    virtual bool isOpen() const = 0;
    // Writes `bytes` to the connection as they are, without framing, in order with the frames
    // sent before (fault switch: malformed frames). Ignored after close.
    virtual void sendRaw(std::string bytes) = 0;
};

struct WsHandlers {
    std::function<void(const std::shared_ptr<WsConnection>&)> onOpen;
    std::function<void(const std::shared_ptr<WsConnection>&, const std::string& data, bool binary)>
        onMessage;
    std::function<void(const std::shared_ptr<WsConnection>&, const std::string& payload)> onPing;
    std::function<void(const std::shared_ptr<WsConnection>&)> onClose;  // closed or dropped
    // Optional: whether to take an upgrade request to this target (path and query). A refused
    // one is answered as a plain HTTP request, by the HTTP routes.
    std::function<bool(const std::string& target)> accept;
};

struct TlsFiles {
    std::string certificateChainFile;  // PEM
    std::string privateKeyFile;        // PEM
};

struct HttpServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: an ephemeral port, see HttpServer::port()
    std::optional<TlsFiles> tls;
    // With TLS: HTTP/2 for clients that offer "h2" by ALPN, HTTP/1.1 for the rest. WebSocket
    // upgrades stay on HTTP/1.1.
    bool http2 = false;
    int threads = 2;
};

class HttpServer {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit HttpServer(HttpServerOptions options);
    ~HttpServer();  // stop()
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Requests whose path starts with `prefix` go to `handler` (longest prefix wins); others
    // get 404. Set before start().
    void route(std::string prefix, Handler handler);
    // Upgrade requests whose path starts with `prefix` become WebSocket connections.
    void websocket(std::string prefix, WsHandlers handlers);

    // Binds, listens and starts the worker threads. Throws std::runtime_error if it cannot bind.
    void start();
    // Stops accepting, closes every connection and joins the workers. Idempotent.
    void stop();

    std::uint16_t port() const;
    // TCP connections accepted so far; clients' tests use it to prove keep-alive reuse.
    std::uint64_t acceptedConnections() const;
    std::string baseUrl() const;    // "http://127.0.0.1:PORT" or "https://..."
    std::string wsBaseUrl() const;  // "ws://127.0.0.1:PORT" or "wss://..."

    // Every open WebSocket connection, e.g. to drop them all (fault switch).
    std::vector<std::shared_ptr<WsConnection>> connections() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexlo::net
