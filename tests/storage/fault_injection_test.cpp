// Faults from outside the program: a full disk, a destination the user may not write to, a
// database locked by another program, a document that changes under the reader, and a process
// killed in the middle of its work. Each ends with a message that says what happened and
// leaves no database (nor SQLite side file) behind; a killed job leaves nothing that passes
// validation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "child_process.hpp"
#include "entity_files.hpp"
#include "ingestion/engine.hpp"
#include "ingestion/readers.hpp"
#include "sqlite_rows.hpp"
#include "stalled_pipe.hpp"
#include "storage/database_import.hpp"
#include "storage/entity_reader.hpp"
#include "temp_dir.hpp"
#include "text/utf8.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Nothing of a database at the path: neither the file nor SQLite's side files.
void expect_no_database(const fs::path& path) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_FALSE(test::any_side_file(path)) << path;
}

// Words on lines, `bytes` long: several pieces of a text document.
std::string text_of(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) text += "alpha beta\ngamma ";
    text.resize(bytes);
    return text;
}

// ---- a full disk --------------------------------------------------------------------------

struct DiskFullCase {
    const char* name;
    const char* command;   // "ingest" or "export"
    rlim_t limit;          // bytes a file may grow to
    bool database_before;  // an older database, with a journal, is at the destination
};

void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class DiskFull : public ::testing::TestWithParam<DiskFullCase> {};

TEST_P(DiskFull, FailsWithTheSystemsReasonAndLeavesNoDatabase) {
    const DiskFullCase& c = GetParam();
    test::TempDir dir;
    const fs::path document = dir.write("big.txt", text_of(3'500'000));
    const fs::path db = dir.path() / "out" / "big.db";
    if (c.database_before) {
        dir.write("out/big.db", "an older database");
        dir.write("out/big.db-wal", "its journal");
    }
    test::ChildSetup full_disk;
    full_disk.file_size = c.limit;
    const test::ChildRun run = test::run_child(
        {KORVANE_CLI_PATH, c.command, document.string(), db.string()}, dir, full_disk);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The system's reason tells the user what to do, and comes with SQLite's message whenever
    // SQLite keeps it. A write that the limit cuts in the middle of a large page (ingestion
    // writes 64 KiB pages) ends in a second, failing write, after which SQLite no longer
    // holds the system's error number: then its own words are all there is.
    const bool reason = run.err.find("File too large") != std::string::npos;
    const bool sqlite_words = run.err.find("disk I/O error") != std::string::npos ||
                              run.err.find("database or disk is full") != std::string::npos;
    EXPECT_TRUE(reason || (c.command == std::string("ingest") && sqlite_words)) << run.err;
    expect_no_database(db);
    EXPECT_EQ(fs::file_size(document), 3'500'000u);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, DiskFull,
    ::testing::Values(DiskFullCase{"ingest_midway", "ingest", 512 * 1024, false},
                      DiskFullCase{"ingest_midway_replacing", "ingest", 512 * 1024, true},
                      // Not even the empty tables fit.
                      DiskFullCase{"ingest_while_opening", "ingest", 4096, false},
                      DiskFullCase{"export_midway", "export", 512 * 1024, false},
                      DiskFullCase{"export_midway_replacing", "export", 512 * 1024, true}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- a destination directory the user may not write to -------------------------------------

// The unprivileged user may not reach the build tree (a clone inside a private folder), so
// it runs a copy of the program placed beside its files, where it can.
fs::path reachable_cli(const test::TempDir& dir) {
    const fs::path program = dir.path() / "bin" / "korvane-cli";
    fs::create_directories(program.parent_path());
    fs::copy_file(KORVANE_CLI_PATH, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return program;
}

struct ReadOnlyCase {
    const char* name;
    const char* command;
    bool database_before;  // a file the user may not delete is at the destination
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyDestination : public ::testing::TestWithParam<ReadOnlyCase> {};

// Root ignores permission bits, so as root the command runs as the user "nobody".
TEST_P(ReadOnlyDestination, FailsWithPermissionDeniedAndTouchesNothing) {
    const ReadOnlyCase& c = GetParam();
    test::TempDir dir;
    const fs::path document = dir.write("doc.txt", "some words\n");
    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    const fs::path db = locked / "doc.db";
    if (c.database_before) dir.write("locked/doc.db", "somebody else's database");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);

    const fs::path program = reachable_cli(dir);

    test::ChildSetup unprivileged;
    unprivileged.unprivileged = true;
    const test::ChildRun run = test::run_child(
        {program.string(), c.command, document.string(), db.string()}, dir, unprivileged);
    if (run.status == test::CHILD_CANNOT_DROP_ROOT) {
        GTEST_SKIP() << "running as root and cannot become an unprivileged user, so a "
                        "read-only directory stops nothing";
    }
    if (run.status == test::CHILD_CANNOT_EXEC) {
        GTEST_SKIP() << "the unprivileged user cannot run " << program
                     << ": the temporary directory " << dir.path().parent_path()
                     << " is closed to it (set TMPDIR to a folder others may enter)";
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_FALSE(test::any_side_file(db));
    if (c.database_before) {
        EXPECT_EQ(test::read_file(db), "somebody else's database");
    } else {
        EXPECT_FALSE(fs::exists(db));
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, ReadOnlyDestination,
                         ::testing::Values(ReadOnlyCase{"ingest", "ingest", false},
                                           ReadOnlyCase{"ingest_replacing", "ingest", true},
                                           ReadOnlyCase{"export", "export", false},
                                           ReadOnlyCase{"export_replacing", "export", true}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// A database on read-only media, or in a folder the user may not write to, is still read: its
// log's side files cannot be made there, and nobody can be writing it.
TEST(ReadOnlySource, ImportAndBatchReadADatabaseInAFolderNobodyMayWrite) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "shelf";
    fs::create_directory(folder);
    const fs::path db = folder / "doc.db";
    ingest_document(dir.write("doc.txt", "words on a shelf\n"), db);
    ASSERT_FALSE(test::any_side_file(db));
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    const fs::path program = reachable_cli(dir);
    test::ChildSetup unprivileged;
    unprivileged.unprivileged = true;
    for (const char* command : {"import", "batch"}) {
        SCOPED_TRACE(command);
        const test::ChildRun run =
            test::run_child({program.string(), command, db.string()}, dir, unprivileged);
        if (run.status == test::CHILD_CANNOT_DROP_ROOT || run.status == test::CHILD_CANNOT_EXEC) {
            GTEST_SKIP() << "cannot run the program as an unprivileged user here";
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.find("Entity integrity: PASS") != std::string::npos ||
                    run.out.find("Databases processed: 1\n") != std::string::npos)
            << run.out;
        EXPECT_FALSE(test::any_side_file(db));
    }
}

// ---- a database locked by another program ----------------------------------------------------

// An older-layout database (rollback journal, not WAL): another program's exclusive lock keeps
// every reader out until it ends.
class LockedDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        test::raw_database(db,
                           "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT);"
                           "CREATE TABLE genes (symbol TEXT PRIMARY KEY, quantity INTEGER);"
                           "INSERT INTO metadata VALUES ('source_text', 'abba'),"
                           "  ('character_count', '4');"
                           "INSERT INTO genes VALUES ('a', 2), ('b', 2);");
        before = test::read_file(db);
        ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(holder); }

    void release() { sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr); }

    test::TempDir dir;
    fs::path db = dir.path() / "legacy.db";
    std::string before;
    sqlite3* holder = nullptr;
};

// The reader waits for the lock (five seconds), then gives up with SQLite's message.
TEST_F(LockedDatabase, ImportGivesUpWithTheMessageAndChangesNothing) {
    const test::ChildRun run = test::run_child({KORVANE_CLI_PATH, "import", db.string()}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "korvane-cli: " + db.string() + ": database is locked\n");
    release();
    EXPECT_EQ(test::read_file(db), before);
    EXPECT_FALSE(test::any_side_file(db));
}

// A lock that ends within the wait is waited for.
TEST_F(LockedDatabase, ALockReleasedWithinTheWaitIsWaitedFor) {
    const pid_t pid = test::start_child({KORVANE_CLI_PATH, "import", db.string()}, dir);
    // Let go only once the reader is seen waiting for the lock: released earlier, the test
    // would pass without anything having waited.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool blocked = false;
    while (!(blocked = test::child_blocked_on(pid, db)) &&
           std::chrono::steady_clock::now() < deadline) {
        if (test::child_has_ended(pid)) {
            release();
            const test::ChildRun run = test::wait_child(pid, dir);
            FAIL() << "the reader ended without being seen waiting for the lock: " << run.err;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(blocked) << "the reader was never seen waiting for the lock";
    release();
    const test::ChildRun run = test::wait_child(pid, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("PASS"), std::string::npos) << run.out;
    EXPECT_EQ(test::read_file(db), before);
    EXPECT_FALSE(test::any_side_file(db));
}

// ---- a document that changes while it is read --------------------------------------------------

enum class Change { Truncated, Deleted };

struct ChangeCase {
    const char* name;
    Change change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class DocumentChanges : public ::testing::TestWithParam<ChangeCase> {};

// The change comes after the first piece has been stored.
TEST_P(DocumentChanges, EndInAClearOutcome) {
    const ChangeCase& c = GetParam();
    test::TempDir dir;
    const std::string text = text_of(3'500'000);
    const fs::path document = dir.write("doc.txt", text);
    const fs::path db = dir.path() / "doc.db";
    int pieces = 0;
    const auto change = [&](std::int64_t, std::int64_t, const std::string&) {
        if (++pieces != 1) return;
        if (c.change == Change::Truncated) {
            fs::resize_file(document, 100);
        } else {
            fs::remove(document);
        }
    };

    if (c.change == Change::Truncated) {
        try {
            ingest_document(document, db, change);
            FAIL() << "a document cut short became a database";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "cannot read " + document.string() +
                                                 ": the file became shorter while it was read (" +
                                                 std::to_string(TEXT_READ_BYTES) +
                                                 " of 3500000 bytes)");
        }
        expect_no_database(db);
        return;
    }
    // A deleted file stays readable through the open descriptor: the document as it was when
    // the job opened it is stored whole.
    const IngestionResult result = ingest_document(document, db, change);
    EXPECT_EQ(result.character_count, 3'500'000);
    const EntitySummary summary = read_entity_summary(db);
    EXPECT_EQ(summary.validation_message, "PASS");
    EXPECT_EQ(to_utf8(read_all_source(db)), text);
}

INSTANTIATE_TEST_SUITE_P(WhileRead, DocumentChanges,
                         ::testing::Values(ChangeCase{"truncated", Change::Truncated},
                                           ChangeCase{"deleted", Change::Deleted}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- a process killed in the middle of an ingestion
// ------------------------------------------------

struct KillCase {
    const char* name;
    std::size_t bytes_before_kill;  // of the document, read before the process is killed
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledIngestion : public ::testing::TestWithParam<KillCase> {};

// The document is a named pipe that gives its first bytes and then stalls, so the process is
// certainly in the middle of its document (with the pieces before stored in its open
// transaction) when SIGKILL arrives. Nothing runs after that signal: whatever file is left
// must never validate, and the next ingestion to the same path must start clean.
TEST_P(KilledIngestion, LeavesNothingThatValidates) {
    const KillCase& c = GetParam();
    test::TempDir dir;
    const test::PipeDocument pipe(dir);
    ASSERT_TRUE(pipe.made);
    const fs::path& db = pipe.db;

    const pid_t pid =
        test::start_child({KORVANE_CLI_PATH, "ingest", pipe.fifo.string(), db.string()}, dir);
    test::StalledWriter writer(pipe.fifo);
    ASSERT_TRUE(writer.open([pid] { return test::child_has_ended(pid); }))
        << "korvane-cli ended before reading";
    // Once every byte is written, the reader has taken all but what the pipe holds: it has
    // stored the whole pieces before and waits in its read for more.
    ASSERT_TRUE(writer.write(text_of(c.bytes_before_kill)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    writer.release();
    ASSERT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL);

    if (fs::exists(db)) {
        try {
            const DatabaseImport imported = import_database(db);
            EXPECT_FALSE(imported.summary.valid);
            EXPECT_NE(imported.summary.validation_message, "PASS");
            EXPECT_FALSE(imported.is_valid_entity());
        } catch (const std::exception& e) {
            EXPECT_STRNE(e.what(), "");  // unreadable is fine; passing is not
        }
        const test::ChildRun check =
            test::run_child({KORVANE_CLI_PATH, "import", db.string()}, dir);
        EXPECT_EQ(check.out.find("PASS"), std::string::npos) << check.out;
    }

    // The next ingestion to the path replaces what was left, stale side files included.
    const fs::path document = dir.write("whole.txt", text_of(200'000));
    const test::ChildRun again =
        test::run_child({KORVANE_CLI_PATH, "ingest", document.string(), db.string()}, dir);
    ASSERT_EQ(again.status, 0) << again.err;
    const EntitySummary summary = read_entity_summary(db);
    EXPECT_EQ(summary.validation_message, "PASS");
    EXPECT_EQ(summary.metadata.at("character_count"), "200000");
}

INSTANTIATE_TEST_SUITE_P(Sigkill, KilledIngestion,
                         ::testing::Values(KillCase{"before_the_first_piece", 0},
                                           KillCase{"after_one_piece", 1'600'000},
                                           KillCase{"after_three_pieces", 3'500'000}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace korvane
