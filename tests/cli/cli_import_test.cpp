// korvane-cli import, run as a user runs it: the report on standard output, the verdict in
// the exit status, unreadable databases on standard error.
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "reports/reports.hpp"
#include "run_cli.hpp"
#include "sqlite_rows.hpp"
#include "storage/database_import.hpp"
#include "storage/entity_writer.hpp"
#include "temp_dir.hpp"
#include "text/utf8.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::exec_sql;

// Single quotes keep the shell from splitting or expanding names with spaces, "#" or "?". A path
// that itself contains a single quote would break out of them.
std::string quoted(const fs::path& path) {
    std::string out = "'";
    out.append(path.string()).push_back('\'');
    return out;
}

// One database that can be opened and reported on. The status is 0 when its integrity passes and 3
// when it does not, which keeps a bad verdict apart from status 1, used when the database cannot
// be read.
struct ReadableCase {
    const char* name;
    const char* file_name;
    const char* sql;  // applied after writing "entity text"
    int status;
    const char* integrity;
};

// GoogleTest finds this by its name and argument types, and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const ReadableCase& c, std::ostream* os) { *os << c.name; }

class CliImport : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(CliImport, PrintsTheWindowsReportAndTellsTheVerdict) {
    const ReadableCase& c = GetParam();
    test::TempDir dir;
    const fs::path db = dir.path() / c.file_name;
    create_entity_db(db, U"entity text");
    // An empty statement leaves the database exactly as it was written.
    if (*c.sql) exec_sql(db, c.sql);

    const auto r = test::run_korvane_cli("import " + quoted(db), dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "");
    // The expected report is built in this process by the same library calls, so this proves only
    // that the command passes it on unchanged. The next check spells out the integrity line on its
    // own.
    EXPECT_EQ(r.out, to_utf8(build_import_report(import_database(db))) + "\n");
    EXPECT_NE(r.out.find("\nEntity integrity: " + std::string(c.integrity) + "\n"),
              std::string::npos)
        << r.out;
}

// "entity text" holds two of the letter e, so a stored quantity of 7 contradicts the source. The
// awkward name uses "%", "#" and "?", which have a special meaning in SQLite's URI file names.
INSTANTIATE_TEST_SUITE_P(
    Databases, CliImport,
    ::testing::Values(ReadableCase{"valid", "entity.db", "", 0, "PASS"},
                      ReadableCase{"awkward_name", "a b%#?\xC3\xA9.db", "", 0, "PASS"},
                      ReadableCase{"mismatch", "entity.db",
                                   "UPDATE genes SET quantity = 7 WHERE symbol = 'e'", 3,
                                   "gene/source integrity mismatch"},
                      ReadableCase{"seed", "seed.db",
                                   "UPDATE metadata SET value = 'seed_read_only' "
                                   "WHERE key = 'database_role'",
                                   3, "seed database"}));

TEST(CliImportFailure, UnreadableDatabasesGoToStandardError) {
    test::TempDir dir;
    const fs::path foreign = dir.path() / "foreign.db";
    // A metadata table alone does not make a database one of ours.
    exec_sql(foreign, "CREATE TABLE metadata (key TEXT, value TEXT)");
    const auto r = test::run_korvane_cli("import " + quoted(foreign), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "korvane-cli: " + foreign.string() + ": not a KORVANE/Halvorn X entity database\n");

    const fs::path missing = dir.path() / "missing.db";
    const auto m = test::run_korvane_cli("import " + quoted(missing), dir);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err, "korvane-cli: " + missing.string() + ": unable to open database file\n");
    // SQLite creates a missing file when opened with its default flags, so this shows that import
    // does not leave an empty database behind.
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace korvane
