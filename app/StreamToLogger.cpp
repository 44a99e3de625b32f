/*
 * Collects what is printed to the standard streams, and what Qt reports, into log records of one
 * line each. Stream text gathers in a buffer per thread and adapter; once a line end arrives, the
 * finished lines go through writeText() to the LogFile and the rest waits. LogRedirect installs
 * the adapters and the Qt handler and puts the former ones back when it is destroyed.
 */
#include "app/StreamToLogger.h"

#include <QtGlobal>
#include <iostream>
#include <mutex>
#include <unordered_map>

namespace vexlo {

namespace {

// Ids are not reused, so text left in some thread's map by a destroyed adapter cannot turn up in a
// later one. Atomic, because adapters may be made on different threads.
std::atomic<std::uint64_t> nextId{1};

// Compares with fixed ASCII characters, so neither the locale nor the bytes of a multi-byte
// character affect the trimming.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimRight(std::string_view text) {
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Where Qt's own messages go while a LogRedirect is in place.
std::mutex qtLogMutex;
std::shared_ptr<LogFile> qtLog;
QtMessageHandler previousQtHandler = nullptr;

// Copies the pointer under the lock and writes after releasing it: the copy keeps the file open
// even if the redirect ends meanwhile, and other threads do not wait for the disk here.
void qtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::shared_ptr<LogFile> log;
    {
        std::lock_guard lock(qtLogMutex);
        log = qtLog;
    }
    if (!log) {
        if (previousQtHandler)
            previousQtHandler(type, context, text);
        return;
    }
    LogLevel level = LogLevel::Info;
    switch (type) {
        case QtDebugMsg:
            level = LogLevel::Debug;
            break;
        case QtInfoMsg:
            level = LogLevel::Info;
            break;
        case QtWarningMsg:
            level = LogLevel::Warning;
            break;
        case QtCriticalMsg:
            // Qt's critical is logged as ERROR because its fatal, one step above, takes CRITICAL.
            level = LogLevel::Error;
            break;
        case QtFatalMsg:
            level = LogLevel::Critical;
            break;
    }
    const std::string message = text.toStdString();
    std::string_view rest = trimRight(message);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        log->write(level, "Qt", trimRight(rest.substr(0, end)));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

// The text of each thread that still waits for its line end, per adapter. A thread that ends
// with an unfinished line still gets it logged, if its adapter is alive.
struct StreamToLogger::Pending {
    struct Entry {
        // Weak, so a thread's leftover buffer does not keep the log open after its adapter has
        // gone.
        std::weak_ptr<const Target> target;
        std::string text;
    };
    std::unordered_map<std::uint64_t, Entry> entries;
    ~Pending() {
        for (auto& [id, entry] : entries)
            if (auto target = entry.target.lock())
                writeText(*target, entry.text);
    }
};

// A blank line between others gives an empty record, while trailing ones vanish: "a \n\nb\n" is
// trimmed to "a \n\nb" and written as "a", "" and "b".
void StreamToLogger::writeText(const Target& target, std::string_view text) {
    std::string_view rest = trimRight(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        target.log->write(target.level, target.name, trimRight(rest.substr(0, end)));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
}

StreamToLogger::StreamToLogger(std::shared_ptr<LogFile> log, std::string name, LogLevel level)
    : target_(std::make_shared<const Target>(Target{std::move(log), std::move(name), level})),
      id_(nextId++) {}

StreamToLogger::~StreamToLogger() {
    // This thread's unfinished line is written; other threads' die with them.
    std::string& buffer = pending();
    writeText(*target_, buffer);
    buffer.clear();
}

void StreamToLogger::write(std::string_view text) {
    writeText(*target_, text);
}

// The map is shared by all adapters used on a thread, hence the lookup by id. A new entry's weak
// pointer counts as expired, so the first use ties it to this adapter's target.
std::string& StreamToLogger::pending() {
    thread_local Pending buffers;
    auto& entry = buffers.entries[id_];
    if (entry.target.expired())
        entry.target = target_;
    return entry.text;
}

// Cuts at the last line end: "ab\ncd" logs "ab" and keeps "cd". Afterwards the buffer holds no
// line end, which xsputn() relies on.
void StreamToLogger::emitCompleteLines(std::string& buffer) {
    const auto lastEnd = buffer.rfind('\n');
    if (lastEnd == std::string::npos)
        return;
    write(std::string_view(buffer).substr(0, lastEnd + 1));
    buffer.erase(0, lastEnd + 1);
}

// No put area is ever set, so single characters arrive here one by one. An end-of-file value
// carries no character and is answered with success.
StreamToLogger::int_type StreamToLogger::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    std::string& buffer = pending();
    buffer.push_back(traits_type::to_char_type(ch));
    if (ch == '\n')
        emitCompleteLines(buffer);
    return ch;
}

std::streamsize StreamToLogger::xsputn(const char* s, std::streamsize n) {
    std::string& buffer = pending();
    buffer.append(s, static_cast<std::size_t>(n));
    // Searching the new piece is enough, since the text already waiting holds no line end.
    if (std::string_view(s, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos)
        emitCompleteLines(buffer);
    return n;
}

// The adapters are declared before the saved pointers and so are built before the streams are
// pointed at them.
LogRedirect::LogRedirect(std::shared_ptr<LogFile> log)
    : log_(std::move(log)),
      out_(log_, "STDOUT", LogLevel::Info),
      err_(log_, "STDERR", LogLevel::Error),
      oldOut_(std::cout.rdbuf(&out_)),
      oldErr_(std::cerr.rdbuf(&err_)),
      oldLog_(std::clog.rdbuf(&err_)) {
    std::lock_guard lock(qtLogMutex);
    qtLog = log_;
    previousQtHandler = qInstallMessageHandler(qtMessageToLog);
}

// The streams get their old buffers back before the members are destroyed; otherwise they would
// point at dead adapters. The adapters' destructors then log this thread's unfinished lines.
LogRedirect::~LogRedirect() {
    {
        std::lock_guard lock(qtLogMutex);
        qtLog.reset();
        qInstallMessageHandler(previousQtHandler);
        previousQtHandler = nullptr;
    }
    std::cout.rdbuf(oldOut_);
    std::cerr.rdbuf(oldErr_);
    std::clog.rdbuf(oldLog_);
}

}  // namespace vexlo
