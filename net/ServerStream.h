#pragma once
// Private to the server's own sources (HttpServer*.cpp): the one transport type its sessions run
// over, plain TCP or TLS on top of it. Beast's HTTP and WebSocket code then compiles once, over
// this type, instead of once per transport: the TLS copy alone took minutes and gigabytes to
// compile. The reads and writes reach the transport through one virtual call each.

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

typedef struct ssl_st SSL;

namespace vexlo::net::detail {

// The completion of one read or write: move-only, called once.
class IoCompletion {
  public:
    template <class Handler,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<Handler>, IoCompletion>>>
    IoCompletion(Handler&& handler)  // NOLINT: stands in for any handler
        : call_(std::make_unique<Held<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

    void operator()(boost::beast::error_code ec, std::size_t bytes) {
        auto call = std::move(call_);
        call->invoke(ec, bytes);
    }

  private:
    struct Callable {
        virtual ~Callable() = default;
        virtual void invoke(boost::beast::error_code ec, std::size_t bytes) = 0;
    };
    template <class Handler>
    struct Held final : Callable {
        template <class H>
        explicit Held(H&& h) : handler(std::forward<H>(h)) {}
        void invoke(boost::beast::error_code ec, std::size_t bytes) override {
            std::move(handler)(ec, bytes);
        }
        Handler handler;
    };
    std::unique_ptr<Callable> call_;
};

class ServerStream {
  public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    // What beast::get_lowest_layer follows down to the TCP stream.
    using next_layer_type = boost::beast::tcp_stream;

    static ServerStream plain(boost::asio::ip::tcp::socket socket);
    static ServerStream tls(boost::asio::ip::tcp::socket socket,
                            boost::asio::ssl::context& context);

    ServerStream(ServerStream&& other);
    ServerStream& operator=(ServerStream&& other);
    ~ServerStream();

    executor_type get_executor() noexcept { return next_layer().get_executor(); }
    boost::beast::tcp_stream& next_layer() noexcept;
    const boost::beast::tcp_stream& next_layer() const noexcept;

    bool isTls() const noexcept;
    // The TLS connection's OpenSSL handle; null over plain TCP.
    SSL* tlsHandle() noexcept;

    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        readSome(gather<boost::asio::mutable_buffer>(buffers),
                 IoCompletion(std::forward<Handler>(handler)));
    }
    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        writeSome(gather<boost::asio::const_buffer>(buffers),
                  IoCompletion(std::forward<Handler>(handler)));
    }

    // The server's side of the TLS handshake; `done` gets (error, 0). Over plain TCP it completes
    // at once without error.
    void asyncHandshake(IoCompletion done);

    // The WebSocket close's end of the transport (TLS close_notify, then TCP).
    void teardown(boost::beast::role_type role, boost::beast::error_code& ec);
    void asyncTeardown(boost::beast::role_type role, IoCompletion done);

    struct Transport;

  private:
    explicit ServerStream(std::unique_ptr<Transport> transport);

    // A read or write may move fewer bytes than asked, so a long sequence of buffers is cut to
    // the most a system call takes.
    static constexpr std::size_t kMaxBuffers = 64;
    template <class Buffer, class Buffers>
    static std::vector<Buffer> gather(const Buffers& buffers) {
        std::vector<Buffer> out;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && out.size() < kMaxBuffers; ++it) {
            Buffer b = *it;
            if (b.size() > 0)
                out.push_back(b);
        }
        return out;
    }

    void readSome(std::vector<boost::asio::mutable_buffer> buffers, IoCompletion done);
    void writeSome(std::vector<boost::asio::const_buffer> buffers, IoCompletion done);

    std::unique_ptr<Transport> transport_;
};

// Found by Beast's WebSocket stream through argument-dependent look-up.
inline void teardown(boost::beast::role_type role, ServerStream& stream,
                     boost::beast::error_code& ec) {
    stream.teardown(role, ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, ServerStream& stream, Handler&& handler) {
    stream.asyncTeardown(
        role,
        IoCompletion([h = std::decay_t<Handler>(std::forward<Handler>(handler))](
                         boost::beast::error_code ec, std::size_t) mutable { std::move(h)(ec); }));
}

}  // namespace vexlo::net::detail
