#pragma once
// The parsed contract files of one gateway. A look-up always sees the file as it is on disk now:
// the parsed copy is kept only while the file's identity (size, modification time, file id)
// stays the same, and dropped when the gateway rewrites the file.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "brokers/noren/ContractTable.h"
#include "platform/FileIdentity.h"

namespace vexlo::noren {

class ContractFiles {
  public:
    explicit ContractFiles(ContractColumns columns) : columns_(std::move(columns)) {}

    // The table of `file` as it is now; nullptr when the file does not exist. Throws
    // format::CsvError when it cannot be read or parsed.
    std::shared_ptr<const ContractTable> table(const std::filesystem::path& file);
    // Drops the parsed copy of `file`.
    void forget(const std::filesystem::path& file);

  private:
    struct Entry {
        platform::FileIdentity identity;
        std::filesystem::path path;  // absolute, so that a rewrite replaces its entry
        std::shared_ptr<const ContractTable> table;
    };
    ContractColumns columns_;
    std::mutex mutex_;
    std::vector<Entry> entries_;  // one per file: a handful
};

// The derivative look-up as every gateway makes it: the exchange ("Invalid exchange"), the
// symbol ("Symbol is Null") and the expiry ("%Y-%m-%d"; the parse failure's text) checked in
// that order, then the exchange's table from `table` (nullptr: no file; a failure to read it
// becomes the ErrorResponse's text) asked for the contract. CDS files are compared in
// "%d-%m-%Y". `table` gets the exchange and its file's name, "<exchange>.csv", made once.
using TableOf = std::function<std::shared_ptr<const ContractTable>(
    const std::string& exchange, const std::filesystem::path& file)>;
LookupResult lookUpDerivative(const std::string& exch, const std::string& symbol,
                              const std::string& expiry_date, bool is_fut, long long strike,
                              bool is_CE, const TableOf& table);

}  // namespace vexlo::noren
