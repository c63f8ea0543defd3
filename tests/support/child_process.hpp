#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace korvane::test {

// How a child process is set up: faults the test injects, and its environment.
struct ChildSetup {
    // Files may not grow past this many bytes: a write beyond fails with EFBIG, as on a full
    // disk (SIGXFSZ is ignored, so the process sees the error instead of dying).
    std::optional<rlim_t> file_size;
    // Run as the unprivileged user "nobody" when the tests run as root, for whom permission
    // bits stop nothing.
    bool unprivileged = false;
    // Variables set in the child's environment, on top of the parent's.
    std::vector<std::pair<std::string, std::string>> environment;
};

struct ChildRun {
    int status = -1;  // exit status, -1 when killed by a signal
    std::string out;
    std::string err;
};

// The exit status of a child that could not give up root's privileges.
inline constexpr int CHILD_CANNOT_DROP_ROOT = 125;
// The exit status of a child whose program could not be started.
inline constexpr int CHILD_CANNOT_EXEC = 127;

// Starts a program with `args` (argv[0] included) set up by `setup`, its standard output and
// error going to files in `dir`. Returns its process id; standard input is /dev/null. The
// parent may run threads (a Qt application does), so the child only makes system calls
// between fork and exec: everything it needs is prepared before.
inline pid_t start_child(const std::vector<std::string>& args, const TempDir& dir,
                         const ChildSetup& setup = {}) {
    const std::string out = (dir.path() / "child.stdout").string();
    const std::string err = (dir.path() / "child.stderr").string();
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const bool replaced =
            std::any_of(setup.environment.begin(), setup.environment.end(),
                        [&entry](const auto& v) { return entry.starts_with(v.first + "="); });
        if (!replaced) variables.push_back(entry);
    }
    for (const auto& [name, value] : setup.environment) variables.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& v : variables) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    const rlimit file_size{setup.file_size.value_or(RLIM_INFINITY),
                           setup.file_size.value_or(RLIM_INFINITY)};
    const bool drop_root = setup.unprivileged && ::geteuid() == 0;

    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (drop_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        ::_exit(CHILD_CANNOT_DROP_ROOT);
    }
    if (setup.file_size) {
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0) ::_exit(124);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(CHILD_CANNOT_EXEC);
}

// True once the child `pid` has ended; it is left to be collected by wait_child.
inline bool child_has_ended(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;
    return info.si_pid != 0;
}

// True while the child `pid` is still running, has `path` open, and (where the kernel shows
// it) its main thread sleeps in the kernel: the state of a program that waits for a lock held
// by someone else, retrying between naps. Polled by tests that must know the child is blocked
// before they let it go.
inline bool child_blocked_on(pid_t pid, const std::filesystem::path& path) {
    if (child_has_ended(pid)) return false;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::filesystem::path target = std::filesystem::weakly_canonical(path);
    bool open = false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(entry.path(), link_ec) == target) open = true;
    }
    if (!open) return false;
    // The number of the system call the main thread is in: 35 nanosleep, 230 clock_nanosleep
    // on x86-64. Without /proc/PID/syscall (other kernels) the open file is all we know.
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(syscall >> number)) return true;
#if defined(__x86_64__)
    return number == 35 || number == 230;
#else
    return true;
#endif
}

// Waits for a child made by start_child and collects what it wrote.
inline ChildRun wait_child(pid_t pid, const TempDir& dir) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {}
    ChildRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(dir.path() / "child.stdout");
    r.err = read_file(dir.path() / "child.stderr");
    return r;
}

inline ChildRun run_child(const std::vector<std::string>& args, const TempDir& dir,
                          const ChildSetup& setup = {}) {
    return wait_child(start_child(args, dir, setup), dir);
}

}  // namespace korvane::test
