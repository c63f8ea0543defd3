// korvane-cli export, run as a user runs it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "run_cli.hpp"
#include "sqlite_rows.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::query_rows;
using test::Rows;

// The input holds two characters the sanitizer drops, BEL and U+200B, and arrives through standard
// input. The notice about them goes to standard error, so standard output carries just the success
// line, which names the database by file name and not by path.
TEST(CliExport, WritesTheSanitizedTextAsTheWindowWould) {
    test::TempDir dir;
    const auto input = dir.write("in.txt", "Hello,\x07 world\xE2\x80\x8B");
    const fs::path db = dir.path() / "out" / "hello.db";
    // The older file is not a database. The queries below can succeed only if export replaced it
    // whole.
    dir.write("out/hello.db", "an older file");

    // A "-" as the source means standard input, and the shell performs the "<" redirection.
    const auto r = test::run_korvane_cli("export - " + db.string() + " <" + input.string(), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Created schema-6 entity database: hello.db\n");
    EXPECT_EQ(r.err, "Sanitizer removed 2 unsupported control character(s).\n");
    EXPECT_EQ(query_rows(db, "SELECT sequence, text FROM source_chunks"),
              (Rows{{"1", "Hello, world"}}));
    // The rows come back in the order they were inserted, whatever the order inside IN, so the
    // expected values also pin that order. "Hello, world" has 12 characters. The stored removal
    // count is 0 although two characters were dropped: the database describes the text as already
    // sanitized, and only the notice on standard error tells of the removal.
    EXPECT_EQ(
        query_rows(db,
                   "SELECT value FROM metadata WHERE key IN ('source_name', 'character_count', "
                   "'unsupported_characters_removed') ORDER BY rowid"),
        (Rows{{"manual_input"}, {"12"}, {"0"}}));
}

TEST(CliExport, FailuresGoToStandardErrorAndLeaveNoFile) {
    test::TempDir dir;
    const auto input = dir.write("in.txt", "abc");

    // The destination exists as a directory: it is not replaced.
    const fs::path folder = dir.path() / "folder.db";
    // An empty directory is the delicate case, because a plain remove call would delete it and let
    // the export go on. The check after the run shows it is still a directory.
    fs::create_directory(folder);
    const auto occupied =
        test::run_korvane_cli("export " + input.string() + " " + folder.string(), dir);
    EXPECT_EQ(occupied.status, 1);
    EXPECT_EQ(occupied.out, "");
    EXPECT_EQ(occupied.err, "korvane-cli: Is a directory: '" + folder.string() + "'\n");
    EXPECT_TRUE(fs::is_directory(folder));

    // The parent of x.db is a regular file, so no directory can be made or opened there and the
    // system's own reason has to come through.
    const fs::path blocked = dir.write("plain.txt", "x") / "x.db";
    const auto no_dir =
        test::run_korvane_cli("export " + input.string() + " " + blocked.string(), dir);
    EXPECT_EQ(no_dir.status, 1);
    EXPECT_NE(no_dir.err.find("Not a directory"), std::string::npos) << no_dir.err;

    // Nothing to write: the destination is not touched at all.
    const fs::path untouched = dir.write("keep.db", "keep");
    // A single BEL leaves nothing once sanitized. The removal notice comes first and the error
    // second, so the reader learns why a file that is not empty counts as having no text.
    const auto empty = test::run_korvane_cli(
        "export " + dir.write("bells.txt", "\x07").string() + " " + untouched.string(), dir);
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err,
              "Sanitizer removed 1 unsupported control character(s).\n"
              "korvane-cli: " +
                  (dir.path() / "bells.txt").string() +
                  ": no text (empty once unsupported characters are removed)\n");
    EXPECT_EQ(test::read_file(untouched), "keep");

    // The byte C0 can never occur in UTF-8. Such input is refused and not repaired, and since
    // bad.db did not exist before, its absence shows that the refusal left nothing behind.
    const auto invalid =
        test::run_korvane_cli("export " + dir.write("bad.txt", "ab\xC0\xAF").string() + " " +
                                  (dir.path() / "bad.db").string(),
                              dir);
    EXPECT_EQ(invalid.status, 1);
    EXPECT_NE(invalid.err.find("invalid UTF-8"), std::string::npos) << invalid.err;
    EXPECT_FALSE(fs::exists(dir.path() / "bad.db"));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The expected figures follow from sorting the arrangements of "bca". Three distinct letters give
// 3! = 6, in the order abc, acb, bac, bca, cab, cba. Three come before the match, so it passes on
// attempt 4 after 4 calculations.
TEST(CliExportReconstruct, StoresTheVerificationRecord) {
    test::TempDir dir;
    const auto input = dir.write("bca.txt", "bca");
    const fs::path db = dir.path() / "bca.db";
    const auto r =
        test::run_korvane_cli("export --reconstruct " + input.string() + " " + db.string(), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query_rows(db, "SELECT key, value FROM reconstruction ORDER BY rowid"),
              (Rows{{"status", "PASS"},
                    {"method", "EXHAUSTIVE"},
                    {"reconstructed", "bca"},
                    {"total_variations", "6"},
                    {"variations_before_pass", "3"},
                    {"pass_attempt", "4"},
                    {"calculations", "4"},
                    {"ordering", "Unicode/codepoint lexicographic"}}));

    // A text of 1001 equal letters has only one distinct arrangement, so the refusal depends on
    // the length of the text and not on the size of its variation space.
    const auto too_long = dir.write("long.txt", std::string(1001, 'a'));
    const fs::path refused = dir.path() / "long.db";
    const auto l = test::run_korvane_cli(
        "export --reconstruct " + too_long.string() + " " + refused.string(), dir);
    EXPECT_EQ(l.status, 1);
    EXPECT_FALSE(l.err.empty());
    EXPECT_FALSE(fs::exists(refused));
}

// However the destination names the text file it is made from (the same spelling, another
// spelling, a hard link), export refuses before anything is deleted.
struct OwnSourceCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // A function and not a ready path, because the temporary directory exists only once the test
    // runs. The lambdas below capture nothing, which is what lets them convert to this plain
    // pointer.
    std::string (*destination)(const test::TempDir& dir);
};

class CliExportOwnSource : public ::testing::TestWithParam<OwnSourceCase> {};

TEST_P(CliExportOwnSource, RefusesAndKeepsTheText) {
    test::TempDir dir;
    const fs::path notes = dir.write("notes.txt", "precious words\n");
    // Must come after notes.txt is written: the hard link case creates its link here, and that
    // needs an existing target.
    const std::string destination = GetParam().destination(dir);
    const auto r = test::run_korvane_cli("export " + notes.string() + " " + destination, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "korvane-cli: the destination is the document itself: '" + destination + "'\n");
    EXPECT_EQ(test::read_file(notes), "precious words\n");
    EXPECT_FALSE(test::any_side_file(notes));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, CliExportOwnSource,
    ::testing::Values(OwnSourceCase{"same_path",
                                    [](const test::TempDir& d) {
                                        return (d.path() / "notes.txt").string();
                                    }},
                      OwnSourceCase{"dotted_path",
                                    [](const test::TempDir& d) {
                                        // Joining paths does not normalize them, so the "." stays
                                        // in the argument and a plain comparison of the two
                                        // strings would not match.
                                        return (d.path() / "." / "notes.txt").string();
                                    }},
                      OwnSourceCase{"hard_link",
                                    [](const test::TempDir& d) {
                                        // A hard link is a second name for the same file. No
                                        // cleaning up of the path reveals that; only comparing the
                                        // identity of the files does.
                                        const fs::path link = d.path() / "link.db";
                                        fs::create_hard_link(d.path() / "notes.txt", link);
                                        return link.string();
                                    }}),
    [](const auto& spelling) { return std::string(spelling.param.name); });

// A report that cannot be written (a full disk) is a failure with the system's reason.
TEST(CliOutput, AFailedWriteToStandardOutputFails) {
    // /dev/full is a device that refuses each write with "No space left on device", which stands
    // in for a full disk.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    test::TempDir dir;
    const auto input = dir.write("in.txt", "abc");
    const std::string err = (dir.path() / "err").string();
    // The command is put together here because standard output has to go to /dev/full, while
    // standard error is kept in a file to be read afterwards.
    const std::string command =
        std::string(KORVANE_CLI_PATH) + " report " + input.string() + " >/dev/full 2>" + err;
    const int raw = std::system(command.c_str());
    // The exit status is meaningful only when the process ended normally, so a crash must stop the
    // test here.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(test::read_file(err), "korvane-cli: write error: No space left on device\n");
}

}  // namespace
}  // namespace korvane
