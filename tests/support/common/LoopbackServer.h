#pragma once
// net::HttpServer on 127.0.0.1 and an ephemeral port, plain or with one of the test
// certificates:
//   vexlo::test::LoopbackServer server(vexlo::test::Tls::Trusted);
//   server->route("/api", [](const net::HttpRequest&) { return net::HttpReply{...}; });
//   server.start();
//   client.get(server.baseUrl() + "/api");   // "https://127.0.0.1:PORT/api"
// Routes and WebSocket prefixes go on before start(); the server stops when the object goes.

#include <memory>
#include <string>

#include "net/HttpServer.h"

namespace vexlo::test {

enum class Tls {
    Off,
    Trusted,    // signed by the test CA, for localhost and 127.0.0.1
    UnknownCa,  // signed by an unrelated CA
    WrongHost,  // signed by the test CA, for another host name
};

class LoopbackServer {
  public:
    // `http2`: with TLS, HTTP/2 for clients that offer it.
    explicit LoopbackServer(Tls tls = Tls::Off, int threads = 2, bool http2 = false);
    ~LoopbackServer();

    net::HttpServer& server() { return *server_; }
    net::HttpServer* operator->() { return server_.get(); }

    void start() { server_->start(); }
    void stop() { server_->stop(); }
    std::uint16_t port() const { return server_->port(); }
    std::string baseUrl() const { return server_->baseUrl(); }
    std::string wsBaseUrl() const { return server_->wsBaseUrl(); }

  private:
    std::unique_ptr<net::HttpServer> server_;
};

}  // namespace vexlo::test
