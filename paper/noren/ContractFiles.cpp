/*
 * Builds the contract lists of a trading day as downloadable files and keeps them in a cache
 * shared by the whole process. A requested file name is matched against a fixed table that yields
 * the exchange; an unknown name gives null and leaves the cache alone. For a known name, cached()
 * returns the stored bytes or runs the builder: a ZIP of the universe's own symbols text, or a CSV
 * written row by row from its contracts. Callers share one immutable string through the
 * shared_ptr.
 */
#include "paper/noren/ContractFiles.h"

#include "format/Zip.h"

#include <cstdio>
#include <map>
#include <stdexcept>

namespace vexlo::paper {

namespace {
std::mutex gMutex;
// Keyed by day and file name, not by universe: for one day the first object to ask settles the
// text for all others. Entries are not removed, so each further day served adds to the memory
// held.
std::map<std::pair<std::chrono::sys_days, std::string>, std::shared_ptr<const std::string>> gCache;

// Built once per day and file name for the process; one lock for all: building NFO takes a
// moment and two builders would only double it.
template <typename Build>
std::shared_ptr<const std::string> cached(std::chrono::sys_days day, const std::string& name,
                                          Build build) {
    std::lock_guard lock(gMutex);
    // A new key starts as a null pointer. If build() throws, the slot stays null and the next
    // request builds again.
    auto& slot = gCache[{day, name}];
    if (!slot)
        slot = std::make_shared<const std::string>(build());
    return slot;
}

// "24-Feb-2026"
std::string flattradeExpiry(std::chrono::sys_days day) {
    // A fixed table keeps the month names English whatever the process locale is.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::chrono::year_month_day d(day);
    char text[16];
    std::snprintf(text, sizeof text, "%02u-%s-%04d", unsigned(d.day()),
                  months[unsigned(d.month()) - 1], int(d.year()));
    return text;
}

std::string fixed2(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// How Flattrade's equity files name the indices the desk trades.
std::string flattradeIndexName(const std::string& underlying, std::string_view listed) {
    if (underlying == "FINNIFTY")
        return "NIFTY FIN";
    return std::string(listed);
}

// Makes one pass over the contracts and keeps the exchange's own, in the universe's order.
// Derivative rows carry expiry, strike and option type before the tick size, so a change to the
// columns must be made in both the header and the row code.
std::string scripMasterText(const ContractUniverse& u, const std::string& exchange) {
    const bool derivatives = exchange == "NFO" || exchange == "BFO";
    std::string out;
    // A size estimate that spares repeated regrowth of a large string; longer text still fits.
    out.reserve(derivatives ? 10'000'000 : 64'000);
    out += derivatives ? "Exchange,Token,Lotsize,Symbol,Tradingsymbol,Instrument,Expiry,Strike,"
                         "Optiontype,Ticksize\n"
                       : "Exchange,Token,Lotsize,Symbol,Tradingsymbol,Instrument,Ticksize\n";
    for (const auto& c : u.contracts()) {
        if (c.exchange != exchange)
            continue;
        // A negative index marks a contract without an underlying, which gets an empty name.
        const std::string under =
            c.underlying >= 0 ? u.underlyings()[std::size_t(c.underlying)].name : std::string();
        // Derivatives go under their underlying's name (SENSEX, not BSXOPT).
        std::string symbol = derivatives ? under : std::string(c.symbol);
        std::string tradingSymbol(c.tradingSymbol);
        if (c.instrument == "UNDIND" && !under.empty())
            symbol = tradingSymbol = flattradeIndexName(under, c.symbol);
        out.append(c.exchange).append(1, ',').append(c.token);
        out += ',' + std::to_string(c.lotSize) + ',' + symbol + ',' + tradingSymbol + ',';
        out.append(c.instrument).append(1, ',');
        if (derivatives) {
            // An option struck at 22500 gives "22500.00"; a contract that is no option gives a
            // plain "0".
            out += flattradeExpiry(c.expiry) + ',' + (c.option() ? fixed2(c.strike) : "0") + ',';
            out.append(c.optionType).append(1, ',');
        }
        // The threshold lies between the two sizes, so rounding in the double doesn't matter: 0.01
        // gives "0.01" and 0.05 gives "0.05".
        out += c.tickSize < 0.02 ? "0.01\n" : "0.05\n";
    }
    return out;
}

}  // namespace

ContractFiles::ContractFiles(std::shared_ptr<const ContractUniverse> universe)
    : universe_(std::move(universe)) {}

// "NFO_symbols.txt.zip" selects NFO and holds a single entry, "NFO_symbols.txt".
std::shared_ptr<const std::string> ContractFiles::archive(const std::string& fileName) {
    static const char* const exchanges[] = {"NFO", "BFO", "NSE", "BSE"};
    std::string exchange;
    for (const char* e : exchanges) {
        if (fileName == std::string(e) + "_symbols.txt.zip") {
            exchange = e;
        }
    }
    if (exchange.empty()) {
        return nullptr;
    }
    // Capturing by reference works because cached() runs the builder before it returns.
    return cached(universe_->day(), fileName, [&] {
        return format::zipToBytes({{exchange + "_symbols.txt", universe_->symbolsText(exchange)}});
    });
}

// Names must match exactly, including case.
std::shared_ptr<const std::string> ContractFiles::scripMaster(const std::string& fileName) {
    static const std::pair<const char*, const char*> files[] = {
        {"Nfo_Index_Derivatives.csv", "NFO"},
        {"Bfo_Index_Derivatives.csv", "BFO"},
        {"NSE_Equity.csv", "NSE"},
        {"BSE_Equity.csv", "BSE"}};
    for (const auto& [name, exchange] : files)
        if (fileName == name)
            return cached(universe_->day(), fileName,
                          [&] { return scripMasterText(*universe_, exchange); });
    return nullptr;
}

}  // namespace vexlo::paper
