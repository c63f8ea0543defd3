// korvane-cli ingest and ingest-dir, run as a user runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "run_cli.hpp"
#include "sqlite_rows.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::query_rows;
using test::Rows;

const std::string EQUALS(72, '=');
const std::string DASHES(72, '-');

TEST(CliIngest, PrintsTheCompletionReportOfTheWindow) {
    test::TempDir dir;
    const fs::path source = dir.write("docs/notes.txt", "Hello, world\r\nagain\x07\n");
    const fs::path db = dir.write("out/notes.db", "an older file");
    dir.write("out/notes.db-wal", "a stale journal");

    const auto r = test::run_korvane_cli("ingest " + source.string() + " " + db.string(), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no bar: standard error is not a terminal
    EXPECT_EQ(r.out, "DOCUMENT INGESTION COMPLETE\n" + EQUALS + "\nSource: " + source.string() +
                         "\nType: TXT\nDatabase: " + db.string() +
                         "\nSchema: 6 / chunked source\n\n"
                         "Characters retained: 20\n"
                         "Words detected: 3\n"
                         "Lines detected: 3\n"
                         "Unique symbols: 15\n"
                         "Stored source chunks: 1\n"
                         "Unsupported characters removed: 1\n"
                         "Unique variation space: 50,685,458,503,680,000\n\n"
                         "Status: COMPLETE\n"
                         "The source was streamed directly to SQLite and was not loaded wholesale "
                         "into the editor.\n");
    EXPECT_EQ(query_rows(db, "SELECT text FROM source_chunks"),
              (Rows{{"Hello, world\r\nagain\n"}}));
    EXPECT_EQ(query_rows(db, "SELECT value FROM metadata WHERE key = 'ingestion_complete'"),
              (Rows{{"true"}}));
}

TEST(CliIngest, FailureGoesToStandardErrorAndLeavesNoFile) {
    test::TempDir dir;
    const fs::path source = dir.write("Report.DOCX", "text");
    const fs::path db = dir.write("report.db", "an older file");

    const auto r = test::run_korvane_cli("ingest " + source.string() + " " + db.string(), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "unsupported document type: .docx\n");
    EXPECT_FALSE(fs::exists(db));
    EXPECT_TRUE(fs::exists(source));
}

// On a terminal the bar runs on standard error and is wiped before the report. `script` gives
// the command a terminal; its output is both streams as the terminal saw them.
TEST(CliIngest, DrawsTheBarOnlyOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    test::TempDir dir;
    const fs::path source = dir.write("a.txt", "abc");
    const fs::path seen = dir.path() / "terminal";
    const std::string command = "script -qec '" + std::string(KORVANE_CLI_PATH) + " ingest " +
                                source.string() + " " + (dir.path() / "a.db").string() +
                                "' /dev/null >" + seen.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string terminal = test::read_file(seen);
    const std::string bar = "\r[" + std::string(30, '#') + "] 100%  3 / 3 bytes";
    EXPECT_EQ(terminal.rfind(bar, 0), 0U) << terminal;
    EXPECT_NE(terminal.find("\rDOCUMENT INGESTION COMPLETE"), std::string::npos) << terminal;
}

// ---- ingest-dir --------------------------------------------------------------------------------

class CliIngestDir : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("docs/b.csv", "one,two\n");
        dir.write("docs/A.txt", "alpha beta");
        dir.write("docs/sub/deeper.txt", "not read");
        dir.write("docs/notes.docx", "not read");
    }
    test::TempDir dir;
};

TEST_F(CliIngestDir, EverySuccessExitsZero) {
    const fs::path into = dir.path() / "dbs";
    dir.write("dbs/A.db", "taken");
    const auto r = test::run_korvane_cli(
        "ingest-dir " + (dir.path() / "docs").string() + " --into " + into.string(), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "DOCUMENT DIRECTORY INGESTION COMPLETE\n" + EQUALS +
                         "\nDocuments discovered: 2\nSuccessfully ingested: 2\nFailed: 0\n"
                         "Database directory: " +
                         into.string() + "\n\nCREATED DATABASES\n" + DASHES +
                         "\nA.txt -> A_2.db  [2 words / 10 chars]\n"
                         "b.csv -> b.db  [2 words / 8 chars]\n");
    EXPECT_EQ(test::read_file(into / "A.db"), "taken");  // never replaced
    EXPECT_EQ(query_rows(into / "A_2.db", "SELECT text FROM source_chunks"),
              (Rows{{"alpha beta"}}));
}

TEST_F(CliIngestDir, AFailureIsListedAndExitsOne) {
    dir.write("docs/bad.txt", "ok\xFF");
    const fs::path into = dir.path() / "new" / "dbs";  // made when missing
    const auto r = test::run_korvane_cli(
        "ingest-dir " + (dir.path() / "docs").string() + " --into " + into.string(), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "DOCUMENT DIRECTORY INGESTION COMPLETE\n" + EQUALS +
                         "\nDocuments discovered: 3\nSuccessfully ingested: 2\nFailed: 1\n"
                         "Database directory: " +
                         into.string() + "\n\nCREATED DATABASES\n" + DASHES +
                         "\nA.txt -> A.db  [2 words / 10 chars]\n"
                         "b.csv -> b.db  [2 words / 8 chars]\n"
                         "\nFAILED DOCUMENTS\n" +
                         DASHES + "\nbad.txt: " + (dir.path() / "docs" / "bad.txt").string() +
                         ": invalid UTF-8 byte sequence at byte offset 2\n");
    EXPECT_FALSE(fs::exists(into / "bad.db"));
}

// Only documents directly inside count: a directory of other files and folders has none.
TEST_F(CliIngestDir, NoDocumentsIsAnError) {
    dir.write("empty/readme.md", "no document");
    dir.write("empty/inner/deeper.txt", "too deep");
    const auto none = test::run_korvane_cli("ingest-dir " + (dir.path() / "empty").string() +
                                                " --into " + (dir.path() / "dbs").string(),
                                            dir);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "No PDF, TXT, or CSV files were found directly inside that directory.\n");
}

// Without --into the databases go where the window puts them: the application's database
// directory beside the executable.
TEST_F(CliIngestDir, DefaultsToTheApplicationDatabaseDirectory) {
    const fs::path databases = fs::path(KORVANE_CLI_PATH).parent_path() / "data/storage/databases";
    const std::string stem = "cli-ingest-test-" + std::to_string(std::random_device{}());
    dir.write("only/" + stem + ".txt", "solo");
    const auto r = test::run_korvane_cli("ingest-dir " + (dir.path() / "only").string(), dir);
    const fs::path made = databases / (stem + ".db");
    const bool created = fs::exists(made);
    fs::remove(made);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(created);
    EXPECT_NE(r.out.find("Database directory: " + fs::weakly_canonical(databases).string() + "\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace korvane
