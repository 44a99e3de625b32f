/*
 * Runs a WebSocketClient against an in-process HttpServer, or against a TCP port that never
 * answers, and checks what each side saw. Handlers on both sides write into a ServerLog or
 * ClientLog from the network code's callbacks, while the test polls those logs with waitUntil and
 * asserts once the awaited state is there. A log therefore has to outlive the server or client
 * whose handlers point at it, and shared containers are read under the log's mutex or through
 * copies. The cases cover plain and TLS connections, reconnects, held frames, the ready gate,
 * stopping and refused options.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "net/HttpServer.h"
#include "net/WebSocketClient.h"
#include "tests/net/http/TestCertificates.h"
#include "tests/support/common/WaitUntil.h"

namespace vexlo::net {
namespace {

using namespace std::chrono_literals;

using test::waitUntil;

// What the server side saw, in order, safe to read from the test's thread.
struct ServerLog {
    // Guards the lists, the close count and answer while callbacks run. It is mutable so that the
    // const readers below can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::string> binaries;
    std::vector<std::string> pings;
    // Kept in order of opening, so the back is the newest connection and a test can act on it
    // after onOpen has returned.
    std::vector<std::shared_ptr<WsConnection>> opened;
    int closed = 0;
    // Optional reply to each incoming message; left empty, the server only records. A test sets it
    // before its client starts, so that the first message already finds it.
    std::function<void(const std::shared_ptr<WsConnection>&, const std::string&)> answer;

    std::vector<std::string> textsSeen() const {
        const std::lock_guard lock(mutex);
        return texts;
    }
    // Takes a pointer to member, so one locked reader serves all three string lists:
    // count(&ServerLog::pings) gives the number of pings so far.
    std::size_t count(const std::vector<std::string> ServerLog::*list) const {
        const std::lock_guard lock(mutex);
        return (this->*list).size();
    }
    std::size_t openedCount() const {
        const std::lock_guard lock(mutex);
        return opened.size();
    }
    // Null until a connection has opened, which is why tests wait for openedCount() or for a
    // received text before they call through the result.
    std::shared_ptr<WsConnection> last() const {
        const std::lock_guard lock(mutex);
        return opened.empty() ? nullptr : opened.back();
    }
};

// Returns a server that is already running. The handlers hold log by reference, so log must be
// destroyed after the server.
std::unique_ptr<HttpServer> startWsServer(ServerLog& log,
                                          std::optional<TlsFiles> tls = std::nullopt) {
    HttpServerOptions options;
    options.tls = std::move(tls);
    auto server = std::make_unique<HttpServer>(options);
    WsHandlers handlers;
    handlers.onOpen = [&log](const std::shared_ptr<WsConnection>& connection) {
        const std::lock_guard lock(log.mutex);
        log.opened.push_back(connection);
    };
    handlers.onMessage = [&log](const std::shared_ptr<WsConnection>& connection,
                                const std::string& data, bool binary) {
        std::function<void(const std::shared_ptr<WsConnection>&, const std::string&)> answer;
        {
            const std::lock_guard lock(log.mutex);
            (binary ? log.binaries : log.texts).push_back(data);
            // Copied under the lock but called after it is released: the mutex is not recursive,
            // so an answer that read the log would deadlock, and a slow send would block the
            // polling test.
            answer = log.answer;
        }
        if (answer) {
            answer(connection, data);
        }
    };
    handlers.onPing = [&log](const std::shared_ptr<WsConnection>&, const std::string& payload) {
        const std::lock_guard lock(log.mutex);
        log.pings.push_back(payload);
    };
    handlers.onClose = [&log](const std::shared_ptr<WsConnection>&) {
        const std::lock_guard lock(log.mutex);
        ++log.closed;
    };
    server->websocket("/NorenWSTP/", handlers);
    server->start();
    return server;
}

// What the client's callbacks saw.
struct ClientLog {
    std::mutex mutex;
    // Both counters are atomic so that a waitUntil condition can poll them without taking the
    // mutex.
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::vector<int> closeCodes;
    std::vector<std::string> errors;
    std::vector<std::pair<std::string, bool>> messages;

    // The handlers capture this, so the log has to be declared before the client that uses them;
    // reverse destruction then ends the client first.
    WebSocketHandlers handlers() {
        WebSocketHandlers h;
        h.onOpen = [this] { ++opens; };
        h.onClose = [this](int code, const std::string&) {
            const std::lock_guard lock(mutex);
            closeCodes.push_back(code);
            // Counted after the code is stored, so a test that sees closes == 1 and then locks the
            // mutex finds the code in closeCodes.
            ++closes;
        };
        h.onError = [this](const std::string& text) {
            const std::lock_guard lock(mutex);
            errors.push_back(text);
        };
        h.onMessage = [this](const std::string& data, bool binary) {
            const std::lock_guard lock(mutex);
            messages.emplace_back(data, binary);
        };
        return h;
    }
    // Returns a copy, so the caller may index it without the lock while further errors arrive.
    std::vector<std::string> errorsSeen() {
        const std::lock_guard lock(mutex);
        return errors;
    }
};

WebSocketOptions optionsFor(const std::string& url) {
    WebSocketOptions options;
    options.url = url;
    return options;
}

// Each test gets a fresh fixture, so counts start at zero. Member order matters: http is built
// from server and url from http, and on destruction the HttpServer goes before the log its
// handlers write to.
class WebSocketPlain : public ::testing::Test {
  protected:
    ServerLog server;
    std::unique_ptr<HttpServer> http = startWsServer(server);
    std::string url = http->wsBaseUrl() + "/NorenWSTP/";
    ClientLog client;
};

TEST_F(WebSocketPlain, TextAndBinaryFramesBothWays) {
    WebSocketClient ws(optionsFor(url), client.handlers());
    ws.start();
    // Both ends must be up: openedCount() makes last() non-null, and isOpen() speaks for the
    // client, which may learn of the open at another moment than the server.
    ASSERT_TRUE(waitUntil([&] { return server.openedCount() == 1 && ws.isOpen(); }));
    ws.sendText(R"({"t":"t","k":"NFO|54957#NSE|26000"})");
    // The length is given because the second byte is zero; built from the bare literal, the string
    // would stop after one byte instead of holding four.
    ws.sendBinary(std::string("\x02\x00\x01\xff", 4));
    server.last()->sendText(R"({"t":"tk","tk":"54957"})");
    server.last()->sendBinary(std::string("\x01\x00", 2));
    ASSERT_TRUE(waitUntil([&] {
        const std::lock_guard lock(client.mutex);
        return client.messages.size() == 2;
    }));
    // The text frame was sent before the binary one on the same connection, so once the binary has
    // arrived the text can be checked without a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return server.count(&ServerLog::binaries) == 1; }));
    EXPECT_EQ(server.textsSeen(),
              std::vector<std::string>{R"({"t":"t","k":"NFO|54957#NSE|26000"})"});
    {
        const std::lock_guard lock(server.mutex);
        EXPECT_EQ(server.binaries[0], std::string("\x02\x00\x01\xff", 4));
    }
    const std::lock_guard lock(client.mutex);
    EXPECT_EQ(client.messages[0], std::make_pair(std::string(R"({"t":"tk","tk":"54957"})"), false));
    EXPECT_EQ(client.messages[1], std::make_pair(std::string("\x01\x00", 2), true));
}

TEST_F(WebSocketPlain, DroppedSocketReconnectsAfterTheDelayAndOpensAgain) {
    WebSocketClient ws(optionsFor(url), client.handlers());
    ws.start();
    ASSERT_TRUE(waitUntil([&] { return client.opens == 1 && server.openedCount() == 1; }));
    // Taken before the drop, so the measured time covers the whole delay, and polling can only
    // lengthen it. The lower bound of 90 ms then shows that the client did not reconnect at once.
    const auto dropped = std::chrono::steady_clock::now();
    server.last()->drop();
    ASSERT_TRUE(waitUntil([&] { return client.opens == 2 && server.openedCount() == 2; }));
    const auto took = std::chrono::steady_clock::now() - dropped;
    EXPECT_GE(took, 90ms);
    const std::lock_guard lock(client.mutex);
    // 1006 is the WebSocket code for a connection that ended without a Close frame. A single entry
    // also shows that the second connection has not been closed.
    EXPECT_EQ(client.closeCodes, std::vector<int>{1006});
    // An ASSERT, since the next check indexes the first error and must not run on an empty list.
    ASSERT_EQ(client.errors.size(), 1u);
    EXPECT_NE(client.errors[0].find("WebSocket " + url + ": read failed"), std::string::npos)
        << client.errors[0];
}

// An owner that finds the stream silent ends the connection itself; the loop connects anew and
// the frames sent meanwhile go out on the new connection.
TEST_F(WebSocketPlain, RestartEndsTheConnectionAndConnectsAnew) {
    WebSocketClient ws(optionsFor(url), client.handlers());
    ws.restart();  // nothing runs yet: nothing happens
    ws.start();
    ASSERT_TRUE(waitUntil([&] { return client.opens == 1 && server.openedCount() == 1; }));
    ws.restart();
    // Sent straight after the restart, perhaps before the new connection is up. The check for
    // exactly one text shows that the frame is neither lost nor sent twice.
    ws.sendText("after-restart");
    ASSERT_TRUE(waitUntil([&] { return client.opens == 2 && server.openedCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return server.count(&ServerLog::texts) == 1; }));
    EXPECT_EQ(server.textsSeen(), std::vector<std::string>{"after-restart"});
    const std::lock_guard lock(client.mutex);
    // Ending the connection locally gives the same 1006 as a dropped socket; only the error text
    // tells the two apart.
    EXPECT_EQ(client.closeCodes, std::vector<int>{1006});
    ASSERT_EQ(client.errors.size(), 1u);
    EXPECT_NE(client.errors[0].find("ended by its owner"), std::string::npos) << client.errors[0];
}

TEST_F(WebSocketPlain, CloseFromThePeerGivesItsCode) {
    WebSocketClient ws(optionsFor(url), client.handlers());
    ws.start();
    ASSERT_TRUE(waitUntil([&] { return client.opens == 1 && server.openedCount() == 1; }));
    // 4001 lies in the 4000-4999 range that the protocol leaves to applications. It has to reach
    // onClose unchanged, and since the peer closed in an orderly way, no error may be reported.
    server.last()->close(4001, "session expired");
    ASSERT_TRUE(waitUntil([&] { return client.closes == 1; }));
    const std::lock_guard lock(client.mutex);
    EXPECT_EQ(client.closeCodes, std::vector<int>{4001});
    EXPECT_TRUE(client.errors.empty());
}

TEST_F(WebSocketPlain, FramesSentWhileDownAreHeldAndGoOutInOrder) {
    WebSocketOptions options = optionsFor(url);
    options.reconnectDelay = 300ms;  // room to send while the connection is down
    WebSocketClient ws(options, client.handlers());
    ws.sendText("before-start-1");
    ws.sendText("before-start-2");
    ws.start();
    // Both early frames must have arrived before the drop, otherwise they could still be counted
    // among the held ones below.
    ASSERT_TRUE(waitUntil([&] { return server.count(&ServerLog::texts) == 2; }));

    server.last()->drop();
    // The client has to notice the drop first. A frame sent while it still believed the connection
    // open could go into the dead socket instead of the queue, and the count of five would not
    // hold.
    ASSERT_TRUE(waitUntil([&] { return !ws.isOpen(); }));
    for (int i = 0; i < 5; ++i) {
        ws.sendText("held-" + std::to_string(i));
    }
    EXPECT_EQ(ws.heldFrames(), 5u);
    // Two texts from before the drop plus five held ones make seven. The list compared next also
    // proves their order and that the first two were not sent again.
    ASSERT_TRUE(waitUntil([&] { return server.count(&ServerLog::texts) == 7; }));
    EXPECT_EQ(server.textsSeen(),
              (std::vector<std::string>{"before-start-1", "before-start-2", "held-0", "held-1",
                                        "held-2", "held-3", "held-4"}));
    EXPECT_EQ(ws.heldFrames(), 0u);
}

TEST_F(WebSocketPlain, ConcurrentSendersKeepFramesWholeAndInOrder) {
    WebSocketClient ws(optionsFor(url), client.handlers());
    ws.start();
    ASSERT_TRUE(waitUntil([&] { return ws.isReady(); }));
    constexpr int perThread = 400;
    // Two threads run this against one client, so sendText is called concurrently with no lock on
    // the test's side.
    const auto sender = [&ws](char name) {
        for (int i = 0; i < perThread; ++i) {
            // Long enough that a torn or interleaved frame would show.
            ws.sendText(std::string(1, name) + ":" + std::to_string(i) + ":" +
                        std::string(3000, name));
        }
    };
    std::thread a(sender, 'A');
    std::thread b(sender, 'B');
    a.join();
    b.join();
    ASSERT_TRUE(waitUntil([&] { return server.count(&ServerLog::texts) == 2 * perThread; }));
    // Order is only promised within one sender, as A and B may interleave freely. With A:0, B:0,
    // A:1 the counters go from 0 and 0 to 2 for A and 1 for B, and each text matches.
    std::map<char, int> next{{'A', 0}, {'B', 0}};
    for (const std::string& text : server.textsSeen()) {
        const char name = text[0];
        // Rebuilds the whole expected frame from its first letter and that sender's next number,
        // so a lost, repeated, reordered or mixed frame fails the comparison.
        const std::string expected = std::string(1, name) + ":" + std::to_string(next[name]++) +
                                     ":" + std::string(3000, name);
        ASSERT_EQ(text, expected);
    }
}

TEST_F(WebSocketPlain, PingsCarryTheGivenPayload) {
    WebSocketOptions options = optionsFor(url);
    options.pingPayload = R"({"t":"h"})";
    options.pingInterval = 50ms;
    WebSocketClient ws(options, client.handlers());
    ws.start();
    // At least three, not exactly three, because pings keep coming every 50 ms while the test
    // polls.
    ASSERT_TRUE(waitUntil([&] { return server.count(&ServerLog::pings) >= 3; }));
    const std::lock_guard lock(server.mutex);
    for (const std::string& payload : server.pings) {
        EXPECT_EQ(payload, R"({"t":"h"})");
    }
}

TEST_F(WebSocketPlain, ReadyGateHoldsFramesUntilTheOwnerMarksTheConnectionReady) {
    // The Noren way: the connect message first, subscriptions only after the "ck".
    server.answer = [](const std::shared_ptr<WsConnection>& connection, const std::string& data) {
        if (data == "connect") {
            connection->sendText("ck");
        }
    };
    WebSocketOptions options = optionsFor(url);
    // With the gate on, sendText only queues until markReady(), while sendNow passes the gate.
    // That lets the connect message overtake the frames held before it.
    options.gateUntilReady = true;
    // The handlers need the client, yet the client's constructor needs the handlers. The pointer
    // closes that circle: it is set after construction and before start(), so it is valid by the
    // time a callback uses it.
    WebSocketClient* self = nullptr;
    // Atomic because the callback writes it while the test's own thread reads it.
    std::atomic<bool> sendNowResult{false};
    WebSocketHandlers handlers = client.handlers();
    handlers.onOpen = [&] {
        // This handler replaces the one from ClientLog, so it has to count the open itself for the
        // wait on opens == 2 further down.
        ++client.opens;
        sendNowResult = self->sendNow("connect");
    };
    handlers.onMessage = [&](const std::string& data, bool) {
        if (data == "ck") {
            // Queued while the gate is still shut, so it lines up behind held-1 and held-2;
            // markReady() then releases all three in that order.
            self->sendText("after-ck");
            self->markReady();
        }
    };
    WebSocketClient ws(options, handlers);
    self = &ws;
    ws.sendText("held-1");
    ws.sendText("held-2");
    ws.start();
    ASSERT_TRUE(waitUntil([&] { return server.count(&ServerLog::texts) == 4; }));
    EXPECT_TRUE(sendNowResult);
    EXPECT_EQ(server.textsSeen(),
              (std::vector<std::string>{"connect", "held-1", "held-2", "after-ck"}));

    // Every new connection starts behind the gate again.
    server.last()->drop();
    // The second connection adds just "connect" and "after-ck", so 4 + 2 = 6 texts. The held
    // frames went out on the first connection and must not be repeated.
    ASSERT_TRUE(
        waitUntil([&] { return client.opens == 2 && server.count(&ServerLog::texts) == 6; }));
    const auto texts = server.textsSeen();
    EXPECT_EQ(texts[4], "connect");
    EXPECT_EQ(texts[5], "after-ck");

    // With no connection up, an opening message has nowhere to go.
    ws.stop();
    EXPECT_FALSE(ws.sendNow("connect"));
}

TEST_F(WebSocketPlain, StopClosesWithACloseFrameAndIsIdempotent) {
    WebSocketClient ws(optionsFor(url), client.handlers());
    ws.start();
    ASSERT_TRUE(waitUntil([&] { return client.opens == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // Called while the connection is open, so it has a close handshake to go through; the time
    // limit below catches a stop that hangs in it.
    ws.stop();
    // The close handshake is bounded to about a second; the margin is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(ws.isOpen());
    // The second call must return without another onClose, which the single entry in closeCodes
    // confirms below.
    ws.stop();
    // The server's handler may run after stop() has returned, so its count is awaited and not read
    // at once.
    ASSERT_TRUE(waitUntil([&] {
        const std::lock_guard lock(server.mutex);
        return server.closed == 1;
    }));
    const std::lock_guard lock(client.mutex);
    // 1000 is the code for a normal closure, in contrast to the 1006 of dropped and restarted
    // connections.
    EXPECT_EQ(client.closeCodes, std::vector<int>{1000});
    EXPECT_TRUE(client.errors.empty());
}

TEST_F(WebSocketPlain, MessageHandlerFailureIsReportedAndTheConnectionStays) {
    WebSocketHandlers handlers = client.handlers();
    // Stands in for an owner that fails to parse a frame. The exception must not escape from the
    // client's loop; its text should arrive through onError.
    handlers.onMessage = [](const std::string&, bool) { throw std::runtime_error("short frame"); };
    WebSocketClient ws(optionsFor(url), handlers);
    ws.start();
    ASSERT_TRUE(waitUntil([&] { return ws.isOpen() && server.openedCount() == 1; }));
    server.last()->sendBinary("x");
    ASSERT_TRUE(waitUntil([&] { return client.errorsSeen().size() == 1; }));
    EXPECT_NE(client.errorsSeen()[0].find("short frame"), std::string::npos);
    ws.sendText("still here");
    ASSERT_TRUE(waitUntil([&] { return server.count(&ServerLog::texts) == 1; }));
    // Still one connection: the later text travelled on the original one and not on a reconnect
    // that would have hidden a failure.
    EXPECT_EQ(server.openedCount(), 1u);
}

// A loopback port that completes TCP connects but never says a word.
class SilentListener {
  public:
    // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
    // back. Tests can then run side by side without a fixed port.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Accepted sockets are kept open and never read or written, so a client gets past the TCP
        // connect and then waits in its handshake.
        acceptor_ = std::thread([this] {
            while (true) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                accepted_.fetch_add(1);
                const std::lock_guard lock(mutex_);
                clients_.push_back(client);
            }
        });
    }
    // Shutting the listening socket down makes the blocked accept fail, which ends the acceptor's
    // loop. After the join no thread touches clients_ any more, so it is walked without the mutex.
    ~SilentListener() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
        for (const int client : clients_) {
            ::close(client);
        }
    }
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

  private:
    int fd_ = -1;
    int port_ = 0;
    // Atomic so that accepted() can be polled while the acceptor thread is counting.
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    std::thread acceptor_;
};

TEST(WebSocketStop, StopDuringTheHandshakeReturnsPromptly) {
    // The two schemes get stuck at different points: ws waits for the reply to its upgrade
    // request, wss already for the server's part of the TLS handshake.
    for (const char* scheme : {"ws", "wss"}) {
        const SilentListener listener;
        ClientLog client;
        WebSocketClient ws(optionsFor(std::string(scheme) + "://127.0.0.1:" +
                                      std::to_string(listener.port()) + "/NorenWSTP/"),
                           client.handlers());
        ws.start();
        // One accepted socket proves that the TCP connect is done, so stop() has to interrupt the
        // handshake and not merely a connect.
        ASSERT_TRUE(waitUntil([&] { return listener.accepted() == 1; })) << scheme;
        const auto start = std::chrono::steady_clock::now();
        ws.stop();
        // Well short of the 10 s handshake limit that a stuck stop would wait out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << scheme;
        EXPECT_EQ(client.opens, 0) << scheme;
    }
}

TEST(WebSocketStop, HandshakeDeadlineEndsTheAttemptAndTheLoopTriesAgain) {
    const SilentListener listener;
    ClientLog client;
    WebSocketOptions options =
        optionsFor("ws://127.0.0.1:" + std::to_string(listener.port()) + "/NorenWSTP/");
    // Shortened so that the silent port runs into the deadline quickly and the test need not sit
    // through the default limit.
    options.handshakeTimeout = 200ms;
    WebSocketClient ws(options, client.handlers());
    ws.start();
    // A second accept can only come from a second attempt, so the first one has ended by then and
    // its error can be read.
    ASSERT_TRUE(waitUntil([&] { return listener.accepted() >= 2; }));
    const auto errors = client.errorsSeen();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("handshake timed out"), std::string::npos) << errors[0];
}

TEST(WebSocketStop, RefusedConnectIsReportedAndRetried) {
    int port = 0;
    {
        // Lives only for this block: it finds a free port and gives it up again, so that the
        // connect below is refused.
        const SilentListener listener;
        port = listener.port();
    }
    ClientLog client;
    WebSocketClient ws(
        optionsFor("ws://127.0.0.1:" + std::to_string(port) + "/x?access_token=secret"),
        client.handlers());
    ws.start();
    // Two errors mean that at least two attempts were made, so the client kept trying after the
    // refusal.
    ASSERT_TRUE(waitUntil([&] { return client.errorsSeen().size() >= 2; }));
    const std::string error = client.errorsSeen()[0];
    EXPECT_NE(error.find("connect failed"), std::string::npos) << error;
    // The address carries a token in its query, and error texts may end up in logs; the query's
    // value must not appear in them.
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    // A connection that never opened must not be reported as closed.
    EXPECT_EQ(client.closes, 0);
}

TEST(WebSocketOptionsCheck, BadAddressesAndPayloadsAreRefused) {
    // In turn: a wrong scheme, no host, a port without a host, port 0, a port above 65535, user
    // and password in the address, and an IPv6 bracket that is never closed. The constructor
    // itself must throw, before any start().
    for (const char* url : {"http://127.0.0.1/", "ws://", "ws://:80/", "ws://h:0/", "ws://h:99999/",
                            "ws://u:p@h/", "ws://[::1/"}) {
        EXPECT_THROW(WebSocketClient(optionsFor(url), {}), std::invalid_argument) << url;
    }
    WebSocketOptions options = optionsFor("wss://h.example/ws");
    // One byte over the limit: a WebSocket control frame, such as a ping, carries at most 125
    // bytes. The address is valid, so only the payload can be the cause of the throw.
    options.pingPayload = std::string(126, 'x');
    EXPECT_THROW(WebSocketClient(options, {}), std::invalid_argument);
}

// The certificates are made once for the whole suite and shared, while the logs are new for each
// test. The server is a local of the test body, so it is gone before the fixture's log.
class WebSocketTls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { certs = new testing::TestCertificates(); }
    static void TearDownTestSuite() { delete certs; }
    static testing::TestCertificates* certs;

    std::unique_ptr<HttpServer> serverOf(const std::string& ca) {
        return startWsServer(server, TlsFiles{certs->serverChain(ca), certs->serverKey(ca)});
    }
    ServerLog server;
    ClientLog client;
};
testing::TestCertificates* WebSocketTls::certs = nullptr;

TEST_F(WebSocketTls, TestCaIsAcceptedAndFramesFlow) {
    const auto http = serverOf("a");
    WebSocketOptions options = optionsFor(http->wsBaseUrl() + "/NorenWSTP/");
    // The client trusts the same authority that issued the server's chain, and wsBaseUrl()
    // supplies the host, so both the chain and the name check can pass.
    options.caFile = certs->ca("a");
    WebSocketClient ws(options, client.handlers());
    // Sent before start(), so it is held until the TLS and WebSocket handshakes are done; its
    // arrival shows that the secure connection carries frames.
    ws.sendText("hello");
    ws.start();
    ASSERT_TRUE(waitUntil([&] { return server.count(&ServerLog::texts) == 1; }));
    EXPECT_EQ(client.opens, 1);
}

TEST_F(WebSocketTls, UnknownCaAndHostNameMismatchAreRefused) {
    const auto http = serverOf("b");
    const std::string port = std::to_string(http->port());
    struct Case {
        std::string url;
        std::string ca;
        std::string why;
    };
    // Each case breaks one thing only. The first uses the right address with the wrong authority,
    // the second the right authority with a host name the certificate does not cover.
    const Case cases[] = {
        {"wss://127.0.0.1:" + port + "/NorenWSTP/", "a", "unable to get local issuer certificate"},
        {"wss://localhost:" + port + "/NorenWSTP/", "b", "mismatch"},
    };
    for (const auto& c : cases) {
        // A log of its own for each case, so the first error belongs to this address and not to
        // the one before.
        ClientLog log;
        WebSocketOptions options = optionsFor(c.url);
        options.caFile = certs->ca(c.ca);
        WebSocketClient ws(options, log.handlers());
        ws.start();
        ASSERT_TRUE(waitUntil([&] { return !log.errorsSeen().empty(); })) << c.url;
        ws.stop();
        const std::string error = log.errorsSeen()[0];
        EXPECT_NE(error.find("TLS handshake failed"), std::string::npos) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_EQ(log.opens, 0);
    }
    // Neither attempt may have got as far as an open WebSocket on the server.
    EXPECT_EQ(server.openedCount(), 0u);
}

}  // namespace
}  // namespace vexlo::net
