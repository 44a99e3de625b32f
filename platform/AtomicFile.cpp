/*
 * Replaces whole files through a uniquely named temporary in the target's folder, and clears away
 * the temporaries and partial downloads that an interruption left in a folder. Both savers hand a
 * fill function to replaceWith, which owns the sequence of write, flush, sync, close, hook and
 * rename; the rename is reached only when the steps before it succeeded. Leftovers are recognised
 * by name alone, so the pattern in isInterruptedSave must change together with the one in
 * temporaryBeside. The hook is the only state shared between threads.
 */
#include "platform/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vexlo::platform {

namespace {
std::atomic<BeforeRenameHook> g_hook{nullptr};

std::string failure(const fs::path& target, const std::string& what) {
    return "Cannot save " + target.string() + ": " + what;
}

fs::path temporaryBeside(const fs::path& target) {
    // One generator per thread needs no lock. The temporary sits beside the target because a
    // rename can replace a file in one step only within one file system.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    return target.parent_path() / (target.filename().string() + suffix);
}
}  // namespace

void setBeforeRenameHook(BeforeRenameHook hook) {
    g_hook.store(hook);
}

namespace {
// Writes the temporary with `fill`, makes it durable and renames it over `target`.
template <typename Fill>
void replaceWith(const fs::path& target, Fill fill) {
    const fs::path temporary = temporaryBeside(target);
    std::FILE* file = std::fopen(temporary.string().c_str(), "wb");
    if (!file)
        throw std::runtime_error(failure(target, std::strerror(errno)));
    std::string why;
    bool ok = fill(file, why);
    // Saved at once, because the later library calls may overwrite errno; after a failed fill the
    // flush and the sync are skipped.
    int savedErrno = ok ? 0 : errno;
    ok = ok && std::fflush(file) == 0;
#ifdef _WIN32
    ok = ok && _commit(_fileno(file)) == 0;
#else
    ok = ok && ::fsync(fileno(file)) == 0;
#endif
    if (!ok && !savedErrno)
        savedErrno = errno;
    // fclose stands first so that the file is closed after a failure too.
    ok = (std::fclose(file) == 0) && ok;
    auto discard = [&](const std::string& reason) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::runtime_error(failure(target, reason));
    };
    // A reason given by fill wins over errno. EIO stands in when nothing set errno, so the message
    // does not describe a success.
    if (!ok)
        discard(!why.empty() ? why : std::strerror(savedErrno ? savedErrno : EIO));
    if (BeforeRenameHook hook = g_hook.load()) {
        try {
            hook(temporary);
        } catch (const std::exception& e) {
            discard(e.what());
        }
    }
#ifdef _WIN32
    if (!MoveFileExW(temporary.wstring().c_str(), target.wstring().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        discard("rename failed (" + std::to_string(GetLastError()) + ")");
#else
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        discard(std::strerror(errno));
    // Make the rename itself durable.
    int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY);
    // A folder that cannot be opened or synced is not reported: the target has already been
    // replaced by then.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
}

bool hexDigits(std::string_view text) {
    // Lower case only, as %016llx prints the digits.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}
}  // namespace

void writeFileAtomically(const fs::path& target, std::string_view bytes) {
    replaceWith(target, [&](std::FILE* file, std::string&) {
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    });
}

void copyFileAtomically(const fs::path& source, const fs::path& target) {
    // Opened before replaceWith runs, so a missing source creates no temporary.
    std::FILE* in = std::fopen(source.string().c_str(), "rb");
    if (!in)
        throw std::runtime_error("Cannot copy " + source.string() + " to " + target.string() +
                                 ": " + std::strerror(errno));
    try {
        replaceWith(target, [&](std::FILE* out, std::string& why) {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
                if (n > 0 && std::fwrite(buffer.data(), 1, n, out) != n)
                    return false;
                // A short read means the end of the file or a read error. A source of exactly
                // 65536 bytes takes a second read, which returns 0 and ends the loop.
                if (n < buffer.size()) {
                    if (std::ferror(in)) {
                        why = "cannot read " + source.string();
                        return false;
                    }
                    return true;
                }
            }
        });
    } catch (...) {
        std::fclose(in);
        throw;
    }
    std::fclose(in);
}

bool isInterruptedSave(const fs::path& file) {
    const std::string name = file.filename().string();
    if (endsWith(name, ".download") || endsWith(name, ".part"))
        return true;
    // <name>.<16 hex digits>.tmp, as temporaryBeside makes them.
    if (!endsWith(name, ".tmp") || name.size() < 4 + 17 + 1)
        return false;
    // For a.json.0123456789abcdef.tmp the stem has 23 characters: index 6 must be the dot and the
    // last 16 the digits. The length check above keeps that index at 1 or more, so some name
    // stands before the dot.
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
    return stem[stem.size() - 17] == '.' && hexDigits(stem.substr(stem.size() - 16));
}

std::vector<fs::path> removeInterruptedSaves(const fs::path& folder,
                                             bool (*alsoLeftover)(const std::string& name)) {
    std::vector<fs::path> removed;
    std::error_code ec;
    // Errors go to ec instead of being thrown: a folder that cannot be read ends the loop, and
    // what was removed so far is returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const fs::path& file = it->path();
        if (!isInterruptedSave(file) && !(alsoLeftover && alsoLeftover(file.filename().string())))
            continue;
        std::error_code removeError;
        if (fs::remove(file, removeError))
            removed.push_back(file);
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(removed.begin(), removed.end());
    return removed;
}

}  // namespace vexlo::platform
