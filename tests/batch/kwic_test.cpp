// Keyword in context: whole words by the tokenizer's rules, offsets in code points, context
// cut at the stream's ends, and the same lines wherever the pieces of the stream end.
#include "batch/kwic.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace korvane {
namespace {

// A hit decoded to UTF-32, so a table row can state contexts by code point. The defaulted equality
// compares all four fields, and comparing two vectors of these also checks the number and order of
// the hits.
struct Line {
    std::uint64_t offset;
    std::u32string left, word, right;
    friend bool operator==(const Line&, const Line&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the type
// it prints. The brackets and bars make empty contexts and edge spaces visible in a failure.
void PrintTo(const Line& l, std::ostream* os) {
    *os << l.offset << " [" << to_utf8(l.left) << "|" << to_utf8(l.word) << "|" << to_utf8(l.right)
        << "]";
}

// The stream cut into pieces of `piece` characters (0: one piece).
std::vector<Line> scan(KwicScanner& scanner, std::u32string_view text, std::size_t piece = 0) {
    std::vector<KwicHit> hits;
    // The step must never be zero, or the loop would not advance. For an empty text the loop body
    // is skipped and the scanner sees only finish().
    const std::size_t step = piece == 0 ? std::max<std::size_t>(text.size(), 1) : piece;
    for (std::size_t at = 0; at < text.size(); at += step) {
        // The cut falls between code points, so a piece can end inside a word or a context but
        // never inside a UTF-8 sequence. substr shortens the last piece by itself.
        scanner.feed(to_utf8(text.substr(at, step)), hits);
    }
    // A word at the very end of the text, or one with less right context than the width, can only
    // be settled once the stream is known to be over.
    scanner.finish(hits);
    std::vector<Line> lines;
    for (const KwicHit& h : hits) {
        lines.push_back({h.offset, from_utf8(h.left), from_utf8(h.word), from_utf8(h.right)});
    }
    return lines;
}

std::vector<Line> scan(std::u32string_view text, std::u32string_view word, std::size_t width,
                       bool fold, std::size_t piece = 0) {
    KwicScanner scanner(word, width, fold);
    return scan(scanner, text, piece);
}

struct KwicCase {
    const char* name;
    std::u32string text;
    std::u32string word;
    // Code points of context wanted on each side; the stream's ends may leave fewer.
    std::size_t width;
    bool fold;
    std::vector<Line> expected;
};

void PrintTo(const KwicCase& c, std::ostream* os) { *os << c.name; }

class Kwic : public ::testing::TestWithParam<KwicCase> {};

TEST_P(Kwic, FindsWholeWordsWhereverThePiecesEnd) {
    const KwicCase& c = GetParam();
    EXPECT_EQ(scan(c.text, c.word, c.width, c.fold), c.expected);
    // Size 1 puts a boundary between every two characters. An empty text skips this loop and is
    // checked only by the call above.
    for (std::size_t piece = 1; piece <= c.text.size(); ++piece) {
        EXPECT_EQ(scan(c.text, c.word, c.width, c.fold, piece), c.expected)
            << "pieces of " << piece;
    }
}

// One scanner serves source after source: whatever the last stream left (an occurrence
// waiting for its context, a word half read, code points counted), the next starts afresh.
TEST_P(Kwic, AReusedScannerStartsEachStreamAfresh) {
    const KwicCase& c = GetParam();
    KwicScanner scanner(c.word, c.width, c.fold);
    std::vector<KwicHit> ignored;
    // For the word "cat" this is "éé cat c": a hit at offset 3 with little context after it, then
    // a lone "c". Were that "c" kept, a next text starting with "cat" would read as "ccat" and
    // lose its hit at 0.
    const std::u32string before = U"\u00E9\u00E9 " + c.word + U" " + c.word.substr(0, 1);
    scanner.feed(to_utf8(before), ignored);
    scanner.reset();
    EXPECT_EQ(scan(scanner, c.text), c.expected) << "after a stream dropped part-way";
    // This scan ends in finish() and no reset() follows, so finish() itself must leave the scanner
    // ready for a new stream at offset 0.
    scan(scanner, before + before);
    EXPECT_EQ(scan(scanner, c.text, 2), c.expected) << "after a finished stream";
}

// Offsets count code points of the original text. In "offsets_in_code_points" the emoji, a space,
// three letters and a space put "cat" at 6, where bytes would give 11. In "full_case_folding" the
// six-letter "Straße" matches the seven-letter word, yet is reported as written, and the next hit
// is at 7.
INSTANTIATE_TEST_SUITE_P(
    Table, Kwic,
    ::testing::Values(
        KwicCase{"contexts_cut_at_both_ends",
                 U"cat sat; the cat",
                 U"cat",
                 4,
                 false,
                 {{0, U"", U"cat", U" sat"}, {13, U"the ", U"cat", U""}}},
        KwicCase{"only_whole_words",
                 U"cat cats scat cat-like cat's x-cat cat",
                 U"cat",
                 2,
                 false,
                 {{0, U"", U"cat", U" c"}, {35, U"t ", U"cat", U""}}},
        KwicCase{"a_mark_without_a_letter_after_it_ends_the_word",
                 U"cat- cat' 'cat cat--x",
                 U"cat",
                 1,
                 false,
                 {{0, U"", U"cat", U"-"},
                  {5, U" ", U"cat", U"'"},
                  {11, U"'", U"cat", U" "},
                  {15, U" ", U"cat", U"-"}}},
        KwicCase{"word_with_marks",
                 U"don't do it, don't",
                 U"don't",
                 3,
                 false,
                 {{0, U"", U"don't", U" do"}, {13, U"t, ", U"don't", U""}}},
        KwicCase{"line_breaks_and_tabs_shown_as_spaces",
                 U"a\r\ncat\tb",
                 U"cat",
                 3,
                 false,
                 {{3, U"a  ", U"cat", U" b"}}},
        KwicCase{"offsets_in_code_points",
                 U"\U0001F600 \u00E9t\u00E9 cat",
                 U"cat",
                 4,
                 false,
                 {{6, U"\u00E9t\u00E9 ", U"cat", U""}}},
        KwicCase{"case_matters_unless_folded",
                 U"Cat CAT cat",
                 U"cat",
                 0,
                 false,
                 {{8, U"", U"cat", U""}}},
        KwicCase{
            "full_case_folding",
            U"Stra\u00DFe STRASSE strasse",
            U"strasse",
            0,
            true,
            {{0, U"", U"Stra\u00DFe", U""}, {7, U"", U"STRASSE", U""}, {15, U"", U"strasse", U""}}},
        KwicCase{"neighbours_of_several_bytes",
                 U"\u00E9cat cat\u2019s cat\u2019 \u00E9t\u00E9 cat-\u00E9 cat",
                 U"cat",
                 1,
                 false,
                 {{11, U" ", U"cat", U"\u2019"}, {26, U" ", U"cat", U""}}},
        KwicCase{"word_of_several_bytes",
                 U"x \u00E9t\u00E9 \u00E9t\u00E9s \u00E9t\u00E9",
                 U"\u00E9t\u00E9",
                 2,
                 false,
                 {{2, U"x ", U"\u00E9t\u00E9", U" \u00E9"}, {11, U"s ", U"\u00E9t\u00E9", U""}}},
        KwicCase{"no_occurrence", U"dog dogs", U"cat", 5, false, {}},
        KwicCase{"empty_stream", U"", U"cat", 5, false, {}}),
    [](const ::testing::TestParamInfo<KwicCase>& case_info) {
        // GoogleTest accepts only letters, digits and underscores here, and each name must be
        // unique within the suite.
        return std::string(case_info.param.name);
    });

}  // namespace
}  // namespace korvane
