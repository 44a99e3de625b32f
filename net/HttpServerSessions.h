/*
 * Drives each accepted connection from its first byte to its close, as chains of asynchronous
 * steps on the socket's strand. HttpSession comes first: it does any TLS handshake, reads requests
 * one by one and answers them through ServerCore::dispatch(), or moves its stream into a WsSession
 * on an upgrade or into an Http2Session when ALPN chose that. Pending handlers own a session
 * through a shared_ptr, and it ends once none is left; ServerCore keeps weak pointers so that
 * stop() can reach it. Session state needs the strand, so calls from other threads are passed on
 * to it.
 */
#pragma once
// Private to the server's own sources (HttpServer*.cpp): the Beast sessions, over ServerStream
// whichever the transport (HttpServerSessions.cpp).

#include "net/HttpServer.h"
#include "net/HttpServerH2.h"
#include "net/ServerStream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace vexlo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace detail {

inline constexpr std::size_t kBodyLimit = 64u * 1024 * 1024;
inline constexpr std::size_t kHeaderLimit = 64u * 1024;
inline constexpr std::size_t kWsMessageLimit = 64u * 1024 * 1024;
// A client that lets this much pile up in its send queue is not reading; drop it.
inline constexpr std::size_t kWsQueueLimit = 64u * 1024 * 1024;
inline constexpr auto kTlsHandshakeTimeout = std::chrono::seconds(30);
inline constexpr auto kStopGrace = std::chrono::seconds(3);

inline bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Sits between Beast's WebSocket stream and the transport and follows the outgoing frame
// boundaries. Beast answers pings inside its read operation with no way to switch that off, so
// the fault switch "answer no pings" drops pong frames here instead. The same cursor lets raw
// bytes replace one data frame, so malformed frames go out in order with the queued ones and
// never interleave with a frame Beast is writing.
template <class Next>
class FrameFilter {
  public:
    using next_layer_type = Next;
    using executor_type = typename Next::executor_type;

    FrameFilter(Next&& next, std::shared_ptr<std::atomic<bool>> answerPings)
        : next_(std::move(next)), answerPings_(std::move(answerPings)) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    // From here on the bytes written are frames; before, the handshake's HTTP reply.
    void startFraming() { framing_ = true; }

    // The next text or binary frame written is replaced by these bytes.
    void replaceNextDataFrame(std::string bytes) {
        // Kept until beginFrame() meets a text or binary frame. A second call before that would
        // replace the first bytes, so the caller sets them just before the write they belong to.
        pendingRaw_ = std::make_shared<std::string>(std::move(bytes));
    }

    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        next_.async_read_some(buffers, std::forward<Handler>(handler));
    }

    // Handles at most one frame per call and reports fewer bytes than given when the buffers go on
    // into another frame; the caller comes back with the rest. For a 2-byte header, 5 payload
    // bytes and the start of a next frame, run is 7.
    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        if (!framing_ || beast::buffer_bytes(buffers) == 0) {
            next_.async_write_some(buffers, std::forward<Handler>(handler));
            return;
        }
        if (!cursor_.inFrame)
            beginFrame(firstByte(buffers));
        // The copy measures how much of the current frame the buffers hold; cursor_ itself moves
        // by what is really written.
        FrameCursor probe = cursor_;
        const std::size_t run = advance(probe, buffers, std::numeric_limits<std::size_t>::max());
        if (!cursor_.drop) {
            next_.async_write_some(
                beast::buffers_prefix(run, buffers),
                [this, buffers, h = std::decay_t<Handler>(std::forward<Handler>(handler))](
                    beast::error_code ec, std::size_t n) mutable {
                    // The transport may take less than run: after 3 of those 7 bytes the header is
                    // done and 4 payload bytes remain, so the next call continues this frame and
                    // does not begin one.
                    advance(cursor_, buffers, n);
                    h(ec, n);
                });
            return;
        }
        // Taken before advance(), since endFrame() clears the cursor's pointer. rawPending goes
        // off with the first part, so a frame written in several calls sends its replacement once
        // and the rest of it is swallowed.
        auto raw = cursor_.rawPending ? cursor_.raw : nullptr;
        cursor_.rawPending = false;
        advance(cursor_, buffers, run);
        if (raw) {
            // The handler is told run, not the number of raw bytes, because the caller counts the
            // bytes it gave: for a placeholder frame of 3 bytes and 500 raw ones it gets 3.
            // Capturing raw keeps the bytes alive until then.
            asio::async_write(
                next_, asio::buffer(*raw),
                [raw, run, h = std::decay_t<Handler>(std::forward<Handler>(handler))](
                    beast::error_code ec, std::size_t) mutable { h(ec, ec ? 0 : run); });
            return;
        }
        // The dropped bytes are reported as written. The report is posted because a handler must
        // not run inside the call that starts its operation.
        asio::post(get_executor(), beast::bind_front_handler(std::forward<Handler>(handler),
                                                             beast::error_code{}, run));
    }

  private:
    struct FrameCursor {
        bool inFrame = false;
        bool drop = false;
        bool rawPending = false;
        std::shared_ptr<std::string> raw;
        // The longest header has 2 bytes, 8 more of extended length and 4 of mask.
        std::uint8_t header[14]{};
        std::size_t headerLength = 0;
        // Two until the second byte tells the header's real length.
        std::size_t headerNeeded = 2;
        bool inPayload = false;
        std::uint64_t payloadLeft = 0;
    };

    template <class ConstBuffers>
    static std::uint8_t firstByte(const ConstBuffers& buffers) {
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers); ++it) {
            asio::const_buffer b = *it;
            if (b.size() > 0)
                return *static_cast<const std::uint8_t*>(b.data());
        }
        return 0;
    }

    // Settles the fate of a whole frame by the low four bits of its first byte: 0x8A is a pong,
    // 0x81 text and 0x82 binary. Turning the ping switch in the middle of a frame thus has no
    // effect on that frame. Control frames may pass while raw bytes wait, and these stay pending.
    void beginFrame(std::uint8_t first) {
        const int opcode = first & 0x0F;
        cursor_ = FrameCursor{};
        cursor_.inFrame = true;
        if (opcode == 0xA && !answerPings_->load()) {
            cursor_.drop = true;
        } else if ((opcode == 0x1 || opcode == 0x2) && pendingRaw_) {
            cursor_.drop = true;
            cursor_.rawPending = true;
            cursor_.raw = std::move(pendingRaw_);
            pendingRaw_.reset();
        }
    }

    // Consumes up to `limit` bytes of the current frame from the front of `buffers`; stops at the
    // frame's end. Returns the bytes consumed.
    template <class ConstBuffers>
    static std::size_t advance(FrameCursor& c, const ConstBuffers& buffers, std::size_t limit) {
        std::size_t consumed = 0;
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers) && consumed < limit; ++it) {
            asio::const_buffer b = *it;
            const auto* p = static_cast<const std::uint8_t*>(b.data());
            std::size_t pos = 0;
            while (pos < b.size() && consumed < limit) {
                if (!c.inPayload) {
                    c.header[c.headerLength++] = p[pos++];
                    ++consumed;
                    if (c.headerLength == 2) {
                        const int len7 = c.header[1] & 0x7F;
                        // A length of 126 puts the real one in the next 2 bytes and 127 in the
                        // next 8; a mask adds 4. A second byte of 0x7E gives a 4-byte header, 0xFE
                        // one of 8.
                        c.headerNeeded = 2 +
                                         (len7 == 126   ? 2
                                          : len7 == 127 ? 8
                                                        : 0) +
                                         ((c.header[1] & 0x80) ? 4 : 0);
                    }
                    if (c.headerLength >= 2 && c.headerLength == c.headerNeeded) {
                        const int len7 = c.header[1] & 0x7F;
                        std::uint64_t length = static_cast<std::uint64_t>(len7);
                        if (len7 == 126) {
                            // High byte first: 01 00 gives 256.
                            length = (std::uint64_t{c.header[2]} << 8) | c.header[3];
                        } else if (len7 == 127) {
                            length = 0;
                            for (int i = 0; i < 8; ++i)
                                length = (length << 8) | c.header[2 + i];
                        }
                        c.inPayload = true;
                        c.payloadLeft = length;
                        // A frame without payload ends with its header. Left open, it would still
                        // count as in progress when the next frame starts, and beginFrame() would
                        // not be called for that one.
                        if (length == 0) {
                            endFrame(c);
                            return consumed;
                        }
                    }
                } else {
                    // Payload is skipped in one step, bounded by this buffer, the frame and the
                    // limit: with 10 bytes in the buffer, 4 left in the frame and no limit, take
                    // is 4 and the next frame's bytes stay untouched.
                    const std::uint64_t take = std::min<std::uint64_t>(
                        {static_cast<std::uint64_t>(b.size() - pos), c.payloadLeft,
                         static_cast<std::uint64_t>(limit - consumed)});
                    pos += static_cast<std::size_t>(take);
                    consumed += static_cast<std::size_t>(take);
                    c.payloadLeft -= take;
                    if (c.payloadLeft == 0) {
                        endFrame(c);
                        return consumed;
                    }
                }
            }
        }
        return consumed;
    }

    // drop and rawPending are left as they are; beginFrame() resets the whole cursor for the next
    // frame.
    static void endFrame(FrameCursor& c) {
        c.inFrame = false;
        c.inPayload = false;
        c.headerLength = 0;
        c.headerNeeded = 2;
        c.raw.reset();
    }

    Next next_;
    std::shared_ptr<std::atomic<bool>> answerPings_;
    std::shared_ptr<std::string> pendingRaw_;
    FrameCursor cursor_;
    bool framing_ = false;
};

// Beast finds this overload by argument-dependent lookup when it tears down a WebSocket stream,
// since FrameFilter is not a type it knows. The using-declaration brings in Beast's own overloads
// for the layer below.
template <class Next>
void teardown(beast::role_type role, FrameFilter<Next>& stream, beast::error_code& ec) {
    using beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, FrameFilter<Next>& stream, Handler&& handler) {
    using beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

// What a session needs so that stop() can reach it.
struct Session {
    virtual ~Session() = default;
    virtual void shutdown() = 0;  // from any thread
};

// For Close, data is the reason and code the close code; the other kinds leave code unused.
struct OutFrame {
    enum class Kind { Text, Binary, Raw, Close } kind;
    std::string data;
    std::uint16_t code = 1000;
};

struct WsSessionControl {
    virtual ~WsSessionControl() = default;
    virtual void enqueue(OutFrame frame) = 0;
    virtual void dropNow() = 0;
};

// User handlers may keep a handle for longer than its session lives. It holds the session weakly,
// so a kept handle does not keep the socket open, and sends after the session's end do nothing.
// Sends and drops are passed on to the session's strand, while the two flags are atomic.
class WsHandle final : public WsConnection {
  public:
    WsHandle(std::uint64_t id, std::string path, std::shared_ptr<std::atomic<bool>> answerPings)
        : id_(id), path_(std::move(path)), answerPings_(std::move(answerPings)) {}

    std::uint64_t id() const override { return id_; }
    const std::string& path() const override { return path_; }
    void sendText(std::string text) override { send({OutFrame::Kind::Text, std::move(text)}); }
    void sendBinary(std::string bytes) override {
        send({OutFrame::Kind::Binary, std::move(bytes)});
    }
    void sendRaw(std::string bytes) override { send({OutFrame::Kind::Raw, std::move(bytes)}); }
    void close(std::uint16_t code, std::string reason) override {
        send({OutFrame::Kind::Close, std::move(reason), code});
    }
    void drop() override {
        if (auto s = session_.lock())
            s->dropNow();
    }
    void setAnswerPings(bool answer) override { answerPings_->store(answer); }
    bool isOpen() const override { return open_.load(); }

    // Called once, before the handle is given to anyone, as session_ is read without a lock.
    void attach(std::weak_ptr<WsSessionControl> session) { session_ = std::move(session); }
    void setOpen(bool open) { open_.store(open); }

  private:
    // The flag is an early way out; push() tests it again on the strand, since the connection may
    // close in between.
    void send(OutFrame frame) {
        if (!open_.load())
            return;
        if (auto s = session_.lock())
            s->enqueue(std::move(frame));
    }

    std::uint64_t id_;
    std::string path_;
    std::shared_ptr<std::atomic<bool>> answerPings_;
    std::weak_ptr<WsSessionControl> session_;
    std::atomic<bool> open_{false};
};

struct Route {
    std::string prefix;
    HttpServer::Handler handler;
};

struct WsRoute {
    std::string prefix;
    WsHandlers handlers;
};

// With the prefixes "/" and "/api", the path "/api/x" takes "/api", and so does "/apix": a match
// need not end at a slash. Of two equal prefixes the first registered wins. The result points into
// the vector, which must not grow while it is in use; null means no match.
template <class Routes>
auto longestPrefix(Routes& routes, const std::string& path) -> decltype(&routes.front()) {
    decltype(&routes.front()) best = nullptr;
    for (auto& r : routes) {
        if (path.compare(0, r.prefix.size(), r.prefix) == 0 &&
            (!best || r.prefix.size() > best->prefix.size()))
            best = &r;
    }
    return best;
}

template <class Stream>
tcp::socket& tcpSocket(Stream& stream) {
    return beast::get_lowest_layer(stream).socket();
}

template <class Stream>
void closeTcp(Stream& stream) {
    // Errors are ignored, as the peer may be gone or the socket closed already. Closing makes
    // pending operations complete with an error, which is how a session's handlers learn of it and
    // let go.
    beast::error_code ec;
    auto& socket = tcpSocket(stream);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

// The server's state, outside the class so that the sessions below may name it.
struct ServerCore {
    HttpServerOptions options;
    std::vector<Route> routes;
    std::vector<WsRoute> wsRoutes;

    // Before the io_context, so that they outlive it: a stop that ran out of grace leaves
    // handlers behind, and the sessions they hold untrack themselves as the io_context
    // destroys them.
    mutable std::mutex sessionsMutex;
    // Weak, so that listing a session does not keep it alive. Keyed by address, because a
    // destructor can no longer lock a weak pointer to its own object.
    std::map<Session*, std::weak_ptr<Session>> sessions;
    // Connections whose handshake is done and whose read loop has not ended; sessionsMutex guards
    // this map too.
    std::map<std::uint64_t, std::shared_ptr<WsHandle>> openConnections;

    asio::io_context ioc;
    // Keeps run() from returning while no handler is pending; stop() resets it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<ssl::context> tlsContext;
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;
    std::uint16_t boundPort = 0;

    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> nextWsId{1};

    std::mutex lifecycle;  // start() / stop()
    bool started = false;
    bool stopped = false;

    std::mutex runningMutex;
    std::condition_variable runningChanged;
    int running = 0;

    explicit ServerCore(HttpServerOptions o) : options(std::move(o)) {}

    // Registers a session; false when the server is stopping and the session should end.
    bool track(const std::shared_ptr<Session>& s) {
        {
            // Listing first and reading the flag second pairs with stop(), which sets the flag
            // first and copies the list second: however the two interleave, stop() finds the
            // session or the session sees the flag.
            std::lock_guard lock(sessionsMutex);
            sessions[s.get()] = s;
        }
        return !stopping.load();
    }
    void untrack(Session* s) {
        std::lock_guard lock(sessionsMutex);
        sessions.erase(s);
    }

    void accept();
    // The route's answer to a request: 404 without a route, 500 when the handler throws.
    HttpReply dispatch(const HttpRequest& request);
    void startPlain(tcp::socket socket);  // HttpServerSessions.cpp
    void startTls(tcp::socket socket);    // HttpServerSessions.cpp
};

// One WebSocket connection from its upgrade request on. One read is pending at a time and one
// frame is being written at a time, with the rest in queue_. Once the handshake is done, the read
// loop decides the end: a failure elsewhere closes the socket, the read then fails, and finish()
// runs onClose once.
template <class Stream>
class WsSession final : public Session,
                        public WsSessionControl,
                        public std::enable_shared_from_this<WsSession<Stream>> {
  public:
    WsSession(ServerCore& server, Stream&& stream, const WsHandlers& handlers)
        : server_(server),
          answerPings_(std::make_shared<std::atomic<bool>>(true)),
          ws_(std::move(stream), answerPings_),
          handlers_(handlers) {}

    ~WsSession() override { server_.untrack(this); }

    void run(http::request<http::string_body> request) {
        handle_ = std::make_shared<WsHandle>(server_.nextWsId++, std::string(request.target()),
                                             answerPings_);
        // A weak pointer, as the session owns the handle and a shared one back would form a cycle.
        handle_->attach(this->weak_from_this());
        if (!server_.track(this->shared_from_this())) {
            closeTcp(ws_);
            return;
        }
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kWsMessageLimit);
        ws_.auto_fragment(false);
        // Captures plain this: a shared_ptr stored inside ws_ would keep the session alive for
        // ever. Beast calls it during a read, whose handler holds the session.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping && handlers_.onPing && handle_->isOpen()) {
                try {
                    handlers_.onPing(handle_, std::string(payload));
                } catch (...) {
                    // A failing observer must not end the connection.
                }
            }
        });
        ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code ec) {
            self->onAccept(ec);
        });
    }

    void shutdown() override {
        asio::dispatch(ws_.get_executor(),
                       [self = this->shared_from_this()] { closeTcp(self->ws_); });
    }

    void enqueue(OutFrame frame) override {
        // Posted even when the caller is on the strand already, so a frame sent from inside a
        // handler is queued after that handler returns. The strand keeps the posts of one thread
        // in order.
        asio::post(ws_.get_executor(),
                   [self = this->shared_from_this(), frame = std::move(frame)]() mutable {
                       self->push(std::move(frame));
                   });
    }

    void dropNow() override {
        asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
            // Cleared first, so that frames posted behind this drop are ignored.
            self->handle_->setOpen(false);
            closeTcp(self->ws_);
        });
    }

  private:
    void onAccept(beast::error_code ec) {
        if (ec) {
            closeTcp(ws_);
            return;
        }
        // The handshake's reply is out and no frame has been written yet, which is the moment for
        // the filter to start following frames.
        ws_.next_layer().startFraming();
        // Open before onOpen runs, or a greeting sent from it would be ignored.
        handle_->setOpen(true);
        {
            std::lock_guard lock(server_.sessionsMutex);
            server_.openConnections[handle_->id()] = handle_;
        }
        call([&] {
            if (handlers_.onOpen)
                handlers_.onOpen(handle_);
        });
        read();
    }

    void read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](
                                    beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        // A close from the peer, a drop and a network failure all end here.
        if (ec) {
            finish();
            return;
        }
        std::string data = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        const bool binary = ws_.got_binary();
        call([&] {
            if (handlers_.onMessage)
                handlers_.onMessage(handle_, data, binary);
        });
        // Reads again after the handler has returned, so messages reach it one at a time and in
        // order.
        read();
    }

    // Runs a user handler; one that throws closes the connection as an internal error.
    template <class F>
    void call(F&& f) {
        try {
            f();
        } catch (...) {
            push({OutFrame::Kind::Close, "internal error", 1011});
        }
    }

    void push(OutFrame frame) {
        // Frames behind a queued close are ignored, since no data may follow a close frame.
        if (!handle_->isOpen() || closeQueued_)
            return;
        // queuedBytes_ includes the frame being written. With 67108000 bytes waiting, 1000 more
        // make 67109000, over the limit of 67108864, and the connection is dropped. A close is
        // exempt from the test.
        if (frame.kind == OutFrame::Kind::Close) {
            closeQueued_ = true;
        } else if (queuedBytes_ + frame.data.size() > kWsQueueLimit) {
            handle_->setOpen(false);
            closeTcp(ws_);
            return;
        }
        queuedBytes_ += frame.data.size();
        queue_.push_back(std::move(frame));
        if (!writing_)
            writeNext();
    }

    void writeNext() {
        if (queue_.empty()) {
            writing_ = false;
            return;
        }
        writing_ = true;
        // The frame stays at the front until onWritten(), because the buffers below point into its
        // data; push_back() on a deque leaves references to its elements valid.
        OutFrame& frame = queue_.front();
        auto done = [self = this->shared_from_this()](beast::error_code ec, std::size_t = 0) {
            self->onWritten(ec);
        };
        switch (frame.kind) {
            case OutFrame::Kind::Text:
                // The setting lasts from message to message, so each kind sets its own before
                // writing.
                ws_.text(true);
                ws_.async_write(asio::buffer(frame.data), done);
                break;
            case OutFrame::Kind::Binary:
                ws_.binary(true);
                ws_.async_write(asio::buffer(frame.data), done);
                break;
            case OutFrame::Kind::Raw:
                // A one-byte binary frame whose bytes the filter swaps for the raw ones.
                ws_.next_layer().replaceNextDataFrame(frame.data);
                ws_.binary(true);
                ws_.async_write(asio::buffer(kPlaceholder, 1), done);
                break;
            case OutFrame::Kind::Close: {
                websocket::close_reason reason;
                reason.code = frame.code;
                reason.reason = frame.data;
                // Queued like the other frames, the close goes out after what was sent before it.
                ws_.async_close(reason, done);
            } break;
        }
    }

    void onWritten(beast::error_code ec) {
        const bool wasClose = queue_.front().kind == OutFrame::Kind::Close;
        queuedBytes_ -= queue_.front().data.size();
        queue_.pop_front();
        // The frames left cannot be sent any more; closing the socket makes the read fail, and
        // finish() then reports the end.
        if (ec) {
            closeTcp(ws_);
            queue_.clear();
            queuedBytes_ = 0;
            writing_ = false;
            return;
        }
        if (wasClose) {
            // The read loop ends when the peer answers the close.
            queue_.clear();
            queuedBytes_ = 0;
            writing_ = false;
            return;
        }
        writeNext();
    }

    void finish() {
        if (finished_)
            return;
        finished_ = true;
        // Cleared before onClose runs, so inside it isOpen() is false and sends are ignored.
        handle_->setOpen(false);
        {
            std::lock_guard lock(server_.sessionsMutex);
            server_.openConnections.erase(handle_->id());
        }
        closeTcp(ws_);
        try {
            if (handlers_.onClose)
                handlers_.onClose(handle_);
        } catch (...) {
        }
    }

    static constexpr char kPlaceholder[1] = {'\0'};

    ServerCore& server_;
    // Declared before ws_, whose filter is built from it.
    std::shared_ptr<std::atomic<bool>> answerPings_;
    websocket::stream<FrameFilter<Stream>> ws_;
    WsHandlers handlers_;
    std::shared_ptr<WsHandle> handle_;
    beast::flat_buffer buffer_;
    std::deque<OutFrame> queue_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool closeQueued_ = false;
    bool finished_ = false;
};

// One TLS connection whose handshake chose HTTP/2: the bytes go through Http2Connection, the
// requests to the same routes as HTTP/1.1. One read and one write are in flight at most.
template <class Stream>
class Http2Session final : public Session,
                           public std::enable_shared_from_this<Http2Session<Stream>> {
  public:
    Http2Session(ServerCore& server, Stream&& stream)
        : server_(server), stream_(std::move(stream)), connection_(kHeaderLimit, kBodyLimit) {}

    ~Http2Session() override { server_.untrack(this); }

    void run() {
        if (!server_.track(this->shared_from_this()))
            return closeTcp(stream_);
        // The handshake's deadline would otherwise end the connection under a later request.
        beast::get_lowest_layer(stream_).expires_never();
        beast::error_code ec;
        const auto remote = tcpSocket(stream_).remote_endpoint(ec);
        if (!ec)
            remote_ = remote.address().to_string();
        flush();  // the server's SETTINGS
        read();
    }

    void shutdown() override {
        asio::dispatch(stream_.get_executor(),
                       [self = this->shared_from_this()] { self->close(); });
    }

  private:
    void read() {
        stream_.async_read_some(asio::buffer(input_), [self = this->shared_from_this()](
                                                          beast::error_code ec, std::size_t n) {
            if (ec || self->closed_)
                return self->close();
            if (!self->connection_.receive(self->input_.data(), n)) {
                // No further read follows; flush() closes the connection once the last bytes are
                // out.
                self->closing_ = true;
                return self->flush();
            }
            self->serve();
            self->flush();
            if (!self->closed_)
                self->read();
        });
    }

    void serve() {
        for (auto& [stream, request] : connection_.takeRequests()) {
            request.remoteAddress = remote_;
            request.tls = true;
            HttpReply reply = server_.dispatch(request);
            // A delayed answer holds up neither the other streams nor the read loop. Each has a
            // timer of its own, listed in timers_ so that close() can cancel it; the handler's
            // copy of the pointer keeps the timer alive after it leaves the list.
            if (reply.delay.count() > 0) {
                auto timer = std::make_shared<asio::steady_timer>(stream_.get_executor());
                timers_.push_back(timer);
                timer->expires_after(reply.delay);
                timer->async_wait([self = this->shared_from_this(), timer, id = stream,
                                   reply = std::move(reply)](beast::error_code ec) mutable {
                    std::erase(self->timers_, timer);
                    if (ec || self->closed_ || self->server_.stopping.load())
                        return self->close();
                    self->answer(id, reply);
                    self->flush();
                });
                continue;
            }
            answer(stream, reply);
            // An answer with dropConnection closes the whole connection, so the requests left are
            // skipped.
            if (closed_)
                return;
        }
    }

    void answer(std::int32_t stream, const HttpReply& reply) {
        if (reply.dropConnection)
            return close();
        connection_.respond(stream, reply);
    }

    void flush() {
        // output_ must not change while a write uses it. Frames queued meanwhile are collected by
        // the flush() that follows that write.
        if (writing_ || closed_)
            return;
        output_ = connection_.output();
        if (output_.empty()) {
            if (closing_ || !connection_.alive())
                close();
            return;
        }
        writing_ = true;
        asio::async_write(stream_, asio::buffer(output_),
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->writing_ = false;
                              if (ec)
                                  return self->close();
                              self->flush();
                          });
    }

    void close() {
        if (closed_)
            return;
        // Set before the timers are cancelled, so that their handlers and the pending read find
        // the session closed and stop.
        closed_ = true;
        for (auto& timer : timers_)
            timer->cancel();
        closeTcp(stream_);
    }

    ServerCore& server_;
    Stream stream_;
    Http2Connection connection_;
    std::array<std::uint8_t, 16 * 1024> input_{};
    std::string output_;
    std::string remote_;
    std::vector<std::shared_ptr<asio::steady_timer>> timers_;
    bool writing_ = false;
    bool closing_ = false;
    bool closed_ = false;
};

// Handles one request at a time: the next header is read after the answer has been written, so one
// timer, one parser and one set of reply fields are enough. Requests sent ahead wait in buffer_ or
// in the socket. After an upgrade or a switch to HTTP/2 the stream has been moved out and nothing
// keeps this session alive any longer.
template <class Stream>
class HttpSession final : public Session, public std::enable_shared_from_this<HttpSession<Stream>> {
  public:
    HttpSession(ServerCore& server, Stream&& stream, bool tls)
        : server_(server), stream_(std::move(stream)), timer_(stream_.get_executor()), tls_(tls) {}

    ~HttpSession() override { server_.untrack(this); }

    void run() {
        if (!server_.track(this->shared_from_this())) {
            closeTcp(stream_);
            return;
        }
        // run() is called on the acceptor's strand; this moves on to the connection's own.
        asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
            if (!self->stream_.isTls()) {
                self->readHeader();
            } else {
                // A client that never finishes the handshake would otherwise hold its socket for
                // ever.
                beast::get_lowest_layer(self->stream_).expires_after(kTlsHandshakeTimeout);
                self->stream_.asyncHandshake([self](beast::error_code ec, std::size_t) {
                    if (ec)
                        return closeTcp(self->stream_);
                    if (self->server_.options.http2 && negotiatedHttp2(self->stream_.tlsHandle()))
                        return self->startHttp2();
                    self->readHeader();
                });
            }
        });
    }

    void shutdown() override {
        asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
            // Both steps are needed: a session waiting out a reply delay has no socket operation
            // pending, so closing the socket alone would not wake it.
            self->timer_.cancel();
            closeTcp(self->stream_);
        });
    }

  private:
    void startHttp2();

    void readHeader() {
        if (server_.stopping.load())
            return closeTcp(stream_);
        // Lifts the handshake's deadline; a kept-alive client may stay idle for long before its
        // next request.
        beast::get_lowest_layer(stream_).expires_never();
        // A parser serves a single message, so each request gets a new one; buffer_ is kept, as it
        // may already hold the start of that request.
        parser_.emplace();
        parser_->body_limit(kBodyLimit);
        parser_->header_limit(kHeaderLimit);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](
                                    beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec)
            return failed(ec);
        auto& request = parser_->get();
        if (websocket::is_upgrade(request)) {
            const std::string path = pathOf(std::string(request.target()));
            auto* route = longestPrefix(server_.wsRoutes, path);
            if (route && (!route->handlers.accept ||
                          route->handlers.accept(std::string(request.target())))) {
                auto session = std::make_shared<WsSession<Stream>>(server_, std::move(stream_),
                                                                   route->handlers);
                session->run(parser_->release());
                return;
            }
        }
        // Reading the header apart from the body makes this possible: such a client may hold the
        // body back until it sees the interim reply.
        const auto expect = request[http::field::expect];
        if (iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
            auto interim = std::make_shared<http::response<http::empty_body>>(
                http::status::continue_, request.version());
            http::async_write(
                stream_, *interim,
                [self = this->shared_from_this(), interim](beast::error_code ec, std::size_t) {
                    if (ec)
                        return closeTcp(self->stream_);
                    self->readBody();
                });
            return;
        }
        readBody();
    }

    void readBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec)
                                 return self->failed(ec);
                             self->handle();
                         });
    }

    void failed(beast::error_code ec) {
        // A declared length over the limit fails already at the header, a chunked body while it is
        // being read.
        if (ec == http::error::body_limit)
            return replyError(http::status::payload_too_large, "request body too large");
        if (ec == http::error::header_limit)
            return replyError(http::status::request_header_fields_too_large,
                              "request header too large");
        // Comparing categories tells parse errors from transport errors: bad syntax gets a 400,
        // while a client that has closed or stopped halfway, or a reset socket, gets no reply.
        if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return replyError(http::status::bad_request, "malformed request");
        closeTcp(stream_);
    }

    static std::string pathOf(const std::string& target) {
        return target.substr(0, target.find('?'));
    }

    void handle() {
        auto& message = parser_->get();
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        const auto q = request.target.find('?');
        request.path = request.target.substr(0, q);
        if (q != std::string::npos)
            request.query = request.target.substr(q + 1);
        for (const auto& field : message)
            request.headers.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
        request.body = std::move(message.body());
        beast::error_code ec;
        const auto remote = tcpSocket(stream_).remote_endpoint(ec);
        if (!ec)
            request.remoteAddress = remote.address().to_string();
        request.tls = tls_;
        request.httpVersion = static_cast<int>(message.version());
        keepAlive_ = message.keep_alive();
        version_ = message.version();

        HttpReply reply = server_.dispatch(request);
        if (reply.delay.count() > 0) {
            // A stop whose shutdown ran on this strand before this request was handled cancelled
            // no timer: one armed now would hold the server until its grace ran out.
            if (server_.stopping.load())
                return closeTcp(stream_);
            timer_.expires_after(reply.delay);
            timer_.async_wait([self = this->shared_from_this(),
                               reply = std::move(reply)](beast::error_code ec) mutable {
                if (ec || self->server_.stopping.load())
                    return closeTcp(self->stream_);
                self->answer(std::move(reply));
            });
            return;
        }
        answer(std::move(reply));
    }

    void replyError(http::status status, std::string text) {
        // After a failed parse it is unknown where the next request starts, so the connection
        // cannot be reused. The request's version may not have been read either, hence 1.1.
        keepAlive_ = false;
        version_ = 11;
        HttpReply reply = errorReply(static_cast<int>(status), std::move(text));
        answer(std::move(reply));
    }

    void answer(HttpReply reply) {
        if (reply.dropConnection)
            return closeTcp(stream_);
        auto response = std::make_shared<http::response<http::string_body>>();
        response->version(version_);
        response->result(static_cast<unsigned>(reply.status));
        response->set(http::field::server, "Vexlo");
        if (!reply.contentType.empty())
            response->set(http::field::content_type, reply.contentType);
        // insert() adds and does not replace, so repeated names such as Set-Cookie all go out.
        for (const auto& [name, value] : reply.headers)
            response->insert(name, value);
        response->body() = std::move(reply.body);
        response->keep_alive(keepAlive_);
        // Sets Content-Length from the body, which must be in place by now.
        response->prepare_payload();
        // The handler holds the response because the write reads from it until it completes.
        http::async_write(
            stream_, *response,
            [self = this->shared_from_this(), response](beast::error_code ec, std::size_t) {
                if (ec || !self->keepAlive_)
                    return closeTcp(self->stream_);
                self->readHeader();
            });
    }

    ServerCore& server_;
    Stream stream_;
    asio::steady_timer timer_;
    bool tls_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = true;
    unsigned version_ = 11;
};

template <class Stream>
void HttpSession<Stream>::startHttp2() {
    // Nothing holds this session once the handshake's handler returns; the new one lives by its
    // own handlers.
    std::make_shared<Http2Session<Stream>>(server_, std::move(stream_))->run();
}

}  // namespace detail
}  // namespace vexlo::net
