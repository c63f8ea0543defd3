/*
 * Checks which file names has_db_suffix accepts as databases, with one test run for each row of a
 * table.
 */
#include "batch/batch_processing.hpp"

#include <ostream>
#include <string_view>

#include <gtest/gtest.h>

#include "describe.hpp"

namespace korvane {
namespace {

struct SuffixCase {
    const char* name;
    bool database;
};
inline void PrintTo(const SuffixCase& c, std::ostream* os) {
    *os << test::describe(std::string_view(c.name));
}

class DbSuffix : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(DbSuffix, MarksDatabaseFiles) {
    EXPECT_EQ(has_db_suffix(GetParam().name), GetParam().database);
}

// Case is ignored and only the last suffix counts, so "a.db.bak" is refused. ".db" is a bare dot
// name without an extension, and "db" has no dot at all.
INSTANTIATE_TEST_SUITE_P(Table, DbSuffix,
                         ::testing::Values(SuffixCase{"a.db", true}, SuffixCase{"a.DB", true},
                                           SuffixCase{"a.Sqlite", true},
                                           SuffixCase{"a.SQLITE3", true}, SuffixCase{".db", false},
                                           SuffixCase{"a.dat", false},
                                           SuffixCase{"a.db.bak", false}, SuffixCase{"db", false}));

}  // namespace
}  // namespace korvane
