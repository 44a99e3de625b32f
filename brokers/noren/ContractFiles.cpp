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

}  // namespace vexlo::noren
