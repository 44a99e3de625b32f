#pragma once
// The parsed contract files of one gateway. A look-up always sees the file as it is on disk now:
// the parsed copy is kept only while the file's identity (size, modification time, file id)
// stays the same, and dropped when the gateway rewrites the file.

#include <filesystem>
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

}  // namespace vexlo::noren
