// Where the memory of a signed-in desk goes: the resident size each part of the contract data
// adds to the process, taken from the paper broker's full-size files. A plain program: each
// part is built once, and its cost is the resident size before and after (Linux only).
// Run: <build>/bin/bench_memory

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "brokers/noren/ContractConversion.h"
#include "brokers/noren/ContractFiles.h"
#include "format/CsvTable.h"
#include "paper/Contracts.h"

#ifdef __linux__
#include <malloc.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace vexlo;

namespace {

// The process's resident size in MiB, or a negative number where it cannot be read.
double residentMiB() {
#ifdef __linux__
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    if (statm >> pages >> resident)
        return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
#endif
    return -1;
}

// Freed memory that the allocator keeps would be used again by the next part and hide its cost:
// it is given back first.
void releaseFreed() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

// Runs `build`, whose result is kept, and prints what it added and still holds.
template <class Build>
auto measure(const char* what, Build build) {
    releaseFreed();
    const double before = residentMiB();
    auto kept = build();
    releaseFreed();  // what the build used and freed again is not its cost
    const double after = residentMiB();
    std::printf("%-72s %7.1f MiB\n", what, after - before);
    return kept;
}

}  // namespace

int main() {
    if (residentMiB() < 0) {
        std::cerr
            << "bench_memory: the resident size is read from /proc, which this system lacks\n";
        return 1;
    }
    const fs::path folder = fs::temp_directory_path() / "vexlo-bench-memory";
    fs::create_directories(folder);
    fs::current_path(folder);
    std::printf("%-72s %7.1f MiB\n", "resident at start", residentMiB());

    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    auto universe = measure("the paper market's contracts (ContractUniverse)",
                            [&] { return paper::ContractUniverse::forDay(day); });
    auto text = measure("the paper broker's NFO symbols file, as text", [&] {
        return std::make_shared<std::string>(universe->symbolsText("NFO"));
    });
    {
        format::CsvTable table = format::CsvTable::parse(*text);
        noren::convertExpiryColumn(table);
        table.writeFile("NFO.csv");
        std::printf("%-72s %7zu rows\n", "NFO.csv", table.rowCount());
    }
    text.reset();

    // The desk keeps the columns it reads by token, as desk/Masters.cpp selects them.
    auto desk = measure("the desk's Token, Expiry Date and Symbol columns of NFO.csv", [] {
        return std::make_shared<format::CsvTable>(
            format::CsvTable::readFile("NFO.csv").selectColumns(
                {"Token", "Expiry Date", "Symbol"}));
    });
    noren::ContractFiles files{noren::ContractColumns{}};
    auto table = measure("the gateway's parsed NFO.csv, before any look-up",
                         [&] { return files.table("NFO.csv"); });
    measure("... and its derivative index after the first look-up", [&] {
        table->findDerivative({"NFO", "NIFTY", "2000-01-01", false, 0, true});
        return 0;
    });
    measure("... and its name index after the first index look-up", [&] {
        table->findIndex("NIFTY 50");
        return 0;
    });
    releaseFreed();
    std::printf("%-72s %7.1f MiB\n", "resident at the end", residentMiB());
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folder);
    return 0;
}
