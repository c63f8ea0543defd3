// korvane-cli report, run as a user runs it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "expected_reports.hpp"
#include "temp_dir.hpp"
#include "text/utf8.hpp"

namespace korvane {
namespace {

// Tests put their input in a temporary folder of their own, hand a command line to run_cli and
// check the exit status and the two output streams it brings back. Both streams are captured in
// files in that folder, so a later run in the same test overwrites them; earlier results survive
// because they were already read into strings.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

RunResult run_cli(const std::string& args, const test::TempDir& dir) {
    const auto out_path = dir.path() / "stdout";
    const auto err_path = dir.path() / "stderr";
    const std::string command = std::string(KORVANE_CLI_PATH) + " " + args + " >" +
                                out_path.string() + " 2>" + err_path.string();
    const int raw = std::system(command.c_str());
    RunResult r;
    // std::system returns a wait status, not the exit code, so it must be unpacked; -1 marks a run
    // that did not exit normally.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = test::read_file(out_path);
    r.err = test::read_file(err_path);
    return r;
}

TEST(CliReport, PrintsTheWindowReport) {
    test::TempDir dir;
    const auto input = dir.write("hello.txt", "Hello, world");
    const RunResult r = run_cli("report " + input.string(), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, to_utf8(test::hello_world_report()) + "\n");
    EXPECT_EQ(r.err, "");
}

TEST(CliReport, ReadsStandardInputAndReportsRemovals) {
    test::TempDir dir;
    // The bell is one byte and the zero-width space three, yet each counts as one removed
    // character, hence 2 below.
    const auto input = dir.write("in.txt", "Hello,\x07 world\xE2\x80\x8B");
    const RunResult r = run_cli("report - <" + input.string(), dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, to_utf8(test::hello_world_report()) + "\n");
    EXPECT_EQ(r.err, "Sanitizer removed 2 unsupported control character(s).\n");
}

TEST(CliReport, RefusesEmptyAndInvalidInput) {
    test::TempDir dir;
    const RunResult empty = run_cli("report " + dir.write("empty.txt", "").string(), dir);
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "korvane-cli: " + (dir.path() / "empty.txt").string() +
                             ": no text (empty once unsupported characters are removed)\n");

    // Not empty on disk, but nothing is left after cleaning, so the removal count precedes the
    // refusal.
    const RunResult removed =
        run_cli("report " + dir.write("bells.txt", "\x07\x07\x07").string(), dir);
    EXPECT_EQ(removed.status, 1);
    EXPECT_EQ(removed.err,
              "Sanitizer removed 3 unsupported control character(s).\n"
              "korvane-cli: " +
                  (dir.path() / "bells.txt").string() +
                  ": no text (empty once unsupported characters are removed)\n");

    // C0 AF is an overlong form of "/", which UTF-8 forbids.
    const RunResult invalid = run_cli("report " + dir.write("bad.txt", "ab\xC0\xAF").string(), dir);
    EXPECT_EQ(invalid.status, 1);
    EXPECT_NE(invalid.err.find("invalid UTF-8"), std::string::npos) << invalid.err;

    const RunResult missing = run_cli("report " + (dir.path() / "nope.txt").string(), dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace korvane
