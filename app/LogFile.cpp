/*
 * Turns a level, a source name and a message into one line of text and appends it to the log file.
 * write() filters by level, then stamps, formats, writes and flushes under a single lock, so
 * records from several threads stay whole.
 */
#include "app/LogFile.h"

#include <stdexcept>

namespace vexlo {

std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Critical:
            return "CRITICAL";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "INFO";
}

// The milliseconds are padded to three digits, so 7 ms gives ",007". Line ends inside the message
// are kept, so a caller that wants one record per line must split the text first.
std::string formatRecord(const QDateTime& time, LogLevel level, std::string_view name,
                         std::string_view message) {
    std::string record = time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz")).toStdString();
    record += ':';
    record += levelName(level);
    record += ':';
    record += name;
    record += ':';
    record += message;
    return record;
}

LogFile::LogFile(const std::filesystem::path& file)
    : path_(file), out_(file, std::ios::out | std::ios::app | std::ios::binary) {
    if (!out_)
        throw std::runtime_error("cannot open the log " + file.string() + " for appending");
}

void LogFile::write(LogLevel level, std::string_view name, std::string_view message) {
    // Relies on the enumerators' numeric order: Debug is 10 and Info 20, so only Debug is dropped.
    if (level < LogLevel::Info)
        return;
    // The time is taken under the lock, so the file's records are in time order.
    std::lock_guard lock(mutex_);
    std::string record = formatRecord(QDateTime::currentDateTime(), level, name, message);
    record += '\n';
    out_.write(record.data(), static_cast<std::streamsize>(record.size()));
    out_.flush();
}

}  // namespace vexlo
