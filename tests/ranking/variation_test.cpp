/*
 * Checks how many distinct orderings a multiset of symbols has, n! divided by the factorial of
 * each symbol's count, and the base-10 logarithm of that number. Counts go in as a plain vector or
 * as a SymbolCounts. Small tables carry their answers as literals, while larger ones are compared
 * with values computed here from factorial() or a running product. The tests share no state, so
 * they can run in any order.
 */
#include "ranking/variation.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "describe.hpp"
#include "symbols.hpp"

namespace korvane {
namespace {

using test::counts_of;

// Distinct code points, each once, from a range of letters.
SymbolCounts distinct_symbols(std::size_t n) {
    // Each symbol has count 1, so the number of orderings is simply n!: 1463 symbols give 1463!.
    SymbolCounts counts;
    for (std::size_t i = 0; i < n; ++i) counts.add(static_cast<char32_t>(0x4E00 + i));
    return counts;
}

mpz_class factorial(unsigned long n) {
    mpz_class f;
    mpz_fac_ui(f.get_mpz_t(), n);
    return f;
}

// For counts {2, 1, 1, 1}, n is 5 and the value is 5!/2! = 60. An empty table and a table with a
// single symbol both have exactly one ordering.
struct ExactCase {
    std::vector<std::int64_t> counts;
    const char* value;
    std::int64_t digits;
    const char* display;
};

// GoogleTest finds this overload through the namespace of ExactCase and prints the value instead
// of the raw bytes of the struct.
inline void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.value; }

class ExactVariation : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactVariation, ValueDigitsAndDisplay) {
    const auto& c = GetParam();
    const VariationInfo info = variation_info_from_counts(std::span<const std::int64_t>(c.counts));
    EXPECT_EQ(info.mode, "exact");
    // ASSERT rather than EXPECT: the next line dereferences the optional, so the test has to stop
    // here when it is empty.
    ASSERT_TRUE(info.exact.has_value());
    EXPECT_EQ(info.exact->get_str(), c.value);
    EXPECT_EQ(info.digits, c.digits);
    EXPECT_EQ(info.display(), c.display);
    EXPECT_GE(info.log10, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExactVariation,
    ::testing::Values(ExactCase{{}, "1", 1, "1"}, ExactCase{{1}, "1", 1, "1"},
                      ExactCase{{1000000}, "1", 1, "1"},
                      ExactCase{{1, 1, 3, 2, 1, 1, 1, 1, 1}, "39916800", 8, "39,916,800"},
                      ExactCase{{1, 99}, "100", 2, "100"}, ExactCase{{2, 1, 1, 1}, "60", 2, "60"}));

TEST(VariationLog10, FollowsTheStepsBitForBit) {
    const std::vector<std::int64_t> one_and_ninety_nine = {1, 99};
    EXPECT_EQ(variation_log10(std::span<const std::int64_t>(one_and_ninety_nine)),
              1.9999999999999716);
    EXPECT_EQ(variation_log10(counts_of(U"aaaa")), 0.0);
    EXPECT_EQ(variation_log10(SymbolCounts{}), 0.0);
}

TEST(VariationLog10, UsesMapOrder) {
    // The same multiset in two orders: equal up to the last bits, and computed in map order.
    const SymbolCounts ab = counts_of(U"abbbcccccc");
    const SymbolCounts ca = counts_of(U"ccccccbbba");
    EXPECT_NEAR(variation_log10(ab), variation_log10(ca), 1e-12);
    // The vector repeats the order in which the symbols first appear in the text: a, b, c gives 1,
    // 3, 6.
    EXPECT_EQ(variation_log10(ab), variation_log10(std::vector<std::int64_t>{1, 3, 6}));
    EXPECT_EQ(variation_log10(ca), variation_log10(std::vector<std::int64_t>{6, 3, 1}));
}

TEST(VariationInfo, SwitchesToMagnitudeAboveFourThousandDigits) {
    // 1463! and 1464! lie on either side of the limit: multiplying by 1464 adds about 3.17 to the
    // logarithm, so the length jumps from 3998 to 4001 digits.
    const VariationInfo exact = variation_info_from_counts(distinct_symbols(1463));
    EXPECT_EQ(exact.mode, "exact");
    ASSERT_TRUE(exact.exact.has_value());
    EXPECT_EQ(*exact.exact, factorial(1463));
    EXPECT_EQ(exact.exact->get_str().size(), 3998u);
    EXPECT_EQ(exact.digits, 3998);
    EXPECT_NEAR(exact.log10, 3997.36, 0.01);

    const VariationInfo magnitude = variation_info_from_counts(distinct_symbols(1464));
    EXPECT_EQ(magnitude.mode, "magnitude");
    EXPECT_FALSE(magnitude.exact.has_value());
    EXPECT_EQ(magnitude.digits, 4001);
    EXPECT_NEAR(magnitude.log10, 4000.53, 0.01);
    EXPECT_EQ(magnitude.display(), "~10^4,000  (4,001 decimal digits)");

    EXPECT_EQ(variation_info_from_counts(distinct_symbols(1500)).display(),
              "~10^4,114  (4,115 decimal digits)");
}

TEST(Multinomial, MatchesFactorialFormula) {
    const std::vector<std::vector<std::int64_t>> tables = {
        {3, 1, 4, 1, 5, 9, 2, 6}, {100, 1}, {7, 7, 7}, {1, 1, 1, 1, 1}, {50}, {25, 300, 2}};
    for (const auto& counts : tables) {
        std::int64_t n = 0;
        mpz_class expected = 1;
        for (const auto q : counts) n += q;
        expected = factorial(static_cast<unsigned long>(n));
        // Each division is exact, because the factorials divided out so far always divide n!, so
        // integer division drops nothing. For {7, 7, 7} this is 21! / 7! / 7! / 7!.
        for (const auto q : counts) expected /= factorial(static_cast<unsigned long>(q));
        EXPECT_EQ(multinomial(counts), expected);
    }
}

TEST(Multinomial, LongRunOfOneSymbolStaysCheap) {
    // 10,000,000 copies of one symbol and 500 others once each: (n)!/(10^7)! is the product of
    // 10^7+1 .. 10^7+500, about 3,500 digits.
    std::vector<std::int64_t> counts = {10'000'000};
    for (int i = 0; i < 500; ++i) counts.push_back(1);
    mpz_class expected = 1;
    for (unsigned long k = 10'000'001; k <= 10'000'500; ++k) expected *= k;
    const VariationInfo info = variation_info_from_counts(std::span<const std::int64_t>(counts));
    ASSERT_EQ(info.mode, "exact");
    EXPECT_EQ(*info.exact, expected);
    EXPECT_EQ(info.digits, static_cast<std::int64_t>(expected.get_str().size()));
}

}  // namespace
}  // namespace korvane
