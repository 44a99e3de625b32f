/*
 * Turns asynchronous Beast operations into blocking calls that return an error code. TestHttp and
 * TestWs each own an io_context, a stream and a read buffer, and hand their handshakes, reads and
 * writes to runOp, which drives that context until the handler has stored a result. Nothing runs
 * between calls, so a pong or close that arrives meanwhile is noticed only by a later read. The
 * TCP connect is the exception: it is synchronous and throws. There is no locking, so a client
 * belongs to one thread at a time.
 */
#pragma once
// A plain Beast client for the server's tests: every operation runs on the test's own
// io_context with a deadline, so a fault shows as a failed test, never a hang.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace vexlo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Starts one asynchronous operation through `start(handler)` and runs `ioc` until it completes or
// `limit` passes; a late operation is cancelled by closing `socket` and reported as timed_out.
template <class Start>
beast::error_code runOp(asio::io_context& ioc, tcp::socket& socket, Start&& start,
                        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // Stays empty until the handler runs, which tells "not finished" apart from "finished without
    // error".
    std::optional<beast::error_code> result;
    // The trailing pack takes whatever else an operation reports, such as a byte count, so one
    // handler fits handshakes, reads and writes.
    start([&](beast::error_code ec, auto&&...) { result = ec; });
    // A context that has run out of work is stopped, and a stopped one returns at once without
    // running handlers, so it is restarted before every wait.
    ioc.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!result && std::chrono::steady_clock::now() < deadline)
        ioc.run_one_until(deadline);
    if (!result) {
        beast::error_code ignored;
        // The pending handler refers to `result` on this stack frame and the operation to the
        // caller's buffers. Closing the socket cancels it, and the short run afterwards lets the
        // handler finish before either goes away.
        socket.close(ignored);
        ioc.restart();
        ioc.run_for(std::chrono::seconds(1));
        return asio::error::timed_out;
    }
    return *result;
}

inline tcp::endpoint loopback(std::uint16_t port) {
    return {asio::ip::make_address("127.0.0.1"), port};
}

// HTTP/1.1 over one TCP connection; several requests reuse it.
class TestHttp {
  public:
    explicit TestHttp(std::uint16_t port) { connect(port); }

    void connect(std::uint16_t port) {
        // Replaces any earlier stream, so calling connect() again drops the old connection.
        stream_.emplace(ioc_);
        stream_->connect(loopback(port));
    }

    beast::error_code send(const std::string& method, const std::string& target,
                           const std::string& body = {}, bool keepAlive = true) {
        http::request<http::string_body> request{http::string_to_verb(method), target, 11};
        request.set(http::field::host, "127.0.0.1");
        request.keep_alive(keepAlive);
        request.body() = body;
        // Derives Content-Length from the body, so it must come after the body is set.
        request.prepare_payload();
        auto ec = runOp(ioc_, stream_->socket(),
                        [&](auto h) { http::async_write(*stream_, request, std::move(h)); });
        if (ec)
            return ec;
        return receive();
    }

    beast::error_code receive(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // Starts from an empty message, so no field or body of the previous response is left over.
        response_ = {};
        return runOp(
            ioc_, stream_->socket(),
            [&](auto h) { http::async_read(*stream_, buffer_, response_, std::move(h)); }, limit);
    }

    beast::error_code writeRaw(const std::string& bytes) {
        return runOp(ioc_, stream_->socket(), [&](auto h) {
            asio::async_write(*stream_, asio::buffer(bytes), std::move(h));
        });
    }

    const http::response<http::string_body>& response() const { return response_; }
    int status() const { return static_cast<int>(response_.result_int()); }
    const std::string& body() const { return response_.body(); }

  private:
    // Declared before the stream, which is built on it and has to be destroyed first.
    asio::io_context ioc_;
    std::optional<beast::tcp_stream> stream_;
    // Kept between reads: one read may take in bytes past the end of a response, and those begin
    // the next one.
    beast::flat_buffer buffer_;
    http::response<http::string_body> response_;
};

// A WebSocket client over plain TCP that records the pongs it receives.
class TestWs {
  public:
    TestWs(std::uint16_t port, const std::string& target) : ws_(ioc_) {
        beast::get_lowest_layer(ws_).connect(loopback(port));
        // Runs inside a read, so pongs() grows only while read() is being called.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong)
                pongs_.emplace_back(payload);
        });
        // A refused upgrade is stored and not thrown, so that tests can expect it.
        handshakeError_ = runOp(ioc_, socket(), [&](auto h) {
            ws_.async_handshake("127.0.0.1:" + std::to_string(port), target, std::move(h));
        });
    }

    beast::error_code handshakeError() const { return handshakeError_; }

    beast::error_code sendText(const std::string& text) {
        // The kind sticks to the stream until it is changed, so both send methods set it each
        // time.
        ws_.text(true);
        return runOp(ioc_, socket(),
                     [&](auto h) { ws_.async_write(asio::buffer(text), std::move(h)); });
    }
    beast::error_code sendBinary(const std::string& bytes) {
        ws_.binary(true);
        return runOp(ioc_, socket(),
                     [&](auto h) { ws_.async_write(asio::buffer(bytes), std::move(h)); });
    }
    beast::error_code ping(const std::string& payload) {
        return runOp(ioc_, socket(), [&](auto h) {
            // A ping payload can hold at most 125 bytes, and c_str() ends it at the first null
            // byte.
            ws_.async_ping(websocket::ping_data(payload.c_str()), std::move(h));
        });
    }
    beast::error_code writeRaw(const std::string& bytes) {
        return runOp(ioc_, socket(), [&](auto h) {
            // Writes beneath the WebSocket layer, so the caller has to frame and mask the bytes
            // itself.
            asio::async_write(beast::get_lowest_layer(ws_), asio::buffer(bytes), std::move(h));
        });
    }

    // Reads one message into `text` / `binary`.
    beast::error_code read(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // async_read appends, so without this the message would follow the previous one.
        buffer_.clear();
        auto ec = runOp(
            ioc_, socket(), [&](auto h) { ws_.async_read(buffer_, std::move(h)); }, limit);
        text = beast::buffers_to_string(buffer_.data());
        binary = ws_.got_binary();
        return ec;
    }

    websocket::close_reason closeReason() const { return ws_.reason(); }
    const std::vector<std::string>& pongs() const { return pongs_; }
    tcp::socket& socket() { return beast::get_lowest_layer(ws_).socket(); }

    std::string text;
    bool binary = false;

  private:
    asio::io_context ioc_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::vector<std::string> pongs_;
    beast::error_code handshakeError_;
};

}  // namespace vexlo::test
