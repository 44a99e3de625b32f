#pragma once
// What tells one version of a file from another without reading it: used to keep parsed copies
// of files that other programs (or this one) may replace at any time.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vexlo::platform {

struct FileIdentity {
    std::uint64_t device = 0;  // volume serial number on Windows
    std::uint64_t file = 0;    // inode, or the file index on Windows
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file now, or nullopt when it does not exist or cannot be queried.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& file);

}  // namespace vexlo::platform
