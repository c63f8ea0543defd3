#include "ingestion/destinations.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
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

    const std::vector<fs::path> paths = directory_database_paths(sources, databases);
    std::vector<std::string> names;
    for (const fs::path& p : paths) {
        EXPECT_EQ(p.parent_path(), databases);
        names.push_back(p.filename().string());
    }
    EXPECT_EQ(names, c.databases);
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
    const auto paths = directory_database_paths({dir.path() / "a.txt"}, dir.path());
    ASSERT_EQ(paths.size(), 1U);
    EXPECT_EQ(paths[0].filename(), "a_2.db");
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
