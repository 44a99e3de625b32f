// How long the contract master takes to read and to write: a gateway reads the whole NFO file
// at the first look-up after the file changed, and writes it after each download.

#include <string>

#include <benchmark/benchmark.h>

#include "format/CsvTable.h"

namespace {

// Rows as the Noren NFO file has them, trailing comma included.
std::string norenNfoFile(std::size_t rows) {
    const char* symbols[] = {"NIFTY", "BANKNIFTY", "FINNIFTY", "MIDCPNIFTY", "RELIANCE", "TCS"};
    const char* months[] = {"JAN", "FEB", "MAR"};
    std::string text =
        "Exchange,Token,LotSize,Symbol,TradingSymbol,Expiry,Instrument,OptionType,StrikePrice,"
        "TickSize,\n";
    text.reserve(rows * 80);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string symbol = symbols[i % 6];
        const std::string day = std::to_string(10 + i % 18);
        const std::string month = months[(i / 7) % 3];
        const bool future = i % 50 == 0;
        const std::string side = future ? "XX" : (i % 2 ? "CE" : "PE");
        const std::string strike = future ? "0" : std::to_string(15000 + (i % 400) * 50);
        text += "NFO," + std::to_string(35000 + i) + "," + std::to_string(25 + i % 4 * 25) + "," +
                symbol + "," + symbol + day + month + "24" +
                (future ? "F" : side.substr(0, 1) + strike) + "," + day + "-" + month + "-2024," +
                (i < 3 * rows / 5 ? "OPTSTK," : (future ? "FUTIDX," : "OPTIDX,")) + side + "," +
                strike + (i % 3 ? ".00" : "") + ",0.05,\n";
    }
    return text;
}

void ParseContractMaster(benchmark::State& state) {
    const std::string text = norenNfoFile(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        vexlo::format::CsvTable table = vexlo::format::CsvTable::parse(text);
        benchmark::DoNotOptimize(table);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(ParseContractMaster)->Arg(90000)->Arg(140000)->Unit(benchmark::kMillisecond);

void WriteContractMaster(benchmark::State& state) {
    const auto table = vexlo::format::CsvTable::parse(norenNfoFile(90000));
    for (auto _ : state) {
        std::string text = table.toText();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(WriteContractMaster)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
