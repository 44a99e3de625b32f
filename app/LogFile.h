#pragma once
// The day's log, log.log: records in Python logging's
// "%(asctime)s:%(levelname)s:%(name)s:%(message)s" form, written whole under one lock from
// whichever thread logs.

#include <QDateTime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace vexlo {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

std::string_view levelName(LogLevel level);

// "2024-01-05 09:15:02,114:INFO:STDOUT:Connected" (no line end).
std::string formatRecord(const QDateTime& time, LogLevel level, std::string_view name,
                         std::string_view message);

class LogFile {
  public:
    // Opens (creates) the file for appending. Throws std::runtime_error when it cannot.
    explicit LogFile(const std::filesystem::path& file);

    // Writes one record of INFO or above; records below INFO are dropped. Each record is
    // flushed, so a crash loses nothing already logged.
    void write(LogLevel level, std::string_view name, std::string_view message);

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::mutex mutex_;
    std::ofstream out_;
};

}  // namespace vexlo
