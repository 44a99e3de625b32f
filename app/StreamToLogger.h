#pragma once
// Takes the place of std::cout's and std::cerr's stream buffers so that everything the program
// prints lands in the log, one record per line.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "app/LogFile.h"

namespace vexlo {

class StreamToLogger : public std::streambuf {
  public:
    StreamToLogger(std::shared_ptr<LogFile> log, std::string name, LogLevel level);
    ~StreamToLogger() override;
    StreamToLogger(const StreamToLogger&) = delete;
    StreamToLogger& operator=(const StreamToLogger&) = delete;

    // Trims trailing white space from the whole text, then writes each of its lines, trimmed
    // the same way, as one record. A text that is empty after the first trim writes nothing.
    void write(std::string_view text);
    // Nothing is held back beyond the current thread's unfinished line.
    void flush() {}

  protected:
    // Text is kept per thread until its line ends, so lines of different threads never mix.
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override { return 0; }

  private:
    struct Target {
        std::shared_ptr<LogFile> log;
        std::string name;
        LogLevel level;
    };
    struct Pending;
    static void writeText(const Target& target, std::string_view text);
    std::string& pending();
    void emitCompleteLines(std::string& buffer);

    std::shared_ptr<const Target> target_;
    std::uint64_t id_;  // tells this instance's per-thread buffers from an earlier one's
};

// Puts two StreamToLogger adapters in place of std::cout ("STDOUT", INFO) and std::cerr
// ("STDERR", ERROR) and sends Qt's messages to the same log ("Qt"). Undone on destruction.
class LogRedirect {
  public:
    explicit LogRedirect(std::shared_ptr<LogFile> log);
    ~LogRedirect();
    LogRedirect(const LogRedirect&) = delete;
    LogRedirect& operator=(const LogRedirect&) = delete;

  private:
    std::shared_ptr<LogFile> log_;
    StreamToLogger out_, err_;
    std::streambuf* oldOut_;
    std::streambuf* oldErr_;
    std::streambuf* oldLog_;  // std::clog writes to standard error too
};

}  // namespace vexlo
