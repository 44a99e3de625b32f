/*
 * Asks a question on the terminal and reads one line as the answer, hiding what is typed when
 * asked to. readLine turns echo off through a guard object whose scope covers just the read, so
 * the terminal's earlier mode returns before the line is handed back. Windows console calls and
 * POSIX termios do the same job behind one interface.
 */
#include "platform/Terminal.h"

#include <iostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace vexlo::platform {

namespace {

// Turns the terminal's echo off for its lifetime.
class EchoOff {
  public:
    EchoOff() {
#ifdef _WIN32
        handle_ = ::GetStdHandle(STD_INPUT_HANDLE);
        if (handle_ != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle_, &mode_))
            active_ = ::SetConsoleMode(handle_, mode_ & ~DWORD(ENABLE_ECHO_INPUT)) != 0;
#else
        if (::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the
            // prompt do not become part of the answer.
            active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
#endif
    }
    ~EchoOff() {
        if (!active_)
            return;
#ifdef _WIN32
        ::SetConsoleMode(handle_, mode_);
#else
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
#endif
        std::cerr << std::endl;  // the user's Enter was not echoed
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    // Set only once echo was really changed; otherwise the destructor leaves the terminal alone.
    bool active_ = false;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD mode_ = 0;
#else
    termios saved_{};
#endif
};

}  // namespace

bool inputIsTerminal() {
#ifdef _WIN32
    return ::_isatty(::_fileno(stdin)) != 0;
#else
    return ::isatty(STDIN_FILENO) != 0;
#endif
}

std::optional<std::string> readLine(const std::string& prompt, bool echo) {
    std::cerr << prompt << std::flush;
    std::string line;
    bool got;
    if (!echo && inputIsTerminal()) {
        EchoOff quiet;
        got = bool(std::getline(std::cin, line));
    } else {
        got = bool(std::getline(std::cin, line));
    }
    if (!got)
        return std::nullopt;
    // getline removes only the '\n', so input with Windows line ends would give "yes\r" instead of
    // "yes".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace vexlo::platform
