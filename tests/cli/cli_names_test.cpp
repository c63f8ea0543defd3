// File names that are not UTF-8: shown with U+FFFD in place of their stray bytes, never the
// cause of a database that the program itself rejects or of a batch that fails.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "run_cli.hpp"
#include "sqlite_rows.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

const std::string BAD = "g\xFF";            // not UTF-8
const std::string SHOWN = "g\xEF\xBF\xBD";  // the same name as it is shown
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(CliNames, AnIngestedNameIsStoredAsUtf8AndReadsBack) {
    test::TempDir dir;
    const fs::path document = dir.write(BAD + ".txt", "hello world hello\n");
    const fs::path db = dir.path() / (BAD + ".db");
    const auto ingest = test::run_korvane_cli("ingest " + quoted(document) + " " + quoted(db), dir);
    ASSERT_EQ(ingest.status, 0) << ingest.err;
    EXPECT_NE(ingest.out.find("Source: " + dir.path().string() + "/" + SHOWN + ".txt"),
              std::string::npos)
        << ingest.out;
    EXPECT_EQ(test::query_rows(db, "SELECT value FROM metadata WHERE key = 'source_name'"),
              (test::Rows{{SHOWN + ".txt"}}));

    const auto imported = test::run_korvane_cli("import " + quoted(db), dir);
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("Entity integrity: PASS"), std::string::npos) << imported.out;
    EXPECT_NE(imported.out.find("/" + SHOWN + ".db\n"), std::string::npos) << imported.out;
}

TEST(CliNames, ABadlyNamedDatabaseIsCountedAndShown) {
    test::TempDir dir;
    const fs::path good_doc = dir.write("good.txt", "one two\n");
    const fs::path bad_doc = dir.write(BAD + ".txt", "three four\n");
    const fs::path good = dir.path() / "good.db";
    const fs::path bad = dir.path() / (BAD + ".db");
    ASSERT_EQ(test::run_korvane_cli("ingest " + quoted(good_doc) + " " + quoted(good), dir).status,
              0);
    ASSERT_EQ(test::run_korvane_cli("ingest " + quoted(bad_doc) + " " + quoted(bad), dir).status,
              0);

    const fs::path csv = dir.path() / "csv";
    const auto batch = test::run_korvane_cli(
        "batch --csv " + quoted(csv) + " " + quoted(bad) + " " + quoted(good), dir);
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_NE(batch.out.find("Databases processed: 2\n"), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("\n" + SHOWN + ".db\n  Letters: 9\n"), std::string::npos) << batch.out;
    EXPECT_NE(test::read_file(csv / "databases.csv").find(SHOWN + ".db"), std::string::npos);
}

// A name can hold control characters that a terminal acts on (colours, the window's title, a
// carriage return over the line before). On a terminal they are shown escaped; into a pipe or
// a file the bytes stay exact for scripts.
TEST(CliNames, ControlCharactersReachATerminalEscaped) {
    test::TempDir dir;
    const std::string name = "red\x1B[31m\rx\xC2\x9B";  // ESC, CR and the C1 CSI
    const fs::path document = dir.write(name + ".txt", "hello\n");
    const fs::path db = dir.path() / "named.db";
    ASSERT_EQ(test::run_korvane_cli("ingest " + quoted(document) + " " + quoted(db), dir).status,
              0);

    const auto shown = test::run_korvane_cli_on_terminal("import " + quoted(db));
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find("red\\x1B[31m\\x0Dx\\u009B.txt"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find('\x1B'), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("\xC2\x9B"), std::string::npos) << shown.out;

    const auto piped = test::run_korvane_cli("import " + quoted(db), dir);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find(name + ".txt"), std::string::npos) << piped.out;
}

}  // namespace
}  // namespace korvane
