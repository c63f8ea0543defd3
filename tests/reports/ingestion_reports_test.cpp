/*
 * Checks the plain-text reports on the ingestion of one document or a whole directory by comparing
 * each complete text with the expected one. The builders take paths, an IngestionResult, or lists
 * of results and failures, and utf8() turns their UTF-32 text into bytes for the comparison.
 * sample_result() supplies a filled result that tests use as it is or partly overwrite. The
 * variation text is also tested by itself, with a table of modes.
 */
#include "reports/ingestion_reports.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "text/utf8.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A std::string rather than a literal, so that + can join it with the literals around it in the
// expected texts.
const std::string EQUALS(72, '=');
const std::string DASHES(72, '-');

std::string utf8(const std::u32string& text) { return to_utf8(text); }

// Returns a new object on each call, so a test may change its own without affecting others.
// Several counts are large enough to show the thousands separators.
IngestionResult sample_result() {
    IngestionResult r;
    r.source = "/home/user/docs/War and Peace.txt";
    r.database = "/opt/korvane/data/storage/databases/War_and_Peace.db";
    r.document_type = "TXT";
    r.character_count = 3'227'574;
    r.word_count = 566'321;
    r.line_count = 66'055;
    r.unique_symbol_count = 112;
    r.chunk_count = 4;
    r.removed_count = 1'002;
    r.variation_mode = "magnitude";
    r.variation_count = "";
    // Only the digits before the point reach the report, as ~10^5,176,543; the digit count beside
    // it comes from variation_digits.
    r.variation_log10 = "5176543.123456789012";
    r.variation_digits = "5176544";
    return r;
}

TEST(IngestionReports, CompletionReport) {
    EXPECT_EQ(utf8(build_ingestion_complete_report(sample_result())),
              "DOCUMENT INGESTION COMPLETE\n" + EQUALS +
                  "\n"
                  "Source: /home/user/docs/War and Peace.txt\n"
                  "Type: TXT\n"
                  "Database: /opt/korvane/data/storage/databases/War_and_Peace.db\n"
                  "Schema: 6 / chunked source\n"
                  "\n"
                  "Characters retained: 3,227,574\n"
                  "Words detected: 566,321\n"
                  "Lines detected: 66,055\n"
                  "Unique symbols: 112\n"
                  "Stored source chunks: 4\n"
                  "Unsupported characters removed: 1,002\n"
                  "Unique variation space: ~10^5,176,543 (5,176,544 digits)\n"
                  "\n"
                  "Status: COMPLETE\n"
                  "The source was streamed directly to SQLite and was not loaded wholesale into "
                  "the editor.");
}

// mode, count, log10 and digits are copied into the IngestionResult, and text is the expected
// output. Mode exact with count 3628800 gives 3,628,800. Mode magnitude with log10
// 4000.999999999999 gives ~10^4,000, where rounding would give 4,001.
struct VariationCase {
    const char* label;
    const char* mode;
    const char* count;
    const char* log10;
    const char* digits;
    const char* text;
};

// The suite has no name generator, so its test names end in an index; the label printed here tells
// which case failed.
void PrintTo(const VariationCase& c, std::ostream* os) { *os << c.label; }

class VariationText : public ::testing::TestWithParam<VariationCase> {};

TEST_P(VariationText, ExactWithGroupingElseMagnitude) {
    IngestionResult r;
    r.variation_mode = GetParam().mode;
    r.variation_count = GetParam().count;
    r.variation_log10 = GetParam().log10;
    r.variation_digits = GetParam().digits;
    EXPECT_EQ(utf8(ingestion_variation_text(r)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VariationText,
    ::testing::Values(VariationCase{"empty_multiset", "exact", "1", "0.000000000000", "1", "1"},
                      VariationCase{"exact_grouped", "exact", "3628800", "6.559763032876", "7",
                                    "3,628,800"},
                      // The integer part is cut, not rounded.
                      VariationCase{"magnitude", "magnitude", "", "4000.999999999999", "4001",
                                    "~10^4,000 (4,001 digits)"},
                      // An exact mode without its count still says something true.
                      VariationCase{"exact_without_count", "exact", "", "12.301029995664", "13",
                                    "~10^12 (13 digits)"}));

TEST(IngestionReports, StartReports) {
    // The text ends with the ellipsis, without a final line break.
    EXPECT_EQ(utf8(build_ingestion_start_report("/docs/a.pdf", "/db/a.db")),
              "DOCUMENT INGESTION\n" + EQUALS +
                  "\nSource: /docs/a.pdf\nDestination: /db/a.db\nMode: STREAMING\n"
                  "Status: INGESTING\u2026");
    EXPECT_EQ(utf8(build_directory_ingestion_start_report(1'200, "/db")),
              "DOCUMENT DIRECTORY INGESTION\n" + EQUALS +
                  "\nDocuments queued: 1,200\nDatabase directory: /db\n"
                  "Supported formats: PDF, TXT, CSV\nMode: SEQUENTIAL STREAMING\n"
                  "Status: INGESTING\u2026");
}

TEST(IngestionReports, DirectoryReportListsFileNamesInTheOrderJobsEnded) {
    IngestionResult second = sample_result();
    IngestionResult first = sample_result();
    // The four fields changed here are the ones a row of the created list shows, so the two rows
    // differ in every part.
    first.source = "/docs/b.csv";
    first.database = "/db/b.db";
    first.word_count = 1;
    first.character_count = 1'000;
    // A failure row is the file name, a colon and the message unchanged, so a message that already
    // contains the path repeats it, as for bad.txt.
    const std::vector<IngestionFailure> failures = {
        {"/docs/bad.txt", "/docs/bad.txt: invalid UTF-8 byte sequence at byte offset 3"},
        {"/docs/scan.pdf", "PDF document cannot be read"}};
    // first is passed before second and the rows keep that order; nothing sorts them by name.
    EXPECT_EQ(utf8(build_directory_ingestion_report(4, {first, second}, failures, "/db")),
              "DOCUMENT DIRECTORY INGESTION COMPLETE\n" + EQUALS +
                  "\n"
                  "Documents discovered: 4\n"
                  "Successfully ingested: 2\n"
                  "Failed: 2\n"
                  "Database directory: /db\n"
                  "\n"
                  "CREATED DATABASES\n" +
                  DASHES +
                  "\n"
                  "b.csv -> b.db  [1 words / 1,000 chars]\n"
                  "War and Peace.txt -> War_and_Peace.db  [566,321 words / 3,227,574 chars]\n"
                  "\n"
                  "FAILED DOCUMENTS\n" +
                  DASHES +
                  "\n"
                  "bad.txt: /docs/bad.txt: invalid UTF-8 byte sequence at byte offset 3\n"
                  "scan.pdf: PDF document cannot be read");
}

TEST(IngestionReports, DirectoryReportWithoutSuccessesOrFailures) {
    const std::string heading = "DOCUMENT DIRECTORY INGESTION COMPLETE\n" + EQUALS + "\n";
    // Every job failed: the created list is there, empty.
    EXPECT_EQ(utf8(build_directory_ingestion_report(1'000, {}, {{"/d/x.txt", "gone"}}, "/db")),
              heading +
                  "Documents discovered: 1,000\nSuccessfully ingested: 0\nFailed: 1\n"
                  "Database directory: /db\n\nCREATED DATABASES\n" +
                  DASHES + "\n\nFAILED DOCUMENTS\n" + DASHES + "\nx.txt: gone");
    // No failure: no failure section at all.
    IngestionResult r = sample_result();
    // Without a failure section the text ends right after the last created row, with no blank line
    // behind it.
    EXPECT_EQ(utf8(build_directory_ingestion_report(1, {r}, {}, "/db")),
              heading +
                  "Documents discovered: 1\nSuccessfully ingested: 1\nFailed: 0\n"
                  "Database directory: /db\n\nCREATED DATABASES\n" +
                  DASHES +
                  "\nWar and Peace.txt -> War_and_Peace.db  [566,321 words / 3,227,574 chars]");
}

// File names are bytes: one that is not UTF-8 is still reported, its stray byte shown as U+FFFD.
TEST(IngestionReports, NamesThatAreNotUtf8StillReport) {
    // \xE9 would open a three-byte sequence, but a full stop follows, so that byte alone is
    // replaced and .txt is kept. \xFF never occurs in UTF-8, and the message gets the same
    // treatment as the name. The bytes EF BF BD in the expected text are U+FFFD in UTF-8.
    EXPECT_EQ(
        utf8(build_directory_ingestion_report(1, {}, {{"/d/caf\xE9.txt", "bad \xFF"}}, "/db")),
        "DOCUMENT DIRECTORY INGESTION COMPLETE\n" + EQUALS +
            "\nDocuments discovered: 1\nSuccessfully ingested: 0\nFailed: 1\n"
            "Database directory: /db\n\nCREATED DATABASES\n" +
            DASHES + "\n\nFAILED DOCUMENTS\n" + DASHES + "\ncaf\xEF\xBF\xBD.txt: bad \xEF\xBF\xBD");
}

}  // namespace
}  // namespace korvane
