#pragma once
// Test helper: running a program as a child process with an argument list (never through a
// shell), collecting its standard output and standard error separately.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace quillstead::testing {

struct ChildOptions {
    std::filesystem::path cwd{};         // empty: the test's own working folder
    std::vector<std::string> env{};      // "NAME=value" replaces or adds to the test's own; "NAME" removes it
    std::filesystem::path stdoutFile{};  // when set, standard output goes there instead of being collected
    std::chrono::milliseconds timeout{0};  // zero: wait as long as it takes; else killed past it
};

struct ChildOutcome {
    bool started = false;
    bool timedOut = false;
    int status = -1;  // the exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

namespace detail {

inline std::vector<std::string> childEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& o : overrides)
            if (o.substr(0, o.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& o : overrides)
        if (o.find('=') != std::string::npos) env.push_back(o);
    return env;
}

// Reads what is waiting on `fd` without blocking; false once it is closed at the other end.
inline bool readAvailable(int fd, std::string& sink) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) sink.append(buf, static_cast<std::size_t>(n));
        else if (n == 0) return false;
        else if (errno == EINTR) continue;
        else return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Collects both pipes until the child ends, so a child filling one cannot block on the other.
// Stops at the child's end rather than at the pipes' close: a program that leaves a process of
// its own running (an office suite) may keep them open. Kills the child past `timeout`. A process
// descriptor for the child turns readable when it ends, so the wait wakes at once rather than at
// its next 50 ms turn, which would show in the benchmarks' timings.
inline void collect(pid_t pid, int outFd, int errFd, std::chrono::milliseconds timeout, ChildOutcome& o) {
    const int exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {exitFd, POLLIN, 0}};
    std::string* sinks[2] = {&o.out, &o.err};
    for (int i = 0; i < 2; ++i)
        if (fds[i].fd >= 0) fcntl(fds[i].fd, F_SETFL, fcntl(fds[i].fd, F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        poll(fds, 3, 50);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            if (!readAvailable(fds[i].fd, *sinks[i])) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        const bool closed = fds[0].fd < 0 && fds[1].fd < 0;
        const pid_t done = waitpid(pid, &status, closed && timeout.count() == 0 ? 0 : WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (timeout.count() > 0 && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            o.timedOut = true;
            break;
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0) continue;
        readAvailable(fds[i].fd, *sinks[i]);
        close(fds[i].fd);
    }
    if (exitFd >= 0) close(exitFd);
    o.status = !o.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace detail

// Runs `args[0]` (looked up on the PATH when it has no slash) with standard input from /dev/null
// and waits for it to end.
inline ChildOutcome runChild(const std::vector<std::string>& args, const ChildOptions& options = {}) {
    ChildOutcome o;
    if (args.empty()) return o;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = detail::childEnvironment(options.env);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(err, O_CLOEXEC) != 0) return o;
    if (options.stdoutFile.empty() && pipe2(out, O_CLOEXEC) != 0) {
        close(err[0]);
        close(err[1]);
        return o;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.stdoutFile.empty())
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    else
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (out[1] >= 0) close(out[1]);
    close(err[1]);
    if (rc != 0) {
        if (out[0] >= 0) close(out[0]);
        close(err[0]);
        return o;
    }
    o.started = true;
    detail::collect(pid, out[0], err[0], options.timeout, o);
    return o;
}

} // namespace quillstead::testing
