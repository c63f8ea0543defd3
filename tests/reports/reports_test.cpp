/*
 * Checks the two plain-text reports, the one for an analysed text and the one for a database
 * import, mostly line by line. Entity tests pass a text through the analysis and the report
 * builder, split the result into lines and address them by index, so an added or removed line
 * shifts the later expectations. Import tests start from one sample import filled in by hand,
 * without a database, and change only the fields under test. The last test covers the number
 * grouping and padding helpers directly.
 */
#include "reports/reports.hpp"

#include <algorithm>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "report_lines.hpp"

#include "expected_reports.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane {
namespace {

// The text is taken by value and moved into the analysis, so a caller that needs it again, as the
// magnitude test does, passes a copy.
std::u32string report_of(std::u32string text) {
    return build_entity_report(analyze_entity_text(std::move(text)));
}

using test::lines_of;

TEST(EntityReport, HelloWorldLineForLine) {
    EXPECT_EQ(to_utf8(report_of(U"Hello, world")), to_utf8(test::hello_world_report()));
}

TEST(EntityReport, ThreeSpaces) {
    const auto lines = lines_of(report_of(U"   "));
    // The list starts after the two heading lines. Its first entry is the label "Input:", one
    // separating space and then the three spaces of the text itself. One repeated symbol has a
    // single arrangement, hence one variation.
    const std::vector<std::u32string> expected_tail = {U"Input:    ",
                                                       U"Total characters: 3",
                                                       U"Unique symbols: 1",
                                                       U"Unique variations: 1",
                                                       U"Word count: 0",
                                                       U"Line count: 1",
                                                       U"Case sensitive: YES",
                                                       U"Spaces significant: YES",
                                                       U"",
                                                       U"SYMBOL COUNTS",
                                                       test::rule(U'-'),
                                                       U"<SPACE>      x 3",
                                                       U"",
                                                       U"STRUCTURAL / PUNCTUATION COUNTS",
                                                       test::rule(U'-'),
                                                       U"space                x 3"};
    // The size is asserted before the iterator arithmetic below, which needs at least two lines;
    // it also rules out extra lines at the end.
    ASSERT_EQ(lines.size(), 2 + expected_tail.size());
    EXPECT_EQ(std::vector<std::u32string>(lines.begin() + 2, lines.end()), expected_tail);
}

// The limit is inclusive: 8,000 characters are shown in full without a marker, while 8,001 are cut
// to the first 8,000.
TEST(EntityReport, PreviewStopsAtEightThousandCharacters) {
    const std::u32string exact(8000, U'x');
    EXPECT_EQ(lines_of(report_of(exact))[2], U"Input: " + exact);

    const std::u32string longer = exact + U"y";
    const auto lines = lines_of(report_of(longer));
    EXPECT_EQ(lines[2], U"Input: " + exact);
    // The marker takes a line of its own, which moves the total from index 3 to index 4. The total
    // still counts the whole text, not the preview.
    EXPECT_EQ(lines[3], U"[\u2026input preview truncated\u2026]");
    EXPECT_EQ(lines[4], U"Total characters: 8,001");
}

TEST(EntityReport, AstralCharacterIsOneCharacter) {
    // The emoji is one char32_t, so the text has two characters and 2! = 2 variations, although
    // the emoji would take two UTF-16 units.
    const auto lines = lines_of(report_of(U"a\U0001F600"));
    EXPECT_EQ(lines[3], U"Total characters: 2");
    EXPECT_EQ(lines[4], U"Unique symbols: 2");
    EXPECT_EQ(lines[5], U"Unique variations: 2");
    EXPECT_EQ(lines[6], U"Word count: 1");
    EXPECT_EQ(lines.back(), U"symbol               x 1");
}

TEST(EntityReport, SymbolsInCodePointOrderAndClassesByCountThenName) {
    // The nine characters include two exclamation marks. Symbols are listed by code point, from
    // tab (9) to "b" (98), with control characters and the space shown by name. In the second
    // section "!!" and ";" add up to three punctuation marks, and the classes that tie at one
    // follow alphabetically. The letters get no row there.
    const auto lines = lines_of(report_of(U"b\ta\r\n!! ;"));
    const std::vector<std::u32string> expected = {U"SYMBOL COUNTS",
                                                  test::rule(U'-'),
                                                  U"<TAB>        x 1",
                                                  U"<LF>         x 1",
                                                  U"<CR>         x 1",
                                                  U"<SPACE>      x 1",
                                                  U"!            x 2",
                                                  U";            x 1",
                                                  U"a            x 1",
                                                  U"b            x 1",
                                                  U"",
                                                  U"STRUCTURAL / PUNCTUATION COUNTS",
                                                  test::rule(U'-'),
                                                  U"punctuation          x 3",
                                                  U"carriage_return      x 1",
                                                  U"line_feed            x 1",
                                                  U"space                x 1",
                                                  U"tab                  x 1"};
    // Only the tail is compared, counted back from the end. The cast keeps the offset signed, as
    // iterator differences are.
    EXPECT_EQ(
        std::vector<std::u32string>(lines.end() - static_cast<long>(expected.size()), lines.end()),
        expected);
}

TEST(EntityReport, MagnitudeModeAddsTwoLines) {
    std::u32string text;
    // Every symbol occurs once, so the number of variations is 1464!, which has 4,001 digits and
    // is reported as a magnitude only.
    for (char32_t c = 0x4E00; c < 0x4E00 + 1464; ++c) text.push_back(c);
    const auto lines = lines_of(report_of(text));
    EXPECT_EQ(lines[5], U"Unique variations: ~10^4,000  (4,001 decimal digits)");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], U"");
    EXPECT_EQ(lines[lines.size() - 2], U"Calculation mode: LOG-GAMMA MAGNITUDE");
    EXPECT_EQ(lines.back(),
              U"Exact integer construction skipped because the result exceeds the configured "
              U"display-safe size.");

    // One symbol fewer gives 1463!, with 3,998 digits, which is still written out in full. The two
    // texts therefore lie on either side of the switch.
    text.pop_back();
    const auto exact_lines = lines_of(report_of(text));
    const std::u32string prefix = U"Unique variations: ";
    // Asserted first, because the length check below subtracts the prefix and would mean nothing
    // if the line started otherwise.
    ASSERT_EQ(exact_lines[5].substr(0, prefix.size()), prefix);
    // 3,998 digits grouped by threes: 1,333 groups, 1,332 commas.
    EXPECT_EQ(exact_lines[5].size() - prefix.size(), 3998u + 1332u);
    EXPECT_NE(exact_lines.back(),
              U"Exact integer construction skipped because the result exceeds the configured "
              U"display-safe size.");
}

// ---- the import report ---------------------------------------------------------------------

DatabaseImport sample_import() {
    // Base data for the import tests: a valid generated entity whose source was not restored. The
    // metadata is listed out of key order and includes an empty value and a non-ASCII key, so that
    // sorting and plain output both show.
    DatabaseImport imported;
    EntitySummary& s = imported.summary;
    s.path = "/data/some dir/entity.db";
    s.metadata = {{"project", "KORVANE"},
                  {"character_count", "40000"},
                  {"database_role", "generated_entity"},
                  {"zeta", ""},
                  {"\u00E9t\u00E9", "\u00E9"}};
    s.genes.add(U'a', 12);
    // The quantities are wider and narrower than their column. "12" is padded to eight places
    // before the code point, while "1,234,567" and "123,456,789" run over it uncut.
    s.genes.add(U' ', 1'234'567);
    s.genes.add(U'\U0001F600', 1);
    s.genes.add(U'\n', 123'456'789);
    s.valid = true;
    s.validation_message = "PASS";
    // Five characters with the line break counted, set against 40,000 stored ones, which brings
    // out the "5 of 40,000" line.
    s.preview = U"ab\ncd";
    imported.role = "generated_entity";
    imported.stored_characters = 40'000;
    return imported;
}

TEST(ImportReport, LineForLine) {
    // Metadata comes sorted by key, with the accented key after "zeta", and genes come by code
    // point, from the line feed to the emoji. The whole report is spelled out so that blank lines
    // and their order are checked too.
    const std::u32string expected = U"DATABASE IMPORT\n" + test::rule(U'=') +
                                    U"\n"
                                    U"File: /data/some dir/entity.db\n"
                                    U"Mode: READ ONLY\n"
                                    U"Role: generated_entity\n"
                                    U"Entity integrity: PASS\n"
                                    U"\n"
                                    U"METADATA\n" +
                                    test::rule(U'-') +
                                    U"\n"
                                    U"character_count: 40000\n"
                                    U"database_role: generated_entity\n"
                                    U"project: KORVANE\n"
                                    U"zeta: \n"
                                    U"\u00E9t\u00E9: \u00E9\n"
                                    U"\n"
                                    U"GENES / SYMBOLS\n" +
                                    test::rule(U'-') +
                                    U"\n"
                                    U"<LF>         x 123,456,789 U+000A\n"
                                    U"<SPACE>      x 1,234,567 U+0020\n"
                                    U"a            x 12       U+0061\n"
                                    U"\U0001F600            x 1        U+1F600\n"
                                    U"\n"
                                    U"SOURCE PREVIEW\n" +
                                    test::rule(U'-') +
                                    U"\n"
                                    U"ab\ncd\n"
                                    U"\n"
                                    U"[preview limited to 5 of 40,000 characters]\n"
                                    U"\n"
                                    U"Large entity retained as database-backed source.\n"
                                    U"The full source was intentionally NOT loaded into the Qt "
                                    U"editor.";
    EXPECT_EQ(to_utf8(build_import_report(sample_import())), to_utf8(expected));
}

// How the report ends, by what the import found.
struct ImportEndCase {
    const char* name;
    // Also selects the validation message that the test puts into the summary.
    bool valid;
    const char* role;
    // When set, the preview text doubles as the restored source; otherwise the optional stays
    // empty.
    bool restored;
    // Compared with the five characters of the sample preview to decide whether the "preview
    // limited" line appears.
    std::int64_t stored;
    std::vector<std::u32string> tail;  // the lines after the genes
};

// GoogleTest finds this by its name and prints the case name in failure output instead of the raw
// bytes of the struct.
void PrintTo(const ImportEndCase& c, std::ostream* os) { *os << c.name; }

class ImportReportEnd : public ::testing::TestWithParam<ImportEndCase> {};

TEST_P(ImportReportEnd, ClosesAsTheImportEnded) {
    const ImportEndCase& c = GetParam();
    DatabaseImport imported = sample_import();
    // Without genes, the heading and its rule are followed directly by the closing part, which is
    // what the expected tails hold.
    imported.summary.genes = SymbolCounts();
    imported.summary.valid = c.valid;
    imported.summary.validation_message = c.valid ? "PASS" : "gene/source integrity mismatch";
    imported.role = c.role;
    imported.stored_characters = c.stored;
    if (c.restored) imported.restored_source = imported.summary.preview;
    // An empty preview drops the whole preview section, so the seed case ends right after the
    // genes rule.
    if (std::string(c.role) == "seed_read_only") imported.summary.preview.clear();

    const auto lines = lines_of(build_import_report(imported));
    const auto genes = std::find(lines.begin(), lines.end(), U"GENES / SYMBOLS");
    ASSERT_NE(genes, lines.end());
    // Skips the heading and the rule beneath it. The assertion above guarantees that the heading
    // was found before the iterator moves.
    EXPECT_EQ(std::vector<std::u32string>(genes + 2, lines.end()), c.tail);
    EXPECT_EQ(lines[5], U"Entity integrity: " + widen(imported.summary.validation_message));
}

// The sample preview contains a line break and so fills two lines of the split report.
const std::vector<std::u32string> PREVIEW = {U"", U"SOURCE PREVIEW", test::rule(U'-'), U"ab",
                                             U"cd"};

// Joins the shared preview lines with the lines of one case. The left side is a copy, so PREVIEW
// itself is not changed. Argument-dependent lookup would search only std for these operands, so
// the operator has to be declared here, ahead of the table.
std::vector<std::u32string> operator+(std::vector<std::u32string> a,
                                      const std::vector<std::u32string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The closing sentences need a valid import with a known entity role: restored sources get one
// text, others the "retained" text, and a valid import of unknown role gets neither. The limit
// line depends on the counts alone: 6 stored against 5 shown prints it, while 5 or 3 does not.
INSTANTIATE_TEST_SUITE_P(
    Endings, ImportReportEnd,
    ::testing::Values(
        ImportEndCase{"restored", true, "generated_entity", true, 5,
                      PREVIEW +
                          std::vector<std::u32string>{
                              U"", U"Active entity restored to editor for manual operations."}},
        ImportEndCase{"legacy_not_read_back", true, "legacy_generated_entity", false, 5,
                      PREVIEW +
                          std::vector<std::u32string>{
                              U"", U"Large entity retained as database-backed source.",
                              U"The full source was intentionally NOT loaded into the Qt "
                              U"editor."}},
        ImportEndCase{"mismatch_keeps_preview_only", false, "generated_entity", false, 3, PREVIEW},
        ImportEndCase{
            "mismatch_count_beyond_preview", false, "generated_entity", false, 6,
            PREVIEW + std::vector<std::u32string>{U"", U"[preview limited to 5 of 6 characters]"}},
        ImportEndCase{"valid_but_unknown_role", true, "unknown", false, 5, PREVIEW},
        ImportEndCase{"seed_without_preview", false, "seed_read_only", false, 9, {}}));

TEST(ImportReport, LegacySourceAndOddSymbolsAreListedApart) {
    DatabaseImport imported = sample_import();
    // The stored source has two lines. Replacing it by a note keeps the report short and the
    // indexes below steady.
    imported.summary.metadata = {{"source_text", "the whole\nold source"}, {"a", "1"}};
    imported.summary.genes = SymbolCounts();
    // Symbols that are not exactly one code point have no U+ column. The empty one is printed as
    // thirteen blanks before its quantity, the symbol column and one space.
    imported.summary.malformed_genes = {{"ab", 2}, {"", 1}};
    imported.summary.path = "rel/x.db";
    const auto lines = lines_of(build_import_report(imported));
    EXPECT_EQ(lines[2], U"File: rel/x.db");
    EXPECT_EQ(lines[9], U"a: 1");
    EXPECT_EQ(lines[10], U"source_text: [legacy source omitted from report]");
    EXPECT_EQ(lines[14], U"ab           x 2");
    EXPECT_EQ(lines[15], U"             x 1");
}

TEST(TextFormat, GroupsThousandsAndPadsWithoutCutting) {
    EXPECT_EQ(group_thousands(std::int64_t{0}), "0");
    EXPECT_EQ(group_thousands(std::int64_t{999}), "999");
    EXPECT_EQ(group_thousands(std::int64_t{1234}), "1,234");
    EXPECT_EQ(group_thousands(std::int64_t{1048576}), "1,048,576");
    // The sign does not count as a digit, so no comma follows it.
    EXPECT_EQ(group_thousands(std::int64_t{-1234567}), "-1,234,567");
    EXPECT_EQ(pad_right(U"abc", 5), U"abc  ");
    // A text wider than the column comes back whole, so alignment gives way rather than content.
    EXPECT_EQ(pad_right(U"abcdef", 5), U"abcdef");
    // Width is counted in code points: the emoji counts as one and gets one space, although it is
    // four bytes long in UTF-8.
    EXPECT_EQ(pad_right(U"\U0001F600", 2), U"\U0001F600 ");
}

}  // namespace
}  // namespace korvane
