/*
 * Talks to a WebSocket server over plain TCP or TLS and records what comes back. The constructor
 * resolves, connects and shakes hands on the caller's thread, starts the first read, then leaves
 * the io_context to one background thread. After that, send, ping, close and the destructor post
 * their work to that thread, so the stream and the write queue need no lock. Received texts, the
 * counters and the closed flag are shared with callers under one mutex, and a condition variable
 * wakes waitFor when they change.
 */
#include "WsTestClient.h"

#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

namespace vexlo::paper::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

using PlainStream = ws::stream<beast::tcp_stream>;
using TlsStream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

struct WsTestClient::Impl {
    asio::io_context io;
    asio::ssl::context ssl{asio::ssl::context::tls_client};
    std::unique_ptr<PlainStream> plain;
    std::unique_ptr<TlsStream> tls;
    std::thread thread;
    beast::flat_buffer buffer;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    int binary = 0;
    int pongs = 0;
    bool closed = false;

    // Writes and pings go out one at a time, in order.
    struct Op {
        bool ping;
        std::string data;
    };
    std::deque<Op> queue;
    bool writing = false;

    // The two stream types share no base class, so callers pass a generic lambda that is compiled
    // for both. The constructor fills exactly one of the two pointers; with tls null, plain is
    // dereferenced unchecked.
    template <class F>
    void withStream(F&& f) {
        if (tls) {
            f(*tls);
        } else {
            f(*plain);
        }
    }

    void markClosed() {
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }

    // Restarts itself from its own completion handler, so one read is pending until an error. That
    // pending read also keeps io.run() from returning; after an error no new read is started.
    void read() {
        withStream([this](auto& s) {
            s.async_read(buffer, [this, &s](beast::error_code ec, std::size_t) {
                if (ec) {
                    markClosed();
                    return;
                }
                {
                    std::lock_guard lock(mutex);
                    if (s.got_text()) {
                        texts.push_back(beast::buffers_to_string(buffer.data()));
                    } else {
                        ++binary;
                    }
                    changed.notify_all();
                }
                // async_read appends to the buffer, so without this the next text would begin with
                // the previous one.
                buffer.consume(buffer.size());
                read();
            });
        });
    }

    // Beast allows one pending async_write per stream, so an operation starts only when the last
    // has completed, and its handler calls pump again for the next. The flag and queue are touched
    // only on the io thread.
    void pump() {
        if (writing || queue.empty()) {
            return;
        }
        writing = true;
        // The operation is held by the completion handler because asio::buffer only points at its
        // bytes, which must live until the write ends.
        auto op = std::make_shared<Op>(std::move(queue.front()));
        queue.pop_front();
        withStream([this, op](auto& s) {
            // The defaulted byte count lets one handler serve both the write, which reports a
            // size, and the ping, which does not.
            auto done = [this, op](beast::error_code ec, std::size_t = 0) {
                writing = false;
                if (ec) {
                    markClosed();
                    return;
                }
                pump();
            };
            if (op->ping) {
                s.async_ping(ws::ping_data(op->data.c_str()),
                             [done](beast::error_code ec) { done(ec); });
            } else {
                s.async_write(asio::buffer(op->data), done);
            }
        });
    }
};

WsTestClient::WsTestClient(const std::string& url, const std::string& caFile)
    : impl_(std::make_unique<Impl>()) {
    bool secure = url.rfind("wss://", 0) == 0;
    std::string rest = url.substr(secure ? 6 : 5);
    auto slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    auto colon = hostPort.rfind(':');
    std::string host = hostPort.substr(0, colon);
    std::string port = hostPort.substr(colon + 1);

    tcp::resolver resolver(impl_->io);
    auto endpoints = resolver.resolve(host, port);
    // Beast calls this from inside a read, so pongs are counted only while a read is pending.
    auto control = [impl = impl_.get()](ws::frame_type kind, beast::string_view) {
        if (kind == ws::frame_type::pong) {
            std::lock_guard lock(impl->mutex);
            ++impl->pongs;
            impl->changed.notify_all();
        }
    };
    if (secure) {
        // Set before the stream is created, because OpenSSL copies the verify mode from the
        // context into each new connection.
        impl_->ssl.set_verify_mode(asio::ssl::verify_peer);
        impl_->ssl.load_verify_file(caFile);
        impl_->tls = std::make_unique<TlsStream>(impl_->io, impl_->ssl);
        auto& s = *impl_->tls;
        beast::get_lowest_layer(s).connect(endpoints);
        // The test certificate names 127.0.0.1 as an IP address.
        X509_VERIFY_PARAM* param = SSL_get0_param(s.next_layer().native_handle());
        // Has to come before the TLS handshake, which then fails unless the certificate carries
        // this address.
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        s.next_layer().handshake(asio::ssl::stream_base::client);
        s.handshake(hostPort, path);
        s.control_callback(control);
    } else {
        impl_->plain = std::make_unique<PlainStream>(impl_->io);
        auto& s = *impl_->plain;
        beast::get_lowest_layer(s).connect(endpoints);
        s.handshake(hostPort, path);
        s.control_callback(control);
    }
    // The read is queued before the thread starts; with no work waiting, io.run() would return at
    // once.
    impl_->read();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

WsTestClient::~WsTestClient() {
    // Closing the socket makes the pending read fail, so nothing is re-queued, run() returns and
    // join can finish. The raw pointer stays valid because Impl is destroyed only after the join.
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->withStream([](auto& s) { beast::get_lowest_layer(s).close(); });
    });
    impl_->thread.join();
}

void WsTestClient::send(const std::string& text) {
    asio::post(impl_->io, [impl = impl_.get(), text] {
        impl->queue.push_back({false, text});
        impl->pump();
    });
}

void WsTestClient::ping(const std::string& payload) {
    asio::post(impl_->io, [impl = impl_.get(), payload] {
        impl->queue.push_back({true, payload});
        impl->pump();
    });
}

void WsTestClient::close() {
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->withStream([impl](auto& s) {
            // The result is ignored here; the closed flag is set when the pending read fails. The
            // close does not pass through the queue, so it does not wait for texts still queued.
            s.async_close(ws::close_code::normal, [impl](beast::error_code) {});
        });
    });
}

std::vector<std::string> WsTestClient::texts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->texts;
}

int WsTestClient::binaryFrames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->binary;
}

int WsTestClient::pongs() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pongs;
}

bool WsTestClient::closed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

std::optional<nlohmann::json> WsTestClient::waitFor(
    const std::function<bool(const nlohmann::json&)>& match, std::size_t from,
    std::chrono::milliseconds timeout) {
    // Fixed once, so frames that do not match cannot prolong the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(impl_->mutex);
    // Kept across wake-ups, so no frame is offered to match twice.
    std::size_t next = from;
    for (;;) {
        for (; next < impl_->texts.size(); ++next) {
            // Parsing without exceptions turns a text that is not JSON into a discarded value,
            // which is skipped. match runs with the mutex held, so it must not call this client's
            // accessors.
            auto j = nlohmann::json::parse(impl_->texts[next], nullptr, false);
            if (!j.is_discarded() && match(j)) {
                return j;
            }
        }
        if (impl_->closed || impl_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A last look, for a frame that arrived just as the wait timed out.
            for (; next < impl_->texts.size(); ++next) {
                auto j = nlohmann::json::parse(impl_->texts[next], nullptr, false);
                if (!j.is_discarded() && match(j)) {
                    return j;
                }
            }
            return std::nullopt;
        }
    }
}

nlohmann::json WsTestClient::connect(const std::string& uid, const std::string& token) {
    // Taken before sending, so an acknowledgement from an earlier connect is not mistaken for this
    // one.
    std::size_t from = texts().size();
    send(nlohmann::json{
        {"t", "c"}, {"uid", uid}, {"actid", uid}, {"susertoken", token}, {"source", "API"}}
             .dump());
    auto ck = waitFor([](const nlohmann::json& j) { return j.value("t", "") == "ck"; }, from);
    if (!ck) {
        throw std::runtime_error("no connection acknowledgement");
    }
    return *ck;
}

}  // namespace vexlo::paper::testing
