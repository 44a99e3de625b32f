/*
 * Checks a WebSocket server from both ends: what a TestWs client receives, and what the server's
 * own handlers recorded. EchoServer installs the handlers, starts the server and keeps the latest
 * connection, the ping payloads and the open and close counts, which change on server threads
 * while the test reads them. The client's handshake can finish before onOpen has run, so tests
 * wait for `opened` before they use the connection from the server's side. Many checks rest on
 * frames of one connection keeping their order, so a later message proves what came before it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "net/HttpServer.h"
#include "tests/net/server/TestClient.h"
#include "tests/support/common/LoopbackServer.h"
#include "tests/support/common/WaitUntil.h"

namespace vexlo::test {
namespace {

using namespace std::chrono_literals;
using net::WsConnection;
using Connection = std::shared_ptr<WsConnection>;

// A server with one WebSocket prefix that echoes every message in its own kind and records what
// happened.
struct EchoServer {
    explicit EchoServer(bool echo = true) {
        net::WsHandlers handlers;
        // `last` is set before `opened` is raised, so a test that has seen the count finds a
        // connection there and not a null pointer.
        handlers.onOpen = [this](const Connection& c) {
            std::lock_guard lock(mutex);
            last = c;
            ++opened;
        };
        handlers.onMessage = [this, echo](const Connection& c, const std::string& data,
                                          bool binary) {
            // With echo off the client receives only what the test itself sends through the
            // connection.
            if (!echo)
                return;
            if (binary)
                c->sendBinary(data);
            else
                c->sendText(data);
        };
        handlers.onPing = [this](const Connection&, const std::string& payload) {
            std::lock_guard lock(mutex);
            pings.push_back(payload);
        };
        handlers.onClose = [this](const Connection&) { ++closed; };
        server->websocket("/NorenWSTP/", handlers);
        server.start();
    }

    // Hands out a copy of the shared pointer taken under the lock, so the object outlives the
    // connection and can still be asked about its state after a close.
    Connection connection() {
        std::lock_guard lock(mutex);
        return last;
    }

    LoopbackServer server;
    std::mutex mutex;
    Connection last;
    std::vector<std::string> pings;
    // The counts are atomic because waitUntil polls them without taking the mutex.
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
};

TEST(WebSocketServer, EchoesTextAndBinaryAndSeesPingPayloads) {
    EchoServer echo;
    TestWs client(echo.server.port(), "/NorenWSTP/");
    ASSERT_FALSE(client.handshakeError());
    ASSERT_TRUE(waitUntil([&] { return echo.opened == 1; }));
    EXPECT_EQ(echo.connection()->path(), "/NorenWSTP/");
    EXPECT_TRUE(echo.connection()->isOpen());
    EXPECT_EQ(echo.server->connections().size(), 1u);

    ASSERT_FALSE(client.sendText(R"({"t":"c","uid":"FA0001"})"));
    ASSERT_FALSE(client.read());
    EXPECT_EQ(client.text, R"({"t":"c","uid":"FA0001"})");
    EXPECT_FALSE(client.binary);

    // The first byte is a null, so the length is given: 4 escaped bytes and the 8 of " payload"
    // make 12.
    const std::string bytes("\x00\x01\xff\x7f payload", 12);
    ASSERT_FALSE(client.sendBinary(bytes));
    ASSERT_FALSE(client.read());
    EXPECT_EQ(client.text, bytes);
    EXPECT_TRUE(client.binary);

    const std::string big(200000, 'x');  // beyond the 16-bit length form
    ASSERT_FALSE(client.sendText(big));
    ASSERT_FALSE(client.read());
    EXPECT_EQ(client.text, big);

    ASSERT_FALSE(client.ping(R"({"t":"h"})"));
    // The client handles the pong only while it reads. The echo of this message comes after the
    // pong, so once it has been read the pong must have been recorded.
    ASSERT_FALSE(client.sendText("after"));
    ASSERT_FALSE(client.read());
    ASSERT_EQ(client.pongs().size(), 1u);
    EXPECT_EQ(client.pongs()[0], R"({"t":"h"})");
    std::lock_guard lock(echo.mutex);
    EXPECT_EQ(echo.pings, std::vector<std::string>{R"({"t":"h"})"});
}

TEST(WebSocketServer, AnswerPingsSwitchesPongsOffAndOn) {
    EchoServer echo;
    TestWs client(echo.server.port(), "/NorenWSTP/");
    ASSERT_FALSE(client.handshakeError());
    ASSERT_TRUE(waitUntil([&] { return echo.opened == 1; }));
    // The echo of a message sent after a ping comes after that ping's pong, if any.
    auto pingThenEcho = [&](const std::string& payload) {
        // ASSERT macros return from the function they stand in, so a failure here leaves the
        // lambda but not the test around it.
        ASSERT_FALSE(client.ping(payload));
        ASSERT_FALSE(client.sendText("mark-" + payload));
        ASSERT_FALSE(client.read());
        EXPECT_EQ(client.text, "mark-" + payload);
    };
    echo.connection()->setAnswerPings(false);
    pingThenEcho("one");
    pingThenEcho("two");
    EXPECT_TRUE(client.pongs().empty());
    echo.connection()->setAnswerPings(true);
    pingThenEcho("three");
    EXPECT_EQ(client.pongs(), std::vector<std::string>{"three"});
    std::lock_guard lock(echo.mutex);
    // The ping handler is called for all three pings; switching the answers off silences only the
    // pong.
    EXPECT_EQ(echo.pings, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(WebSocketServer, ConcurrentSendsArriveWholeAndInOrder) {
    EchoServer echo(false);
    TestWs client(echo.server.port(), "/NorenWSTP/x");
    ASSERT_FALSE(client.handshakeError());
    ASSERT_TRUE(waitUntil([&] { return echo.opened == 1; }));
    const auto connection = echo.connection();
    // 6 threads with 400 messages each make the 2400 reads below.
    constexpr int kThreads = 6, kEach = 400;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                connection->sendText(std::to_string(t) + ":" + std::to_string(i) + ":" +
                                     std::string(100 + (i % 7) * 300, 'a' + t));
        });
    // next[t] is the index expected next from sender t. The threads may interleave in any way, so
    // order is required only within each sender.
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kEach; ++n) {
        ASSERT_FALSE(client.read()) << n;
        const auto first = client.text.find(':');
        const auto second = client.text.find(':', first + 1);
        ASSERT_NE(second, std::string::npos);
        const int t = std::stoi(client.text.substr(0, first));
        const int i = std::stoi(client.text.substr(first + 1, second - first - 1));
        ASSERT_EQ(i, next[t]++) << "sender " << t;
        // The length cycles with the index, 100 for i = 0, 1900 for i = 6 and 100 again for i = 7,
        // and the letter names the sender, 'c' for t = 2. A message cut short or mixed with
        // another would not match.
        EXPECT_EQ(client.text.substr(second + 1),
                  std::string(100 + (i % 7) * 300, static_cast<char>('a' + t)));
    }
    for (auto& s : senders)
        s.join();
}

TEST(WebSocketServer, CloseSendsCodeAndReasonAfterQueuedFrames) {
    EchoServer echo;
    TestWs client(echo.server.port(), "/NorenWSTP/");
    ASSERT_FALSE(client.handshakeError());
    ASSERT_TRUE(waitUntil([&] { return echo.opened == 1; }));
    const auto connection = echo.connection();
    // The order of these three calls is the test: text queued before the close must still go out,
    // text after it must not.
    connection->sendText("last words");
    connection->close(4000, "session expired");
    connection->sendText("never sent");
    ASSERT_FALSE(client.read());
    EXPECT_EQ(client.text, "last words");
    // The second read meets the close frame, which Beast reports as error::closed; only then does
    // closeReason() hold the peer's code and text.
    EXPECT_EQ(client.read(), websocket::error::closed);
    EXPECT_EQ(client.closeReason().code, 4000);
    EXPECT_EQ(client.closeReason().reason, "session expired");
    ASSERT_TRUE(waitUntil([&] { return echo.closed == 1; }));
    EXPECT_FALSE(connection->isOpen());
    EXPECT_TRUE(echo.server->connections().empty());
}

TEST(WebSocketServer, DropEndsTheConnectionWithoutCloseFrame) {
    EchoServer echo;
    TestWs client(echo.server.port(), "/NorenWSTP/");
    ASSERT_FALSE(client.handshakeError());
    ASSERT_TRUE(waitUntil([&] { return echo.opened == 1; }));
    echo.connection()->drop();
    const auto ec = client.read();
    // error::closed would mean that a close frame had arrived, so any other error shows a bare
    // disconnect.
    EXPECT_TRUE(ec && ec != websocket::error::closed) << ec.message();
    ASSERT_TRUE(waitUntil([&] { return echo.closed == 1; }));
    // The shared pointer in `last` keeps the object alive after its socket has gone, and sending
    // on it must do nothing.
    echo.connection()->sendText("ignored after the drop");
    EXPECT_FALSE(echo.connection()->isOpen());
}

TEST(WebSocketServer, RawBytesGoOutInOrderAndBreakTheClient) {
    EchoServer echo;
    TestWs client(echo.server.port(), "/NorenWSTP/");
    ASSERT_FALSE(client.handshakeError());
    ASSERT_TRUE(waitUntil([&] { return echo.opened == 1; }));
    const auto connection = echo.connection();
    connection->sendText("before");
    // 0x81 is a final text frame and 0x02 its unmasked length. 0xC3 opens a two-byte UTF-8
    // sequence, but 0x28 cannot continue one.
    connection->sendRaw(std::string("\x81\x02\xc3\x28", 4));  // text frame, invalid UTF-8
    connection->sendText("after");
    ASSERT_FALSE(client.read());
    EXPECT_EQ(client.text, "before");
    // The client fails on the bad frame, so the "after" behind it is never delivered.
    const auto ec = client.read();
    EXPECT_TRUE(ec == websocket::error::bad_frame_payload) << ec.message();
}

TEST(WebSocketServer, MalformedClientFramesAndBadUpgradesAreRefused) {
    EchoServer echo;
    {
        TestWs client(echo.server.port(), "/NorenWSTP/");
        ASSERT_FALSE(client.handshakeError());
        ASSERT_TRUE(waitUntil([&] { return echo.opened == 1; }));
        // Reserved opcode 0x3, masked as a client must.
        ASSERT_FALSE(client.writeRaw(std::string("\x83\x80\x01\x02\x03\x04", 6)));
        // The server has to answer the bad opcode with a close frame carrying a code, not with a
        // plain disconnect.
        EXPECT_EQ(client.read(), websocket::error::closed);
        EXPECT_EQ(client.closeReason().code, websocket::close_code::protocol_error);
        ASSERT_TRUE(waitUntil([&] { return echo.closed == 1; }));
    }
    {
        TestHttp http(echo.server.port());
        // This upgrade lacks Sec-WebSocket-Key, without which the server cannot compute its accept
        // value.
        ASSERT_FALSE(http.writeRaw(
            "GET /NorenWSTP/ HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n"));
        ASSERT_FALSE(http.receive());
        EXPECT_EQ(http.status(), 400);
    }
    {
        TestWs client(echo.server.port(), "/elsewhere");
        EXPECT_TRUE(client.handshakeError());
    }
    // Still the one client from the first block: neither refused upgrade may reach onOpen.
    EXPECT_EQ(echo.opened, 1);
}

TEST(WebSocketServer, StopClosesLiveConnections) {
    EchoServer echo;
    TestWs first(echo.server.port(), "/NorenWSTP/");
    TestWs second(echo.server.port(), "/NorenWSTP/");
    ASSERT_FALSE(first.handshakeError());
    ASSERT_FALSE(second.handshakeError());
    ASSERT_TRUE(waitUntil([&] { return echo.opened == 2; }));
    const auto begin = std::chrono::steady_clock::now();
    echo.server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    // Read without waiting, so onClose must have run for both connections by the time stop()
    // returns.
    EXPECT_EQ(echo.closed, 2);
    EXPECT_TRUE(first.read());
    EXPECT_TRUE(second.read());
    EXPECT_TRUE(echo.server->connections().empty());
}

}  // namespace
}  // namespace vexlo::test
