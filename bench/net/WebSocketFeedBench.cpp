// How fast one WebSocket client receives touchline-sized text frames from the loopback server.
// The paper broker needs 200 instruments x 10 ticks/s = 2,000 frames/s.

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/common/LoopbackServer.h"
#include "tests/support/common/WaitUntil.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// About the size of a Noren touchline frame.
const std::string kTick =
    R"({"t":"tf","e":"NFO","tk":"43521","lp":"182.35","pc":"-3.15","v":"1250400","o":"190.00",)"
    R"("h":"201.50","l":"170.05","c":"188.30","ft":"1703043012"})";

// Each iteration sends a whole batch and then reads it back on the same thread, so a batch of 1
// times single deliveries and a larger one times a backlog being drained.
void feedToOneClient(benchmark::State& state) {
    vexlo::test::LoopbackServer server;
    std::mutex mutex;
    std::shared_ptr<vexlo::net::WsConnection> connection;
    vexlo::net::WsHandlers handlers;
    handlers.onOpen = [&](const std::shared_ptr<vexlo::net::WsConnection>& c) {
        std::lock_guard lock(mutex);
        connection = c;
    };
    server->websocket("/NorenWSTP/", handlers);
    server.start();

    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), server.port()});
    ws.handshake("127.0.0.1", "/NorenWSTP/");
    // The client's handshake can return before onOpen has stored the connection, and the loop
    // below dereferences it without a check.
    if (!vexlo::test::waitUntil([&] {
            std::lock_guard lock(mutex);
            return connection != nullptr;
        })) {
        state.SkipWithError("no connection");
        return;
    }

    const auto batch = static_cast<int>(state.range(0));
    beast::flat_buffer buffer;
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            connection->sendText(kTick);
        for (int i = 0; i < batch; ++i) {
            // A read appends to the buffer, so without this the frames would pile up in it.
            buffer.clear();
            ws.read(buffer);
        }
        // Counted by frame, not by iteration: 10 iterations of 200 make 2,000 items.
        frames += batch;
    }
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * static_cast<std::int64_t>(kTick.size()));
    beast::error_code ec;
    // With an error code passed in, a failed close does not throw.
    ws.close(websocket::close_code::normal, ec);
}

}  // namespace

// Rates use wall time, since the CPU time of this thread leaves out what it spends blocked in a
// read.
BENCHMARK(feedToOneClient)->Arg(1)->Arg(200)->Arg(2000)->UseRealTime();

BENCHMARK_MAIN();
