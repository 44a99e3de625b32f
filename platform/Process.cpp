/*
 * Runs a child together with the processes it starts, as a job object on Windows and a process
 * group elsewhere, so that they can be ended together. start returns a movable owner; poll notes
 * the exit without releasing the child, endGroup ends the group, and reap waits for the child and
 * releases it. reaped_ marks an object that holds no child, and the public members test it before
 * touching one. endGroup must come before reap, because a released process id can be given to
 * another process.
 */
#include "platform/Process.h"

#include <stdexcept>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
extern char** environ;
#endif

namespace vexlo::platform {

namespace {
constexpr std::chrono::milliseconds kPollInterval{10};
}

Process::~Process() {
    // Ends a child that is still held without any grace; call stop first where it should end by
    // itself.
    kill();
}

Process::Process(Process&& other) noexcept {
    *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended before its id and handles are overwritten, since nothing
        // could reach it afterwards.
        kill();
#ifdef _WIN32
        process_ = std::exchange(other.process_, nullptr);
        job_ = std::exchange(other.job_, nullptr);
#endif
        pid_ = std::exchange(other.pid_, 0);
        exitCode_ = std::exchange(other.exitCode_, std::nullopt);
        // Leaves the source without a child, so its destructor ends nothing.
        reaped_ = std::exchange(other.reaped_, true);
    }
    return *this;
}

long Process::pid() const {
    return reaped_ ? 0 : static_cast<long>(pid_);
}

bool Process::running() {
    // Tests whether there is an exit code, not its value, so a child that ended with 0 counts as
    // ended. The child is not released here.
    return !reaped_ && !poll();
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (reaped_)
        return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Polled before the deadline is tested, so a timeout of zero still looks once. On a
        // timeout the child is left running.
        if (auto code = poll())
            return code;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
}

void Process::stop(std::chrono::milliseconds grace) {
    if (reaped_)
        return;
    endGroup(false);
    wait(grace);
    // Sent even when the child ended within the grace, because processes it started may still be
    // running.
    endGroup(true);
    reap();
}

void Process::kill() {
    if (reaped_)
        return;
    endGroup(true);
    reap();
}

#ifdef _WIN32

namespace {

// Quotes one argument the way CommandLineToArgvW and the C runtime read it back.
std::wstring quote(const std::wstring& arg) {
    // Text without blanks or quotes passes unchanged, backslashes included. An empty argument
    // needs its pair of quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // Backslashes are special only before a quote: each is doubled and one more escapes
            // the quote, so two backslashes and a quote become five backslashes and a quote.
            out.append(backslashes * 2 + 1, L'\\');
            out.push_back(c);
            backslashes = 0;
        } else {
            out.append(backslashes, L'\\');
            out.push_back(c);
            backslashes = 0;
        }
    }
    // The closing quote follows, so trailing backslashes are doubled to keep them from escaping
    // it.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring widen(const std::string& utf8) {
    if (utf8.empty())
        return {};
    // The first call only measures. The length is passed explicitly, so n counts no terminating
    // zero.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

}  // namespace

Process Process::start(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments, Options options) {
    std::filesystem::path resolved = program;
    // A bare name is looked up here because CreateProcessW does not search the path for a program
    // given as its first parameter. If nothing is found, the name is tried as it stands.
    if (!program.has_parent_path()) {
        wchar_t found[MAX_PATH];
        std::wstring name = program.wstring();
        if (!program.has_extension())
            name += L".exe";
        if (SearchPathW(nullptr, name.c_str(), nullptr, MAX_PATH, found, nullptr) > 0)
            resolved = found;
    }
    std::wstring commandLine = quote(resolved.wstring());
    for (const auto& arg : arguments)
        commandLine += L" " + quote(widen(arg));

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        throw std::runtime_error("Cannot start " + program.string() + ": no job object");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the job's last handle ends whatever runs in it, which also covers this program dying
    // without calling kill.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE nul = INVALID_HANDLE_VALUE;
    if (options.discardOutput) {
        // The handle must be inheritable and the process created with inheritance on, or the child
        // could not use it.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_EXISTING, 0, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable buffer.
    BOOL ok =
        CreateProcessW(resolved.wstring().c_str(), commandLine.data(), nullptr, nullptr,
                       options.discardOutput ? TRUE : FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                       nullptr, nullptr, &startup, &info);
    // Read before CloseHandle, which may change the last error.
    DWORD error = GetLastError();
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!ok) {
        CloseHandle(job);
        throw std::runtime_error("Cannot start " + program.string() + ": error " +
                                 std::to_string(error));
    }
    // In the job before it runs, so its children are in it too.
    AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);

    Process p;
    p.process_ = info.hProcess;
    p.job_ = job;
    p.pid_ = static_cast<long>(info.dwProcessId);
    p.reaped_ = false;
    return p;
}

std::optional<int> Process::poll() {
    if (exitCode_)
        return exitCode_;
    if (WaitForSingleObject(static_cast<HANDLE>(process_), 0) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
    exitCode_ = static_cast<int>(code);
    return exitCode_;
}

void Process::endGroup(bool force) {
    // Windows has no gentle signal for a console-less child; the grace is the child's own exit.
    if (force && job_)
        TerminateJobObject(static_cast<HANDLE>(job_), 1);
}

void Process::reap() {
    if (process_) {
        WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
        // Stores the exit code while the handle is still open, so wait can return it afterwards.
        poll();
        CloseHandle(static_cast<HANDLE>(process_));
    }
    if (job_)
        CloseHandle(static_cast<HANDLE>(job_));
    process_ = job_ = nullptr;
    reaped_ = true;
}

#else

namespace {

// Pairs the init and destroy calls, so the attributes are also freed when start throws.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

Process Process::start(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments, Options options) {
    SpawnAttributes spawn;
    // A group of its own: ending it ends the browsers the driver started.
    posix_spawnattr_setflags(
        &spawn.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Zero makes the child's own id the group id, which endGroup relies on when it signals -pid_.
    posix_spawnattr_setpgroup(&spawn.attr, 0);
    sigset_t none, defaults;
    // Blocked and ignored signals pass on to a child. With an empty mask and default handling, the
    // SIGTERM from stop takes effect unless the child itself arranges otherwise.
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
    if (options.discardOutput) {
        posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
    }

    const std::string path = program.string();
    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(path);
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of args, which must neither change nor go away before
    // the spawn call returns.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc =
        program.has_parent_path()
            ? posix_spawn(&pid, path.c_str(), &spawn.actions, &spawn.attr, argv.data(), environ)
            : posix_spawnp(&pid, path.c_str(), &spawn.actions, &spawn.attr, argv.data(), environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0)
        throw std::runtime_error("Cannot start " + path + ": " + std::strerror(rc));

    Process p;
    p.pid_ = pid;
    p.reaped_ = false;
    return p;
}

std::optional<int> Process::poll() {
    if (exitCode_)
        return exitCode_;
    // Zeroed so that si_pid reads 0 when WNOHANG finds the child still running.
    siginfo_t info{};
    // WNOWAIT: the child stays a zombie, so its group id cannot be reused before we end it.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
        return std::nullopt;
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    exitCode_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return exitCode_;
}

void Process::endGroup(bool force) {
    // The group outlives its leader while the browsers run; the leader is not yet reaped here.
    ::kill(-pid_, force ? SIGKILL : SIGTERM);
}

void Process::reap() {
    int status = 0;
    // A signal arriving in this program can interrupt the wait, which is then repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Keeps a code that poll already noted; otherwise the status is turned into one by the same
    // rule, 128 plus the signal number.
    if (!exitCode_)
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    reaped_ = true;
}

#endif

bool runningAsRoot() {
#ifdef _WIN32
    return false;
#else
    // The effective user id is the one that decides permissions, so a set-uid start counts as
    // well.
    return ::geteuid() == 0;
#endif
}

}  // namespace vexlo::platform
