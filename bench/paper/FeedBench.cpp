// The paper broker's feed under load: one client subscribed to 200 options, every option's price
// changed at each tick. BM_FeedTick measures how long one tick takes from the price change to
// the client's last "tf"; BM_FeedTenTicksPerSecond paces ticks at 10 a second and reports the
// worst lag, which must stay well under the 100 ms between ticks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/Digest.h"
#include "crypto/Totp.h"
#include "net/HttpClient.h"
#include "paper/Clock.h"
#include "paper/Contracts.h"
#include "paper/DemoAccount.h"
#include "paper/PaperBroker.h"
#include "tests/paper/WsTestClient.h"

namespace {

using namespace vexlo::paper;
using nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A running paper broker with one client signed in and subscribed. The constructor returns only
// after the subscription's replies have arrived, so a benchmark can call tick() straight away. The
// client is declared after the broker and is therefore destroyed before it.
struct Rig {
    PaperBroker broker;
    std::unique_ptr<testing::WsTestClient> client;
    std::vector<std::string> tokens;
    // Goes up by one per tick, so no option keeps the price it had in the tick before.
    int generation = 0;

    static PaperBrokerOptions options() {
        PaperBrokerOptions o;
        o.deterministic = true;
        o.tradingDay = parseIsoDate("2026-02-23");
        return o;
    }

    Rig() : broker(options()) {
        broker.start();
        vexlo::net::HttpClient http;
        json auth{{"source", "API"},
                  {"apkversion", "1.0.0"},
                  {"uid", demo::kUserId},
                  {"pwd", vexlo::crypto::sha256Hex(demo::kPassword)},
                  {"factor2", vexlo::crypto::totpNow(demo::kTotpSecret)},
                  {"vc", demo::kVendorCode},
                  {"appkey",
                   vexlo::crypto::sha256Hex(std::string(demo::kUserId) + "|" + demo::kApiSecret)},
                  {"imei", "bench"}};
        auto reply =
            json::parse(http.post(broker.urls().rest + "/QuickAuth", "jData=" + auth.dump()).body);
        client = std::make_unique<testing::WsTestClient>(broker.urls().websocket, "");
        // The stream signs in with the token of the REST reply, so QuickAuth has to come first. A
        // reply without that token makes at() throw, and no benchmark runs on a failed sign-in.
        client->connect(demo::kUserId, reply.at("susertoken"));
        auto universe = ContractUniverse::forDay(broker.tradingDay());
        int nifty = universe->underlyingIndex("NIFTY");
        std::string keys;
        // Takes strikes from 25300 to 26300, both ends included, and stops adding at 200
        // contracts. The other methods use tokens.size(), so they stay right if fewer match.
        for (const auto& c : universe->contracts()) {
            if (c.underlying == nifty && c.option() && std::abs(c.strike - 25800) <= 500 &&
                tokens.size() < 200) {
                tokens.emplace_back(c.token);
                if (!keys.empty()) {
                    keys += '#';
                }
                keys += c.key();
            }
        }
        client->send(json{{"t", "t"}, {"k", keys}}.dump());
        // The replies are waited out here because tick() counts frames: one arriving late would
        // pass for a price update.
        waitFrames(tokens.size() + 1);
    }

    // `count` is the total number of texts since the client was made, not the number of new ones.
    // Yielding instead of sleeping keeps a sleep interval out of the measured lag.
    void waitFrames(std::size_t count) {
        while (client->texts().size() < count) {
            std::this_thread::yield();
        }
    }

    // Moves all 200 prices at once and waits for the 200 updates.
    void tick() {
        ++generation;
        Ordered prices = Ordered::array();
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            // With i = 41 and generation 3 the price is 100 + 0.05 * 1 + 0.05 * 3 = 100.20, and
            // 100.25 at the next tick.
            prices.push_back(Ordered{{"exch", "NFO"},
                                     {"token", tokens[i]},
                                     {"price", 100.0 + 0.05 * double(i % 40) + 0.05 * generation}});
        }
        // Read before the prices change, since updates may arrive before control() returns.
        // Counted afterwards, those would be waited for a second time.
        std::size_t before = client->texts().size();
        broker.control("prices", Ordered{{"prices", prices}});
        waitFrames(before + tokens.size());
    }
};

void BM_FeedTick(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.tick();
    }
    // One item is one option's update, so the reported rate is updates per second, not ticks.
    state.SetItemsProcessed(state.iterations() * std::int64_t(rig.tokens.size()));
}
BENCHMARK(BM_FeedTick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FeedTenTicksPerSecond(benchmark::State& state) {
    Rig rig;
    double worst = 0;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The deadline advances from the previous deadline, not from the present time. After a
        // tick of 130 ms sleep_until returns at once and the next tick starts 30 ms late, so the
        // schedule does not drift.
        next += std::chrono::milliseconds(100);
        auto started = std::chrono::steady_clock::now();
        rig.tick();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - started)
                                    .count());
        std::this_thread::sleep_until(next);
    }
    // The time per iteration includes the sleep and stays near 100 ms, so this counter carries the
    // actual result.
    state.counters["worst_lag_ms"] = worst;
    state.SetItemsProcessed(state.iterations() * std::int64_t(rig.tokens.size()));
}
BENCHMARK(BM_FeedTenTicksPerSecond)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
