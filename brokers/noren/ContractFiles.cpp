#include "brokers/noren/ContractFiles.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "brokers/noren/NorenWire.h"
#include "format/CsvTable.h"
#include "format/Dates.h"

namespace fs = std::filesystem;

namespace vexlo::noren {

namespace {
// The key must not depend on the working folder, which the desk changes.
fs::path keyOf(const fs::path& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    return ec ? file : absolute.lexically_normal();
}
}  // namespace

std::shared_ptr<const ContractTable> ContractFiles::table(const fs::path& file) {
    // The identity (device, file id, size, modification time) names the file as it is now,
    // whatever the working folder: a current copy is found without making a path absolute.
    auto before = platform::fileIdentity(file);
    if (!before)
        return nullptr;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (e.identity == *before)
                return e.table;
    }
    const fs::path key = keyOf(file);
    auto parsed = std::make_shared<const ContractTable>(file.filename().string(),
                                                        format::CsvTable::readFile(key), columns_);
    // A file replaced while it was read is parsed again at the next look-up.
    if (platform::fileIdentity(key) == before) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) { return e.path == key; });
        entries_.push_back(Entry{*before, key, parsed});
    }
    return parsed;
}

void ContractFiles::forget(const fs::path& file) {
    const fs::path key = keyOf(file);
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.path == key; });
}

namespace {
struct DerivativeExchange {
    std::string_view name;
    fs::path file;
};
// The files' names are made once: a path made at every look-up is parsed every time.
const std::array<DerivativeExchange, 5>& derivativeExchanges() {
    static const std::array<DerivativeExchange, 5> exchanges{{{"NFO", "NFO.csv"},
                                                              {"CDS", "CDS.csv"},
                                                              {"MCX", "MCX.csv"},
                                                              {"BFO", "BFO.csv"},
                                                              {"BCD", "BCD.csv"}}};
    return exchanges;
}
}  // namespace

LookupResult lookUpDerivative(const std::string& exch, const std::string& symbol,
                              const std::string& expiry_date, bool is_fut, long long strike,
                              bool is_CE, const TableOf& tableOf) {
    const auto& exchanges = derivativeExchanges();
    auto known = std::find_if(exchanges.begin(), exchanges.end(),
                              [&](const DerivativeExchange& e) { return e.name == exch; });
    if (known == exchanges.end())
        return _error_response("Invalid exchange");
    if (symbol.empty())
        return _error_response("Symbol is Null");
    format::CivilDate date;
    try {
        date = format::parseIsoDate(expiry_date);
    } catch (const format::DateError& e) {
        return _error_response(e.what());
    }
    // A date of ten characters that parses is written as "%Y-%m-%d" already.
    std::string written;
    std::string_view expiry = expiry_date;
    if (exch == "CDS")
        expiry = written = format::dayMonthYearDate(date);
    else if (expiry_date.size() != 10)
        expiry = written = format::isoDate(date);

    std::shared_ptr<const ContractTable> table;
    try {
        table = tableOf(exch, known->file);
    } catch (const std::exception& e) {
        return _error_response(e.what());
    }
    if (!table)
        return _error_response("No such file: " + exch + ".csv");
    DerivativeQuery query{exch, symbol, expiry, is_fut, std::nullopt, is_CE};
    if (strike != 0)
        query.strike = strike;
    return table->findDerivative(query);
}

}  // namespace vexlo::noren
