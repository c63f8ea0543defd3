/*
 * Checks the order and the cut of the word, letter, pair and triple listings against small texts
 * counted by hand. A helper runs each text through a real stream counter and merges the counts
 * into one BatchResult, which the listing functions then read. The counters share one word table,
 * so an id means the same word in each merged table, and that table goes into the result to turn
 * ids back into text.
 */
#include "batch/listings.hpp"

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "batch/batch_result.hpp"
#include "batch/stream_counter.hpp"

namespace korvane {
namespace {

// Each inner vector is one database, given as the pieces of its stream. A fresh counter per
// database keeps pairs and triples from running out of one text into the next.
BatchResult result_of(const std::vector<std::vector<std::u32string>>& databases) {
    BatchResult result;
    auto table = std::make_shared<WordTable>();
    for (const auto& pieces : databases) {
        EntityStreamCounter counter(*table);
        for (const auto& piece : pieces) counter.feed(piece);
        // A word at the end of a piece may go on in the next, so the last one is complete only
        // after this call; the tables are read afterwards.
        counter.finish();
        result.word_counts.merge(counter.word_counts());
        result.pair_counts.merge(counter.pair_counts());
        result.triple_counts.merge(counter.triple_counts());
        for (const auto& [ch, n] : counter.letters()) result.letter_counts.add(ch, n);
    }
    result.words = table;
    return result;
}

TEST(BatchListings, SortByCountThenCodePoints) {
    const BatchResult r = result_of({{U"cats cat Zebra apple apple Zebra b b b \u00E9 A a"}});
    const auto words = top_words(r, 100);
    std::vector<std::pair<std::u32string, std::uint64_t>> listed;
    for (const auto& w : words) listed.emplace_back(w.word, w.count);
    // Ties fall to code points: Z (U+005A) before a (U+0061), cat before its extension cats, and
    // U+00E9 after the ASCII words.
    EXPECT_EQ(listed, (std::vector<std::pair<std::u32string, std::uint64_t>>{{U"b", 3},
                                                                             {U"Zebra", 2},
                                                                             {U"apple", 2},
                                                                             {U"A", 1},
                                                                             {U"a", 1},
                                                                             {U"cat", 1},
                                                                             {U"cats", 1},
                                                                             {U"\u00E9", 1}}));
    // A limit of 2 cuts through the tie between Zebra and apple, so the tie rule also decides
    // which word is kept.
    EXPECT_EQ(top_words(r, 2).size(), 2u);
    EXPECT_EQ(top_words(r, 2)[1].word, U"Zebra");

    std::vector<std::pair<char32_t, std::int64_t>> expected_letters = {
        {U'a', 7}, {U'b', 5}, {U'e', 4}, {U'p', 4}, {U'Z', 2}, {U'c', 2},
        {U'l', 2}, {U'r', 2}, {U't', 2}, {U'A', 1}, {U's', 1}, {U'\u00E9', 1}};
    EXPECT_EQ(sorted_letters(r.letter_counts), expected_letters);
}

TEST(BatchListings, PairsAndTriplesByCountThenWords) {
    const BatchResult r = result_of({{U"b a b a x y"}, {U"A b A b"}});
    const auto pairs = top_pairs(r, 1000);
    std::vector<std::tuple<std::u32string, std::u32string, std::uint64_t>> listed;
    for (const auto& p : pairs) listed.emplace_back(p.first, p.second, p.count);
    // No pair (y, A) appears, because the second text starts a new sequence.
    EXPECT_EQ(listed, (std::vector<std::tuple<std::u32string, std::u32string, std::uint64_t>>{
                          {U"A", U"b", 2},
                          {U"b", U"a", 2},
                          {U"a", U"b", 1},
                          {U"a", U"x", 1},
                          {U"b", U"A", 1},
                          {U"x", U"y", 1}}));
    const auto triples = top_triples(r, 2);
    ASSERT_EQ(triples.size(), 2u);
    const auto joined = [](const TripleEntry& t) {
        return std::u32string(t.first) + U" " + std::u32string(t.second) + U" " +
               std::u32string(t.third);
    };
    // All six triples occur once, so word order alone picks these two.
    EXPECT_EQ(joined(triples[0]), U"A b A");
    EXPECT_EQ(triples[0].count, 1u);
    EXPECT_EQ(joined(triples[1]), U"a b a");
}

}  // namespace
}  // namespace korvane
