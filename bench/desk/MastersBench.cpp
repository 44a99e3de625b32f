// How long the symbol master takes to build after each sign-in, on contract masters of the
// NFO file's full size: it runs while the trader waits for the window.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "desk/formFunctions.h"
#include "format/CsvTable.h"

namespace {

namespace fs = std::filesystem;

// Rows as the Noren gateways leave NFO.csv and BFO.csv: mostly stock options, then index
// futures and options over several expiries.
std::string contractFile(const char* exchange, std::size_t rows, bool bfo) {
    const char* nfoSymbols[] = {"NIFTY", "BANKNIFTY", "FINNIFTY", "MIDCPNIFTY"};
    const char* bfoSymbols[] = {"BSXOPT", "BKXOPT"};
    const char* stocks[] = {"RELIANCE", "TCS", "INFY", "HDFCBANK", "SBIN", "ITC"};
    std::string text =
        "Exchange,Token,LotSize,Symbol,TradingSymbol,Expiry Date,Instrument,OptionType,"
        "StrikePrice,TickSize\n";
    // A size guess of 90 bytes a row, so that the appends below seldom move the text; a wrong
    // guess costs time only.
    text.reserve(rows * 90);
    for (std::size_t i = 0; i < rows; ++i) {
        // The first three fifths of an NFO file are stock rows: of 90000 rows, those with i below
        // 54000. A BFO file has none.
        const bool stock = !bfo && i < 3 * rows / 5;
        const std::string symbol =
            stock ? stocks[i % 6] : (bfo ? bfoSymbols[i % 2] : nfoSymbols[i % 4]);
        const bool future = i % 50 == 0;
        // The day runs from 10 to 27, so it has two digits and exists in both months: i = 200
        // gives 2026-02-10.
        const std::string expiry = "2026-" + std::string(i % 3 == 0 ? "01" : "02") + "-" +
                                   std::to_string(10 + (i / 11) % 18);
        const std::string side = future ? "XX" : (i % 2 ? "CE" : "PE");
        // Strikes go from 15000 to 34950 in steps of 50, then start over: i = 401 gives 15050, a
        // CE because i is odd.
        const std::string strike = future ? "0" : std::to_string(15000 + (i % 400) * 50);
        text += std::string(exchange) + "," + std::to_string(35000 + i) + "," +
                std::to_string(stock ? 500 : 25 + (i % 2) * 40) + "," + symbol + "," + symbol +
                expiry + side + strike + "," + expiry + "," +
                (stock ? "OPTSTK," : (future ? "FUTIDX," : "OPTIDX,")) + side + "," + strike +
                ",0.05\n";
    }
    return text;
}

void BuildSymbolMaster(benchmark::State& state) {
    QTemporaryDir temp;
    const fs::path day = fs::path(temp.path().toStdString()) / "Vexlo" / "05-Jan-26";
    fs::create_directories(day);
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // desk exists.
    std::ofstream(day / "NFO.csv", std::ios::binary)
        << contractFile("NFO", static_cast<std::size_t>(state.range(0)), false);
    std::ofstream(day / "BFO.csv", std::ios::binary) << contractFile("BFO", 12000, true);

    std::ostringstream quiet;
    // The old buffer must be back before `quiet` is destroyed, or std::cout would write through a
    // dangling pointer.
    auto* old = std::cout.rdbuf(quiet.rdbuf());
    vexlo::functions desk(nullptr, {day.parent_path(), day, VEXLO_SOURCE_DIR});
    for (auto _ : state)
        desk.download_masterfiles();
    std::cout.rdbuf(old);
    // Looked at once, after the timing, so it judges what the last iteration left.
    if (!desk.symbolmaster)
        state.SkipWithError("the symbol master was not built");
    state.counters["rows"] =
        desk.symbolmaster ? static_cast<double>(desk.symbolmaster->rowCount()) : 0;
}
// The argument sizes the NFO file only; BFO stays at 12000 rows.
BENCHMARK(BuildSymbolMaster)->Arg(90000)->Arg(140000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
