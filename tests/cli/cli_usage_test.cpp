// What korvane-cli says when it cannot do what it was asked: usage errors exit 2 with the
// program's name and where to read more; failures exit 1 naming the file and the reason.
#include <string>

#include <gtest/gtest.h>

#include "run_cli.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

// A table of command lines runs through one parameterised test, which fills in the temporary
// folder's path, runs the program and compares the exit status and the start of standard error.
// Two plain tests follow for what the table's checks do not fit: a failing batch that still prints
// a report, and help and version output that must succeed.
struct UsageCase {
    const char* name;
    std::string args;  // "{dir}" stands for the test's folder
    int status;
    std::string err_start;  // the first line of standard error begins so
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UsageCase.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CliUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, StatusAndMessage) {
    const UsageCase& c = GetParam();
    test::TempDir dir;
    dir.write("notes.txt", "some words\n");
    const auto in_dir = [&dir](std::string text) {
        // Each pass replaces the first "{dir}" (5 characters) and searches again from the start,
        // so "ingest {dir}/notes.doc {dir}/x.db" takes two passes. The folder's path must not
        // itself contain "{dir}", or the loop would never end.
        for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
            text.replace(at, 5, dir.path().string());
        }
        return text;
    };
    const std::string args = in_dir(c.args);
    const std::string err_start = in_dir(c.err_start);
    // With /dev/null as input, a command that reads standard input meets end of file at once
    // instead of waiting on a terminal.
    const test::CliRun r = test::run_korvane_cli(args + " </dev/null", dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    // rfind from position 0 can match only at the very start, so this is a prefix test; a row may
    // stop where the rest of the message should stay open.
    EXPECT_EQ(r.err.rfind(err_start, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
}

// notes.txt is the only file the test writes. A folder cannot be made beneath it, which is how the
// csv row fails, and notes.doc does not exist, so its row also pins that the suffix is reported
// rather than the missing file.
INSTANTIATE_TEST_SUITE_P(
    Table, CliUsage,
    ::testing::Values(
        UsageCase{"no_command", "", 2, "korvane-cli: "},
        UsageCase{"mistyped_command", "batc {dir}", 2,
                  "korvane-cli: 'batc' is not a korvane-cli command (the commands are report,"},
        UsageCase{"unknown_option", "report --bogus {dir}/notes.txt", 2,
                  "korvane-cli: The following argument was not expected: --bogus\n"
                  "Try 'korvane-cli report --help' for more information.\n"},
        UsageCase{"missing_argument", "export {dir}/notes.txt", 2,
                  "korvane-cli: DEST is required\n"
                  "Try 'korvane-cli export --help' for more information.\n"},
        UsageCase{"malformed_number", "batch --sentence --seed x {dir}", 2,
                  "korvane-cli: Could not convert: --seed = x\n"},
        UsageCase{"ingest_standard_input", "ingest - {dir}/x.db", 2,
                  "korvane-cli: ingest reads a document file, not standard input"},
        UsageCase{"report_directory", "report {dir}", 1, "korvane-cli: {dir}: Is a directory\n"},
        UsageCase{"report_missing", "report {dir}/gone.txt", 1,
                  "korvane-cli: {dir}/gone.txt: No such file or directory\n"},
        UsageCase{"import_missing", "import {dir}/gone.db", 1,
                  "korvane-cli: {dir}/gone.db: unable to open database file\n"},
        UsageCase{"import_text_file", "import {dir}/notes.txt", 1,
                  "korvane-cli: {dir}/notes.txt: file is not a database\n"},
        UsageCase{"ingest_unsupported", "ingest {dir}/notes.doc {dir}/x.db", 1,
                  "korvane-cli: {dir}/notes.doc: unsupported document type: .doc\n"},
        UsageCase{"csv_directory_cannot_be_made", "batch --csv {dir}/notes.txt/csv {dir}", 1,
                  "korvane-cli: {dir}/notes.txt/csv: "}),
    [](const ::testing::TestParamInfo<UsageCase>& case_info) {
        // This becomes the end of the test's name, so row names must be unique and use only
        // letters, digits and underscores.
        return std::string(case_info.param.name);
    });

// A batch that analyses nothing has failed, as ingest-dir does when it ingests nothing; its
// report still says why each path was skipped.
TEST(CliUsage, BatchThatAnalysesNothingFails) {
    test::TempDir dir;
    const std::string text = dir.write("notes.txt", "words\n").string();
    // Two paths, two skips: a text file that is no database, and a .db name where the test wrote
    // nothing.
    const test::CliRun r = test::run_korvane_cli("batch " + text + " " + text + ".db", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korvane-cli: no database could be analysed (2 skipped)\n");
    EXPECT_NE(r.out.find("Databases processed: 0\nDatabases skipped: 2\n"), std::string::npos)
        << r.out;

    // The folder itself holds no database either, and that must also count as failure.
    const test::CliRun empty = test::run_korvane_cli("batch " + dir.path().string() + "/", dir);
    EXPECT_EQ(empty.status, 1);
}

TEST(CliUsage, HelpAndVersionSucceed) {
    test::TempDir dir;
    // "batch --help" must succeed although no path is given.
    for (const char* args : {"--help", "--version", "batch --help"}) {
        const test::CliRun r = test::run_korvane_cli(args, dir);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_FALSE(r.out.empty()) << args;
    }
}

}  // namespace
}  // namespace korvane
