// Decoding the Stocko feed's binary frames into the messages the callbacks get, on one core:
// each recorded frame on its own, and all nine modes in turn.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "brokers/stocko/StockoFeedWire.h"
#include "tests/brokers/stocko/RecordedFrames.h"

using namespace vexlo::stocko;

namespace {

// The connection's path: one decoder for the stream, whose messages are overwritten in place.
void decodeRecorded(benchmark::State& state, const std::string& name) {
    const std::string frame = vexlo::stocko_test::recordedFrame(name);
    FrameDecoder decoder;
    for (auto _ : state)
        benchmark::DoNotOptimize(&decoder.decode(frame));
    state.SetItemsProcessed(state.iterations());
}

std::vector<std::string> everyMode() {
    std::vector<std::string> frames;
    const auto recorded = vexlo::stocko_test::decodedFrames();
    for (const auto& item : recorded.items())
        frames.push_back(vexlo::stocko_test::recordedFrame(item.key()));
    return frames;
}

// A new message per frame (decodeFrame), all modes in turn.
void BM_EveryMode(benchmark::State& state) {
    const auto frames = everyMode();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeFrame(frames[next]));
        next = next + 1 == frames.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// The stream decoder, all modes in turn.
void BM_EveryModeStreamed(benchmark::State& state) {
    const auto frames = everyMode();
    FrameDecoder decoder;
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&decoder.decode(frames[next]));
        next = next + 1 == frames.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(decodeRecorded, compact, std::string("compact_nfo"));
BENCHMARK_CAPTURE(decodeRecorded, marketdata, std::string("marketdata_nse"));
BENCHMARK_CAPTURE(decodeRecorded, snapquote, std::string("snapquote_nfo"));
BENCHMARK_CAPTURE(decodeRecorded, fullsnapquote, std::string("fullsnapquote_bfo"));
BENCHMARK_CAPTURE(decodeRecorded, dpr, std::string("dpr_nfo"));
BENCHMARK_CAPTURE(decodeRecorded, openinterest, std::string("oi_nfo"));
BENCHMARK_CAPTURE(decodeRecorded, marketstatus, std::string("market_status_nse"));
BENCHMARK_CAPTURE(decodeRecorded, exchangemessage, std::string("exchange_message_bse"));
BENCHMARK(BM_EveryMode);
BENCHMARK(BM_EveryModeStreamed);

BENCHMARK_MAIN();
