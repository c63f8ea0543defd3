/*
 * Checks the handling of text from single code points up to whole texts: their class, whether they
 * are kept, the words they form, and the lines and structural characters they add up to. Expected
 * values are mostly written out in tables. Where the same result can be had in two ways, the tests
 * compare them instead: the flag table with ICU, UTF-8 cleaning with code point cleaning, and the
 * word counter with the tokenizer. The tokenizer and the counter keep state between chunks, so
 * they are run over many cuts of one text.
 */
#include "text/sanitizer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "describe.hpp"

#include "text/unicode_table.hpp"
#include "text/utf8.hpp"

namespace korvane {
namespace {

using Words = std::vector<std::u32string>;

// The classes expected below depend on the Unicode data: a later version may, for instance, assign
// a code point such as U+0378 that is expected to be unassigned here.
TEST(UnicodeTable, UsesUnicode15) { EXPECT_STREQ(unicode::unicode_version(), "15.0"); }

// The table is built from ICU's property ranges; every entry must be what asking ICU about
// that one code point gives.
TEST(UnicodeTable, AgreesWithIcuForEveryCodePoint) {
    // The table is indexed directly by code point and must hold CODE_POINT_LIMIT entries.
    const std::uint8_t* table = unicode::flag_table();
    std::size_t mismatches = 0;
    for (char32_t ch = 0; ch < unicode::CODE_POINT_LIMIT; ++ch) {
        // The increment comes after the comparison, so it counts mismatches only. All of them are
        // counted, but just the first five are reported, which keeps a wholly wrong table from
        // flooding the output.
        if (table[ch] != unicode::flags_from_icu(ch) && ++mismatches <= 5) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(ch) << ": table "
                          << int{table[ch]} << ", ICU " << int{unicode::flags_from_icu(ch)};
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// The groups below add up to 5 + 4 + 4 + 11 + 5 = 29. They are listed in ascending order because
// the scan finds them that way and the vectors are compared in order.
TEST(UnicodeTable, IsSpaceIsExactlyTheTwentyNineCodePoints) {
    std::vector<char32_t> expected;
    for (char32_t c = 0x09; c <= 0x0D; ++c) expected.push_back(c);
    for (char32_t c = 0x1C; c <= 0x1F; ++c) expected.push_back(c);
    for (char32_t c : {0x20, 0x85, 0xA0, 0x1680}) expected.push_back(c);
    for (char32_t c = 0x2000; c <= 0x200A; ++c) expected.push_back(c);
    for (char32_t c : {0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) expected.push_back(c);
    // Guards the list itself: a slip in a range above stops the test here, before is_space is
    // blamed for it.
    ASSERT_EQ(expected.size(), 29u);
    std::vector<char32_t> found;
    for (char32_t c = 0; c < unicode::CODE_POINT_LIMIT; ++c) {
        if (unicode::is_space(c)) found.push_back(c);
    }
    EXPECT_EQ(found, expected);
}

struct ClassCase {
    char32_t ch;
    const char* expected;
};

// Found by GoogleTest through the namespace of ClassCase; it shows the character instead of the
// raw bytes of the struct.
inline void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << test::describe(std::u32string(1, c.ch));
}

class ClassifySymbol : public ::testing::TestWithParam<ClassCase> {};

// The code point is added in hexadecimal, since many of these characters are invisible or look
// alike when printed.
TEST_P(ClassifySymbol, GivesTheClass) {
    EXPECT_EQ(classify_symbol(GetParam().ch), GetParam().expected)
        << std::hex << static_cast<std::uint32_t>(GetParam().ch);
}

// Space, tab, line feed and carriage return have classes of their own; other white space is
// "whitespace", even the controls U+000B, U+001C and U+0085. A "number" has a digit value, as
// superscript two and circled one do, whereas one half and the Roman numeral one are "other".
// Combining marks, format characters, private use and unassigned code points are "other" too.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassifySymbol,
    ::testing::Values(ClassCase{U' ', "space"}, ClassCase{U'\t', "tab"},
                      ClassCase{U'\n', "line_feed"}, ClassCase{U'\r', "carriage_return"},
                      ClassCase{U'a', "letter"}, ClassCase{U'\u01C5', "letter"},
                      ClassCase{U'\u02B0', "letter"}, ClassCase{U'\u4E2D', "letter"},
                      ClassCase{U'7', "number"}, ClassCase{U'\u00B2', "number"},
                      ClassCase{U'\u2460', "number"}, ClassCase{U'\u0663', "number"},
                      ClassCase{U'\u00BD', "other"}, ClassCase{U'\u2160', "other"},
                      ClassCase{U'\u0301', "other"}, ClassCase{U',', "punctuation"},
                      ClassCase{U'_', "punctuation"}, ClassCase{U'\u2019', "punctuation"},
                      ClassCase{U'$', "symbol"}, ClassCase{U'\u20AC', "symbol"},
                      ClassCase{U'+', "symbol"}, ClassCase{U'\U0001F600', "symbol"},
                      ClassCase{U'\u00A0', "whitespace"}, ClassCase{U'\u2028', "whitespace"},
                      ClassCase{U'\u2029', "whitespace"}, ClassCase{U'\u3000', "whitespace"},
                      ClassCase{U'\u000B', "whitespace"}, ClassCase{U'\u0085', "whitespace"},
                      ClassCase{U'\u001C', "whitespace"}, ClassCase{U'\u0007', "other"},
                      ClassCase{U'\u200B', "other"}, ClassCase{U'\uE000', "other"},
                      ClassCase{U'\U000E0001', "other"}, ClassCase{char32_t{0x0378}, "other"}));

struct SupportCase {
    char32_t ch;
    bool supported;
};

inline void PrintTo(const SupportCase& c, std::ostream* os) {
    *os << test::describe(std::u32string(1, c.ch));
}

class SupportedSymbol : public ::testing::TestWithParam<SupportCase> {};

TEST_P(SupportedSymbol, DecidesWhatAnEntityMayHold) {
    EXPECT_EQ(is_supported_symbol(GetParam().ch), GetParam().supported)
        << std::hex << static_cast<std::uint32_t>(GetParam().ch);
}

// Support does not follow from the class: U+000B is "whitespace" but not supported, while the
// combining accent U+0301 is "other" but supported. Of the controls here only tab, line feed and
// carriage return pass. The surrogate 0xD800 and 0x110000, one past the last code point, are given
// as numbers because a character literal cannot name them.
INSTANTIATE_TEST_SUITE_P(
    Table, SupportedSymbol,
    ::testing::Values(SupportCase{U'\t', true}, SupportCase{U'\n', true}, SupportCase{U'\r', true},
                      SupportCase{U' ', true}, SupportCase{U'\u00A0', true},
                      SupportCase{U'\u3000', true}, SupportCase{U'\u2028', true},
                      SupportCase{U'\u0301', true}, SupportCase{U'\U0001F600', true},
                      SupportCase{U'\u000B', false}, SupportCase{U'\u000C', false},
                      SupportCase{U'\u0085', false}, SupportCase{U'\u200B', false},
                      SupportCase{U'\u00AD', false}, SupportCase{U'\uFEFF', false},
                      SupportCase{U'\uE000', false}, SupportCase{U'\U000F0000', false},
                      SupportCase{char32_t{0xD800}, false}, SupportCase{char32_t{0x0378}, false},
                      SupportCase{char32_t{0x110000}, false}));

TEST(Sanitize, RemovesWithPositionsAndChunkCounts) {
    const std::u32string input = U"a\u0007b\u200B\U0001F600\uFEFF";
    const SanitizedText s = sanitize_text(input);
    EXPECT_EQ(s.text, U"ab\U0001F600");
    using Removed = std::vector<std::pair<char32_t, std::size_t>>;
    // Positions count code points of the input, not of the kept text: a is 0, U+0007 is 1, b is 2,
    // U+200B is 3, the emoji is 4 and U+FEFF is 5.
    EXPECT_EQ(s.removed, (Removed{{U'\u0007', 1}, {U'\u200B', 3}, {U'\uFEFF', 5}}));
    EXPECT_EQ(s.removed_count(), 3u);

    // The chunk form keeps the same text but reports only how many code points went, without their
    // positions.
    const auto [kept, removed] = sanitize_chunk(input);
    EXPECT_EQ(kept, U"ab\U0001F600");
    EXPECT_EQ(removed, 3u);

    const auto [nothing_kept, all_removed] = sanitize_chunk(U"\u0007\u0007\u0007");
    EXPECT_EQ(nothing_kept, U"");
    EXPECT_EQ(all_removed, 3u);
}

// UTF-8 cleaning keeps and removes exactly what cleaning code points does; text that loses
// nothing is not copied.
TEST(Sanitize, Utf8KeepsWhatCodePointCleaningKeeps) {
    // Between them the texts lose nothing, lose everything, and lose code points at the start, in
    // the middle and at the end, with UTF-8 lengths from one to four bytes.
    const std::vector<std::u32string> texts = {U"",
                                               U"plain ASCII\r\n",
                                               U"a\u0007b\u200B\U0001F600\uFEFF",
                                               U"\u0007\u0007\u0007",
                                               U"\u00E9t\u00E9 \u4E2D\u6587 \U0001D400",
                                               U"\uFEFFlead and tail\u0001",
                                               U"\u00AD\u00E9\uE000x\U000F0000"};
    for (const std::u32string& text : texts) {
        const std::string bytes = to_utf8(text);
        const auto [expected, expected_removed] = sanitize_chunk(text);
        // The old content must not find its way into the kept text, as a caller may use one
        // scratch string for many chunks.
        std::string scratch = "left over";
        std::string_view kept;
        const std::size_t removed = sanitize_utf8(bytes, scratch, kept);
        EXPECT_EQ(kept, to_utf8(expected)) << test::describe(text);
        EXPECT_EQ(removed, expected_removed) << test::describe(text);
        if (removed == 0) {
            // Equal pointers show that the view lies on the input itself. This holds for the empty
            // text too, so the view has to be set even when there is nothing to keep.
            EXPECT_EQ(kept.data(), bytes.data()) << test::describe(text);
        }
    }
    // ASCII is checked sixteen and eight bytes at a time: every ASCII value at every place
    // in a run long enough for both steps and a tail.
    for (char32_t ch = 0; ch < 0x80; ++ch) {
        // The text has 26 + 1 + 16 = 43 characters: two steps of sixteen, one of eight and a tail
        // of three. The upper limit must match its length, as the loop writes to text[at].
        for (std::size_t at = 0; at < 43; ++at) {
            std::u32string text = U"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOP";
            text[at] = ch;
            std::string scratch;
            std::string_view kept;
            const std::string bytes = to_utf8(text);  // kept may view it
            const std::size_t removed = sanitize_utf8(bytes, scratch, kept);
            const auto [expected, expected_removed] = sanitize_chunk(text);
            EXPECT_EQ(removed, expected_removed)
                << "U+" << static_cast<unsigned>(ch) << " at " << at;
            EXPECT_EQ(kept, to_utf8(expected)) << "U+" << static_cast<unsigned>(ch) << " at " << at;
        }
    }
}

// Only the four characters with a class of their own get a name. The no-break space, though white
// space, is shown as itself.
TEST(DisplaySymbol, NamesStructuralCharacters) {
    EXPECT_EQ(display_symbol(U' '), U"<SPACE>");
    EXPECT_EQ(display_symbol(U'\t'), U"<TAB>");
    EXPECT_EQ(display_symbol(U'\n'), U"<LF>");
    EXPECT_EQ(display_symbol(U'\r'), U"<CR>");
    EXPECT_EQ(display_symbol(U'\u00A0'), U"\u00A0");
    EXPECT_EQ(display_symbol(U'x'), U"x");
}

struct WordsCase {
    std::u32string text;
    Words words;
};

inline void PrintTo(const WordsCase& c, std::ostream* os) { *os << test::describe(c.text); }

class TokenizeWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(TokenizeWords, WholeText) {
    // The message gives the text as UTF-8, since the words are compared as vectors of code points.
    EXPECT_EQ(tokenize_words(GetParam().text), GetParam().words) << to_utf8(GetParam().text);
}

// Every cut of the text into two or three chunks gives the words of the whole text.
TEST_P(TokenizeWords, AnyChunkingGivesTheSameWords) {
    const std::u32string& text = GetParam().text;
    // The cuts satisfy a <= b, so chunks may be empty, at the ends as well as in the middle. A
    // text of five characters, such as "don't", is cut in 6 * 7 / 2 = 21 ways.
    for (std::size_t a = 0; a <= text.size(); ++a) {
        for (std::size_t b = a; b <= text.size(); ++b) {
            StreamingWordTokenizer t;
            Words words;
            for (const auto& chunk : {text.substr(0, a), text.substr(a, b - a), text.substr(b)}) {
                for (auto& w : t.feed(chunk)) words.push_back(w);
            }
            // The last word may still be open after the last chunk; only finish can tell that
            // nothing more will join it.
            for (auto& w : t.finish()) words.push_back(w);
            EXPECT_EQ(words, GetParam().words) << to_utf8(text) << " cut at " << a << ", " << b;
            EXPECT_TRUE(t.current().empty());
        }
    }
}

// The counter the writer uses finds as many words as the tokenizer, at every cut.
TEST_P(TokenizeWords, CounterAgreesAtAnyChunking) {
    const std::u32string& text = GetParam().text;
    for (std::size_t a = 0; a <= text.size(); ++a) {
        for (std::size_t b = a; b <= text.size(); ++b) {
            StreamingWordCounter counter;
            std::size_t words = 0;
            for (const auto& chunk : {text.substr(0, a), text.substr(a, b - a), text.substr(b)}) {
                // There is no closing call here, so the sum must already include a word that runs
                // to the end of the text. Cut as "don" and "'t", the word must add one in total,
                // not one for each chunk.
                words += counter.feed(chunk);
            }
            EXPECT_EQ(words, GetParam().words.size())
                << to_utf8(text) << " cut at " << a << ", " << b;
        }
    }
}

// A single apostrophe (straight or U+2019) or hyphen (ASCII, U+2010 or U+2011) joins when it
// stands between two word characters. Two marks in a row do not join, so "rock-'n'-roll" gives
// three words. U+2018, the en dash, underscore, comma and full stop separate. A combining accent
// separates as well: "e", U+0301, "t" breaks after the "e", while the single code point U+00E9 is
// a letter.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenizeWords,
    ::testing::Values(
        WordsCase{U"don't", {U"don't"}}, WordsCase{U"it\u2019s", {U"it\u2019s"}},
        WordsCase{U"it\u2018s", {U"it", U"s"}},
        WordsCase{U"rock-'n'-roll", {U"rock", U"n", U"roll"}}, WordsCase{U"a--b", {U"a", U"b"}},
        WordsCase{U"'tis", {U"tis"}}, WordsCase{U"dogs' bark", {U"dogs", U"bark"}},
        WordsCase{U"co-op-", {U"co-op"}},
        WordsCase{U"e-mail, 3-4, A\u2010B\u2010C", {U"e-mail", U"3-4", U"A\u2010B\u2010C"}},
        WordsCase{U"ab\u2013cd", {U"ab", U"cd"}}, WordsCase{U"a_b", {U"a", U"b"}},
        WordsCase{U"1,000.5", {U"1", U"000", U"5"}}, WordsCase{U"x\u00B2y", {U"x\u00B2y"}},
        WordsCase{U"\u00BD cup", {U"cup"}}, WordsCase{U"e\u0301t\u00E9", {U"e", U"t\u00E9"}},
        WordsCase{U"", {}}, WordsCase{U"   ", {}}, WordsCase{U" .,;'- ", {}},
        WordsCase{U"well\u2011known", {U"well\u2011known"}},
        WordsCase{U"\U0001D400\U0001D401 x", {U"\U0001D400\U0001D401", U"x"}}));

// The entry feed_results[i] holds what feeding chunks[i] returns, so both lists must have the same
// length; finish holds what is left at the end.
struct ChunkedCase {
    std::vector<std::u32string> chunks;
    std::vector<Words> feed_results;
    Words finish;
};

inline void PrintTo(const ChunkedCase& c, std::ostream* os) {
    *os << c.chunks.size() << " chunks from "
        << test::describe(c.chunks.empty() ? U"" : c.chunks[0]);
}

class ChunkedTokenizer : public ::testing::TestWithParam<ChunkedCase> {};

TEST_P(ChunkedTokenizer, EachCallReturnsTheWordsItCompletes) {
    StreamingWordTokenizer t;
    std::vector<Words> results;
    // One tokenizer takes all chunks in order. An entry is added even when a call completes no
    // word, which pins down the moment a word comes out.
    for (const auto& chunk : GetParam().chunks) results.push_back(t.feed(chunk));
    EXPECT_EQ(results, GetParam().feed_results);
    EXPECT_EQ(t.finish(), GetParam().finish);
    EXPECT_EQ(t.finish(), Words{});  // empty again after finish
}

// A mark at the end of a chunk is held back until its neighbour is known. After "dogs'" comes
// either " bark", which completes "dogs" without the mark, or "s", which makes "dogs's" one word.
// In "a-" and "-b" the second hyphen completes "a". An empty chunk neither ends a word nor drops a
// held mark.
INSTANTIATE_TEST_SUITE_P(
    Table, ChunkedTokenizer,
    ::testing::Values(ChunkedCase{{U"don", U"'t"}, {{}, {}}, {U"don't"}},
                      ChunkedCase{{U"don'", U"t"}, {{}, {}}, {U"don't"}},
                      ChunkedCase{{U"dogs'", U" bark"}, {{}, {U"dogs"}}, {U"bark"}},
                      ChunkedCase{{U"dogs'", U"s"}, {{}, {}}, {U"dogs's"}},
                      ChunkedCase{{U"a-", U"-b"}, {{}, {U"a"}}, {U"b"}},
                      ChunkedCase{{U"ab", U"cd"}, {{}, {}}, {U"abcd"}},
                      ChunkedCase{{U"ab", U"", U" cd"}, {{}, {}, {U"ab"}}, {U"cd"}},
                      ChunkedCase{{U"well\u2011", U"\u2011known"}, {{}, {U"well"}}, {U"known"}},
                      ChunkedCase{{U"x y-", U""}, {{U"x"}, {}}, {U"y"}}));

// The mark is held apart from the current word, so it can be dropped when the word ends there.
// Calling finish returns "rock" without it and clears it as well, so it cannot leak into a
// following text.
TEST(ChunkedTokenizer, PendingMarkIsKeptUntilTheNextCharacter) {
    StreamingWordTokenizer t;
    EXPECT_TRUE(t.feed(U"rock'").empty());
    EXPECT_EQ(t.current(), U"rock");
    EXPECT_EQ(t.pending_mark(), std::optional<char32_t>(U'\''));
    EXPECT_EQ(t.finish(), Words{U"rock"});
    EXPECT_FALSE(t.pending_mark().has_value());
}

struct LinesCase {
    std::u32string text;
    std::int64_t lines;
};

inline void PrintTo(const LinesCase& c, std::ostream* os) { *os << test::describe(c.text); }

class LineCount : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineCount, CountsBreaks) { EXPECT_EQ(line_count(GetParam().text), GetParam().lines); }

// A text that is not empty has one line more than it has breaks, so "a\n" counts 2; the empty text
// counts 0. CR followed by LF is one break, but LF followed by CR is two: "a\r\r\nb" has the
// breaks CR and CRLF and counts 3. U+2028 is not a break here.
INSTANTIATE_TEST_SUITE_P(Table, LineCount,
                         ::testing::Values(LinesCase{U"", 0}, LinesCase{U"a", 1},
                                           LinesCase{U"a\n", 2}, LinesCase{U"a\r\nb", 2},
                                           LinesCase{U"a\r\rb", 3}, LinesCase{U"a\n\rb", 3},
                                           LinesCase{U"a\r\r\nb", 3}, LinesCase{U"\n\n", 3},
                                           LinesCase{U"\u2028", 1}));

struct StructuralCase {
    std::u32string text;
    std::vector<std::pair<std::string, std::int64_t>> counts;
};

inline void PrintTo(const StructuralCase& c, std::ostream* os) { *os << test::describe(c.text); }

class StructuralCounts : public ::testing::TestWithParam<StructuralCase> {};

TEST_P(StructuralCounts, CountsOnlyPresentStructuralClasses) {
    // The expected map is filled with the same add that counts are made with, so a row needs to
    // list only the classes that occur.
    CountMap<std::string> expected;
    for (const auto& [name, count] : GetParam().counts) expected.add(name, count);
    const CountMap<std::string> actual = structural_counts(GetParam().text);
    EXPECT_EQ(actual, expected);
    // A class that does not occur must be missing from the map, not present with a zero.
    for (const auto& entry : actual) EXPECT_GT(entry.second, 0);
}

// Letters, numbers and "other" are not structural, so "1", one half and a combining accent
// together give an empty map. CR and LF are counted apart here, although line_count takes the pair
// as one break.
INSTANTIATE_TEST_SUITE_P(
    Table, StructuralCounts,
    ::testing::Values(
        StructuralCase{U"Hi, you!\n", {{"punctuation", 2}, {"space", 1}, {"line_feed", 1}}},
        StructuralCase{U"1\u00BD\u0301", {}},
        StructuralCase{U"\t$\u20AC\u00A0+", {{"tab", 1}, {"symbol", 3}, {"whitespace", 1}}},
        StructuralCase{U"a\r\n", {{"carriage_return", 1}, {"line_feed", 1}}}));

}  // namespace
}  // namespace korvane
