#include "batch/batch_processing.hpp"

#include <map>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "describe.hpp"
#include "text/utf8.hpp"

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

TEST(FlatCountTable, MatchesAMapThroughGrowthSpillsAndRemovals) {
    FlatCountTable<std::uint64_t, IdentityHash> table;
    std::map<std::uint64_t, std::uint64_t> expected;
    std::mt19937_64 random(42);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t key = mix64(random() % 5000);
        if (random() % 4 != 0) {
            // Now and then an amount that carries a count past 32 bits.
            const std::uint64_t amount = random() % 1000 == 0 ? 0xFFFFFFF0ULL : 1 + random() % 3;
            table.add(key, amount);
            expected[key] += amount;
        } else {
            const std::uint64_t amount = 1 + random() % 3;
            const auto it = expected.find(key);
            const bool holds = it != expected.end() && it->second >= amount;
            ASSERT_EQ(table.subtract(key, amount), holds) << "operation " << i;
            if (holds && (it->second -= amount) == 0) expected.erase(it);
        }
    }
    ASSERT_EQ(table.size(), expected.size());
    std::map<std::uint64_t, std::uint64_t> listed;
    table.for_each([&](std::uint64_t key, std::uint64_t n) { listed[key] = n; });
    EXPECT_EQ(listed, expected);
    for (const auto& [key, n] : expected) ASSERT_EQ(table.get(key), n);
    EXPECT_EQ(table.get(mix64(5001)), 0u);
}

// Batches added in the order of the slots must leave the same counts as adding key by key.
struct SlotOrderCase {
    const char* name;
    std::size_t present;  // distinct keys in the table before the batch
    std::size_t batch;    // keys in the batch
    // The key of the i-th item of the batch, from the random number r.
    std::uint64_t (*key)(std::size_t i, std::uint64_t r, std::size_t present);
    std::uint64_t (*amount)(std::size_t i);
};

class FlatCountTableSlotOrder : public ::testing::TestWithParam<SlotOrderCase> {};

TEST_P(FlatCountTableSlotOrder, MatchesAddingOneByOne) {
    const SlotOrderCase& c = GetParam();
    FlatCountTable<std::uint64_t, IdentityHash> table;
    std::map<std::uint64_t, std::uint64_t> expected;
    for (std::size_t k = 0; k < c.present; ++k) {
        table.add(mix64(k), 2);
        expected[mix64(k)] += 2;
    }
    struct Item {
        std::uint64_t key;
        std::uint64_t amount;
    };
    std::vector<Item> items;
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i < c.batch; ++i) {
        items.push_back({mix64(c.key(i, random(), c.present)), c.amount(i)});
        expected[items.back().key] += items.back().amount;
    }
    std::vector<Item> scratch;
    table.add_in_slot_order(
        std::span<const Item>(items), scratch, [](const Item& item) { return item.key; },
        [](const Item& item) { return item.amount; });
    ASSERT_EQ(table.size(), expected.size());
    std::map<std::uint64_t, std::uint64_t> listed;
    table.for_each([&](std::uint64_t key, std::uint64_t n) { listed[key] = n; });
    EXPECT_EQ(listed, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, FlatCountTableSlotOrder,
    ::testing::Values(
        // Far more new keys than the table holds: it grows on the way.
        SlotOrderCase{"AllNewIntoAnEmptyTable", 0, 300000,
                      [](std::size_t i, std::uint64_t, std::size_t) -> std::uint64_t { return i; },
                      [](std::size_t) -> std::uint64_t { return 1; }},
        // Mostly keys already there, with repeats within the batch.
        SlotOrderCase{"MostlyKnownKeys", 100000, 200000,
                      [](std::size_t, std::uint64_t r, std::size_t present) -> std::uint64_t {
                          return r % (present + present / 20);
                      },
                      [](std::size_t) -> std::uint64_t { return 1; }},
        // The sampled items (every 64th) are all known, every other one is new: the room
        // made up front is too little, and must be found on the way.
        SlotOrderCase{"SampleSeesOnlyKnownKeys", 50000, 400000,
                      [](std::size_t i, std::uint64_t, std::size_t present) -> std::uint64_t {
                          return i % 64 == 0 ? i % present : present + i;
                      },
                      [](std::size_t) -> std::uint64_t { return 1; }},
        // Amounts that carry counts past 32 bits.
        SlotOrderCase{"CountsPast32Bits", 1000, 5000,
                      [](std::size_t, std::uint64_t r, std::size_t present) -> std::uint64_t {
                          return r % (2 * present);
                      },
                      [](std::size_t i) -> std::uint64_t {
                          return i % 7 == 0 ? 0xFFFFFFF0ULL : 3;
                      }}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(TripleCountTable, MovesToWideKeysWhenAnIdOutgrowsThePackedOnes) {
    // Two bits per id, so that the word with id 4 already needs the wide keys.
    TripleCountTable triples(2);
    triples.add({1, 2, 3});
    triples.add({1, 2, 3});
    triples.add({3, 0, 1});
    EXPECT_FALSE(triples.is_wide());
    triples.add({1, 2, 4});
    EXPECT_TRUE(triples.is_wide());
    EXPECT_EQ(triples.size(), 3u);
    EXPECT_EQ(triples.get({1, 2, 3}), 2u);
    EXPECT_EQ(triples.get({3, 0, 1}), 1u);
    EXPECT_EQ(triples.get({1, 2, 4}), 1u);
    EXPECT_TRUE(triples.subtract({1, 2, 3}, 2));
    EXPECT_FALSE(triples.subtract({0, 0, 0}));
    EXPECT_EQ(triples.get({1, 2, 3}), 0u);
    EXPECT_EQ(triples.size(), 2u);
}

TEST(WordSequenceCounter, CountsAndTakesBackAcrossTheMoveToWideKeys) {
    // Ids outgrow two bits halfway, inside one batch: the triples before and after the move,
    // and the pairs made from them, must all be there.
    std::vector<WordId> ids;
    for (WordId i = 0; i < 3000; ++i) ids.push_back(i < 1500 ? i % 4 : i % 9);
    TripleCountTable triples(2);
    WordSequenceCounter counter;
    counter.add(std::span<const WordId>(ids).first(1), triples);
    counter.add(std::span<const WordId>(ids).subspan(1, 699), triples);
    counter.add(std::span<const WordId>(ids).subspan(700), triples);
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
    // sides of eight bytes, must stay apart, whether they come as UTF-8 or code points.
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

BatchResult result_of(const std::vector<std::vector<std::u32string>>& databases) {
    BatchResult result;
    auto table = std::make_shared<WordTable>();
    for (const auto& pieces : databases) {
        EntityStreamCounter counter(*table);
        for (const auto& piece : pieces) counter.feed(piece);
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
    EXPECT_EQ(listed, (std::vector<std::pair<std::u32string, std::uint64_t>>{{U"b", 3},
                                                                             {U"Zebra", 2},
                                                                             {U"apple", 2},
                                                                             {U"A", 1},
                                                                             {U"a", 1},
                                                                             {U"cat", 1},
                                                                             {U"cats", 1},
                                                                             {U"\u00E9", 1}}));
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
    EXPECT_EQ(joined(triples[0]), U"A b A");
    EXPECT_EQ(triples[0].count, 1u);
    EXPECT_EQ(joined(triples[1]), U"a b a");
}

struct SuffixCase {
    const char* name;
    bool database;
};
inline void PrintTo(const SuffixCase& c, std::ostream* os) {
    *os << test::describe(std::string_view(c.name));
}

class DbSuffix : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(DbSuffix, MarksDatabaseFiles) {
    EXPECT_EQ(has_db_suffix(GetParam().name), GetParam().database);
}

INSTANTIATE_TEST_SUITE_P(Table, DbSuffix,
                         ::testing::Values(SuffixCase{"a.db", true}, SuffixCase{"a.DB", true},
                                           SuffixCase{"a.Sqlite", true},
                                           SuffixCase{"a.SQLITE3", true}, SuffixCase{".db", false},
                                           SuffixCase{"a.dat", false},
                                           SuffixCase{"a.db.bak", false}, SuffixCase{"db", false}));

}  // namespace
}  // namespace korvane
