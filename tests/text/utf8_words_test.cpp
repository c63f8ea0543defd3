#include "text/detail/utf8_words.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/sanitizer.hpp"
#include "text/utf8.hpp"

namespace korvane {
namespace {

// The words of `text` fed in pieces cut at the given code-point positions.
std::vector<std::u32string> utf8_words(const std::u32string& text,
                                       const std::vector<std::size_t>& cuts) {
    Utf8WordTokenizer tokenizer;
    std::vector<std::u32string> words;
    const auto take = [&words](std::string_view w) { words.push_back(from_utf8(w)); };
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        tokenizer.feed_each(to_utf8(text.substr(from, cut - from)), take);
        from = cut;
    }
    tokenizer.feed_each(to_utf8(text.substr(from)), take);
    tokenizer.finish_each(take);
    return words;
}

// Texts where the rules meet: marks inside, at the ends and doubled, words of several bytes
// per character, characters that are neither, and the three marks outside ASCII.
const std::vector<std::u32string> RULE_CASES = {
    U"",
    U"a",
    U"don't stop-gap it''s a--b 'quoted' -dash- end-",
    U"caf\u00E9 \u4E2D\u6587 na\u00EFve\u2019s \u00E9-\u00E9",
    U"co\u2010op re\u2011do it\u2019s \u2019x y\u2019 z\u2010",
    U"x\U0001F600y \U0001D7D8\U0001D7D9 9\u00B2 \u0661\u0662-3",
    U"a'\u4E2D b-'c d'-e \u00E9'\u00E9'\u00E9",
    U"\t\r\nline\u2028sep\u00A0nbsp tab\tend.",
};

TEST(Utf8WordTokenizer, CutsTheWordsOfTheTokenizerAtEveryCut) {
    for (const std::u32string& text : RULE_CASES) {
        const std::vector<std::u32string> expected = tokenize_words(text);
        EXPECT_EQ(utf8_words(text, {}), expected);
        for (std::size_t i = 0; i <= text.size(); ++i) {
            for (std::size_t j = i; j <= text.size(); ++j) {
                ASSERT_EQ(utf8_words(text, {i, j}), expected)
                    << "cut at " << i << " and " << j << " of " << to_utf8(text);
            }
        }
    }
}

TEST(Utf8WordTokenizer, AgreesWithTheTokenizerOnRandomText) {
    // Characters drawn mostly from the ones the rules turn on, in random chunks.
    const std::u32string alphabet = U"ab\u00E9\u4E2D\U0001F6001'-\u2010\u2011\u2019 .\n\u00A0";
    std::mt19937 random(20261215);
    // Short pieces test the carrying over; long runs of ASCII the passes over sixteen bytes.
    const std::u32string ascii = U"aZ09 '-.\n";
    for (int round = 0; round < 600; ++round) {
        const bool long_pieces = round % 2 == 1;
        const std::u32string& from = round % 4 == 3 ? ascii : alphabet;
        std::u32string text;
        const std::size_t length = random() % (long_pieces ? 400 : 60);
        for (std::size_t i = 0; i < length; ++i) {
            const char32_t ch = from[random() % from.size()];
            text.append(long_pieces && ch == U'a' ? 1 + random() % 40 : 1, ch);
        }
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < text.size(); at += 1 + random() % (long_pieces ? 100 : 4))
            cuts.push_back(at);
        ASSERT_EQ(utf8_words(text, cuts), tokenize_words(text)) << to_utf8(text);
    }
}

}  // namespace
}  // namespace korvane
