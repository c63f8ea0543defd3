// The read-only import without the window: the role it shows, when a source goes back to the
// editor, and the copy of an open database.
#include "storage/database_import.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "sqlite_rows.hpp"
#include "storage/entity_writer.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// ---- the role shown
// ------------------------------------------------------------------------------

struct RoleCase {
    const char* name;
    // No value means that the key is left out of the metadata, which differs from storing an empty
    // text.
    std::optional<std::string> stored_role;
    // The old layout's source field; when it is present without a stored role, it may lead to the
    // legacy role.
    std::optional<std::string> source_text;
    bool valid;
    // The role expected from import_role, which can differ from the stored one.
    const char* shown;
};

void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

class ImportRole : public ::testing::TestWithParam<RoleCase> {};

TEST_P(ImportRole, InfersALegacyEntityOnlyFromAValidUnmarkedSource) {
    const RoleCase& c = GetParam();
    EntitySummary summary;
    // The keys are set only when the case has a value, so that absence itself is what gets tested.
    if (c.stored_role) summary.metadata["database_role"] = *c.stored_role;
    if (c.source_text) summary.metadata["source_text"] = *c.source_text;
    summary.valid = c.valid;
    EXPECT_EQ(import_role(summary), c.shown);
}

// A stored role wins, whatever the source or the validity. Without one, the legacy role needs both
// a valid summary and a source other than the mark "SEED"; a missing piece leads to "unknown". A
// stored "unknown" does not block the inference.
INSTANTIATE_TEST_SUITE_P(
    Roles, ImportRole,
    ::testing::Values(
        RoleCase{"stored", "generated_entity", std::nullopt, true, "generated_entity"},
        RoleCase{"stored_with_legacy_source", "generated_entity", "old", true, "generated_entity"},
        RoleCase{"seed_stored", "seed_read_only", std::nullopt, false, "seed_read_only"},
        RoleCase{"absent", std::nullopt, std::nullopt, true, "unknown"},
        RoleCase{"legacy_valid", std::nullopt, "old text", true, "legacy_generated_entity"},
        RoleCase{"legacy_invalid", std::nullopt, "old text", false, "unknown"},
        RoleCase{"legacy_seed_mark", std::nullopt, "SEED", true, "unknown"},
        RoleCase{"stored_unknown_counts_as_absent", "unknown", "old", true,
                 "legacy_generated_entity"}));

// The whole value must be digits. Leading zeros are accepted, so "007" is 7, but "3,000" and "12 "
// give 0 instead of their readable beginnings 3 and 12.
TEST(StoredCharacterCount, ReadsOnlyDecimalIntegers) {
    EXPECT_EQ(stored_character_count({}), 0);
    EXPECT_EQ(stored_character_count({{"character_count", ""}}), 0);
    EXPECT_EQ(stored_character_count({{"character_count", "3000000"}}), 3'000'000);
    EXPECT_EQ(stored_character_count({{"character_count", "007"}}), 7);
    EXPECT_EQ(stored_character_count({{"character_count", "3,000"}}), 0);
    EXPECT_EQ(stored_character_count({{"character_count", "12 "}}), 0);
}

// ---- what goes back to the editor -----------------------------------------------------------

struct RestoreCase {
    const char* name;
    // Length of the source in code points, the unit in which the limit is measured.
    std::size_t characters;
    bool restored;
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class ImportRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(ImportRestore, RestoresUpToTheLimitOfStoredCharacters) {
    test::TempDir dir;
    const fs::path db = dir.path() / "e.db";
    // The accented letter takes two bytes in UTF-8. At the limit the source is 4,194,304 bytes
    // long, so a limit applied to bytes would fail the middle case.
    const std::u32string source(GetParam().characters, U'\u00E9');
    create_entity_db(db, source);

    const DatabaseImport imported = import_database(db);
    EXPECT_TRUE(imported.is_valid_entity());
    // The count is reported even when the source is too long to be restored.
    EXPECT_EQ(imported.stored_characters, static_cast<std::int64_t>(source.size()));
    EXPECT_EQ(imported.restored_source.has_value(), GetParam().restored);
    // The optional may be read only when it is set; its absence has already been judged by the
    // line above.
    if (imported.restored_source) {
        EXPECT_EQ(*imported.restored_source, source);
    }
}

// The limit is 2^21 characters and is inclusive, which the last two cases fix from both sides.
INSTANTIATE_TEST_SUITE_P(Limit, ImportRestore,
                         ::testing::Values(RestoreCase{"small", 800, true},
                                           RestoreCase{"at_limit", 2'097'152, true},
                                           RestoreCase{"one_past_limit", 2'097'153, false}));

TEST(ImportDatabase, OnlyValidEntitiesAreRestored) {
    test::TempDir dir;
    const fs::path db = dir.path() / "e.db";
    create_entity_db(db, U"some text");
    // The change is made through SQLite directly, since it has to contradict the source that the
    // writer stored.
    sqlite3* con = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &con), SQLITE_OK);
    // The letter "s" occurs once in "some text", so a quantity of 9 no longer agrees with the
    // source.
    ASSERT_EQ(sqlite3_exec(con, "UPDATE genes SET quantity = 9 WHERE symbol = 's'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(con);

    const DatabaseImport mismatch = import_database(db);
    EXPECT_FALSE(mismatch.is_valid_entity());
    // The role comes from the metadata, which was not touched, so it survives the failed
    // validation.
    EXPECT_EQ(mismatch.role, "generated_entity");
    EXPECT_FALSE(mismatch.restored_source.has_value());

    EXPECT_THROW(import_database(dir.path() / "missing.db"), std::runtime_error);
}

// ---- the copy
// ------------------------------------------------------------------------------------

class CopyTest : public ::testing::Test {
  protected:
    // Must stay declared before source, whose initializer reads the directory path.
    test::TempDir dir;
    fs::path source = dir.path() / "open.db";

    void SetUp() override {
        std::string bytes;
        // Multiplying by 7, an odd number, runs through all 256 byte values, zero included, so the
        // copy has to be binary and cannot stop at a null byte.
        for (int i = 0; i < 300'000; ++i) bytes.push_back(static_cast<char>(i * 7));
        dir.write("open.db", bytes);
        ::chmod(source.c_str(), 0640);
        // The first entry is the access time and the second the modification time. They differ,
        // and both have nanoseconds, so a swap or a loss of precision shows.
        const timespec times[2] = {{1'000'000'000, 123'456'789}, {1'200'000'000, 987'654'321}};
        ::utimensat(AT_FDCWD, source.c_str(), times, 0);
    }

    // Uses a non-fatal check because the function returns a value, which GoogleTest's fatal
    // assertions do not allow. On failure the zeroed structure is returned.
    static struct stat stat_of(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st;
    }

    // Nothing but the expected files: no temporary copy left over.
    std::size_t entries() const {
        // Counts the direct entries of the directory; the default-constructed iterator marks the
        // end.
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }
};

TEST_F(CopyTest, KeepsBytesPermissionsAndTimesAndReplacesTheDestination) {
    // Other content, another length and, below, other permissions than the source, so that
    // leftovers of the old file would be noticed.
    const fs::path destination = dir.write("copy", "an older, shorter file");
    ::chmod(destination.c_str(), 0600);
    copy_database_file(source, destination);

    // Times first: reading a file may move its access time.
    const struct stat from = stat_of(source);
    const struct stat to = stat_of(destination);
    EXPECT_EQ(test::read_file(destination), test::read_file(source));
    // The mask removes the file type and leaves the permission bits with the set-ID and sticky
    // bits.
    EXPECT_EQ(to.st_mode & 07777, 0640u);
    EXPECT_EQ(to.st_mtim.tv_sec, 1'200'000'000);
    EXPECT_EQ(to.st_mtim.tv_nsec, 987'654'321);
    EXPECT_EQ(to.st_atim.tv_sec, 1'000'000'000);
    EXPECT_EQ(to.st_atim.tv_nsec, 123'456'789);
    // The source keeps its own modification time after being copied.
    EXPECT_EQ(from.st_mtim.tv_sec, 1'200'000'000);
    EXPECT_EQ(entries(), 2u);
}

// The copy must reach the file behind the link. Replacing the destination name itself would turn
// the link into a regular file and leave real.db with its old content.
TEST_F(CopyTest, WritesThroughALinkAtTheDestination) {
    const fs::path real = dir.write("real.db", "old");
    const fs::path link = dir.path() / "link.db";
    fs::create_symlink(real, link);
    copy_database_file(source, link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::read_file(real), test::read_file(source));
}

TEST_F(CopyTest, RefusesToCopyAFileOntoItselfByAnyName) {
    const std::string before = test::read_file(source);
    fs::create_symlink(source, dir.path() / "alias.db");
    // A hard link is a second real name for the same file, so comparing resolved paths would not
    // recognise it.
    fs::create_hard_link(source, dir.path() / "hard.db");
    for (const fs::path& same :
         {source, dir.path() / "alias.db", dir.path() / "hard.db", dir.path() / "." / "open.db"}) {
        try {
            copy_database_file(source, same);
            ADD_FAILURE() << "copied onto itself through " << same;
        } catch (const std::runtime_error& e) {
            // The message quotes both names as they were passed in, not as they resolve.
            EXPECT_EQ(std::string(e.what()),
                      "'" + source.string() + "' and '" + same.string() + "' are the same file");
        }
        // Compared after each attempt, since opening the file for writing first would already have
        // emptied it.
        EXPECT_EQ(test::read_file(source), before);
    }
    // The database and its two links; no temporary file remains after the four refusals.
    EXPECT_EQ(entries(), 3u);
}

TEST_F(CopyTest, FailuresCarryTheSystemMessageAndLeaveNothing) {
    const fs::path missing = dir.path() / "missing.db";
    try {
        copy_database_file(missing, dir.path() / "x.db");
        ADD_FAILURE() << "copied a missing file";
    } catch (const std::runtime_error& e) {
        // The path in the message is the one that failed: the source here, the destination in the
        // next case.
        EXPECT_EQ(std::string(e.what()), "No such file or directory: '" + missing.string() + "'");
    }

    const fs::path nowhere = dir.path() / "no such dir" / "x.db";
    try {
        copy_database_file(source, nowhere);
        ADD_FAILURE() << "copied into a missing directory";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "No such file or directory: '" + nowhere.string() + "'");
    }

    // A directory in the way is not replaced, and no temporary copy stays beside it.
    fs::create_directory(dir.path() / "folder.db");
    EXPECT_THROW(copy_database_file(source, dir.path() / "folder.db"), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder.db"));
    // A directory is refused as a source as well, and y.db must not appear.
    EXPECT_THROW(copy_database_file(dir.path(), dir.path() / "y.db"), std::runtime_error);
    // Only open.db and folder.db are left after four failed copies.
    EXPECT_EQ(entries(), 2u);
}

}  // namespace
}  // namespace korvane
