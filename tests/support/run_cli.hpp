#pragma once

#include <cstdlib>
#include <string>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "temp_dir.hpp"

namespace korvane::test {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs korvane-cli through the shell with `args` appended, capturing both streams in `dir`.
inline CliRun run_korvane_cli(const std::string& args, const TempDir& dir) {
    const auto out_path = dir.path() / "stdout";
    const auto err_path = dir.path() / "stderr";
    const std::string command = std::string(KORVANE_CLI_PATH) + " " + args + " >" +
                                out_path.string() + " 2>" + err_path.string();
    const int raw = std::system(command.c_str());
    CliRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// Runs korvane-cli as above, but with standard output and error on a pseudo-terminal, as
// when a user runs it by hand. Both streams arrive together in `out`, with the terminal's
// line endings ("\r\n").
inline CliRun run_korvane_cli_on_terminal(const std::string& args) {
    const std::string command = std::string(KORVANE_CLI_PATH) + " " + args + " </dev/null";
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    CliRun r;
    if (pid < 0) return r;
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            r.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed its side
        }
    }
    ::close(terminal);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

}  // namespace korvane::test
