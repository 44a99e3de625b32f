#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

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
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    return target.parent_path() / (target.filename().string() + suffix);
}
}  // namespace

void setBeforeRenameHook(BeforeRenameHook hook) { g_hook.store(hook); }

void writeFileAtomically(const fs::path& target, std::string_view bytes) {
    const fs::path temporary = temporaryBeside(target);
    std::FILE* file = std::fopen(temporary.string().c_str(), "wb");
    if (!file) throw std::runtime_error(failure(target, std::strerror(errno)));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = ok && std::fflush(file) == 0;
    int savedErrno = errno;
#ifdef _WIN32
    ok = ok && _commit(_fileno(file)) == 0;
#else
    ok = ok && ::fsync(fileno(file)) == 0;
#endif
    if (!ok) savedErrno = errno;
    ok = (std::fclose(file) == 0) && ok;
    auto discard = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::runtime_error(failure(target, why));
    };
    if (!ok) discard(std::strerror(savedErrno ? savedErrno : EIO));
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
    if (std::rename(temporary.c_str(), target.c_str()) != 0) discard(std::strerror(errno));
    // Make the rename itself durable.
    int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
}

}  // namespace vexlo::platform
