#include "batch/continuations.hpp"

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace korvane {
namespace {

TEST(WordsInSpellingOrder, CodePointOrderWhateverTheIds) {
    // Met in no particular order; shared prefixes of up to eight bytes and more, letters of
    // two, three and four UTF-8 bytes, and words that are prefixes of others.
    const std::vector<std::u32string> met = {
        U"b",         U"abcdefghiz", U"é",      U"abcdefgh", U"Z",      U"\U0001F600",
        U"abcdefghi", U"a",          U"\u4E2D", U"ab",       U"B",      U"abcdefghia",
        U"aé",        U"az",         U"\uFFFD", U"zz",       U"\u00FF", U"abcdefgg"};
    WordTable words;
    for (const auto& w : met) words.intern(w);
    std::vector<std::u32string> sorted;
    for (const WordId id : words_in_spelling_order(words)) sorted.emplace_back(words.word(id));
    const std::vector<std::u32string> expected = {
        U"B",         U"Z",          U"a",          U"ab",     U"abcdefgg", U"abcdefgh",
        U"abcdefghi", U"abcdefghia", U"abcdefghiz", U"az",     U"aé",       U"b",
        U"zz",        U"é",          U"\u00FF",     U"\u4E2D", U"\uFFFD",   U"\U0001F600"};
    EXPECT_EQ(sorted, expected);
}

// A result holding the given triples, spelled, with their counts; words are interned in the
// order they first appear.
struct Counted {
    std::u32string first, second, third;
    std::uint64_t count;
};
BatchResult result_of(const std::vector<Counted>& triples) {
    BatchResult result;
    auto words = std::make_shared<WordTable>();
    for (const auto& t : triples) {
        result.triple_counts.add(
            {words->intern(t.first), words->intern(t.second), words->intern(t.third)}, t.count);
    }
    result.words = words;
    return result;
}

std::u32string spelled(const BatchResult& r, const ContinuationIndex& index,
                       ContinuationIndex::Rank rank) {
    return std::u32string(r.words->word(index.id_of(rank)));
}

TEST(ContinuationIndex, ContinuationsByThirdWordWithTheirCounts) {
    // Counts beyond 32 bits are kept whole.
    const BatchResult r = result_of({{U"x", U"y", U"zeta", 2},
                                     {U"x", U"y", U"alpha", 5'000'000'000ULL},
                                     {U"y", U"x", U"y", 1},
                                     {U"x", U"y", U"mid", 0xFFFF'FFFFULL}});
    const ContinuationIndex index = ContinuationIndex::build(r);
    ASSERT_EQ(index.size(), 4u);
    const WordId x = *r.words->find(U"x");
    const WordId y = *r.words->find(U"y");
    ContinuationIndex::Rank rx = 0;
    ContinuationIndex::Rank ry = 0;
    for (ContinuationIndex::Rank k = 0; k < r.words->size(); ++k) {
        if (index.id_of(k) == x) rx = k;
        if (index.id_of(k) == y) ry = k;
    }
    std::vector<std::pair<std::u32string, std::uint64_t>> next;
    for (const auto& e : index.continuations(rx, ry))
        next.emplace_back(spelled(r, index, e.third), index.count(e));
    const std::vector<std::pair<std::u32string, std::uint64_t>> expected = {
        {U"alpha", 5'000'000'000ULL}, {U"mid", 0xFFFF'FFFFULL}, {U"zeta", 2}};
    EXPECT_EQ(next, expected);
    EXPECT_TRUE(index.continuations(ry, rx).size() == 1);
    EXPECT_TRUE(index.continuations(ry, ry).empty());
}

// Which start each draw picks: the candidates in spelling order, each over as many places as
// its count.
struct StartCase {
    const char* name;
    std::vector<Counted> triples;
    std::vector<std::u32string> starts;  // by place: the first word of the triple picked
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
class StartDraw : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartDraw, PlacesFollowSpelling) {
    const StartCase& c = GetParam();
    const BatchResult r = result_of(c.triples);
    const ContinuationIndex index = ContinuationIndex::build(r);
    ASSERT_EQ(index.start_weight(), c.starts.size());
    for (std::uint64_t place = 0; place < c.starts.size(); ++place) {
        EXPECT_EQ(spelled(r, index, index.start_at(place).first), c.starts[place])
            << "place " << place;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ContinuationIndex, StartDraw,
    ::testing::Values(
        StartCase{"uppercase_only",
                  {{U"Gamma", U"x", U"y", 1},
                   {U"lower", U"x", U"y", 4},
                   {U"Beta", U"x", U"y", 2},
                   {U"Alpha", U"x", U"y", 1},
                   {U"\u00C9t\u00E9", U"x", U"y", 1}},
                  {U"Alpha", U"Beta", U"Beta", U"Gamma", U"\u00C9t\u00E9"}},
        StartCase{"every_triple_without_uppercase",
                  {{U"gamma", U"x", U"y", 1}, {U"beta", U"x", U"y", 2}, {U"alpha", U"b", U"c", 1}},
                  {U"alpha", U"beta", U"beta", U"gamma"}}),
    [](const ::testing::TestParamInfo<StartCase>& param_info) {
        return std::string(param_info.param.name);
    });

TEST(ContinuationIndex, StartsAcrossManyBlocks) {
    // More triples than one block of start weights: every place still finds its triple.
    std::vector<Counted> triples;
    for (int i = 0; i < 5000; ++i) {
        const std::u32string n(1, static_cast<char32_t>(U'a' + i % 26));
        const std::u32string m(1, static_cast<char32_t>(U'a' + i / 26 % 26));
        const std::u32string k(1, static_cast<char32_t>(U'a' + i / 676));
        triples.push_back({(i % 3 == 0 ? U"Up" : U"down") + n, m, k, 1 + std::uint64_t(i % 4)});
    }
    const BatchResult r = result_of(triples);
    const ContinuationIndex index = ContinuationIndex::build(r);
    // Every place in order: the picks run through the uppercase triples in sorted order, each
    // for as many places as it was counted.
    std::vector<std::u32string> seen;
    std::uint64_t run = 0;
    std::uint64_t run_count = 0;
    for (std::uint64_t place = 0; place < index.start_weight(); ++place) {
        const ContinuationIndex::Triple t = index.start_at(place);
        const std::u32string first = spelled(r, index, t.first);
        ASSERT_EQ(first.substr(0, 2), U"Up");
        const std::u32string key =
            first + U' ' + spelled(r, index, t.second) + U' ' + spelled(r, index, t.third);
        if (seen.empty() || seen.back() != key) {
            if (!seen.empty()) {
                ASSERT_LT(seen.back(), key);
                ASSERT_EQ(run, run_count) << "places of " << seen.size();
            }
            seen.push_back(key);
            run = 0;
            run_count = r.triple_counts.get(
                {index.id_of(t.first), index.id_of(t.second), index.id_of(t.third)});
        }
        ++run;
    }
    EXPECT_EQ(run, run_count);
    EXPECT_EQ(seen.size(), 1667u);
}

// Enough triples for two threads to build the index, each placing its part of the table in
// every group: each triple is found with its count among the continuations of its first two
// words, in spelling order of the third, and the start weight is that of the uppercase ones.
class LargeIndex : public ::testing::Test {
  protected:
    static BatchResult many_triples() {
        // Words interned in an order unrelated to their spelling; some begin in uppercase.
        auto words = std::make_shared<WordTable>();
        std::vector<WordId> ids;
        for (int i = 0; i < 400; ++i) {
            const int k = (i * 163) % 400;
            ids.push_back(words->intern((k % 5 == 0 ? U"W" : U"w") +
                                        std::u32string(1, static_cast<char32_t>(U'a' + k % 26)) +
                                        std::u32string(1, static_cast<char32_t>(U'a' + k / 26))));
        }
        BatchResult result;
        for (std::uint64_t i = 0; i < 150'000; ++i) {
            // Counts beyond 32 bits in both halves of the table.
            const std::uint64_t count = i % 20'011 == 7 ? 5'000'000'000ULL + i : 1 + i % 7;
            result.triple_counts.add({ids[i % 31], ids[i / 31 % 89 + 31], ids[i / 2759 + 120]},
                                     count);
        }
        result.words = words;
        return result;
    }
};

TEST_F(LargeIndex, EveryTripleAmongTheContinuationsOfItsFirstTwoWords) {
    const BatchResult r = many_triples();
    const ContinuationIndex index = ContinuationIndex::build(r);
    ASSERT_EQ(index.size(), r.triple_counts.size());
    std::vector<ContinuationIndex::Rank> rank_of(r.words->size());
    for (ContinuationIndex::Rank k = 0; k < r.words->size(); ++k) rank_of[index.id_of(k)] = k;

    std::uint64_t uppercase_weight = 0;
    std::size_t found = 0;
    r.triple_counts.for_each([&](const WordTriple& t, std::uint64_t count) {
        const auto next = index.continuations(rank_of[t.first], rank_of[t.second]);
        const auto at = std::find_if(next.begin(), next.end(),
                                     [&](const auto& e) { return e.third == rank_of[t.third]; });
        if (at != next.end() && index.count(*at) == count) ++found;
        if (r.words->word(t.first).front() == U'W') uppercase_weight += count;
    });
    EXPECT_EQ(found, r.triple_counts.size());
    EXPECT_EQ(index.start_weight(), uppercase_weight);

    for (ContinuationIndex::Rank a = 0; a < r.words->size(); ++a) {
        for (ContinuationIndex::Rank b = 0; b < r.words->size(); ++b) {
            const auto next = index.continuations(a, b);
            ASSERT_TRUE(
                std::is_sorted(next.begin(), next.end(),
                               [](const auto& x, const auto& y) { return x.third < y.third; }))
                << "continuations of ranks " << a << ", " << b;
        }
    }
}

TEST_F(LargeIndex, StopsWhenAsked) {
    const BatchResult r = many_triples();
    int asked = 0;
    EXPECT_THROW(ContinuationIndex::build(r, [&asked] { return ++asked > 1; }), OperationCancelled);
}

}  // namespace
}  // namespace korvane
