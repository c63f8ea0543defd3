// korvane-cli ingest and ingest-dir, run as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "ingestion/pdf_text.hpp"
#include "pdf_writer.hpp"
#include "run_cli.hpp"
#include "sqlite_rows.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::query_rows;
using test::Rows;

// The parentheses matter: with braces this would be a string of two characters instead of 72 equal
// signs.
const std::string EQUALS(72, '=');
const std::string DASHES(72, '-');

// The counts are for the text after BEL is dropped. "Hello, world" is 12 characters, CR and LF
// make 14, "again" 19 and the last LF 20. The final line break opens a third, empty line. Of the
// 15 symbols, l occurs three times and o, a and LF twice each, so the variation space is 20! / (3!
// * 2! * 2! * 2!) = 20! / 48.
TEST(CliIngest, PrintsTheCompletionReportOfTheWindow) {
    test::TempDir dir;
    const fs::path source = dir.write("docs/notes.txt", "Hello, world\r\nagain\x07\n");
    const fs::path db = dir.write("out/notes.db", "an older file");
    // SQLite takes a file with this name as the journal of the database beside it, so replacing
    // notes.db has to deal with its journal as well.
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
    // The CR and LF pair is stored as it was read; only the BEL is missing.
    EXPECT_EQ(query_rows(db, "SELECT text FROM source_chunks"),
              (Rows{{"Hello, world\r\nagain\n"}}));
    EXPECT_EQ(query_rows(db, "SELECT value FROM metadata WHERE key = 'ingestion_complete'"),
              (Rows{{"true"}}));
}

// The extension is matched without regard to case, and the message shows it in lower case. Unlike
// export with nothing to write, a failed ingest does not keep an older file at the destination:
// report.db is gone afterwards, while the source stays.
TEST(CliIngest, FailureGoesToStandardErrorAndLeavesNoFile) {
    test::TempDir dir;
    const fs::path source = dir.write("Report.DOCX", "text");
    const fs::path db = dir.write("report.db", "an older file");

    const auto r = test::run_korvane_cli("ingest " + source.string() + " " + db.string(), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvane-cli: " + source.string() + ": unsupported document type: .docx\n");
    EXPECT_FALSE(fs::exists(db));
    EXPECT_TRUE(fs::exists(source));
}

// The PDF library is a module loaded with the first PDF. A korvane-cli that cannot find it still
// starts and reads text, and a PDF fails with the reason, leaving no database.
TEST(CliIngest, APdfWithoutTheLibraryModuleFailsClearly) {
    // A build without PDF support would fail for another reason and with another message.
    if (!pdf_support_available()) GTEST_SKIP() << "built without the PDF library";
    test::TempDir dir;
    // The program is copied alone into a directory of its own, so the module is not found beside
    // it.
    const fs::path alone = dir.path() / "alone" / "korvane-cli";
    fs::create_directories(alone.parent_path());
    fs::copy_file(KORVANE_CLI_PATH, alone);
    const fs::path pdf =
        dir.write("doc.pdf", test::make_pdf({test::show_text("F1", 12, 72, 700, "Hi")}));
    // The same word as plain text, so that the two runs differ in the type of document.
    const fs::path text = dir.write("doc.txt", "Hi");
    const auto run = [&](const fs::path& source, const fs::path& db) {
        // Both runs write their errors to the same file, so it has to be read before the next run
        // overwrites it.
        const std::string command = alone.string() + " ingest " + source.string() + " " +
                                    db.string() + " >/dev/null 2>" + (dir.path() / "err").string();
        const int raw = std::system(command.c_str());
        // A process ended by a signal gives -1, which matches neither of the statuses expected
        // below.
        return std::pair(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1,
                         test::read_file(dir.path() / "err"));
    };

    const auto [pdf_status, pdf_err] = run(pdf, dir.path() / "pdf.db");
    EXPECT_EQ(pdf_status, 1);
    EXPECT_NE(pdf_err.find(std::string(PDF_LIBRARY_NOT_LOADED) + ": korvane_pdf.so is missing"),
              std::string::npos)
        << pdf_err;
    EXPECT_FALSE(fs::exists(dir.path() / "pdf.db"));

    const auto [text_status, text_err] = run(text, dir.path() / "text.db");
    EXPECT_EQ(text_status, 0) << text_err;
    EXPECT_TRUE(fs::exists(dir.path() / "text.db"));
}

// On a terminal the bar runs on standard error and is wiped before the report. `script` gives
// the command a terminal; its output is both streams as the terminal saw them.
TEST(CliIngest, DrawsTheBarOnlyOnATerminal) {
    // The shell's own lookup tells whether the tool is installed; without it there is no terminal
    // to offer.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    test::TempDir dir;
    const fs::path source = dir.write("a.txt", "abc");
    const fs::path seen = dir.path() / "terminal";
    // With -e, script returns the status of the command it ran, so the assertion below sees a
    // failed ingest. Its own record goes to /dev/null, and what the terminal showed is taken from
    // standard output. The single quotes hold the whole inner command together as the value of -c.
    const std::string command = "script -qec '" + std::string(KORVANE_CLI_PATH) + " ingest " +
                                source.string() + " " + (dir.path() / "a.db").string() +
                                "' /dev/null >" + seen.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string terminal = test::read_file(seen);
    const std::string bar = "\r[" + std::string(30, '#') + "] 100%  3 / 3 bytes";
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the full bar: 30 filled cells and 3 of 3 bytes for "abc".
    EXPECT_EQ(terminal.rfind(bar, 0), 0U) << terminal;
    // The carriage return right before the heading shows that the report starts at the beginning
    // of the bar's line and not after it.
    EXPECT_NE(terminal.find("\rDOCUMENT INGESTION COMPLETE"), std::string::npos) << terminal;
}

// ---- ingest-dir --------------------------------------------------------------------------------

// The names of the entries in `dir`, sorted.
std::vector<std::string> database_names(const fs::path& dir) {
    // Every entry is listed, not just databases, so a leftover journal or temporary file shows up
    // in the checks that use this. The directory gives its entries in no fixed order, hence the
    // sort.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What one ingest-dir run reported it made: "document -> database" for each.
std::vector<std::string> created_lines(const std::string& report) {
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        const auto arrow = line.find(" -> ");
        // Cuts off the counts: "A.txt -> A_2.db  [2 words / 10 chars]" becomes "A.txt -> A_2.db".
        // A line without the bracket is kept whole, since substr accepts npos as its length.
        if (arrow != std::string::npos) lines.push_back(line.substr(0, line.find("  [")));
    }
    return lines;
}

// Gives each test a fresh directory with two documents that count, A.txt and b.csv, and two files
// that do not: one lies in a subfolder and one has an unsupported type. That is why the reports
// below discover 2 documents.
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
    // With A.db taken, the database of A.txt has to move on to the next free name, A_2.db.
    dir.write("dbs/A.db", "taken");
    const auto r = test::run_korvane_cli(
        "ingest-dir " + (dir.path() / "docs").string() + " --into " + into.string(), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // "one,two" counts as two words because the comma separates them, and its 8 characters include
    // the line break.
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
    // FF is invalid anywhere in UTF-8, and the two good bytes before it put the error at offset 2.
    // The other two documents must still be ingested, though the run as a whole fails.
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
    // The exact list also rules out any journal or reserved name left behind by the failed
    // document.
    EXPECT_EQ(database_names(into), (std::vector<std::string>{"A.db", "b.db"}));
}

// Two runs over the same documents into one folder at once: however their jobs interleave, each
// keeps every database it reports, and every one of them is whole.
TEST_F(CliIngestDir, ConcurrentRunsKeepEveryDatabase) {
    constexpr int DOCUMENTS = 8;
    std::map<std::string, std::string> texts;
    for (int i = 0; i < DOCUMENTS; ++i) {
        const std::string name = "doc" + std::to_string(i) + ".txt";
        std::string text;
        // The text for doc3 is "w3 " repeated 20,000 times, 60,000 characters. Each document has
        // its own word, so content stored under the wrong document's name cannot pass the
        // comparison at the end.
        for (int words = 0; words < 20'000; ++words) text += "w" + std::to_string(i) + " ";
        texts[name] = text;
        dir.write("many/" + name, text);
    }
    const fs::path into = dir.path() / "dbs";
    fs::create_directory(into);
    const std::vector<std::string> args = {KORVANE_CLI_PATH, "ingest-dir",
                                           (dir.path() / "many").string(), "--into", into.string()};
    // Each child gets a log directory of its own, so the output of one run cannot mix with that of
    // the other.
    test::TempDir first_log;
    test::TempDir second_log;
    const pid_t first = test::start_child(args, first_log);
    // Both children are started before either is waited for; otherwise the runs would follow one
    // another and never compete for names.
    const pid_t second = test::start_child(args, second_log);
    const test::ChildRun one = test::wait_child(first, first_log);
    const test::ChildRun two = test::wait_child(second, second_log);
    ASSERT_EQ(one.status, 0) << one.err << one.out;
    ASSERT_EQ(two.status, 0) << two.err << two.out;

    std::vector<std::string> reported = created_lines(one.out);
    const std::vector<std::string> reported_two = created_lines(two.out);
    EXPECT_EQ(reported.size(), static_cast<std::size_t>(DOCUMENTS)) << one.out;
    EXPECT_EQ(reported_two.size(), static_cast<std::size_t>(DOCUMENTS)) << two.out;
    reported.insert(reported.end(), reported_two.begin(), reported_two.end());
    std::map<std::string, int> made_for;  // database -> how many runs reported it
    // The key is what follows the four characters of " -> ", the database name alone.
    for (const std::string& line : reported) ++made_for[line.substr(line.find(" -> ") + 4)];
    // Eight documents in two runs must give 16 different names. A smaller map would mean that some
    // name was reported more than once, so that one database had replaced another.
    EXPECT_EQ(made_for.size(), static_cast<std::size_t>(2 * DOCUMENTS));

    std::map<std::string, int> databases_of;  // document -> its databases in the folder
    for (const std::string& name : database_names(into)) {
        ASSERT_TRUE(name.ends_with(".db")) << name;
        // Looking up a name that no run reported adds it with a count of 0, so an unreported
        // database fails here too.
        EXPECT_EQ(made_for[name], 1) << name;
        const fs::path db = into / name;
        // Sorting by key puts ingestion_complete before source_name, so row 0 is the completion
        // flag and row 1 the document's name.
        const Rows source = query_rows(
            db,
            "SELECT value FROM metadata WHERE key IN ('source_name', 'ingestion_complete') "
            "ORDER BY key");
        ASSERT_EQ(source.size(), 2U) << name;
        EXPECT_EQ(source[0][0], "true") << name;
        const std::string& document = source[1][0];
        ++databases_of[document];
        // A long text may be spread over several chunks. The inner query puts them in sequence
        // before they are joined, so the result can be compared with the whole original.
        EXPECT_EQ(query_rows(db,
                             "SELECT group_concat(text, '') FROM "
                             "(SELECT text FROM source_chunks ORDER BY sequence)"),
                  (Rows{{texts[document]}}))
            << name;
    }
    // Two databases for each document, one from each run.
    for (const auto& [document, text] : texts) EXPECT_EQ(databases_of[document], 2) << document;
}

// A run stopped mid-queue leaves no empty name behind: what stays in the folder is what was
// finished. The signal comes once the first name is there, wherever the queue is by then.
TEST_F(CliIngestDir, AStoppedRunLeavesOnlyFinishedDatabases) {
    // Forty documents of 100,000 characters make a queue long enough to be interrupted while work
    // remains.
    for (int i = 0; i < 40; ++i) {
        dir.write("many/doc" + std::to_string(i) + ".txt", std::string(100'000, 'a'));
    }
    const fs::path into = dir.path() / "dbs";
    fs::create_directory(into);
    test::TempDir log;
    const pid_t pid = test::start_child(
        {KORVANE_CLI_PATH, "ingest-dir", (dir.path() / "many").string(), "--into", into.string()},
        log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The wait ends with the first entry in the folder, the end of the child or the deadline, so a
    // run that never creates anything cannot hang the test.
    while (fs::is_empty(into) && !test::child_has_ended(pid) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGTERM);
    // The folder may be listed only after the child is gone, or it could still change during the
    // checks. The status is ignored because the run may have finished before the signal arrived.
    test::wait_child(pid, log);

    for (const std::string& name : database_names(into)) {
        ASSERT_TRUE(name.ends_with(".db")) << name;
        EXPECT_EQ(
            query_rows(into / name, "SELECT value FROM metadata WHERE key = 'ingestion_complete'"),
            (Rows{{"true"}}))
            << name;
    }
}

// Only documents directly inside count: a directory of other files and folders has none.
TEST_F(CliIngestDir, NoDocumentsIsAnError) {
    dir.write("empty/readme.md", "no document");
    dir.write("empty/inner/deeper.txt", "too deep");
    const auto none = test::run_korvane_cli("ingest-dir " + (dir.path() / "empty").string() +
                                                " --into " + (dir.path() / "dbs").string(),
                                            dir);
    EXPECT_EQ(none.status, 1);
    // Finding nothing is an error and not a report of zero documents, so standard output stays
    // empty.
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "korvane-cli: " + (dir.path() / "empty").string() +
                            ": no PDF, TXT or CSV documents directly inside\n");
}

// Without --into the databases go where the window puts them: the application's database
// directory beside the executable.
TEST_F(CliIngestDir, DefaultsToTheApplicationDatabaseDirectory) {
    const fs::path databases = fs::path(KORVANE_CLI_PATH).parent_path() / "data/storage/databases";
    // This folder belongs to the built program and outlives the test. A random name keeps the file
    // from meeting an existing one, which would turn the expected name into one with a number.
    const std::string stem = "cli-ingest-test-" + std::to_string(std::random_device{}());
    dir.write("only/" + stem + ".txt", "solo");
    const auto r = test::run_korvane_cli("ingest-dir " + (dir.path() / "only").string(), dir);
    const fs::path made = databases / (stem + ".db");
    // Whether the file exists is noted before it is removed, and it is removed before the checks
    // so that the shared folder keeps no trace of the test. Removing a file that is not there is
    // no error.
    const bool created = fs::exists(made);
    fs::remove(made);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(created);
    // The report shows the resolved path, so the expected one has to be resolved in the same way.
    EXPECT_NE(r.out.find("Database directory: " + fs::weakly_canonical(databases).string() + "\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace korvane
