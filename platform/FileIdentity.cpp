/*
 * Fills a file's identity from its metadata without reading the contents, through a short-lived
 * handle on Windows and through stat elsewhere. A symbolic link yields the identity of the file it
 * points to.
 */
#include "platform/FileIdentity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vexlo::platform {

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& file) {
#ifdef _WIN32
    // Sharing reads, writes and deletion lets other programs replace the file while this handle is
    // open. The backup flag is what allows a folder to be opened as well.
    HANDLE h = ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!ok)
        return std::nullopt;
    FileIdentity id;
    id.device = info.dwVolumeSerialNumber;
    id.file = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // FILETIME counts 100 ns steps.
    std::uint64_t ticks = (std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                          info.ftLastWriteTime.dwLowDateTime;
    // 25,000,001 ticks give 2 seconds and 500,000,100 nanoseconds. The count starts in 1601, not
    // 1970, so compare these seconds only with other values made here.
    id.modifiedSeconds = std::int64_t(ticks / 10000000u);
    id.modifiedNanoseconds = std::int64_t(ticks % 10000000u) * 100;
    return id;
#else
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    FileIdentity id;
    id.device = std::uint64_t(st.st_dev);
    id.file = std::uint64_t(st.st_ino);
    id.size = std::uint64_t(st.st_size);
#ifdef __APPLE__
    id.modifiedSeconds = st.st_mtimespec.tv_sec;
    id.modifiedNanoseconds = st.st_mtimespec.tv_nsec;
#else
    id.modifiedSeconds = st.st_mtim.tv_sec;
    id.modifiedNanoseconds = st.st_mtim.tv_nsec;
#endif
    return id;
#endif
}

}  // namespace vexlo::platform
