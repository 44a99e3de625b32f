/*
 * Builds an exchange's zipped symbols file in memory on first request and hands out the same
 * read-only bytes afterwards. The cache belongs to the process and is keyed by day and exchange,
 * so objects serving the same day share it.
 */
#include "paper/ContractFiles.h"

#include <zip.h>

#include <map>
#include <stdexcept>

namespace vexlo::paper {

namespace {
std::mutex gMutex;
std::map<std::pair<std::chrono::sys_days, std::string>, std::shared_ptr<const std::string>> gCache;

struct SourceCloser {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};
}  // namespace

std::string zipOneFile(const std::string& memberName, const std::string& content) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceCloser> buffer(
        zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        throw std::runtime_error("zip: cannot make a buffer");
    }
    zip_source_keep(buffer.get());  // the archive's close drops one reference, we keep ours
    zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (!archive) {
        throw std::runtime_error(std::string("zip: ") + zip_error_strerror(&error));
    }
    // The last argument 0 leaves the bytes with the caller: content must stay alive until
    // zip_close has read it.
    zip_source_t* member = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!member || zip_file_add(archive, memberName.c_str(), member, ZIP_FL_ENC_UTF_8) < 0) {
        // The archive takes over the member only when adding succeeds; after a failure it is still
        // ours to free.
        if (member) {
            zip_source_free(member);
        }
        zip_discard(archive);
        throw std::runtime_error("zip: cannot add " + memberName);
    }
    // The archive is written here. A failed close leaves it open, so its error text is copied
    // before the discard frees it.
    if (zip_close(archive) < 0) {
        std::string why = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("zip: " + why);
    }
    zip_stat_t st;
    // The reference kept above lets the finished archive be read back from the buffer after the
    // close.
    if (zip_source_stat(buffer.get(), &st) < 0 || zip_source_open(buffer.get()) < 0) {
        throw std::runtime_error("zip: cannot read the archive back");
    }
    std::string bytes(st.size, '\0');
    zip_int64_t got = zip_source_read(buffer.get(), bytes.data(), st.size);
    zip_source_close(buffer.get());
    if (got != zip_int64_t(st.size)) {
        throw std::runtime_error("zip: short read");
    }
    return bytes;
}

ContractFiles::ContractFiles(std::shared_ptr<const ContractUniverse> universe)
    : universe_(std::move(universe)) {}

std::shared_ptr<const std::string> ContractFiles::archive(const std::string& fileName) {
    static const char* const exchanges[] = {"NFO", "BFO", "NSE", "BSE"};
    std::string exchange;
    for (const char* e : exchanges) {
        if (fileName == std::string(e) + "_symbols.txt.zip") {
            exchange = e;
        }
    }
    // Only the four exact names, such as "NFO_symbols.txt.zip", are served; others give null.
    if (exchange.empty()) {
        return nullptr;
    }
    // One lock for all: building NFO takes a moment and two builders would only double it.
    std::lock_guard lock(gMutex);
    // If building throws, the slot stays empty and the next call tries again.
    auto& slot = gCache[{universe_->day(), exchange}];
    if (!slot) {
        slot = std::make_shared<const std::string>(
            zipOneFile(exchange + "_symbols.txt", universe_->symbolsText(exchange)));
    }
    return slot;
}

}  // namespace vexlo::paper
