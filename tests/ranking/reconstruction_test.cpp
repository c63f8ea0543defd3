/*
 * Checks two ways of finding where a text stands among the distinct orderings of its symbols,
 * listing them one by one or adding up the sizes of skipped blocks, against fixed tables and a
 * slow recomputation kept here. Small multisets are enumerated in full, and each ordering's index
 * is compared with its rank, its unranking and the reference. Attempts count from 1 and ranks from
 * 0, so expectations shift by one between them. Further tests pin where the choice of method
 * switches, verifiers that don't fit, zero counts, ranks out of range and the text record. The
 * tests share no state.
 */
#include "ranking/reconstruction.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "describe.hpp"
#include "symbols.hpp"

namespace korvane {
namespace {

using test::counts_of;

// n must not be negative: the cast to unsigned would turn -1 into an enormous argument. 0 gives 1,
// which lets a symbol with count 0 drop out of a product.
mpz_class factorial(std::int64_t n) {
    mpz_class f;
    mpz_fac_ui(f.get_mpz_t(), static_cast<unsigned long>(n));
    return f;
}

// The steps exactly as the method is defined: every block is a multinomial built from
// factorials, and the symbols are looked up in a sorted map each time. Slow, and independent of
// the carried multinomial of the real code.
using Multiset = std::map<char32_t, std::int64_t>;

// Orderings of what is left in work: n! divided by the factorial of each count. For banana that is
// 720 / 3! / 1! / 2! = 60. Each division is exact, because the quotient so far is still a multiple
// of the factorials to come.
mpz_class reference_variations(const Multiset& work) {
    std::int64_t n = 0;
    for (const auto& [symbol, count] : work) n += count;
    mpz_class value = factorial(n);
    for (const auto& [symbol, count] : work) value /= factorial(count);
    return value;
}

// The rank is the number of orderings before the verifier, so it is one less than the attempt the
// real code reports.
struct ReferenceRank {
    mpz_class rank;
    std::int64_t calculations = 0;
};

// Takes work by value because it uses the counts up. The verifier must be an ordering of them, or
// a count would go below zero. For bca: b skips the block starting with a (2 orderings), c skips
// another a block (1), a skips none, so the rank is 3 after 2 blocks and 3 placements, 5
// calculations.
ReferenceRank reference_rank(Multiset work, std::u32string_view verifier) {
    ReferenceRank out;
    for (const char32_t wanted : verifier) {
        for (auto& [symbol, count] : work) {
            // Symbols already used up stay in the map with count 0; they can start no block and
            // cost no calculation.
            if (count == 0) continue;
            // The map is sorted by code point, so nothing from here on can come before the wanted
            // symbol.
            if (symbol >= wanted) break;
            // Takes the smaller symbol out for a moment, so that the block counted is what can
            // follow it at this position; the count is restored below before the next symbol is
            // tried.
            --count;
            ++out.calculations;
            out.rank += reference_variations(work);
            ++count;
        }
        // Placing the wanted symbol counts as a calculation too, even when no block was skipped,
        // so aaaa costs 4.
        --work[wanted];
        ++out.calculations;
    }
    return out;
}

Multiset multiset_of(std::u32string_view text) {
    Multiset m;
    for (const char32_t ch : text) ++m[ch];
    return m;
}

// ---- the worked examples, through the choice of method a reconstruction job makes ----

struct WorkedCase {
    // The symbol counts are derived from this text as well, so a case needs no separate multiset.
    std::u32string verifier;
    // Decimal text, compared with get_str(), so an expectation is not bound to the range of a
    // built-in integer.
    const char* total;
    std::string_view method;
    const char* attempt;
    // For listing this equals the attempt; for ranking it is the blocks skipped plus the symbols
    // placed.
    std::int64_t calculations;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type.
void PrintTo(const WorkedCase& c, std::ostream* os) { *os << test::describe(c.verifier); }

class WorkedExample : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedExample, AttemptCalculationsAndTotal) {
    const WorkedCase& c = GetParam();
    const ReconstructionResult r = reconstruct_and_verify(counts_of(c.verifier), c.verifier);
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.reconstructed, c.verifier);
    EXPECT_EQ(r.total_variations.get_str(), c.total);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.attempt.get_str(), c.attempt);
    EXPECT_EQ(r.calculations, c.calculations);
}

// The method changes between nine and ten distinct letters: 362,880 orderings are still listed,
// 3,628,800 are ranked. Ranking the ten descending letters takes 10 placements and 9 + 8 + ... + 1
// = 45 blocks, hence 55.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkedExample,
    ::testing::Values(WorkedCase{U"aaaa", "1", METHOD_EXHAUSTIVE, "1", 1},
                      WorkedCase{U"aab", "3", METHOD_EXHAUSTIVE, "1", 1},
                      WorkedCase{U"bca", "6", METHOD_EXHAUSTIVE, "4", 4},
                      WorkedCase{U"banana", "60", METHOD_EXHAUSTIVE, "35", 35},
                      WorkedCase{U"ihgfedcba", "362880", METHOD_EXHAUSTIVE, "362880", 362880},
                      WorkedCase{U"jihgfedcba", "3628800", METHOD_EXACT_RANK, "3628800", 55},
                      WorkedCase{U"reconstruction", "2724321600", METHOD_EXACT_RANK, "1618743140",
                                 48}));

// The same verifier through each method directly: same attempt, different calculations.
struct BothMethodsCase {
    std::u32string verifier;
    const char* attempt;
    std::int64_t ranking_calculations;
};

void PrintTo(const BothMethodsCase& c, std::ostream* os) { *os << test::describe(c.verifier); }

class BothMethods : public ::testing::TestWithParam<BothMethodsCase> {};

// Calls both methods directly, past the choice by size, so the same small input reaches each of
// them.
TEST_P(BothMethods, AgreeOnTheAttempt) {
    const BothMethodsCase& c = GetParam();
    const SymbolCounts counts = counts_of(c.verifier);
    const ReconstructionResult listed = exhaustive_reconstruct(counts, c.verifier);
    const ReconstructionResult ranked = exact_exhaustive_position(counts, c.verifier);
    EXPECT_EQ(listed.method, METHOD_EXHAUSTIVE);
    EXPECT_EQ(ranked.method, METHOD_EXACT_RANK);
    EXPECT_TRUE(listed.passed);
    EXPECT_TRUE(ranked.passed);
    EXPECT_EQ(ranked.reconstructed, c.verifier);
    EXPECT_EQ(listed.attempt.get_str(), c.attempt);
    EXPECT_EQ(ranked.attempt.get_str(), c.attempt);
    // Listing spends one calculation on each ordering it visits, up to and including the match.
    EXPECT_EQ(listed.calculations, listed.attempt.get_si());
    EXPECT_EQ(ranked.calculations, c.ranking_calculations);
    EXPECT_EQ(listed.total_variations, ranked.total_variations);
}

// banana ranks with 9 calculations: 6 placements and blocks of 30, 3 and 1 orderings. Their sum,
// 34, is the rank, and the attempt is 35.
INSTANTIATE_TEST_SUITE_P(Table, BothMethods,
                         ::testing::Values(BothMethodsCase{U"bca", "4", 5},
                                           BothMethodsCase{U"banana", "35", 9},
                                           BothMethodsCase{U"aaaa", "1", 4},
                                           BothMethodsCase{U"ihgfedcba", "362880", 45}));

// ---- the orderings themselves ----

TEST(NextPermutation, VisitsDistinctOrderingsAndStopsOnTheLast) {
    std::u32string items = U"aab";
    ASSERT_TRUE(next_permutation(items));
    EXPECT_EQ(items, U"aba");
    ASSERT_TRUE(next_permutation(items));
    EXPECT_EQ(items, U"baa");
    // On the last ordering the items must stay as they are. std::next_permutation would instead
    // wrap round to the sorted order.
    EXPECT_FALSE(next_permutation(items));
    EXPECT_EQ(items, U"baa");

    std::u32string empty;
    EXPECT_FALSE(next_permutation(empty));
    std::u32string one = U"x";
    EXPECT_FALSE(next_permutation(one));
    EXPECT_EQ(one, U"x");
}

TEST(NextPermutation, LongRunsOfOneSymbolAcrossBlockBoundaries) {
    // The tail scans work in blocks; an ascent just inside and just outside a block must both
    // be found, and a run of equal symbols must come out of the reversal intact.
    for (const std::size_t run : {15u, 16u, 17u, 31u, 32u, 33u, 40u}) {
        // The only ascent is at the very front, so the scan from the back has to cross the whole
        // run to find it.
        std::u32string items = U"ab" + std::u32string(run, U'a');
        ASSERT_TRUE(next_permutation(items));
        EXPECT_EQ(items, U"b" + std::u32string(run + 1, U'a')) << "run " << run;

        std::u32string last = U"cb" + std::u32string(run, U'a');
        EXPECT_FALSE(next_permutation(last));
        EXPECT_EQ(last, U"cb" + std::u32string(run, U'a'));

        // Here the leading a must trade places with the last b, not with the c, and the reversed
        // tail then puts c at the end. With a run of 2, acbb becomes babc.
        std::u32string wrap = U"a" + std::u32string(U"c") + std::u32string(run, U'b');
        ASSERT_TRUE(next_permutation(wrap));
        EXPECT_EQ(wrap, U"b" + std::u32string(U"a") + std::u32string(run - 1, U'b') + U"c");
    }
}

TEST(MultisetVariations, CountsDistinctOrderings) {
    EXPECT_EQ(multiset_variations(SymbolCounts{}), 1);
    EXPECT_EQ(multiset_variations(counts_of(U"aaaa")), 1);
    EXPECT_EQ(multiset_variations(counts_of(U"banana")), 60);
    SymbolCounts with_zero = counts_of(U"banana");
    // A count of zero contributes 0! = 1, so the total must not move.
    with_zero.add(U'z', 0);
    EXPECT_EQ(multiset_variations(with_zero), 60);
    SymbolCounts only_zero;
    only_zero.add(U'q', 0);
    EXPECT_EQ(multiset_variations(only_zero), 1);
}

// Every ordering of small multisets, enumerated, ranked, unranked and compared with the
// step-by-step reference. Symbols include a line feed, a BMP symbol above the surrogate range
// and one outside the BMP, so code-point order is told apart from UTF-16 order.
TEST(ReconstructionProperty, EveryOrderingOfSmallMultisets) {
    // In UTF-16 the last symbol starts with the surrogate D83D, which sorts before FF21; by code
    // point it sorts after.
    const std::u32string alphabet = U"\na\uFF21\U0001F600";
    // With a fixed seed and the raw generator output, the rounds are the same on every run and
    // standard library.
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        Multiset multiset;
        SymbolCounts counts;
        // One to seven symbols from an alphabet of four give at most 7! / (2! 2! 2! 1!) = 630
        // orderings, few enough to rank each one.
        const int length = 1 + static_cast<int>(random() % 7);
        std::u32string text;
        for (int k = 0; k < length; ++k) text.push_back(alphabet[random() % alphabet.size()]);
        for (const char32_t ch : text) counts.add(ch);
        multiset = multiset_of(text);
        if (round % 5 == 0) counts.add(U'z', 0);  // takes no place anywhere
        SCOPED_TRACE(test::describe(text));

        const mpz_class total = reference_variations(multiset);
        ASSERT_EQ(multiset_variations(counts), total);

        std::vector<std::u32string> orderings;
        std::u32string items = text;
        // next_permutation only moves forward, so starting from an unsorted text would miss the
        // orderings before it.
        std::sort(items.begin(), items.end());
        do {
            orderings.push_back(items);
        } while (next_permutation(items));
        // The right number, ascending order and no equal neighbours together prove that the list
        // is complete and free of duplicates, so an index in it can serve as the true rank.
        ASSERT_EQ(mpz_class(static_cast<long>(orderings.size())), total);
        ASSERT_TRUE(std::is_sorted(orderings.begin(), orderings.end()));
        ASSERT_TRUE(std::adjacent_find(orderings.begin(), orderings.end()) == orderings.end());

        for (std::size_t k = 0; k < orderings.size(); ++k) {
            const std::u32string& ordering = orderings[k];
            const mpz_class position(static_cast<long>(k + 1));
            ASSERT_EQ(unrank_multiset(counts, position - 1), ordering);

            const ReconstructionResult ranked = exact_exhaustive_position(counts, ordering);
            const ReferenceRank reference = reference_rank(multiset, ordering);
            ASSERT_TRUE(ranked.passed);
            ASSERT_EQ(ranked.attempt, position);
            ASSERT_EQ(ranked.attempt, reference.rank + 1);
            ASSERT_EQ(ranked.calculations, reference.calculations);
            ASSERT_EQ(ranked.total_variations, total);
        }
        // Enumeration is checked on the first, the last and one ordering between.
        for (const std::size_t k : {std::size_t{0}, orderings.size() / 2, orderings.size() - 1}) {
            // Reaching index k takes k + 1 steps, so listing for each ordering would grow with the
            // square of their number. With a single ordering all three indexes are 0.
            const ReconstructionResult listed = exhaustive_reconstruct(counts, orderings[k]);
            ASSERT_TRUE(listed.passed);
            ASSERT_EQ(listed.reconstructed, orderings[k]);
            ASSERT_EQ(listed.attempt, static_cast<long>(k + 1));
            ASSERT_EQ(listed.calculations, static_cast<std::int64_t>(k + 1));
        }
    }
}

TEST(ReconstructionProperty, RankingMatchesTheReferenceOnAParagraph) {
    const std::u32string text =
        U"Counting the orderings of a paragraph is easy; finding where one of them stands among "
        U"all the others, without listing a single one, takes a little more care.\nIt still "
        U"needs nothing but sums.";
    const ReconstructionResult ranked = exact_exhaustive_position(counts_of(text), text);
    const ReferenceRank reference = reference_rank(multiset_of(text), text);
    EXPECT_TRUE(ranked.passed);
    EXPECT_EQ(ranked.attempt, reference.rank + 1);
    EXPECT_EQ(ranked.calculations, reference.calculations);
    EXPECT_EQ(ranked.total_variations, reference_variations(multiset_of(text)));
}

// Descending order of distinct symbols comes last, so the attempt equals the total, 1000!. The
// calculations come to 1,000 placements and 499,500 blocks.
TEST(ReconstructionProperty, ThousandDistinctSymbolsDescendingIsTheLastOrdering) {
    std::u32string text;
    for (char32_t ch = 0x4E00 + 999; ch >= 0x4E00; --ch) text.push_back(ch);
    const ReconstructionResult r = reconstruct_and_verify(counts_of(text), text);
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.method, METHOD_EXACT_RANK);
    EXPECT_EQ(r.total_variations, factorial(1000));
    EXPECT_EQ(r.attempt, factorial(1000));
    // Each position finds every remaining symbol smaller than the one it wants.
    EXPECT_EQ(r.calculations, 1000 + 999 * 1000 / 2);
}

// ---- counts with zeros, empty counts, failures ----

TEST(Reconstruction, ZeroCountsChangeNothing) {
    SymbolCounts plain = counts_of(U"banana");
    SymbolCounts with_zeros;
    // By code point the zero-count symbols fall before a, between b and n, and after n, so both
    // ends and the middle of the symbol range are covered.
    with_zeros.add(U'0', 0);
    for (const auto& [symbol, count] : plain) with_zeros.add(symbol, count);
    with_zeros.add(U'c', 0);
    with_zeros.add(U'\U0001F600', 0);
    for (const auto method : {&exhaustive_reconstruct, &exact_exhaustive_position}) {
        const ReconstructionResult a = method(plain, U"banana");
        const ReconstructionResult b = method(with_zeros, U"banana");
        EXPECT_TRUE(b.passed);
        EXPECT_EQ(a.total_variations, b.total_variations);
        EXPECT_EQ(a.attempt, b.attempt);
        EXPECT_EQ(a.calculations, b.calculations);
    }
    // Rank 34 is attempt 35, the place of banana in the tables above.
    EXPECT_EQ(unrank_multiset(with_zeros, 34), U"banana");
}

// Nothing can be ordered in exactly one way. Listing still compares that one empty ordering, while
// ranking has no symbol to place and reports 0 calculations.
TEST(Reconstruction, EmptyCountsAndEmptyVerifierPass) {
    const ReconstructionResult listed = exhaustive_reconstruct(SymbolCounts{}, U"");
    EXPECT_TRUE(listed.passed);
    EXPECT_EQ(listed.attempt, 1);
    EXPECT_EQ(listed.calculations, 1);
    EXPECT_EQ(listed.total_variations, 1);

    const ReconstructionResult ranked = exact_exhaustive_position(SymbolCounts{}, U"");
    EXPECT_TRUE(ranked.passed);
    EXPECT_EQ(ranked.reconstructed, U"");
    EXPECT_EQ(ranked.attempt, 1);
    EXPECT_EQ(ranked.calculations, 0);
    EXPECT_EQ(ranked.total_variations, 1);
}

// A verifier that is no ordering of the counts: enumeration learns it only at the end, ranking
// at once.
struct FailCase {
    std::u32string counts;
    std::u32string verifier;
    // Orderings of the counts, not of the verifier; listing goes through this many before it gives
    // up.
    long total;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << test::describe(c.counts) << " vs " << test::describe(c.verifier);
}

class NotAnOrdering : public ::testing::TestWithParam<FailCase> {};

// A mismatch is reported through passed and an empty reconstruction, not by an exception. Ranking
// shows attempt 0, which no match can have, and 0 calculations even for bananz, whose first five
// symbols fit.
TEST_P(NotAnOrdering, FailsWithoutAnError) {
    const FailCase& c = GetParam();
    const SymbolCounts counts = counts_of(c.counts);

    const ReconstructionResult listed = exhaustive_reconstruct(counts, c.verifier);
    EXPECT_FALSE(listed.passed);
    EXPECT_EQ(listed.reconstructed, U"");
    EXPECT_EQ(listed.method, METHOD_EXHAUSTIVE);
    EXPECT_EQ(listed.total_variations, c.total);
    EXPECT_EQ(listed.attempt, c.total);
    EXPECT_EQ(listed.calculations, c.total);

    const ReconstructionResult ranked = exact_exhaustive_position(counts, c.verifier);
    EXPECT_FALSE(ranked.passed);
    EXPECT_EQ(ranked.reconstructed, U"");
    EXPECT_EQ(ranked.method, METHOD_EXACT_RANK);
    EXPECT_EQ(ranked.total_variations, c.total);
    EXPECT_EQ(ranked.attempt, 0);
    EXPECT_EQ(ranked.calculations, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, NotAnOrdering,
                         ::testing::Values(FailCase{U"ab", U"aa", 2},   // wrong counts
                                           FailCase{U"ab", U"a", 2},    // a prefix only
                                           FailCase{U"ab", U"abc", 2},  // one too many
                                           FailCase{U"ab", U"ba ", 2},  // passes ba first
                                           FailCase{U"banana", U"bananz", 60},
                                           FailCase{U"aab", U"", 3}, FailCase{U"", U"a", 1}));

// ---- the boundary between the methods ----

TEST(Reconstruction, EnumeratesUpToAMillionOrderingsAndRanksAbove) {
    // 999,999 a and one b have exactly 1,000,000 orderings; one more a makes 1,000,001.
    std::u32string at_limit(999'999, U'a');
    // With b at the end this is the first ordering, so listing stops after one step although the
    // total sits exactly on the limit, which still belongs to listing.
    at_limit.push_back(U'b');
    const ReconstructionResult listed = reconstruct_and_verify(counts_of(at_limit), at_limit);
    EXPECT_EQ(listed.method, METHOD_EXHAUSTIVE);
    EXPECT_EQ(listed.total_variations, EXHAUSTIVE_LIMIT);
    EXPECT_EQ(listed.attempt, 1);
    EXPECT_EQ(listed.calculations, 1);

    std::u32string above(1'000'000, U'a');
    above.insert(above.begin(), U'b');  // the last ordering
    const ReconstructionResult ranked = reconstruct_and_verify(counts_of(above), above);
    EXPECT_EQ(ranked.method, METHOD_EXACT_RANK);
    EXPECT_TRUE(ranked.passed);
    EXPECT_EQ(ranked.total_variations, EXHAUSTIVE_LIMIT + 1);
    EXPECT_EQ(ranked.attempt, EXHAUSTIVE_LIMIT + 1);
    // One block, the 1,000,000 orderings that start with a, and 1,000,001 placements.
    EXPECT_EQ(ranked.calculations, 1'000'002);
}

// ---- unranking at and beyond the ends of the space ----

TEST(UnrankMultiset, EndsOfTheSpace) {
    const SymbolCounts counts = counts_of(U"abacb");  // a 2, b 2, c 1: 30 orderings
    EXPECT_EQ(unrank_multiset(counts, 0), U"aabbc");
    EXPECT_EQ(unrank_multiset(counts, 29), U"cbbaa");
    EXPECT_EQ(unrank_multiset(SymbolCounts{}, 0), U"");

    // Accepting the rank fails the test, and so does an exception of another type, which is not
    // caught here.
    const auto expect_outside = [](const SymbolCounts& c, const mpz_class& rank) {
        try {
            (void)unrank_multiset(c, rank);
            ADD_FAILURE() << "rank " << rank.get_str() << " was accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Rank is outside the multiset permutation space");
        }
    };
    // 30 is the first rank past the end. The next one is too large for 64 bits, and the empty
    // multiset has rank 0 only.
    expect_outside(counts, 30);
    expect_outside(counts, mpz_class("1000000000000000000000000000000"));
    expect_outside(counts, -1);
    expect_outside(SymbolCounts{}, 1);
}

// ---- the record and the report ----

TEST(ReconstructionRecord, KeysInOrderWithPlainDigits) {
    const ReconstructionResult pass =
        reconstruct_and_verify(counts_of(U"jihgfedcba"), U"jihgfedcba");
    EXPECT_EQ(reconstruction_record(pass), (ReconstructionRecord{
                                               {"status", "PASS"},
                                               {"method", "EXACT-RANK"},
                                               {"reconstructed", "jihgfedcba"},
                                               {"total_variations", "3628800"},
                                               {"variations_before_pass", "3628799"},
                                               {"pass_attempt", "3628800"},
                                               {"calculations", "55"},
                                               {"ordering", "Unicode/codepoint lexicographic"},
                                           }));

    // Ranking is called directly because the choice by size would list the two orderings of ab and
    // report attempt 2 instead of 0.
    const ReconstructionResult fail = exact_exhaustive_position(counts_of(U"ab"), U"aa");
    const ReconstructionRecord record = reconstruction_record(fail);
    ASSERT_EQ(record.size(), 8u);
    EXPECT_EQ(record[0].second, "FAIL");
    EXPECT_EQ(record[2].second, "");
    EXPECT_EQ(record[4].second, "0");  // never below 0, though the attempt is 0
    EXPECT_EQ(record[5].second, "0");

    const ReconstructionResult astral =
        reconstruct_and_verify(counts_of(U"\U0001F600\u00E9"), U"\U0001F600\u00E9");
    // The record holds UTF-8: four bytes for the symbol outside the BMP, then two for the accented
    // letter.
    EXPECT_EQ(reconstruction_record(astral)[2].second, "\xF0\x9F\x98\x80\xC3\xA9");
}

// Only the wording is pinned here. reconstruct_and_verify does not apply this limit itself: the
// boundary test above passes it more than a million symbols.
TEST(ReconstructionLimit, MessageNamesTheLimit) {
    EXPECT_EQ(reconstruction_limit_message(),
              "Reconstruction is intentionally limited to 1,000 characters. Large document "
              "entities remain analyzable without constructing astronomical rank integers.");
}

}  // namespace
}  // namespace korvane
