/*
 * Checks by table how a free text becomes a file name stem and how a file name splits into stem
 * and suffix. Each table row is one test, and the PrintTo overloads give GoogleTest a readable
 * form of the row for its messages.
 */
#include "text/file_names.hpp"

#include <gtest/gtest.h>

#include "describe.hpp"

namespace korvane {
namespace {

struct StemCase {
    std::u32string input;
    const char* stem;
};

inline void PrintTo(const StemCase& c, std::ostream* os) { *os << test::describe(c.input); }

class SafeFilename : public ::testing::TestWithParam<StemCase> {};

TEST_P(SafeFilename, MakesAStem) { EXPECT_EQ(safe_filename(GetParam().input), GetParam().stem); }

// A run of characters outside ASCII letters, digits and hyphens becomes one underscore, then
// underscores and hyphens are trimmed from both ends: "notes (1)" turns into "notes_1_" and ends
// as "notes_1". Hyphens inside stay as they are, as in "a--b". When nothing is left, the stem is
// "generated_entity".
INSTANTIATE_TEST_SUITE_P(
    Table, SafeFilename,
    ::testing::Values(StemCase{U"My Report 2024", "My_Report_2024"},
                      StemCase{U"  caf\u00E9 au lait.final ", "caf_au_lait_final"},
                      StemCase{U"Q3 results - final", "Q3_results_-_final"},
                      StemCase{U"notes (1)", "notes_1"}, StemCase{U"a\tb", "a_b"},
                      StemCase{U"__a--b__", "a--b"}, StemCase{U"report-final_", "report-final"},
                      StemCase{U"-x-", "x"}, StemCase{U"---", "generated_entity"},
                      StemCase{U"", "generated_entity"}, StemCase{U"   ", "generated_entity"},
                      StemCase{U"\u4E2D\u6587\u5B57", "generated_entity"},
                      StemCase{U"\u00DCn\u00EFc\u00F6d\u00E9", "n_c_d"},
                      StemCase{U"\u3000wide\u3000", "wide"}, StemCase{U"a_-_b", "a_-_b"}));

struct SuffixCase {
    const char* name;
    const char* suffix;
    const char* stem;
    const char* lower;
};

inline void PrintTo(const SuffixCase& c, std::ostream* os) { *os << c.name; }

class FileSuffix : public ::testing::TestWithParam<SuffixCase> {};

// Suffix and stem together give the name back, in its own case; only lower_suffix changes the
// case.
TEST_P(FileSuffix, SplitsAtTheLastInnerDot) {
    EXPECT_EQ(file_suffix(GetParam().name), GetParam().suffix);
    EXPECT_EQ(file_stem(GetParam().name), GetParam().stem);
    EXPECT_EQ(lower_suffix(GetParam().name), GetParam().lower);
}

// Only the last dot splits, so "a.tar.gz" gives "a.tar" and ".gz". A dot that is first or last
// does not split, so ".db" and "name." are all stem.
INSTANTIATE_TEST_SUITE_P(Table, FileSuffix,
                         ::testing::Values(SuffixCase{"report.TXT", ".TXT", "report", ".txt"},
                                           SuffixCase{".db", "", ".db", ""},
                                           SuffixCase{"name.", "", "name.", ""},
                                           SuffixCase{"a.tar.gz", ".gz", "a.tar", ".gz"},
                                           SuffixCase{"plain", "", "plain", ""},
                                           SuffixCase{"x.Db", ".Db", "x", ".db"}));

}  // namespace
}  // namespace korvane
