/*
 * Drives an HTTP server over real loopback sockets and checks what a client gets back: routing,
 * connection reuse, delayed and dropped replies, refused requests, failed starts, shutdown and
 * TLS. Most tests register their routes, start a LoopbackServer and then talk to it with a
 * blocking TestHttp; the TLS tests make the client handshake by hand. What a handler saw travels
 * back in the reply body, so the assertions compare bodies instead of sharing variables with the
 * server's threads. Where a slow request must be under way beside another client, it runs in
 * std::async and waitUntil on acceptedConnections puts the two in order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "net/HttpClient.h"
#include "net/HttpServer.h"
#include "tests/net/server/TestClient.h"
#include "tests/support/common/LoopbackServer.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/WaitUntil.h"

namespace vexlo::test {
namespace {

using namespace std::chrono_literals;
using net::HttpReply;
using net::HttpRequest;

HttpReply text(std::string body, int status = 200) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.body = std::move(body);
    return reply;
}

// Echoes what the server made of the request, one field a line.
HttpReply describe(const HttpRequest& r) {
    // The tests compare this text whole or search it for "\ntls\n", so adding or moving a field
    // means changing the expected strings. An absent x-probe header has to read as an empty
    // string, which shows as an empty line. The request body comes last, so line breaks in it
    // cannot shift the other fields.
    return text(r.method + "\n" + r.target + "\n" + r.path + "\n" + r.query + "\n" +
                r.header("x-probe") + "\n" + r.remoteAddress + "\n" + (r.tls ? "tls" : "plain") +
                "\n" + r.body);
}

TEST(HttpServer, KeepAliveServesSeveralRequestsOnOneConnection) {
    LoopbackServer server;
    server->route("/NorenWClientTP/", describe);
    server.start();

    TestHttp client(server.port());
    for (int i = 0; i < 3; ++i) {
        const std::string body = "jData={\"i\":" + std::to_string(i) + "}";
        // The doubled slash and the %2F show that the handler gets the target neither normalised
        // nor decoded: path is the part before the '?', query the part after it, both byte for
        // byte as sent.
        ASSERT_FALSE(client.send("POST", "/NorenWClientTP//QuickAuth?a=1&b=%2F", body));
        EXPECT_EQ(client.status(), 200);
        EXPECT_EQ(client.body(),
                  "POST\n/NorenWClientTP//QuickAuth?a=1&b=%2F\n/NorenWClientTP//QuickAuth\n"
                  "a=1&b=%2F\n\n127.0.0.1\nplain\n" +
                      body);
        EXPECT_EQ(client.response()[boost::beast::http::field::content_type], "text/plain");
    }
    // Three requests through one TestHttp must count as one connection. The second client then
    // raises the count to 2, so the counter is known to move with connections and not with
    // requests.
    EXPECT_EQ(server->acceptedConnections(), 1u);

    TestHttp second(server.port());
    ASSERT_FALSE(second.send("GET", "/NorenWClientTP/x"));
    EXPECT_EQ(server->acceptedConnections(), 2u);
}

TEST(HttpServer, RoutesByLongestPrefixAndReportsFailures) {
    LoopbackServer server;
    server->route("/api", [](const HttpRequest&) { return text("api"); });
    // "/api/orders/17" starts with both "/api" and "/api/orders". The longer prefix has to win
    // although it was registered later.
    server->route("/api/orders", [](const HttpRequest&) { return text("orders"); });
    // The text of the exception is expected in the 500 reply, after "handler failed: ".
    server->route("/boom", [](const HttpRequest&) -> HttpReply {
        throw std::runtime_error("no such order");
    });
    server->route("/teapot", [](const HttpRequest&) {
        HttpReply r = text("short and stout", 418);
        r.headers.emplace_back("X-Kind", "teapot");
        return r;
    });
    server.start();

    // Each row gives a target, then the status and the exact body expected. "/ap" is only the
    // beginning of a route, not the other way round, so it gets a 404, and no route covers "/".
    struct Case {
        std::string target;
        int status;
        std::string body;
    } cases[] = {
        {"/api/funds", 200, "api"},
        {"/api/orders/17?x=1", 200, "orders"},
        {"/api", 200, "api"},
        {"/ap", 404, "not found: /ap"},
        {"/", 404, "not found: /"},
        {"/boom", 500, "handler failed: no such order"},
        {"/teapot", 418, "short and stout"},
    };
    TestHttp client(server.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_FALSE(client.send("GET", c.target));
        EXPECT_EQ(client.status(), c.status);
        EXPECT_EQ(client.body(), c.body);
    }
    // response() holds the reply to the last request sent, so "/teapot" has to stay the last row
    // of the table.
    EXPECT_EQ(client.response()["X-Kind"], "teapot");
    // A throwing handler neither crashed the server nor closed the connection.
    EXPECT_EQ(server->acceptedConnections(), 1u);
}

TEST(HttpServer, DelayedReplyDoesNotHoldTheOnlyWorker) {
    // With a single worker, a delay that blocked the thread would hold "/fast" back until the 400
    // ms were over, and the check on fastTook would fail.
    LoopbackServer server(Tls::Off, 1);
    server->route("/slow", [](const HttpRequest&) {
        HttpReply r = text("slow");
        r.delay = 400ms;
        return r;
    });
    server->route("/fast", [](const HttpRequest&) { return text("fast"); });
    server.start();

    // Both durations are measured from this point, before either client connects, so slowTook
    // cannot come out shorter than the delay itself.
    const auto begin = std::chrono::steady_clock::now();
    auto slow = std::async(std::launch::async, [&] {
        TestHttp client(server.port());
        auto ec = client.send("GET", "/slow");
        // The time is taken inside the task, because slow.get() is called only after the fast
        // request and would add waiting that is not the server's.
        return std::make_pair(ec, std::chrono::steady_clock::now() - begin);
    });
    // The slow client must be connected before the fast one starts, or the fast request could be
    // served before there was anything to hold it up.
    ASSERT_TRUE(waitUntil([&] { return server->acceptedConnections() == 1; }));
    TestHttp fast(server.port());
    ASSERT_FALSE(fast.send("GET", "/fast"));
    const auto fastTook = std::chrono::steady_clock::now() - begin;
    const auto [ec, slowTook] = slow.get();
    ASSERT_FALSE(ec);
    EXPECT_GE(slowTook, 400ms);
    EXPECT_LT(fastTook, 400ms);
}

TEST(HttpServer, DropConnectionClosesWithoutAnswer) {
    LoopbackServer server;
    server->route("/drop", [](const HttpRequest&) {
        HttpReply r;
        r.dropConnection = true;
        return r;
    });
    server.start();
    TestHttp client(server.port());
    const auto ec = client.send("GET", "/drop");
    // How the close shows depends on timing: Beast reports a close before the first response byte
    // as end_of_stream, while a reset comes through as connection_reset. The timed_out of runOp is
    // not in the list, so a server that just stays silent fails the test.
    EXPECT_TRUE(ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
                ec == asio::error::eof)
        << ec.message();
}

TEST(HttpServer, RefusesOversizedAndMalformedRequests) {
    LoopbackServer server;
    // The "/" prefix covers every target used below, so a refusal cannot be an unmatched route.
    // The reply is the size of the body that reached the handler.
    server->route("/", [](const HttpRequest& r) { return text(std::to_string(r.body.size())); });
    server.start();
    {
        TestHttp client(server.port());
        // 100ull << 20 is 104857600 bytes, and only the header announcing them is sent. The 413
        // must therefore come from the announced length; a server that waited for the body would
        // run into the 5 s limit of receive().
        ASSERT_FALSE(client.writeRaw("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                                     std::to_string(100ull << 20) + "\r\n\r\n"));
        ASSERT_FALSE(client.receive());
        EXPECT_EQ(client.status(), 413);
    }
    {
        TestHttp client(server.port());
        // Each case opens a new connection, so whatever the server does to a refused one cannot
        // spoil the next.
        ASSERT_FALSE(client.writeRaw("NOT A REQUEST\r\n\r\n"));
        ASSERT_FALSE(client.receive());
        EXPECT_EQ(client.status(), 400);
    }
    {
        // Clients that ask before sending a body get "100 Continue" at once, not after a stall.
        TestHttp client(server.port());
        // The header goes out alone and the five body bytes are held back until the interim answer
        // has arrived.
        ASSERT_FALSE(client.writeRaw(
            "POST /x HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
        // One second instead of the usual five turns a late "100 Continue" into a failure. The 100
        // is read as a response of its own, so a second receive() is needed for the final one.
        ASSERT_FALSE(client.receive(1s));
        EXPECT_EQ(client.status(), 100);
        ASSERT_FALSE(client.writeRaw("hello"));
        ASSERT_FALSE(client.receive());
        EXPECT_EQ(client.status(), 200);
        EXPECT_EQ(client.body(), "5");
    }
}

TEST(HttpServer, BindFailureThrows) {
    LoopbackServer first;
    first.start();
    net::HttpServerOptions options;
    // `first` lives to the end of the test, so its port is still taken when `second` tries to bind
    // it.
    options.port = first.port();
    net::HttpServer second(options);
    EXPECT_THROW(second.start(), std::runtime_error);
    second.stop();  // harmless on a server that never started

    net::HttpServerOptions badTls;
    // Certificate files that cannot be read must make start() itself throw, not the handshakes
    // that would come later.
    badTls.tls = net::TlsFiles{"/nonexistent/chain.pem", "/nonexistent/key.pem"};
    net::HttpServer third(badTls);
    EXPECT_THROW(third.start(), std::runtime_error);
}

TEST(HttpServer, StopEndsLiveConnectionsAndIsIdempotent) {
    LoopbackServer server;
    server->route("/slow", [](const HttpRequest&) {
        HttpReply r = text("late");
        r.delay = 30s;
        return r;
    });
    server->route("/ok", [](const HttpRequest&) { return text("ok"); });
    server.start();
    // Two kinds of connection are open when the server stops: `idle` has had its answer and is
    // kept alive, `pending` waits for a reply that is 30 s away.
    TestHttp idle(server.port());
    ASSERT_FALSE(idle.send("GET", "/ok"));
    auto pending = std::async(std::launch::async, [&] {
        TestHttp client(server.port());
        return client.send("GET", "/slow", {}, true);
    });
    ASSERT_TRUE(waitUntil([&] { return server->acceptedConnections() == 2; }));
    const auto begin = std::chrono::steady_clock::now();
    // Both calls together must take less than 2 s, far below the 30 s delay, so stop() cannot be
    // waiting for the delayed reply. The second call has nothing left to end and must return
    // quietly.
    server.stop();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_TRUE(pending.get());  // the delayed request ended without an answer
    // TestHttp does not reconnect by itself, so this request goes to the connection that the
    // server has ended.
    EXPECT_TRUE(idle.send("GET", "/ok"));
}

// Holds no state and only lends the TLS tests a client that checks certificates.
class HttpServerTls : public ::testing::Test {
  protected:
    // Connects with verification on against `ca` and returns the handshake's result.
    static beast::error_code handshake(std::uint16_t port, const std::string& ca,
                                       std::string* body = nullptr) {
        // Without `body` the work ends after the handshake. With it, one GET follows on the same
        // stream and the response body is stored there. The TCP connect is synchronous and throws
        // on failure, so a returned error comes from the handshake or the request.
        asio::io_context ioc;
        asio::ssl::context context(asio::ssl::context::tls_client);
        context.load_verify_file(ca);
        context.set_verify_mode(asio::ssl::verify_peer);
        beast::ssl_stream<beast::tcp_stream> stream(ioc, context);
        // verify_peer alone checks the chain but not whom the certificate was issued to. This
        // callback adds the name check, without which a certificate for another host from the same
        // CA would pass.
        stream.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
        beast::get_lowest_layer(stream).connect(loopback(port));
        auto& socket = beast::get_lowest_layer(stream).socket();
        auto ec = runOp(ioc, socket, [&](auto h) {
            stream.async_handshake(asio::ssl::stream_base::client, std::move(h));
        });
        if (ec || !body)
            return ec;
        http::request<http::string_body> request{http::verb::get, "/who", 11};
        request.set(http::field::host, "127.0.0.1");
        ec = runOp(ioc, socket, [&](auto h) { http::async_write(stream, request, std::move(h)); });
        if (ec)
            return ec;
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        ec = runOp(ioc, socket,
                   [&](auto h) { http::async_read(stream, buffer, response, std::move(h)); });
        *body = response.body();
        return ec;
    }
};

TEST_F(HttpServerTls, HandshakeVerifiesAgainstTheTestCa) {
    const auto& certs = testCertificates();
    LoopbackServer server(Tls::Trusted);
    server->route("/", describe);
    server.start();
    EXPECT_EQ(server.baseUrl(), "https://127.0.0.1:" + std::to_string(server.port()));
    std::string body;
    ASSERT_FALSE(handshake(server.port(), certs.caFile, &body));
    // The line breaks on both sides make this match the whole field written by describe(), not the
    // letters "tls" somewhere in a target or body.
    EXPECT_NE(body.find("\ntls\n"), std::string::npos) << body;
    // The same server is not trusted by a client that knows only another CA.
    EXPECT_TRUE(handshake(server.port(), certs.otherCaFile));
}

TEST_F(HttpServerTls, Http2PeersThatBreakTheProtocolAreClosedAndOthersServed) {
    const auto& certs = testCertificates();
    LoopbackServer server(Tls::Trusted, 2, true);
    server->route("/", describe);
    server.start();

    // A client that asks for h2 by ALPN and then speaks HTTP/1.1 is closed, not answered.
    asio::io_context ioc;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(certs.caFile);
    context.set_verify_mode(asio::ssl::verify_peer);
    // ALPN lists put a length byte before each name, hence 2 and then "h2". The list has to be on
    // the context before the stream is made, because a new SSL object takes its settings from the
    // context at that moment.
    static const unsigned char h2[] = {2, 'h', '2'};
    // Unlike most OpenSSL calls, this one returns 0 on success.
    ASSERT_EQ(SSL_CTX_set_alpn_protos(context.native_handle(), h2, sizeof h2), 0);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, context);
    beast::get_lowest_layer(stream).connect(loopback(server.port()));
    auto& socket = beast::get_lowest_layer(stream).socket();
    ASSERT_FALSE(runOp(ioc, socket, [&](auto h) {
        stream.async_handshake(asio::ssl::stream_base::client, std::move(h));
    }));
    const unsigned char* chosen = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(stream.native_handle(), &chosen, &length);
    // The name belongs to the SSL object and has no terminating null, so it is copied by its
    // length.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(chosen), length), "h2");
    const std::string wrong = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_FALSE(runOp(ioc, socket, [&](auto h) {
        asio::async_write(stream, asio::buffer(wrong), std::move(h));
    }));
    std::string received(4096, '\0');
    beast::error_code ended;
    // The server may send HTTP/2 frames of its own before it closes, so the bytes are thrown away
    // and reading goes on until an error. The cap of 100 reads ends the loop if data never stops;
    // `ended` is then still clear and the check below fails.
    for (int reads = 0; reads < 100 && !ended; ++reads)
        ended = runOp(ioc, socket, [&](auto h) {
            stream.async_read_some(asio::buffer(received), std::move(h));
        });
    // A timeout would mean that the server left the connection open, which is not the close
    // expected here.
    EXPECT_TRUE(ended && ended != asio::error::timed_out) << ended.message();

    // The server goes on: HTTP/2 to a client that offers it, HTTP/1.1 to one that does not.
    net::HttpClientOptions options;
    options.caFile = certs.caFile;
    options.http2 = true;
    net::HttpClient client(options);
    const net::HttpResponse reply = client.post(server.baseUrl() + "/x?q=1", "body");
    // HTTP/2 is reported as 20, in the same manner as Beast's 11 for HTTP/1.1.
    EXPECT_EQ(reply.httpVersion, 20);
    EXPECT_EQ(reply.body, "POST\n/x?q=1\n/x\nq=1\n\n127.0.0.1\ntls\nbody");
    std::string body;
    // handshake() offers no ALPN protocols, so the same server has to fall back to HTTP/1.1 for
    // it.
    ASSERT_FALSE(handshake(server.port(), certs.caFile, &body));
    EXPECT_NE(body.find("\ntls\n"), std::string::npos) << body;
}

TEST_F(HttpServerTls, UntrustedOrMisnamedCertificatesFailVerification) {
    const auto& certs = testCertificates();
    // Both kinds are checked against the right CA file: one certificate has to fail on its chain,
    // the other on its name. No route is needed, as the client stops after the handshake.
    for (const Tls kind : {Tls::UnknownCa, Tls::WrongHost}) {
        LoopbackServer server(kind);
        server.start();
        EXPECT_TRUE(handshake(server.port(), certs.caFile)) << static_cast<int>(kind);
    }
}

}  // namespace
}  // namespace vexlo::test
