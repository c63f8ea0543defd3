#include "batch/word_table.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace korvane {
namespace {

TEST(WordTable, InternsEachWordOnce) {
    WordTable table;
    std::vector<WordId> ids;
    for (int i = 0; i < 5000; ++i)
        ids.push_back(table.intern(U"w" + std::u32string(1, static_cast<char32_t>(0x4E00 + i))));
    for (int i = 0; i < 5000; ++i) {
        EXPECT_EQ(table.intern(U"w" + std::u32string(1, static_cast<char32_t>(0x4E00 + i))),
                  ids[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(table.size(), 5000u);
    EXPECT_EQ(table.word(ids[42]), U"w\u4E2A");
    EXPECT_EQ(table.find(U"absent"), std::nullopt);
    EXPECT_EQ(table.intern(U""), 5000u);  // the empty text is a key like any other
}

TEST(WordTable, TellsApartWordsThatShareBytesOrHashes) {
    // Short words are their own keys, put together from overlapping loads; long ones are
    // found by hash and compared. Words one byte apart, at every place and length on both
    // sides of eight and of sixteen bytes, must stay apart, whether they come as UTF-8 or code
    // points, and through the growths of the index.
    WordTable table;
    std::vector<std::u32string> words;
    for (std::size_t length = 1; length <= 19; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::u32string w(length, U'a');
            w[at] = U'b';
            words.push_back(w);
        }
        words.emplace_back(length, U'a');
    }
    words.push_back(U"\u00E9\u00E9\u00E9\u00E9");   // eight bytes in four characters
    words.push_back(U"\u00E9\u00E9\u00E9\u00E9a");  // nine
    words.emplace_back(8, U'\u00E9');               // sixteen
    words.push_back(std::u32string(8, U'\u00E9') + U"a");
    std::vector<WordId> ids;
    for (const std::u32string& w : words) ids.push_back(table.intern_utf8(to_utf8(w)));
    EXPECT_EQ(table.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(ids[i], i);
        EXPECT_EQ(table.word(ids[i]), words[i]);
        EXPECT_EQ(table.intern(words[i]), ids[i]);
        EXPECT_EQ(table.find(words[i]), ids[i]);
    }
    EXPECT_EQ(table.find(std::u32string(20, U'a')), std::nullopt);
}

}  // namespace
}  // namespace korvane
