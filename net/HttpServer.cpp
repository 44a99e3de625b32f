/*
 * Runs the server's life from registered routes through listening to an orderly stop, on one
 * io_context shared by a pool of worker threads. Routes are read without a lock once serving
 * begins, so they must be registered before start(). The accept loop hands each new socket to a
 * session on a strand of its own, and the session comes back to dispatch() for its answers. stop()
 * shuts the sessions down, gives the workers a grace period to run dry and then joins them; a
 * stopped server cannot be started again.
 */
#include "net/HttpServer.h"

#include "net/HttpServerSessions.h"

namespace vexlo::net {

using namespace detail;

namespace detail {

void ServerCore::accept() {
    acceptor->async_accept(asio::make_strand(ioc),
                           [this](beast::error_code ec, tcp::socket socket) {
                               // Returning here arms no further accept, which lets the loop end
                               // once stop() has begun.
                               if (stopping.load() || !acceptor->is_open())
                                   return;
                               if (!ec) {
                                   ++accepted;
                                   socket.set_option(tcp::no_delay(true), ec);
                                   if (tlsContext)
                                       startTls(std::move(socket));
                                   else
                                       startPlain(std::move(socket));
                               }
                               // Armed again after a failed accept too, so one bad connection does
                               // not keep later ones out.
                               accept();
                           });
}

// The handler runs on the session's worker with no server lock held, so several connections may be
// inside the same handler at once.
HttpReply ServerCore::dispatch(const HttpRequest& request) {
    auto* route = longestPrefix(routes, request.path);
    if (!route)
        return errorReply(404, "not found: " + request.path);
    try {
        return route->handler(request);
    } catch (const std::exception& e) {
        return errorReply(500, std::string("handler failed: ") + e.what());
    } catch (...) {
        return errorReply(500, "handler failed");
    }
}

}  // namespace detail

std::string HttpRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return {};
}

struct HttpServer::Impl : detail::ServerCore {
    using ServerCore::ServerCore;
};

HttpServer::HttpServer(HttpServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::route(std::string prefix, Handler handler) {
    impl_->routes.push_back({std::move(prefix), std::move(handler)});
}

void HttpServer::websocket(std::string prefix, WsHandlers handlers) {
    impl_->wsRoutes.push_back({std::move(prefix), std::move(handlers)});
}

void HttpServer::start() {
    std::lock_guard lock(impl_->lifecycle);
    // started stays true after stop(), so a later start() throws here; a start() that failed below
    // leaves it false and can be tried again.
    if (impl_->started)
        throw std::logic_error("HttpServer: already started");
    auto& o = impl_->options;
    if (o.tls) {
        try {
            // Loaded before the port is bound, so a bad certificate fails without taking the port.
            impl_->tlsContext.emplace(ssl::context::tls_server);
            impl_->tlsContext->set_options(ssl::context::default_workarounds |
                                           ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
            impl_->tlsContext->use_certificate_chain_file(o.tls->certificateChainFile);
            impl_->tlsContext->use_private_key_file(o.tls->privateKeyFile, ssl::context::pem);
            if (o.http2)
                offerHttp2(impl_->tlsContext->native_handle());
        } catch (const std::exception& e) {
            impl_->tlsContext.reset();
            throw std::runtime_error("HttpServer: cannot load the TLS certificate or key (" +
                                     o.tls->certificateChainFile + "): " + e.what());
        }
    }
    const std::string host = o.host.empty() ? "127.0.0.1" : o.host;
    beast::error_code ec;
    // Takes numeric addresses only: a name such as localhost is not resolved and throws.
    const auto address = asio::ip::make_address(host, ec);
    if (ec)
        throw std::runtime_error("HttpServer: bad host address \"" + host + "\"");
    const tcp::endpoint endpoint(address, o.port);
    impl_->acceptor.emplace(asio::make_strand(impl_->ioc));
    auto& acceptor = *impl_->acceptor;
    if (acceptor.open(endpoint.protocol(), ec) ||
        acceptor.set_option(asio::socket_base::reuse_address(true), ec) ||
        acceptor.bind(endpoint, ec) ||
        acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
        impl_->acceptor.reset();
        throw std::runtime_error("HttpServer: cannot listen on " + host + ":" +
                                 std::to_string(o.port) + ": " + ec.message());
    }
    // With port 0 the system picks the port, so the real one is read back here.
    impl_->boundPort = acceptor.local_endpoint().port();
    impl_->started = true;
    impl_->work.emplace(impl_->ioc.get_executor());
    impl_->accept();
    const int count = std::max(1, o.threads);
    // Set before the first thread exists, so stop() cannot see zero while workers are still
    // starting.
    impl_->running = count;
    for (int i = 0; i < count; ++i) {
        impl_->threads.emplace_back([impl = impl_.get()] {
            for (;;) {
                try {
                    impl->ioc.run();
                    break;
                } catch (...) {
                    // A handler let an exception out; keep serving.
                }
            }
            std::lock_guard l(impl->runningMutex);
            --impl->running;
            impl->runningChanged.notify_all();
        });
    }
}

void HttpServer::stop() {
    std::lock_guard lock(impl_->lifecycle);
    if (!impl_->started || impl_->stopped)
        return;
    impl_->stopped = true;
    // Set before the session list is copied; track() relies on this order.
    impl_->stopping.store(true);
    // The acceptor belongs to its strand, where accept() may be running at this moment.
    asio::dispatch(impl_->acceptor->get_executor(), [impl = impl_.get()] {
        beast::error_code ec;
        impl->acceptor->close(ec);
    });
    // Sessions are shut down outside the lock because the pointer taken below may turn out to be
    // the last one, and the session's destructor then takes the same mutex in untrack().
    std::vector<std::weak_ptr<Session>> live;
    {
        std::lock_guard l(impl_->sessionsMutex);
        for (auto& [raw, weak] : impl_->sessions)
            live.push_back(weak);
    }
    for (auto& weak : live)
        if (auto s = weak.lock())
            s->shutdown();
    live.clear();
    impl_->work.reset();
    {
        std::unique_lock l(impl_->runningMutex);
        // After the grace, handlers still waiting are not run any more; a worker still inside one
        // is waited for by join() below.
        if (!impl_->runningChanged.wait_for(l, kStopGrace, [&] { return impl_->running == 0; }))
            impl_->ioc.stop();
    }
    for (auto& t : impl_->threads)
        if (t.joinable())
            t.join();
    impl_->threads.clear();
    std::lock_guard l(impl_->sessionsMutex);
    impl_->openConnections.clear();
}

std::uint16_t HttpServer::port() const {
    return impl_->boundPort;
}

std::uint64_t HttpServer::acceptedConnections() const {
    return impl_->accepted.load();
}

std::string HttpServer::baseUrl() const {
    return std::string(impl_->options.tls ? "https://" : "http://") + impl_->options.host + ":" +
           std::to_string(impl_->boundPort);
}

std::string HttpServer::wsBaseUrl() const {
    return std::string(impl_->options.tls ? "wss://" : "ws://") + impl_->options.host + ":" +
           std::to_string(impl_->boundPort);
}

std::vector<std::shared_ptr<WsConnection>> HttpServer::connections() const {
    // The result is a snapshot: a connection may close while the caller walks it, and sends to it
    // are then ignored.
    std::lock_guard lock(impl_->sessionsMutex);
    std::vector<std::shared_ptr<WsConnection>> result;
    for (const auto& [id, handle] : impl_->openConnections)
        result.push_back(handle);
    return result;
}

}  // namespace vexlo::net
