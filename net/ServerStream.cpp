/*
 * Gives HTTP sessions one stream type for both plain TCP and TLS connections, so the choice is
 * made once, when the stream is built. The wrapper forwards each call through a virtual interface
 * to a heap-held transport, and a shared template does the reads, writes and teardown for both
 * kinds. A TLS stream must finish its handshake before data is read or written. Completions take
 * an error and a byte count, with zero bytes reported where an operation moves no data.
 */
#include "net/ServerStream.h"

#include <boost/asio/post.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace vexlo::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct ServerStream::Transport {
    virtual ~Transport() = default;
    virtual beast::tcp_stream& tcp() noexcept = 0;
    virtual SSL* tlsHandle() noexcept = 0;
    virtual void readSome(std::vector<asio::mutable_buffer> buffers, IoCompletion done) = 0;
    virtual void writeSome(std::vector<asio::const_buffer> buffers, IoCompletion done) = 0;
    virtual void handshake(IoCompletion done) = 0;
    virtual void teardown(beast::role_type role, beast::error_code& ec) = 0;
    virtual void asyncTeardown(beast::role_type role, IoCompletion done) = 0;
};

namespace {

// What both transports do alike over their own stream type.
template <class Stream>
class StreamTransport : public ServerStream::Transport {
  public:
    template <class... Args>
    explicit StreamTransport(Args&&... args) : stream_(std::forward<Args>(args)...) {}

    // The vector only describes memory. The bytes it points to, and this transport, must stay
    // alive until done runs, since nothing here extends their lifetime.
    void readSome(std::vector<asio::mutable_buffer> buffers, IoCompletion done) override {
        stream_.async_read_some(buffers, std::move(done));
    }
    void writeSome(std::vector<asio::const_buffer> buffers, IoCompletion done) override {
        stream_.async_write_some(buffers, std::move(done));
    }
    void teardown(beast::role_type role, beast::error_code& ec) override {
        using beast::websocket::teardown;
        // The using declaration hides the member of the same name and still allows
        // argument-dependent lookup, so overload resolution picks the TLS or the TCP version from
        // the type of stream_.
        teardown(role, stream_, ec);
    }
    void asyncTeardown(beast::role_type role, IoCompletion done) override {
        using beast::websocket::async_teardown;
        async_teardown(role, stream_,
                       [done = std::move(done)](beast::error_code ec) mutable { done(ec, 0); });
    }

  protected:
    Stream stream_;
};

class PlainTransport final : public StreamTransport<beast::tcp_stream> {
  public:
    explicit PlainTransport(tcp::socket socket) : StreamTransport(std::move(socket)) {}

    beast::tcp_stream& tcp() noexcept override { return stream_; }
    // Null is what marks a connection as plain: isTls tests nothing else.
    SSL* tlsHandle() noexcept override { return nullptr; }
    void handshake(IoCompletion done) override {
        // There is nothing to negotiate, but done is posted rather than called directly, so it
        // never runs inside the caller's own handshake call, just as with TLS.
        asio::post(stream_.get_executor(),
                   [done = std::move(done)]() mutable { done(beast::error_code{}, 0); });
    }
};

class TlsTransport final : public StreamTransport<beast::ssl_stream<beast::tcp_stream>> {
  public:
    TlsTransport(tcp::socket socket, asio::ssl::context& context)
        : StreamTransport(beast::tcp_stream(std::move(socket)), context) {}

    beast::tcp_stream& tcp() noexcept override { return stream_.next_layer(); }
    SSL* tlsHandle() noexcept override { return stream_.native_handle(); }
    void handshake(IoCompletion done) override {
        stream_.async_handshake(
            asio::ssl::stream_base::server,
            [done = std::move(done)](beast::error_code ec) mutable { done(ec, 0); });
    }
};

}  // namespace

ServerStream::ServerStream(std::unique_ptr<Transport> transport)
    : transport_(std::move(transport)) {}
// A stream moved from stays usable as a closed TCP stream on the same executor: a stop may still
// close the session that handed its connection on.
ServerStream::ServerStream(ServerStream&& other)
    : transport_(std::make_unique<PlainTransport>(tcp::socket(other.get_executor()))) {
    // The new object takes the live transport and the source gets the closed one, so neither
    // pointer is left null for the unchecked forwarding calls. The Beast stream itself keeps its
    // address on the heap.
    std::swap(transport_, other.transport_);
}

ServerStream& ServerStream::operator=(ServerStream&& other) {
    // The connection held here before is not closed by this. It lives on in other until that
    // object is destroyed or assigned again.
    std::swap(transport_, other.transport_);
    return *this;
}
// Defined here because the unique_ptr can delete a Transport only where that type is complete.
ServerStream::~ServerStream() = default;

ServerStream ServerStream::plain(tcp::socket socket) {
    return ServerStream(std::make_unique<PlainTransport>(std::move(socket)));
}

ServerStream ServerStream::tls(tcp::socket socket, asio::ssl::context& context) {
    return ServerStream(std::make_unique<TlsTransport>(std::move(socket), context));
}

beast::tcp_stream& ServerStream::next_layer() noexcept {
    return transport_->tcp();
}

const beast::tcp_stream& ServerStream::next_layer() const noexcept {
    // The unique_ptr does not pass constness on to what it points to, so the non-const tcp() can
    // be called here.
    return transport_->tcp();
}

bool ServerStream::isTls() const noexcept {
    return transport_->tlsHandle() != nullptr;
}

SSL* ServerStream::tlsHandle() noexcept {
    return transport_->tlsHandle();
}

void ServerStream::readSome(std::vector<asio::mutable_buffer> buffers, IoCompletion done) {
    transport_->readSome(std::move(buffers), std::move(done));
}

void ServerStream::writeSome(std::vector<asio::const_buffer> buffers, IoCompletion done) {
    transport_->writeSome(std::move(buffers), std::move(done));
}

void ServerStream::asyncHandshake(IoCompletion done) {
    transport_->handshake(std::move(done));
}

void ServerStream::teardown(beast::role_type role, beast::error_code& ec) {
    transport_->teardown(role, ec);
}

void ServerStream::asyncTeardown(beast::role_type role, IoCompletion done) {
    transport_->asyncTeardown(role, std::move(done));
}

}  // namespace vexlo::net::detail
