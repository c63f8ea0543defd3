#pragma once

#include <cstdlib>
#include <string>

#include <sys/wait.h>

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

}  // namespace korvane::test
