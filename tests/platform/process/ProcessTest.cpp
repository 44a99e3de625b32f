/*
 * Runs real shell commands through Process and checks exit codes, argument passing, stopping,
 * moving and start failures. Children report back through files in the temporary folder, which the
 * tests poll with a deadline. Whether a process has gone is read from the system by its pid,
 * independently of the Process object, so grandchildren can be checked as well.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vexlo::platform::Process;

namespace {

// The test's own pid in the name keeps runs at the same time apart.
fs::path tempFile(const std::string& name) {
    return fs::temp_directory_path() / ("vexlo-process-" + std::to_string(::getpid()) + "-" + name);
}

// Returns the first line. The shell creates the file before it writes to it, so an empty line
// counts as not written yet; on timeout the result is empty.
std::string readWhenWritten(const fs::path& file, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        std::string text;
        if (in && std::getline(in, text) && !text.empty())
            return text;
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// Gone, or a zombie waiting for a reaper that is not us.
bool ended(long pid) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The line reads like "123 (sh) Z 1", and the name in brackets may itself hold brackets or
    // spaces, so the state is found from the last one: two characters on is "Z". If the process
    // vanished before the file was read, there is no bracket and it counts as ended.
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

bool endsWithin(long pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

TEST(Process, ReportsTheExitCode) {
    struct Case {
        std::string script;
        int code;
    };
    // A child killed by a signal is reported the shell's way, as 128 plus the signal number, so
    // 137 for the last row.
    const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + 9}};
    for (const auto& c : cases) {
        Process p = Process::start("sh", {"-c", c.script});
        EXPECT_EQ(p.wait(10s), c.code) << c.script;
        EXPECT_FALSE(p.running());
    }
}

TEST(Process, PassesArgumentsUntouchedByAnyShell) {
    const fs::path out = tempFile("args");
    // Any shell on the way would expand the $(...) and the star and strip the quotes. The script
    // receives this text as $1, the "sh" before it being $0.
    const std::string tricky = "a b;$(echo no) \"q\" 'r' *";
    Process p = Process::start(
        "/bin/sh", {"-c", "printf '%s\\n' \"$1\" > \"$2\"", "sh", tricky, out.string()});
    ASSERT_EQ(p.wait(10s), 0);
    EXPECT_EQ(readWhenWritten(out, 1s), tricky);
    fs::remove(out);
}

TEST(Process, StopEndsTheChildAndWhatItStarted) {
    const fs::path out = tempFile("grandchild");
    fs::remove(out);
    // The child starts a grandchild and waits; ignoring TERM, it needs the kill after the grace.
    Process p = Process::start(
        "sh", {"-c", "trap '' TERM; sleep 60 & echo $! > \"$0\"; wait", out.string()});
    // The script sets its trap before writing this file, so once the pid is read the child is
    // known to ignore TERM.
    const std::string grandchild = readWhenWritten(out, 5s);
    ASSERT_FALSE(grandchild.empty());
    // Saved now, because pid() is 0 after the stop.
    const long child = p.pid();
    EXPECT_TRUE(p.running());
    // On a child still running, a timed-out wait gives no value and leaves the child alone.
    EXPECT_FALSE(p.wait(50ms).has_value());

    const auto started = std::chrono::steady_clock::now();
    p.stop(200ms);
    // Far below the 60 seconds of the sleep, so the child cannot simply have run out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(p.running());
    EXPECT_EQ(p.pid(), 0);
    EXPECT_TRUE(endsWithin(child, 2s));
    EXPECT_TRUE(endsWithin(std::stol(grandchild), 2s)) << "the grandchild survived";
    p.stop(200ms);  // idempotent
    fs::remove(out);
}

TEST(Process, DestructionKillsARunningChild) {
    long pid = 0;
    {
        Process p = Process::start("sleep", {"60"});
        pid = p.pid();
        ASSERT_GT(pid, 0);
        // The move hands over the child and leaves p with pid 0, so one object is left to kill it
        // when the scope ends.
        Process moved = std::move(p);
        EXPECT_EQ(p.pid(), 0);
        EXPECT_TRUE(moved.running());
    }
    EXPECT_TRUE(endsWithin(pid, 2s));
}

TEST(Process, AProgramThatCannotStartIsAClearError) {
    // One bare name, looked up in PATH, and one absolute path.
    const char* programs[] = {"vexlo-no-such-program", "/nonexistent/folder/program"};
    for (const char* program : programs) {
        try {
            // The failure must come from start itself, not later as an exit code from wait.
            Process::start(program, {});
            FAIL() << program;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(program), std::string::npos) << e.what();
        }
    }
}
