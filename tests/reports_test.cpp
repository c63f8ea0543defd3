/*
 * Checks the report on an analysed text, and the grouping and padding helpers it can be read with.
 * A text runs through the analysis and the report builder, is split at its line feeds, and single
 * lines or whole sections are then compared. Fixed indexes count from the top of the report, where
 * the first two lines are the heading, so a change of layout there moves many expectations at
 * once.
 */
#include "reports.hpp"

#include <gtest/gtest.h>

#include "expected_reports.hpp"
#include "text_format.hpp"
#include "utf8.hpp"

namespace korvane {
namespace {

// Joins analysis and rendering into one step, so the tests see only a text going in and a report
// coming out.
std::u32string report_of(std::u32string text) {
    return build_entity_report(analyze_entity_text(std::move(text)));
}

// Splits at line feeds and keeps empty lines. There is at least one entry, even for an empty text,
// and "a\n" gives "a" and an empty line.
std::vector<std::u32string> lines_of(const std::u32string& text) {
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(U'\n', start);
        // For the last line end is npos; the length is then larger than what is left, and substr
        // stops at the end of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::u32string::npos) return lines;
        start = end + 1;
    }
}

TEST(EntityReport, HelloWorldLineForLine) {
    EXPECT_EQ(to_utf8(report_of(U"Hello, world")), to_utf8(test::hello_world_report()));
}

TEST(EntityReport, ThreeSpaces) {
    const auto lines = lines_of(report_of(U"   "));
    // Expected from the third line on. The text holds no word, yet it still counts as one line.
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
    // A missing or extra line stops the test here, before the tail is taken from the third line
    // on.
    ASSERT_EQ(lines.size(), 2 + expected_tail.size());
    EXPECT_EQ(std::vector<std::u32string>(lines.begin() + 2, lines.end()), expected_tail);
}

TEST(EntityReport, PreviewStopsAtEightThousandCharacters) {
    // Exactly at the limit, so the input line is complete; one more character below brings the cut
    // and the marker.
    const std::u32string exact(8000, U'x');
    EXPECT_EQ(lines_of(report_of(exact))[2], U"Input: " + exact);

    const std::u32string longer = exact + U"y";
    const auto lines = lines_of(report_of(longer));
    EXPECT_EQ(lines[2], U"Input: " + exact);
    EXPECT_EQ(lines[3], U"[\u2026input preview truncated\u2026]");
    // The count covers all 8,001 characters, including the one the preview leaves out.
    EXPECT_EQ(lines[4], U"Total characters: 8,001");
}

TEST(EntityReport, AstralCharacterIsOneCharacter) {
    // The emoji lies beyond the Basic Multilingual Plane but is a single code point, and the
    // totals count code points.
    const auto lines = lines_of(report_of(U"a\U0001F600"));
    EXPECT_EQ(lines[3], U"Total characters: 2");
    EXPECT_EQ(lines[4], U"Unique symbols: 2");
    EXPECT_EQ(lines[5], U"Unique variations: 2");
    EXPECT_EQ(lines[6], U"Word count: 1");
    EXPECT_EQ(lines.back(), U"symbol               x 1");
}

TEST(EntityReport, SymbolsInCodePointOrderAndClassesByCountThenName) {
    // Carriage return and line feed are counted separately, although they stand next to each other
    // here.
    const auto lines = lines_of(report_of(U"b\ta\r\n!! ;"));
    // Symbols follow code point order. Classes follow falling count and then name, so three
    // punctuation marks lead and "carriage_return" comes first among the ties.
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
    // The section is taken from the end of the report, so the lines above it do not matter here.
    EXPECT_EQ(
        std::vector<std::u32string>(lines.end() - static_cast<long>(expected.size()), lines.end()),
        expected);
}

TEST(EntityReport, MagnitudeModeAddsTwoLines) {
    std::u32string text;
    // Consecutive code points give 1,464 different symbols, and with no repeats the count of
    // variations is the full factorial 1464!.
    for (char32_t c = 0x4E00; c < 0x4E00 + 1464; ++c) text.push_back(c);
    const auto lines = lines_of(report_of(text));
    // 4,001 digits correspond to a power of ten of 4,000, and both numbers are grouped by
    // thousands.
    EXPECT_EQ(lines[5], U"Unique variations: ~10^4,000  (4,001 decimal digits)");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], U"");
    EXPECT_EQ(lines[lines.size() - 2], U"Calculation mode: LOG-GAMMA MAGNITUDE");
    EXPECT_EQ(lines.back(),
              U"Exact integer construction skipped because the result exceeds the configured "
              U"display-safe size.");

    // Removing one symbol brings the result down to 3,998 digits, which are printed exactly.
    text.pop_back();
    const auto exact_lines = lines_of(report_of(text));
    const std::u32string prefix = U"Unique variations: ";
    ASSERT_EQ(exact_lines[5].substr(0, prefix.size()), prefix);
    // 3,998 digits grouped by threes: 1,333 groups, 1,332 commas.
    EXPECT_EQ(exact_lines[5].size() - prefix.size(), 3998u + 1332u);
    // The closing explanation belongs to the magnitude mode and must be gone once the number is
    // written out.
    EXPECT_NE(exact_lines.back(),
              U"Exact integer construction skipped because the result exceeds the configured "
              U"display-safe size.");
}

// Grouping starts at four digits and leaves the minus sign alone. Padding only adds blanks and
// measures code points, so the emoji needs one blank to reach width two.
TEST(TextFormat, GroupsThousandsAndPadsWithoutCutting) {
    EXPECT_EQ(group_thousands(std::int64_t{0}), "0");
    EXPECT_EQ(group_thousands(std::int64_t{999}), "999");
    EXPECT_EQ(group_thousands(std::int64_t{1234}), "1,234");
    EXPECT_EQ(group_thousands(std::int64_t{1048576}), "1,048,576");
    EXPECT_EQ(group_thousands(std::int64_t{-1234567}), "-1,234,567");
    EXPECT_EQ(pad_right(U"abc", 5), U"abc  ");
    EXPECT_EQ(pad_right(U"abcdef", 5), U"abcdef");
    EXPECT_EQ(pad_right(U"\U0001F600", 2), U"\U0001F600 ");
}

}  // namespace
}  // namespace korvane
