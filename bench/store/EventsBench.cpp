// The cost of one more event of the day's list to the thread that adds it (the window's), with
// `range(0)` events already in Events.json: the whole list rewritten atomically, with its flush
// to disk, on that thread (as the desk saved it before its saver had a writer thread), against
// the event handed to the saver's writer thread. "writes" counts the atomic replacements made.

#include <atomic>
#include <filesystem>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "format/JsonText.h"
#include "platform/AtomicFile.h"
#include "store/DataSaver.h"

namespace {

using vexlo::DataSaver;
using Json = DataSaver::Json;

std::atomic<long long> writes{0};
void countWrite(const std::filesystem::path&) {
    ++writes;
}

Json event(long long n) {
    return {{"time", "10:15:02"},
            {"kind", "Order"},
            {"text", "Sent SELL 75 NIFTY24FEB26C25800: order 2612210000" + std::to_string(n)}};
}

Json dayList(long long events) {
    Json list{{"events", Json::array()}};
    for (long long n = 0; n < events; ++n)
        list["events"].push_back(event(n));
    return list;
}

void EventRewrittenWhole(benchmark::State& state) {
    QTemporaryDir temp;
    const std::filesystem::path file =
        std::filesystem::path(temp.path().toStdString()) / "Events.json";
    Json list = dayList(state.range(0));
    writes = 0;
    vexlo::platform::setBeforeRenameHook(&countWrite);
    long long n = state.range(0);
    for (auto _ : state) {
        list["events"].push_back(event(n++));
        vexlo::platform::writeFileAtomically(file, vexlo::format::toJsonText(list));
    }
    vexlo::platform::setBeforeRenameHook(nullptr);
    state.counters["writes"] = double(writes.load());
}

void EventHandedToWriter(benchmark::State& state) {
    QTemporaryDir temp;
    const std::filesystem::path day(temp.path().toStdString());
    vexlo::platform::writeFileAtomically(day / "Events.json",
                                         vexlo::format::toJsonText(dayList(state.range(0))));
    writes = 0;
    vexlo::platform::setBeforeRenameHook(&countWrite);
    {
        DataSaver ds(day);
        ds.load_events();
        long long n = state.range(0);
        for (auto _ : state)
            ds.append_event(event(n++));
        // Outside the timed loop: the writer's work is not the adding thread's.
        ds.flush_events();
    }
    vexlo::platform::setBeforeRenameHook(nullptr);
    state.counters["writes"] = double(writes.load());
}

}  // namespace

BENCHMARK(EventRewrittenWhole)->Arg(100)->Arg(1000)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(EventHandedToWriter)->Arg(100)->Arg(1000)->Iterations(300)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
