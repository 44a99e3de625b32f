#include "brokers/noren/ContractFiles.h"

#include "format/CsvTable.h"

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
    const fs::path key = keyOf(file);
    auto before = platform::fileIdentity(key);
    if (!before)
        return nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end() && it->second.identity == *before)
            return it->second.table;
    }
    auto parsed = std::make_shared<const ContractTable>(file.filename().string(),
                                                        format::CsvTable::readFile(key), columns_);
    // A file replaced while it was read is parsed again at the next look-up.
    if (platform::fileIdentity(key) == before) {
        std::lock_guard lock(mutex_);
        entries_[key] = Entry{*before, parsed};
    }
    return parsed;
}

void ContractFiles::forget(const fs::path& file) {
    std::lock_guard lock(mutex_);
    entries_.erase(keyOf(file));
}

}  // namespace vexlo::noren
