#include "batch/stream_counter.hpp"

#include <map>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "batch/detail/stream_counting.hpp"

namespace korvane {
namespace {

using Pairs = std::map<std::pair<std::u32string, std::u32string>, std::uint64_t>;
using Triples = std::map<std::tuple<std::u32string, std::u32string, std::u32string>, std::uint64_t>;

struct Counted {
    std::map<std::u32string, std::uint64_t> words;
    Pairs pairs;
    Triples triples;
    std::uint64_t letters = 0;
};

// Runs one stream through a counter and spells its tables out.
Counted count_stream(const std::vector<std::u32string>& pieces, WordTable& table) {
    EntityStreamCounter counter(table);
    for (const auto& piece : pieces) counter.feed(piece);
    counter.finish();
    Counted c;
    c.letters = counter.letter_count();
    counter.word_counts().for_each(
        [&](WordId id, std::uint64_t n) { c.words[std::u32string(table.word(id))] = n; });
    counter.pair_counts().for_each([&](const WordPair& p, std::uint64_t n) {
        c.pairs[{std::u32string(table.word(p.first)), std::u32string(table.word(p.second))}] = n;
    });
    counter.triple_counts().for_each([&](const WordTriple& t, std::uint64_t n) {
        c.triples[{std::u32string(table.word(t.first)), std::u32string(table.word(t.second)),
                   std::u32string(table.word(t.third))}] = n;
    });
    return c;
}

TEST(EntityStreamCounter, WordsPairsAndTriplesRunAcrossPieces) {
    WordTable table;
    const Counted whole = count_stream({U"The cat sat"}, table);
    const Counted split = count_stream({U"The ca", U"t sat"}, table);
    EXPECT_EQ(whole.words,
              (std::map<std::u32string, std::uint64_t>{{U"The", 1}, {U"cat", 1}, {U"sat", 1}}));
    EXPECT_EQ(whole.pairs, (Pairs{{{U"The", U"cat"}, 1}, {{U"cat", U"sat"}, 1}}));
    EXPECT_EQ(whole.triples, (Triples{{{U"The", U"cat", U"sat"}, 1}}));
    EXPECT_EQ(whole.letters, 9u);
    EXPECT_EQ(split.words, whole.words);
    EXPECT_EQ(split.pairs, whole.pairs);
    EXPECT_EQ(split.triples, whole.triples);
    EXPECT_EQ(split.letters, whole.letters);
}

TEST(EntityStreamCounter, PunctuationNeverBreaksARelationship) {
    WordTable table;
    const Counted c = count_stream({U"cat. Dog! Run"}, table);
    EXPECT_EQ(c.pairs, (Pairs{{{U"cat", U"Dog"}, 1}, {{U"Dog", U"Run"}, 1}}));
    EXPECT_EQ(c.triples, (Triples{{{U"cat", U"Dog", U"Run"}, 1}}));
}

TEST(EntityStreamCounter, DigitsAreWordsButNotLetters) {
    WordTable table;
    const Counted c = count_stream({U"42"}, table);
    EXPECT_EQ(c.letters, 0u);
    EXPECT_EQ(c.words.size(), 1u);
    EXPECT_TRUE(c.pairs.empty());
}

TEST(EntityStreamCounter, BatchedUpdatesMatchASimpleCount) {
    // Longer than one internal batch, with repeats and a cycle, cut into uneven pieces.
    std::u32string text;
    std::vector<std::u32string> tokens;
    for (int i = 0; i < 3000; ++i) {
        const std::u32string w =
            (i % 7 == 0) ? U"Alpha"
                         : (i % 3 == 0 ? U"beta" : U"w" + std::u32string(1, U'a' + (i % 5)));
        tokens.push_back(w);
        text += w + U" ";
    }
    std::vector<std::u32string> pieces;
    for (std::size_t at = 0; at < text.size(); at += 997) pieces.push_back(text.substr(at, 997));
    WordTable table;
    const Counted c = count_stream(pieces, table);

    Counted expected;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        ++expected.words[tokens[i]];
        if (i >= 1) ++expected.pairs[{tokens[i - 1], tokens[i]}];
        if (i >= 2) ++expected.triples[{tokens[i - 2], tokens[i - 1], tokens[i]}];
    }
    EXPECT_EQ(c.words, expected.words);
    EXPECT_EQ(c.pairs, expected.pairs);
    EXPECT_EQ(c.triples, expected.triples);
}

TEST(WordSequenceCounter, CountsAndTakesBackIdsPastThePackedBits) {
    // Ids outgrow two bits halfway, inside one batch: the triples before and after, in the
    // packed table and in those of the larger ids, and the pairs made from them, must all be
    // there.
    std::vector<WordId> ids;
    for (WordId i = 0; i < 3000; ++i) ids.push_back(i < 1500 ? i % 4 : i % 9);
    TripleCountTable triples(2);
    WordSequenceCounter counter;
    counter.add(std::span<const WordId>(ids).first(1), triples);
    counter.add(std::span<const WordId>(ids).subspan(1, 699), triples);
    counter.add(std::span<const WordId>(ids).subspan(700), triples);
    counter.flush(triples);
    EXPECT_TRUE(triples.is_wide());

    std::map<std::tuple<WordId, WordId, WordId>, std::uint64_t> expected_triples;
    std::map<std::pair<WordId, WordId>, std::uint64_t> expected_pairs;
    for (std::size_t i = 1; i < ids.size(); ++i) {
        ++expected_pairs[{ids[i - 1], ids[i]}];
        if (i >= 2) ++expected_triples[{ids[i - 2], ids[i - 1], ids[i]}];
    }
    std::map<std::tuple<WordId, WordId, WordId>, std::uint64_t> counted_triples;
    triples.for_each([&](const WordTriple& t, std::uint64_t n) {
        counted_triples[{t.first, t.second, t.third}] = n;
    });
    EXPECT_EQ(counted_triples, expected_triples);
    const std::vector<WordPair> last = {*counter.last_pair()};
    std::map<std::pair<WordId, WordId>, std::uint64_t> counted_pairs;
    WordSequenceCounter::pairs_of(triples, last).for_each([&](const WordPair& p, std::uint64_t n) {
        counted_pairs[{p.first, p.second}] = n;
    });
    EXPECT_EQ(counted_pairs, expected_pairs);

    WordSequenceCounter taking_back;
    EXPECT_TRUE(taking_back.subtract(ids, triples));
    EXPECT_TRUE(triples.empty());
}

TEST(WordSequenceCounter, PairsOfALargeTableAreMadeByTwoThreadsAlike) {
    // Enough distinct triples for the pairs to be made on two threads: the same pairs as
    // counting them one by one.
    std::vector<WordId> ids;
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) ids.push_back(static_cast<WordId>(random() % 3000));
    TripleCountTable triples;
    WordSequenceCounter counter;
    counter.add(ids, triples);
    counter.flush(triples);
    ASSERT_GE(triples.size(), std::size_t{1} << 16);
    PairCountTable expected;
    for (std::size_t i = 1; i < ids.size(); ++i) expected.add(WordPair{ids[i - 1], ids[i]});
    const PairCountTable pairs = WordSequenceCounter::pairs_of(triples, {{*counter.last_pair()}});
    EXPECT_EQ(pairs.size(), expected.size());
    std::size_t differing = 0;
    expected.for_each([&](const WordPair& p, std::uint64_t n) { differing += pairs.get(p) != n; });
    EXPECT_EQ(differing, 0u);
}

TEST(WordSequenceCounter, PairsOfTriplesCountedPastTheirSlotsTakeTheWholeCount) {
    // A count past 2^32 - 1 leaves its slot for a side map; the pairs take it whole, and add
    // the counts of every triple that begins with the same two words.
    constexpr std::uint64_t HUGE_COUNT = (std::uint64_t{1} << 33) + 5;
    TripleCountTable triples;
    triples.add(WordTriple{1, 2, 3}, HUGE_COUNT);
    triples.add(WordTriple{1, 2, 4}, UINT32_MAX);
    triples.add(WordTriple{2, 3, 1}, 7);
    const PairCountTable pairs = WordSequenceCounter::pairs_of(triples, {{WordPair{3, 1}}});
    EXPECT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs.get(WordPair{1, 2}), HUGE_COUNT + UINT32_MAX);
    EXPECT_EQ(pairs.get(WordPair{2, 3}), 7u);
    EXPECT_EQ(pairs.get(WordPair{3, 1}), 1u);
}

// A large corpus counts its triples into a table split in two, each half filled on its own
// thread once the table passes a few million entries: it must count exactly what one table
// counts. Past 2^23 distinct triples, where the two threads take over; and the pairs made from
// it are those of the text.
TEST(WordSequenceCounter, ATableSplitInTwoCountsWhatOneTableCounts) {
    std::mt19937 random(5);
    std::vector<WordId> ids(9'000'000);
    // Common words now and then, so that some triples repeat.
    for (WordId& id : ids) id = random() % 8 == 0 ? random() % 50 : random() % (1 << 20);
    TripleCountTable one;
    TripleCountTable two;
    two.split_in_two();
    WordSequenceCounter counting_one;
    WordSequenceCounter counting_two;
    for (std::size_t at = 0; at < ids.size(); at += 100'000) {
        const std::span<const WordId> slice(ids.data() + at,
                                            std::min<std::size_t>(100'000, ids.size() - at));
        counting_one.add(slice, one);
        counting_two.add(slice, two);
    }
    counting_one.flush(one);
    counting_two.flush(two);
    ASSERT_GT(two.size(), std::size_t{1} << 23);
    ASSERT_EQ(two.size(), one.size());
    std::size_t differing = 0;
    two.for_each([&](const WordTriple& t, std::uint64_t n) { differing += one.get(t) != n; });
    EXPECT_EQ(differing, 0u);
    // Pairs of this many triples are made in bounded batches, every triple read for each half.
    PairCountTable expected_pairs;
    for (std::size_t i = 1; i < ids.size(); ++i) expected_pairs.add(WordPair{ids[i - 1], ids[i]});
    const PairCountTable pairs = WordSequenceCounter::pairs_of(two, {{*counting_two.last_pair()}});
    EXPECT_EQ(pairs.size(), expected_pairs.size());
    differing = 0;
    expected_pairs.for_each(
        [&](const WordPair& p, std::uint64_t n) { differing += pairs.get(p) != n; });
    EXPECT_EQ(differing, 0u);
    // Taken back again, slice by slice, the split table is empty.
    WordSequenceCounter taking_back;
    for (std::size_t at = 0; at < ids.size(); at += 100'000) {
        const std::span<const WordId> slice(ids.data() + at,
                                            std::min<std::size_t>(100'000, ids.size() - at));
        ASSERT_TRUE(taking_back.subtract(slice, two));
    }
    EXPECT_EQ(two.size(), 0u);
}

}  // namespace
}  // namespace korvane
