#pragma once
// A child process that the program starts and must end: a helper such as ChromeDriver. The
// child and everything it starts in turn form one group (a process group on POSIX, a job
// object on Windows), so ending it leaves no browser behind.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::platform {

class Process {
  public:
    struct Options {
        bool discardOutput = true;  // standard input, output and error on the null device
    };

    // Starts `program` with `arguments` (passed as they are, never through a shell). A program
    // without a folder is looked up on the PATH. Throws std::runtime_error naming the program
    // when it cannot be started.
    static Process start(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, Options options);
    static Process start(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments) {
        return start(program, arguments, Options{});
    }

    Process() = default;
    ~Process();  // kill()
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // True while the child has not exited.
    bool running();
    // Waits up to `timeout` for the child to exit on its own; its exit code, or nothing if it
    // still runs. A child ended by a signal reports 128 + the signal.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Asks the group to end, waits up to `grace`, then kills it; reaps the child. Idempotent.
    void stop(std::chrono::milliseconds grace);
    // Kills the group at once and reaps the child. Idempotent.
    void kill();

    long pid() const;  // 0 when no child

  private:
    // The exit code once the child has exited, without reaping it (the group stays addressable).
    std::optional<int> poll();
    void endGroup(bool force);
    void reap();

#ifdef _WIN32
    void* process_ = nullptr;  // HANDLE
    void* job_ = nullptr;      // HANDLE
    long pid_ = 0;
#else
    int pid_ = 0;
#endif
    std::optional<int> exitCode_;
    bool reaped_ = true;
};

// True when the program runs as the POSIX superuser (Chrome then needs --no-sandbox).
bool runningAsRoot();

}  // namespace vexlo::platform
