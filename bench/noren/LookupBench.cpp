// Contract look-ups and the contract-file conversion on the paper broker's full-size NFO file,
// for Shoonya (zipped text file) and Flattrade (plain CSV scrip master).
// Run: <build>/bin/bench_noren_lookup --benchmark_repetitions=9 --benchmark_report_aggregates_only
// and read the medians.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "brokers/noren/ContractConversion.h"
#include "brokers/noren/Flattrade.h"
#include "brokers/noren/Shoonya.h"
#include "format/CsvTable.h"
#include "format/Dates.h"
#include "format/Zip.h"
#include "paper/Contracts.h"
#include "paper/noren/ContractFiles.h"
#include "platform/AtomicFile.h"
#include "platform/FileIdentity.h"

namespace fs = std::filesystem;
using namespace vexlo;

namespace {

struct Fixture {
    fs::path folder, flattradeFolder;
    std::string archive;      // NFO_symbols.txt.zip as the broker serves it
    std::string csv;          // NFO.csv as the gateway writes it
    std::string scripMaster;  // Flattrade's Nfo_Index_Derivatives.csv
    std::string flattradeCsv;
    std::size_t flattradeRows = 0;
    std::size_t rows = 0;
    std::string symbol, expiry;
    long long strike = 0;
    bool call = true;

    Fixture() {
        folder = fs::temp_directory_path() / "vexlo-bench-noren";
        fs::create_directories(folder);
        fs::current_path(folder);
        auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        auto universe = paper::ContractUniverse::forDay(day);
        archive = format::zipToBytes({{"NFO_symbols.txt", universe->symbolsText("NFO")}});
        convert();
        csv = format::CsvTable::readFile("NFO.csv").toText();
        scripMaster = *paper::ContractFiles(universe).scripMaster("Nfo_Index_Derivatives.csv");
        flattradeFolder = folder / "flattrade";
        fs::create_directories(flattradeFolder);
        fs::current_path(flattradeFolder);
        convertFlattrade();
        flattradeCsv = format::CsvTable::readFile("NFO.csv").toText();
        fs::current_path(folder);
        // A NIFTY option near the middle of the file.
        auto nfo = universe->ofExchange("NFO");
        for (const auto* c : nfo)
            if (c->symbol == "NIFTY" && c->option()) {
                symbol = c->symbol;
                const std::chrono::year_month_day ymd(c->expiry);
                expiry =
                    format::isoDate({int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())});
                strike = static_cast<long long>(c->strike);
                call = c->optionType == "CE";
                break;
            }
        if (symbol.empty())
            throw std::runtime_error("the paper NFO file has no NIFTY option");
    }

    // What get_contract_master does from the download on: the archive written as the HTTP
    // client writes it (no flush to disk), its text member read in memory, converted and
    // written as NFO.csv (flushed to disk and renamed into place).
    void convert() {
        std::ofstream("NFO_symbols.txt.zip", std::ios::binary | std::ios::trunc) << archive;
        auto text = format::ZipReader::openFile("NFO_symbols.txt.zip")
                        .extractAllBut(fs::current_path(), "NFO_symbols.txt");
        fs::remove("NFO_symbols.txt.zip");
        format::CsvTable table = format::CsvTable::parseOwned(std::move(text.value()));
        noren::convertExpiryColumn(table);
        table.writeFile("NFO.csv");
        rows = table.rowCount();
    }
    // What Flattrade's get_contract_master does once the download is on disk (written as the
    // HTTP client writes it).
    void convertFlattrade() {
        std::ofstream("NFO.csv.download", std::ios::binary | std::ios::trunc) << scripMaster;
        format::CsvTable table = format::CsvTable::readFile("NFO.csv.download");
        noren::convertExpiryColumn(table);
        table.writeFile("NFO.csv");
        fs::remove("NFO.csv.download");
        flattradeRows = table.rowCount();
    }
    // The broker's folder as the current one, and its file's text and rows.
    const std::string& enter(bool flattrade) {
        fs::current_path(flattrade ? flattradeFolder : folder);
        return flattrade ? flattradeCsv : csv;
    }
    std::size_t rowsOf(bool flattrade) const { return flattrade ? flattradeRows : rows; }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Conversion(benchmark::State& state) {
    Fixture& f = fixture();
    f.enter(false);
    for (auto _ : state)
        f.convert();
    state.counters["rows"] = double(f.rows);
}
BENCHMARK(BM_Conversion)->Unit(benchmark::kMillisecond);

void BM_FlattradeConversion(benchmark::State& state) {
    Fixture& f = fixture();
    f.enter(true);
    for (auto _ : state)
        f.convertFlattrade();
    state.counters["rows"] = double(f.flattradeRows);
}
BENCHMARK(BM_FlattradeConversion)->Unit(benchmark::kMillisecond);

template <typename Gateway>
void lookupUnchanged(benchmark::State& state) {
    Fixture& f = fixture();
    f.enter(std::is_same_v<Gateway, Flattrade>);
    Gateway gateway;
    benchmark::DoNotOptimize(
        gateway.get_instrument_for_fno("NFO", f.symbol, f.expiry, false, f.strike, f.call));
    for (auto _ : state) {
        LookupResult r =
            gateway.get_instrument_for_fno("NFO", f.symbol, f.expiry, false, f.strike, f.call);
        if (!std::holds_alternative<Instrument>(r))
            state.SkipWithError("the look-up found no single instrument");
        benchmark::DoNotOptimize(r);
    }
}

template <typename Gateway>
void lookupAfterChange(benchmark::State& state) {
    Fixture& f = fixture();
    constexpr bool flattrade = std::is_same_v<Gateway, Flattrade>;
    const std::string& text = f.enter(flattrade);
    Gateway gateway;
    for (auto _ : state) {
        state.PauseTiming();
        platform::writeFileAtomically("NFO.csv", text);  // a new file: the parsed copy is stale
        state.ResumeTiming();
        LookupResult r =
            gateway.get_instrument_for_fno("NFO", f.symbol, f.expiry, false, f.strike, f.call);
        if (!std::holds_alternative<Instrument>(r))
            state.SkipWithError("the look-up found no single instrument");
        benchmark::DoNotOptimize(r);
    }
    state.counters["rows"] = double(f.rowsOf(flattrade));
}

void BM_LookupUnchanged(benchmark::State& state) {
    lookupUnchanged<Shoonya>(state);
}
BENCHMARK(BM_LookupUnchanged)->Unit(benchmark::kMicrosecond);

void BM_LookupAfterChange(benchmark::State& state) {
    lookupAfterChange<Shoonya>(state);
}
BENCHMARK(BM_LookupAfterChange)->Unit(benchmark::kMillisecond);

// What every unchanged look-up asks the system for: the file's identity (a stat), the floor
// under BM_LookupUnchanged on this machine at this load.
void BM_FileIdentity(benchmark::State& state) {
    fixture().enter(false);
    const fs::path file = "NFO.csv";
    for (auto _ : state) {
        auto identity = platform::fileIdentity(file);
        if (!identity)
            state.SkipWithError("NFO.csv is missing");
        benchmark::DoNotOptimize(identity);
    }
}
BENCHMARK(BM_FileIdentity)->Unit(benchmark::kMicrosecond);

void BM_FlattradeLookupUnchanged(benchmark::State& state) {
    lookupUnchanged<Flattrade>(state);
}
BENCHMARK(BM_FlattradeLookupUnchanged)->Unit(benchmark::kMicrosecond);

void BM_FlattradeLookupAfterChange(benchmark::State& state) {
    lookupAfterChange<Flattrade>(state);
}
BENCHMARK(BM_FlattradeLookupAfterChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
