/*
 * Keeps a WebSocket connection alive on a thread of its own and lets other threads queue frames
 * for it. ClientState::run makes a Connection per attempt, runs its io_context until the
 * connection ends, reports the outcome and tries again after reconnectDelay. A Connection
 * resolves, connects, does TLS for wss and upgrades, then reads in a loop while pump writes one
 * thing at a time. Public methods change the queues and flags under the mutex and post work to the
 * socket thread. Handlers run on that thread with the mutex released.
 */
#include "net/WebSocketClient.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "net/TransportError.h"

namespace vexlo::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

struct Endpoint {
    bool tls = false;
    std::string host;  // without brackets
    std::string port;
    std::string hostHeader;  // host[:port] as the Host header wants it
    std::string target;      // path and query
    std::string shown;       // the URL without its query, for error texts
};

Endpoint parseUrl(const std::string& url) {
    std::string lower = url.substr(0, 6);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    Endpoint out;
    std::string rest;
    if (lower.rfind("wss://", 0) == 0) {
        out.tls = true;
        rest = url.substr(6);
    } else if (lower.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else {
        throw std::invalid_argument("not a ws:// or wss:// address: " + redactUrl(url));
    }
    const auto authorityEnd = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, authorityEnd);
    out.target = authorityEnd == std::string::npos ? "/" : rest.substr(authorityEnd);
    out.target = out.target.substr(0, out.target.find('#'));
    if (out.target.empty() || out.target[0] != '/') {
        out.target.insert(0, "/");
    }
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            throw std::invalid_argument("a bad IPv6 address in " + redactUrl(url));
        }
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                throw std::invalid_argument("a bad address in " + redactUrl(url));
            }
            portText = authority.substr(close + 2);
        }
    } else {
        const auto colon = authority.rfind(':');
        // Without a colon, npos makes substr take the whole authority.
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    // User information in front of the host is refused, not stripped.
    if (out.host.empty() || authority.find('@') != std::string::npos) {
        throw std::invalid_argument("no usable host in " + redactUrl(url));
    }
    const std::string defaultPort = out.tls ? "443" : "80";
    // No port, or a colon with nothing after it, means the scheme's default. The length is tested
    // before stoi, so a long run of digits cannot overflow it.
    if (portText.empty()) {
        portText = defaultPort;
    } else if (!std::all_of(portText.begin(), portText.end(),
                            [](unsigned char c) { return std::isdigit(c); }) ||
               portText.size() > 5 || std::stoi(portText) == 0 || std::stoi(portText) > 65535) {
        throw std::invalid_argument("a bad port in " + redactUrl(url));
    }
    out.port = portText;
    const bool v6 = out.host.find(':') != std::string::npos;
    out.hostHeader = v6 ? "[" + out.host + "]" : out.host;
    // The header names only a port that differs from the default: for wss, 443 is left out and
    // 8443 is added.
    if (portText != defaultPort) {
        out.hostHeader += ":" + portText;
    }
    out.shown = redactUrl(url);
    return out;
}

bool isIpAddress(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

struct Frame {
    std::string data;
    bool binary = false;
};

class Connection;

// The client's state, shared by its socket thread and the senders.
struct ClientState {
    // The constructor sets these four and nothing changes them afterwards, so the socket thread
    // reads them without the mutex.
    WebSocketOptions options;
    WebSocketHandlers handlers;
    Endpoint endpoint;
    std::unique_ptr<ssl::context> tlsContext;

    // Guards the flags, current and both queues. It is not recursive, so code that holds it must
    // not call closeAll or a handler, which may itself call sendText.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
    // Lets start() and stop() recognise a call from a handler, where a join would wait for itself.
    std::thread::id threadId;
    // Empty during the reconnect delay, when there is nothing to post to.
    std::shared_ptr<Connection> current;
    // True from the finished upgrade until the connection ends.
    bool open = false;
    // Allows held frames to go out; each new connection begins with it false.
    bool ready = false;
    std::deque<Frame> held;    // send(): wait for a ready connection
    std::deque<Frame> urgent;  // sendNow(): the current connection only

    void run();
    void postPump();  // with `mutex` held
    void report(const std::function<void()>& callback);
    void reportError(const std::string& text);
};

// One connection attempt and, when it succeeds, its life. Lives on the socket thread; every
// member is touched only there, apart from the owner's queues under the owner's mutex.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(asio::io_context& ioc, ClientState& owner)
        : ioc_(ioc),
          owner_(owner),
          resolver_(ioc),
          deadline_(ioc),
          pingTimer_(ioc),
          idleTimer_(ioc),
          closeTimer_(ioc) {
        // Just one of the two streams is built; withWs and socket choose by whether secure_ is
        // set.
        if (owner_.endpoint.tls) {
            secure_.emplace(ioc, *owner_.tlsContext);
        } else {
            plain_.emplace(ioc);
        }
    }

    // After ioc_.stop() the write's handler may never run, so onWritten cannot put the frame back.
    // The destructor then does it, once the last handler that owns the connection is gone.
    ~Connection() {
        // A write cut short by a hard stop: keep its frame for a later connection.
        if (writing_ && inFlightHeld_) {
            const std::lock_guard lock(owner_.mutex);
            owner_.held.push_front(std::move(inFlight_));
        }
    }

    asio::io_context& ioc() { return ioc_; }
    bool opened() const { return opened_; }
    const std::string& errorText() const { return errorText_; }
    int closeCode() const { return closeCode_; }
    const std::string& closeReason() const { return closeReason_; }

    void begin() {
        // This deadline covers the name look-up and the TCP connect together.
        arm(owner_.options.connectTimeout, "connect");
        // Each handler holds a shared_ptr to the connection, which keeps it alive while an
        // operation is pending.
        resolver_.async_resolve(
            owner_.endpoint.host, owner_.endpoint.port,
            [self = shared_from_this()](error_code ec, tcp::resolver::results_type results) {
                self->onResolved(ec, results);
            });
    }

    // From restart(): the connection ends as a dropped one does, and the loop connects anew.
    void reopen() { fail("ended by its owner, to connect anew"); }

    // From stop(): a close frame when the connection is up, else end at once.
    void shutdown() {
        if (ended_) {
            return;
        }
        // There is no peer to send a close frame to yet. errorText_ stays empty and opened_ false,
        // so run() reports neither an error nor a close.
        if (!opened_) {
            ended_ = true;
            closeAll();
            ioc_.stop();
            return;
        }
        // From here on pump sends nothing but the close frame, and fail records no error text.
        closing_ = true;
        closeCode_ = 1000;
        // A peer that does not answer the close within a second is not waited for.
        closeTimer_.expires_after(std::chrono::seconds(1));
        closeTimer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) {
                self->ioc_.stop();
            }
        });
        // If a write is under way this does nothing, and the pump at the end of onWritten sends
        // the close frame.
        pump();
    }

    // Starts at most one outgoing operation. When a ping or a frame is done its handler calls pump
    // again, so the queues drain one by one. The order is close, due ping, urgent frames, held
    // frames. Runs on the socket thread only, and may be called there at any time.
    void pump() {
        if (writing_ || ended_ || !opened_) {
            return;
        }
        if (closing_) {
            if (!closeSent_) {
                closeSent_ = true;
                writing_ = true;
                withWs([this](auto& ws) {
                    ws.async_close(websocket::close_code::normal,
                                   [self = shared_from_this()](error_code) {
                                       self->writing_ = false;
                                       self->ended_ = true;
                                       self->closeAll();
                                       self->ioc_.stop();
                                   });
                });
            }
            return;
        }
        if (pingDue_) {
            // A flag and not a count: intervals that pass during a long write lead to a single
            // ping afterwards.
            pingDue_ = false;
            writing_ = true;
            withWs([this](auto& ws) {
                ws.async_ping(
                    websocket::ping_data(beast::string_view(owner_.options.pingPayload.data(),
                                                            owner_.options.pingPayload.size())),
                    [self = shared_from_this()](error_code ec) {
                        self->writing_ = false;
                        if (ec) {
                            self->fail("ping", ec);
                            return;
                        }
                        self->pump();
                    });
            });
            return;
        }
        {
            // The lock covers only the move out of a queue. Urgent frames do not depend on ready,
            // so the owner can send them while the held ones still wait.
            const std::lock_guard lock(owner_.mutex);
            if (!owner_.urgent.empty()) {
                inFlight_ = std::move(owner_.urgent.front());
                owner_.urgent.pop_front();
                // An urgent frame is dropped if its write fails; a held one goes back to its
                // queue.
                inFlightHeld_ = false;
            } else if (owner_.ready && !owner_.held.empty()) {
                inFlight_ = std::move(owner_.held.front());
                owner_.held.pop_front();
                inFlightHeld_ = true;
            } else {
                return;
            }
            writing_ = true;
        }
        withWs([this](auto& ws) {
            // The message type is a setting of the stream, so it is set anew before each write.
            ws.binary(inFlight_.binary);
            // The buffer only points at inFlight_, which must stay unchanged until onWritten.
            ws.async_write(
                asio::buffer(inFlight_.data),
                [self = shared_from_this()](error_code ec, std::size_t) { self->onWritten(ec); });
        });
    }

  private:
    // The plain and the TLS stream are unrelated types, so callers pass a lambda taking auto& and
    // one body serves both.
    template <class F>
    void withWs(F&& f) {
        if (secure_) {
            f(*secure_);
        } else {
            f(*plain_);
        }
    }

    tcp::socket& socket() {
        // Over TLS the socket lies two layers down, under the WebSocket and the TLS stream.
        return secure_ ? secure_->next_layer().next_layer() : plain_->next_layer();
    }

    // A new expiry cancels the wait before it, whose handler then gets an error and does nothing;
    // so one timer serves both phases in turn.
    void arm(std::chrono::milliseconds timeout, const char* phase) {
        deadline_.expires_after(timeout);
        deadline_.async_wait([self = shared_from_this(), phase, timeout](error_code ec) {
            if (!ec && !self->ended_) {
                self->fail(std::string(phase) + " timed out after " +
                           std::to_string(timeout.count()) + " ms");
            }
        });
    }

    void onResolved(error_code ec, const tcp::resolver::results_type& results) {
        // The look-up may finish just as the deadline ends the attempt, and must not start a
        // connect then.
        if (ended_) {
            return;
        }
        if (ec) {
            fail("resolve", ec);
            return;
        }
        asio::async_connect(socket(), results,
                            [self = shared_from_this()](error_code ec, const tcp::endpoint&) {
                                self->onConnected(ec);
                            });
    }

    void onConnected(error_code ec) {
        if (ended_) {
            return;
        }
        if (ec) {
            fail("connect", ec);
            return;
        }
        // Small frames leave at once instead of waiting for earlier data to be acknowledged. An
        // error here does not end the attempt.
        socket().set_option(tcp::no_delay(true), ec);
        arm(owner_.options.handshakeTimeout, "handshake");
        if (!secure_) {
            upgrade();
            return;
        }
        SSL* tls = secure_->next_layer().native_handle();
        const std::string& host = owner_.endpoint.host;
        // The expected identity must be set before the handshake. A numeric host is matched
        // against the certificate's addresses and sends no SNI, which carries DNS names only; any
        // other host is sent as SNI and matched against the names.
        if (isIpAddress(host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), host.c_str());
        } else {
            SSL_set_tlsext_host_name(tls, host.c_str());
            SSL_set1_host(tls, host.c_str());
        }
        secure_->next_layer().async_handshake(
            ssl::stream_base::client,
            [self = shared_from_this()](error_code ec) { self->onTlsDone(ec); });
    }

    void onTlsDone(error_code ec) {
        if (ended_) {
            return;
        }
        if (ec) {
            std::string why = ec.message();
            // The verify result names the cause, such as an expired certificate, which the general
            // handshake error may leave out.
            const long verify = SSL_get_verify_result(secure_->next_layer().native_handle());
            if (verify != X509_V_OK) {
                why += ": " + std::string(X509_verify_cert_error_string(verify));
            }
            fail("TLS handshake failed: " + why);
            return;
        }
        upgrade();
    }

    void upgrade() {
        withWs([this](auto& ws) {
            ws.auto_fragment(false);  // one frame per message: some peers read no fragments
            // 64 MiB, or 67108864 bytes; a longer message fails the read and ends the connection.
            ws.read_message_max(64 * 1024 * 1024);
            // set replaces a field of the same name, so a User-Agent among the owner's headers
            // wins over the one given here.
            ws.set_option(websocket::stream_base::decorator(
                [headers = owner_.options.headers](websocket::request_type& request) {
                    request.set(beast::http::field::user_agent, "Vexlo/0.1");
                    for (const auto& [name, value] : headers) {
                        request.set(name, value);
                    }
                }));
            // Pings and pongs from the peer count as activity, so a quiet but live connection
            // passes the idle check. The stream is a member and keeps this callback, so a
            // shared_ptr in it would keep the connection alive for ever.
            ws.control_callback([this](websocket::frame_type, beast::string_view) {
                lastActivity_ = Clock::now();
            });
            ws.async_handshake(
                owner_.endpoint.hostHeader, owner_.endpoint.target,
                [self = shared_from_this()](error_code ec) { self->onUpgraded(ec); });
        });
    }

    void onUpgraded(error_code ec) {
        if (ended_) {
            return;
        }
        if (ec) {
            fail("WebSocket handshake", ec);
            return;
        }
        deadline_.cancel();
        opened_ = true;
        lastActivity_ = Clock::now();
        {
            const std::lock_guard lock(owner_.mutex);
            // Set before onOpen runs, so that sendNow and markReady already work inside it.
            owner_.open = true;
            owner_.ready = false;
        }
        // Only starts the read: its handler runs after this one has returned, so onOpen comes
        // before the first onMessage.
        read();
        schedulePing();
        scheduleIdleCheck();
        owner_.report(owner_.handlers.onOpen);
        // With gateUntilReady the held frames stay back until the owner calls markReady.
        if (!owner_.options.gateUntilReady && !ended_) {
            const std::lock_guard lock(owner_.mutex);
            owner_.ready = true;
        }
        pump();
    }

    void read() {
        withWs([this](auto& ws) {
            ws.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
                self->onRead(ec);
            });
        });
    }

    void onRead(error_code ec) {
        if (ended_) {
            return;
        }
        // A finished close handshake is an ordinary end: code and reason are kept for onClose and
        // no error text is set. closeAll cancels the rest, so ioc.run() returns by running out of
        // work.
        if (ec == websocket::error::closed) {
            withWs([this](auto& ws) {
                closeCode_ = ws.reason().code;
                closeReason_ = std::string(ws.reason().reason.c_str());
            });
            ended_ = true;
            closeAll();
            return;
        }
        if (ec) {
            fail("read", ec);
            return;
        }
        lastActivity_ = Clock::now();
        bool binary = false;
        withWs([&binary](auto& ws) { binary = !ws.got_text(); });
        const std::string data = beast::buffers_to_string(buffer_.data());
        // async_read appends to the buffer, so it is emptied before the next message.
        buffer_.consume(buffer_.size());
        if (owner_.handlers.onMessage) {
            // An exception that got out of here would end ioc.run() and with it the connection.
            try {
                owner_.handlers.onMessage(data, binary);
            } catch (const std::exception& error) {
                owner_.reportError(std::string("the message handler failed: ") + error.what());
            } catch (...) {
                owner_.reportError("the message handler failed");
            }
        }
        if (!ended_) {
            read();
        }
    }

    // Does not return early on ended_, unlike the other steps, because a write cancelled by
    // closeAll still has to hand its held frame back. The frame goes to the front, which keeps the
    // order for the next connection.
    void onWritten(error_code ec) {
        writing_ = false;
        if (ec) {
            if (inFlightHeld_) {
                const std::lock_guard lock(owner_.mutex);
                owner_.held.push_front(std::move(inFlight_));
            }
            inFlightHeld_ = false;
            fail("write", ec);
            return;
        }
        inFlight_ = {};
        inFlightHeld_ = false;
        pump();
    }

    void schedulePing() {
        // Zero or a negative interval turns pings off.
        if (owner_.options.pingInterval.count() <= 0) {
            return;
        }
        pingTimer_.expires_after(owner_.options.pingInterval);
        pingTimer_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || self->ended_) {
                return;
            }
            self->pingDue_ = true;
            self->pump();
            self->schedulePing();
        });
    }

    void scheduleIdleCheck() {
        const auto idle = owner_.options.idleTimeout;
        if (idle.count() <= 0) {
            return;
        }
        // A quarter of the limit, but at least 10 ms. With 30000 ms it looks every 7500 ms, so a
        // silent connection ends about 30 to 37.5 seconds after its last activity.
        idleTimer_.expires_after(std::max(idle / 4, std::chrono::milliseconds(10)));
        idleTimer_.async_wait([self = shared_from_this(), idle](error_code ec) {
            if (ec || self->ended_) {
                return;
            }
            if (Clock::now() - self->lastActivity_ > idle) {
                self->fail("nothing received for " + std::to_string(idle.count()) + " ms");
                return;
            }
            self->scheduleIdleCheck();
        });
    }

    void fail(const std::string& what, error_code ec) { fail(what + " failed: " + ec.message()); }

    // The first cause wins: operations that fail because closeAll cancelled them find ended_ set.
    // The io_context is not stopped here; it runs out once the cancelled handlers have been
    // called.
    void fail(const std::string& text) {
        if (ended_) {
            return;
        }
        ended_ = true;
        if (!closing_) {
            errorText_ = "WebSocket " + owner_.endpoint.shown + ": " + text;
        }
        closeAll();
    }

    // Ends every pending operation; their handlers then see `ended_` and return.
    void closeAll() {
        error_code ignored;
        deadline_.cancel();
        pingTimer_.cancel();
        idleTimer_.cancel();
        closeTimer_.cancel();
        resolver_.cancel();
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
        // Callers must not hold the mutex. Urgent frames end with their connection, while held
        // ones stay for the next.
        const std::lock_guard lock(owner_.mutex);
        owner_.open = false;
        owner_.ready = false;
        owner_.urgent.clear();
    }

    asio::io_context& ioc_;
    ClientState& owner_;
    tcp::resolver resolver_;
    asio::steady_timer deadline_;
    asio::steady_timer pingTimer_;
    asio::steady_timer idleTimer_;
    asio::steady_timer closeTimer_;
    std::optional<websocket::stream<tcp::socket>> plain_;
    std::optional<websocket::stream<ssl::stream<tcp::socket>>> secure_;
    beast::flat_buffer buffer_;
    Frame inFlight_;
    bool inFlightHeld_ = false;
    // True from the start of a write, ping or close until its handler runs; pump uses it to keep
    // them from overlapping.
    bool writing_ = false;
    bool pingDue_ = false;
    bool opened_ = false;
    bool ended_ = false;
    bool closing_ = false;
    bool closeSent_ = false;
    Clock::time_point lastActivity_ = Clock::now();
    std::string errorText_;
    int closeCode_ = 1006;  // dropped without a close frame
    std::string closeReason_;
};

// An exception that left the socket thread would end the whole program, so it becomes an onError
// call instead.
void ClientState::report(const std::function<void()>& callback) {
    if (!callback) {
        return;
    }
    try {
        callback();
    } catch (const std::exception& error) {
        reportError(std::string("a callback failed: ") + error.what());
    } catch (...) {
        reportError("a callback failed");
    }
}

void ClientState::reportError(const std::string& text) {
    if (!handlers.onError) {
        return;
    }
    try {
        handlers.onError(text);
    } catch (...) {
        // An error handler that fails has nobody left to tell.
    }
}

// post never runs pump inside this call, which matters because pump takes the mutex the caller
// holds.
void ClientState::postPump() {
    if (current) {
        asio::post(current->ioc(), [connection = current] { connection->pump(); });
    }
}

void ClientState::run() {
    while (true) {
        // A fresh io_context for each attempt, so no handler of an old one can run in the next.
        asio::io_context ioc;
        auto connection = std::make_shared<Connection>(ioc, *this);
        {
            const std::lock_guard lock(mutex);
            // Checked under the lock that also publishes current: stop() either sets the flag
            // before this or finds a connection to shut down.
            if (stopping) {
                break;
            }
            current = connection;
        }
        std::string failure;
        try {
            connection->begin();
            ioc.run();
        } catch (const std::exception& error) {
            failure = "WebSocket " + endpoint.shown + ": " + error.what();
        }
        {
            // Repeats part of closeAll for the case that an exception left ioc.run() before
            // closeAll was reached.
            const std::lock_guard lock(mutex);
            current.reset();
            open = false;
            ready = false;
            urgent.clear();
        }
        if (failure.empty()) {
            failure = connection->errorText();
        }
        if (!failure.empty()) {
            reportError(failure);
        }
        // onClose is only for connections that got through the upgrade, and comes after onError.
        if (connection->opened() && handlers.onClose) {
            const int code = connection->closeCode();
            const std::string reason = connection->closeReason();
            report([&] { handlers.onClose(code, reason); });
        }
        // The wait releases the mutex and tests stopping first, so an earlier stop() is not
        // missed. The lock is declared after connection and is therefore released before
        // ~Connection, which may take the same mutex.
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, options.reconnectDelay, [this] { return stopping; })) {
            break;
        }
    }
}

}  // namespace

struct WebSocketClient::Impl : ClientState {};

WebSocketClient::WebSocketClient(WebSocketOptions options, WebSocketHandlers handlers)
    : impl_(std::make_shared<Impl>()) {
    // A bad address or CA file throws here, to the caller, and not later on the socket thread.
    impl_->endpoint = parseUrl(options.url);
    if (options.pingPayload.size() > 125) {
        throw std::invalid_argument("a ping payload holds at most 125 bytes");
    }
    if (impl_->endpoint.tls) {
        // One context serves all connections of this client. caFile adds to the default
        // authorities and does not replace them.
        impl_->tlsContext = std::make_unique<ssl::context>(ssl::context::tls_client);
        impl_->tlsContext->set_default_verify_paths();
        impl_->tlsContext->set_verify_mode(ssl::verify_peer);
        if (!options.caFile.empty()) {
            error_code ec;
            impl_->tlsContext->load_verify_file(options.caFile, ec);
            if (ec) {
                throw TransportError(
                    TransportError::Kind::Tls,
                    "the CA file " + options.caFile + " cannot be loaded: " + ec.message());
            }
        }
    }
    // Moved last, because the checks above still read its fields.
    impl_->options = std::move(options);
    impl_->handlers = std::move(handlers);
}

WebSocketClient::~WebSocketClient() {
    stop();
    if (impl_->thread.joinable()) {
        // Destroyed from its own callback: the thread keeps what it needs and ends by itself.
        impl_->thread.detach();
    }
}

void WebSocketClient::start() {
    std::unique_lock lock(impl_->mutex);
    if (impl_->thread.joinable()) {
        // Already running, or called from a handler, which cannot join its own thread.
        if (!impl_->stopping || impl_->threadId == std::this_thread::get_id()) {
            return;
        }
        // run() needs the mutex to finish, so the join must happen without it.
        lock.unlock();
        impl_->thread.join();
        lock.lock();
    }
    impl_->stopping = false;
    // The thread shares ownership of the state, so it can outlive the client once the destructor
    // has detached it.
    impl_->thread = std::thread([impl = impl_] { impl->run(); });
    impl_->threadId = impl_->thread.get_id();
}

// The thread may be at any point, so three things are needed: the flag ends the loop, the posted
// shutdown ends the current connection, and the notify cuts the reconnect delay short.
void WebSocketClient::stop() {
    {
        const std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        if (impl_->current) {
            asio::post(impl_->current->ioc(),
                       [connection = impl_->current] { connection->shutdown(); });
        }
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable() && impl_->threadId != std::this_thread::get_id()) {
        impl_->thread.join();
    }
}

// Does nothing during the reconnect delay, when a new attempt is coming anyway. Held frames carry
// over to the new connection, which begins after reconnectDelay.
void WebSocketClient::restart() {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->current && !impl_->stopping) {
        asio::post(impl_->current->ioc(), [connection = impl_->current] { connection->reopen(); });
    }
}

// Accepted in any state, even before start(). While ready is false nothing is posted, and
// onUpgraded or markReady gets the queue moving later.
void WebSocketClient::sendText(std::string text) {
    const std::lock_guard lock(impl_->mutex);
    impl_->held.push_back({std::move(text), false});
    if (impl_->ready) {
        impl_->postPump();
    }
}

// Shares one queue with sendText, so text and binary frames keep the order of the calls.
void WebSocketClient::sendBinary(std::string bytes) {
    const std::lock_guard lock(impl_->mutex);
    impl_->held.push_back({std::move(bytes), true});
    if (impl_->ready) {
        impl_->postPump();
    }
}

// True means queued, not sent: if the connection ends first, the frame is dropped.
bool WebSocketClient::sendNow(std::string text, bool binary) {
    const std::lock_guard lock(impl_->mutex);
    if (!impl_->open) {
        return false;
    }
    impl_->urgent.push_back({std::move(text), binary});
    impl_->postPump();
    return true;
}

// Ignored without an open connection, so readiness cannot carry over to the next one.
void WebSocketClient::markReady() {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->open && !impl_->ready) {
        impl_->ready = true;
        impl_->postPump();
    }
}

bool WebSocketClient::isOpen() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

bool WebSocketClient::isReady() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->ready;
}

// A frame being written is not counted, since pump has already taken it out.
std::size_t WebSocketClient::heldFrames() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->held.size();
}

}  // namespace vexlo::net
