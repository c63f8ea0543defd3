#include "ingestion/destinations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "describe.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// ---- names in the database directory for a queue of documents -------------------------------

struct NamingCase {
    const char* label;
    std::vector<std::string> existing;  // entries of the database directory; "/" ends a folder
    std::vector<std::string> sources;
    std::vector<std::string> databases;
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.label; }

class DirectoryNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(DirectoryNaming, NeverCollides) {
    const NamingCase& c = GetParam();
    test::TempDir dir;
    const fs::path databases = dir.path() / "databases";
    fs::create_directory(databases);
    for (const std::string& entry : c.existing) {
        if (entry.ends_with("/")) {
            fs::create_directory(databases / entry.substr(0, entry.size() - 1));
        } else {
            dir.write("databases/" + entry, "x");
        }
    }
    std::vector<fs::path> sources;
    for (const std::string& name : c.sources) sources.push_back(dir.path() / "docs" / name);

    std::vector<std::string> names;
    {
        const DatabaseNameClaims claims(sources, databases);
        for (const fs::path& p : claims.paths()) {
            EXPECT_EQ(p.parent_path(), databases);
            names.push_back(p.filename().string());
            // Claimed: an empty file holds the name until its job starts.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
            EXPECT_EQ(test::read_file(p), "") << p;
        }
    }
    EXPECT_EQ(names, c.databases);
    // Claims no job took are gone again; what was there before is untouched.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(databases)) {
        left.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(left.begin(), left.end());
    std::vector<std::string> existing = c.existing;
    std::sort(existing.begin(), existing.end());
    EXPECT_EQ(left, existing);
    for (const std::string& entry : c.existing) {
        if (!entry.ends_with("/")) {
            EXPECT_EQ(test::read_file(databases / entry), "x");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Queues, DirectoryNaming,
    ::testing::Values(
        NamingCase{"existing_database",
                   {"notes.db"},
                   {"notes.pdf", "notes.txt"},
                   {"notes_2.db", "notes_3.db"}},
        // x_2.txt wants x_2.db, which x.txt has taken already.
        NamingCase{"numbered_stem_meets_numbered_name",
                   {},
                   {"x.pdf", "x.txt", "x_2.txt"},
                   {"x.db", "x_2.db", "x_2_2.db"}},
        NamingCase{
            "stems_equal_once_made_safe", {}, {"a b.txt", "a_b.csv"}, {"a_b.db", "a_b_2.db"}},
        NamingCase{"a_folder_blocks_its_name", {"report.db/"}, {"report.txt"}, {"report_2.db"}},
        NamingCase{"names_compare_with_case", {"Notes.db"}, {"notes.txt"}, {"notes.db"}},
        NamingCase{"nothing_usable_in_the_stem",
                   {},
                   {"\xE2\x98\x83.txt", "(!).csv"},
                   {"generated_entity.db", "generated_entity_2.db"}}));

TEST(DirectoryNaming, DanglingLinkBlocksItsName) {
    test::TempDir dir;
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "a.db");
    const DatabaseNameClaims claims({dir.path() / "a.txt"}, dir.path());
    ASSERT_EQ(claims.paths().size(), 1U);
    EXPECT_EQ(claims.paths()[0].filename(), "a_2.db");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "a.db"));
}

// ---- what happens at a claimed name before its job starts ----------------------------------

// Puts a file with `bytes` at `path` the way a careful program replaces one: written under
// another name, then renamed over it, so that the old file lives until the new one is in place.
void replace_with(const fs::path& path, const std::string& bytes) {
    const fs::path incoming = path.parent_path() / ("incoming-" + path.filename().string());
    std::ofstream(incoming, std::ios::binary) << bytes;
    fs::rename(incoming, path);
}

struct MeddlingCase {
    const char* label;
    std::function<void(const fs::path& databases)> meddle;  // after the names were claimed
    std::string taken;                                      // the name a.txt's job writes
    std::vector<std::pair<std::string, std::string>> kept;  // others' files, byte for byte
};

void PrintTo(const MeddlingCase& c, std::ostream* os) { *os << c.label; }

class ClaimedName : public ::testing::TestWithParam<MeddlingCase> {};

TEST_P(ClaimedName, IsWrittenOnlyWhileStillOurs) {
    const MeddlingCase& c = GetParam();
    test::TempDir dir;
    const fs::path databases = dir.path();
    DatabaseNameClaims claims({dir.path() / "docs/a.txt", dir.path() / "docs/b.txt"}, databases);
    ASSERT_EQ(claims.paths(), (std::vector<fs::path>{databases / "a.db", databases / "b.db"}));
    c.meddle(databases);

    const fs::path taken = claims.take(databases / "a.db");
    EXPECT_EQ(taken, databases / c.taken);
    // The job's name is claimed as well: an empty file nobody else will pick.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(taken)));
    EXPECT_EQ(test::read_file(taken), "");
    for (const auto& [name, bytes] : c.kept) {
        EXPECT_EQ(test::read_file(databases / name), bytes) << name;
    }
    // The other job's claim is not disturbed.
    EXPECT_EQ(claims.take(databases / "b.db"), databases / "b.db");
}

INSTANTIATE_TEST_SUITE_P(
    BeforeTheJob, ClaimedName,
    ::testing::Values(
        MeddlingCase{"left_alone", [](const fs::path&) {}, "a.db", {}},
        MeddlingCase{"replaced_by_a_file",
                     [](const fs::path& d) { replace_with(d / "a.db", "theirs"); },
                     "a_2.db",
                     {{"a.db", "theirs"}}},
        // An empty file of someone else's is theirs all the same.
        MeddlingCase{"replaced_by_an_empty_file",
                     [](const fs::path& d) { replace_with(d / "a.db", ""); },
                     "a_2.db",
                     {{"a.db", ""}}},
        MeddlingCase{"written_into",
                     [](const fs::path& d) {
                         std::ofstream(d / "a.db", std::ios::binary | std::ios::app) << "theirs";
                     },
                     "a_2.db",
                     {{"a.db", "theirs"}}},
        MeddlingCase{"replaced_and_the_next_name_taken",
                     [](const fs::path& d) {
                         replace_with(d / "a.db", "theirs");
                         replace_with(d / "a_2.db", "also theirs");
                     },
                     "a_3.db",
                     {{"a.db", "theirs"}, {"a_2.db", "also theirs"}}},
        MeddlingCase{"replaced_by_a_link_to_the_claim",
                     [](const fs::path& d) {
                         fs::rename(d / "a.db", d / "moved.db");
                         fs::create_symlink(d / "moved.db", d / "a.db");
                     },
                     "a_2.db",
                     {}},
        // Gone without a trace: the name is free again, and still this job's.
        MeddlingCase{"removed", [](const fs::path& d) { fs::remove(d / "a.db"); }, "a.db", {}}));

TEST(ClaimedName, ReplacedByAFolderIsLeftAlone) {
    test::TempDir dir;
    DatabaseNameClaims claims({dir.path() / "a.txt"}, dir.path());
    fs::remove(dir.path() / "a.db");
    fs::create_directory(dir.path() / "a.db");
    EXPECT_EQ(claims.take(dir.path() / "a.db"), dir.path() / "a_2.db");
    EXPECT_TRUE(fs::is_directory(dir.path() / "a.db"));
}

// A queue that ends early removes the claims of the jobs that never started, and only those:
// a database a job made, a claim of a job that failed after its writer removed it, and what
// someone else put at a claimed name all stay as they are.
TEST(ClaimedName, UnusedClaimsGoWhenTheQueueEnds) {
    test::TempDir dir;
    const fs::path d = dir.path();
    {
        DatabaseNameClaims claims({d / "a.txt", d / "b.txt", d / "c.txt", d / "e.txt"}, d);
        ASSERT_EQ(claims.take(d / "a.db"), d / "a.db");
        replace_with(d / "a.db", "a finished database");  // as the writer replaces its claim
        replace_with(d / "c.db", "theirs");
        ASSERT_EQ(claims.take(d / "e.db"), d / "e.db");  // a job that fails before it writes
        claims.release(d / "e.db");
        EXPECT_FALSE(fs::exists(d / "e.db"));
        claims.release(d / "a.db");  // the finished database is not a claim any more
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(d)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.db", "c.db"}));
    EXPECT_EQ(test::read_file(d / "a.db"), "a finished database");
    EXPECT_EQ(test::read_file(d / "c.db"), "theirs");
}

TEST(ClaimedName, AnUnknownPathIsGivenBackAsItIs) {
    test::TempDir dir;
    DatabaseNameClaims claims({dir.path() / "a.txt"}, dir.path());
    EXPECT_EQ(claims.take(dir.path() / "other.db"), dir.path() / "other.db");
    EXPECT_FALSE(fs::exists(dir.path() / "other.db"));
}

// ---- one document ------------------------------------------------------------------------------

TEST(SuggestedDatabasePath, IsTheSafeStemInTheDatabaseDirectory) {
    EXPECT_EQ(suggested_database_path("/docs/My Notes (v2).txt", "/data/databases"),
              fs::path("/data/databases/My_Notes_v2.db"));
    EXPECT_EQ(suggested_database_path("/docs/scan.tar.pdf", "/db"), fs::path("/db/scan_tar.db"));
}

struct SuffixCase {
    const char* chosen;
    const char* used;
};

void PrintTo(const SuffixCase& c, std::ostream* os) {
    *os << test::describe(std::string_view(c.chosen));
}

class DatabaseSuffix : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(DatabaseSuffix, EndsInDb) {
    EXPECT_EQ(with_database_suffix(GetParam().chosen), fs::path(GetParam().used));
}

INSTANTIATE_TEST_SUITE_P(Names, DatabaseSuffix,
                         ::testing::Values(SuffixCase{"/d/mydata.sqlite", "/d/mydata.db"},
                                           SuffixCase{"/d/mydata", "/d/mydata.db"},
                                           SuffixCase{"/d/report.DB", "/d/report.DB"},
                                           SuffixCase{"/d/archive.tar.gz", "/d/archive.tar.db"},
                                           SuffixCase{"/d/.db", "/d/.db.db"},
                                           SuffixCase{"/d/trailing.", "/d/trailing..db"},
                                           SuffixCase{"relative.txt", "relative.db"}));

}  // namespace
}  // namespace korvane
