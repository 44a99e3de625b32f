#pragma once
// ZIP archives: the brokers' zipped contract masters, and those the paper broker serves.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::format {

// An unreadable archive, a missing or oversized member, a member name refused on extraction,
// a file that cannot be written. The message names the archive or the member.
class ZipError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ZipMember {
    std::string name;  // UTF-8, "/" between folders
    std::string bytes;
};

// An archive open for reading. The whole archive is held in memory (contract files are a few
// megabytes), so the file may be replaced or deleted while the reader lives.
class ZipReader {
  public:
    // Throws ZipError naming the file when it cannot be read or is not a ZIP archive.
    static ZipReader openFile(const std::filesystem::path& archive);
    static ZipReader openBytes(std::string bytes, std::string label = "archive in memory");

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    // Member names in archive order, folders included (they end in "/").
    std::vector<std::string> memberNames() const;
    // A member's bytes, its checksum verified. Throws ZipError for a missing member and for one
    // larger than maxMemberSize (an archive cannot make us exhaust memory).
    std::string read(std::string_view name) const;

    // Writes every member into `folder` (created when missing), each file written whole and
    // atomically, and returns the paths written. Member names that are absolute, carry a drive
    // letter or any ':', or climb out with ".." (by "/" or "\") are refused: ZipError names the
    // first such member and then nothing at all has been written.
    std::vector<std::filesystem::path> extractAll(const std::filesystem::path& folder) const;
    // As extractAll, except that the (first) member named `kept` is not written: its bytes are
    // returned instead, nullopt when there is no such member.
    std::optional<std::string> extractAllBut(const std::filesystem::path& folder,
                                             std::string_view kept) const;

    static constexpr std::uint64_t maxMemberSize = std::uint64_t{1} << 30;

  private:
    struct State;
    explicit ZipReader(std::unique_ptr<State> state);
    std::vector<std::filesystem::path> extract(const std::filesystem::path& folder,
                                               const std::string_view* kept,
                                               std::optional<std::string>* keptBytes) const;
    std::unique_ptr<State> state_;
};

// A ZIP archive (deflate) of the given members, in order.
std::string zipToBytes(const std::vector<ZipMember>& members);
// zipToBytes written to a file atomically.
void writeZipFile(const std::filesystem::path& archive, const std::vector<ZipMember>& members);

}  // namespace vexlo::format
