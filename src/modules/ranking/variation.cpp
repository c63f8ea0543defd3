/*
 * Counts the distinct orderings of a multiset of symbols, as a floating-point logarithm and as an
 * exact integer. The logarithm comes first because it is cheap: it gives the digit count, and that
 * decides whether the exact integer is built at all. The overloads taking symbol counts copy the
 * values into a vector and pass on a span of it.
 */
#include "ranking/variation.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "text/text_format.hpp"

namespace korvane {

namespace {

// glibc's lgamma_r: the same values as lgamma, without the global sign variable.
double log_gamma(double x) {
    // The sign can be ignored: callers pass arguments of at least 3, where gamma is positive.
    int sign = 0;
    return ::lgamma_r(x, &sign);
}

std::vector<std::int64_t> counts_in_order(const SymbolCounts& counts) {
    std::vector<std::int64_t> values;
    values.reserve(counts.size());
    for (const auto& entry : counts) values.push_back(entry.second);
    return values;
}

// Product of factors[lo, hi) by halves, so that big numbers meet big numbers.
mpz_class product_tree(std::vector<mpz_class>& factors, std::size_t lo, std::size_t hi) {
    // The range must not be empty: with hi == lo neither base case matches and the recursion would
    // never end.
    if (hi - lo == 1) return factors[lo];
    if (hi - lo == 2) return factors[lo] * factors[lo + 1];
    const std::size_t mid = lo + (hi - lo) / 2;
    return product_tree(factors, lo, mid) * product_tree(factors, mid, hi);
}

}  // namespace

double variation_log10(std::span<const std::int64_t> counts) {
    std::int64_t n = 0;
    for (const std::int64_t q : counts) n += q;
    if (n <= 1) return 0.0;
    const double ln10 = std::log(10.0);
    // log_gamma(x + 1) is ln x!, so counts 1, 2, 3 give log10(720 / (1 * 2 * 6)) = log10(60),
    // about 1.78.
    double value = log_gamma(static_cast<double>(n) + 1.0) / ln10;
    for (const std::int64_t q : counts) {
        if (q > 1) value -= log_gamma(static_cast<double>(q) + 1.0) / ln10;
    }
    return std::max(0.0, value);
}

double variation_log10(const SymbolCounts& counts) {
    const auto values = counts_in_order(counts);
    return variation_log10(std::span<const std::int64_t>(values));
}

mpz_class multinomial(std::span<const std::int64_t> counts) {
    std::vector<std::int64_t> sorted(counts.begin(), counts.end());
    std::sort(sorted.begin(), sorted.end());
    // n!/(q1!...qk!) = C(q1, q1) C(q1+q2, q2) ... C(n, qk). Ascending order keeps every
    // binomial small except the last, and GMP takes C(n, k) from the smaller of k and n-k.
    std::vector<mpz_class> factors;
    factors.reserve(sorted.size());
    unsigned long running = 0;
    for (const std::int64_t q : sorted) {
        // Skipping here also keeps a negative count from turning into a huge unsigned value.
        if (q <= 0) continue;
        running += static_cast<unsigned long>(q);
        if (running == static_cast<unsigned long>(q)) continue;  // C(q, q) = 1
        mpz_class binomial;
        // Counts 3, 1, 2 sort to 1, 2, 3 and give C(3, 2) * C(6, 3) = 3 * 20 = 60.
        mpz_bin_uiui(binomial.get_mpz_t(), running, static_cast<unsigned long>(q));
        if (binomial != 1) factors.push_back(std::move(binomial));
    }
    if (factors.empty()) return mpz_class(1);
    return product_tree(factors, 0, factors.size());
}

VariationInfo variation_info_from_counts(std::span<const std::int64_t> counts) {
    std::int64_t n = 0;
    for (const std::int64_t q : counts) n += q;
    VariationInfo info;
    info.log10 = variation_log10(counts);
    info.digits =
        n == 0 ? 1
               : std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(info.log10)) + 1);
    // Past the limit, exact stays empty, which is what display() tests.
    if (info.digits > EXACT_VARIATION_DIGIT_LIMIT) {
        info.mode = std::string(VARIATION_MAGNITUDE);
        return info;
    }
    info.mode = std::string(VARIATION_EXACT);
    info.exact = multinomial(counts);
    return info;
}

VariationInfo variation_info_from_counts(const SymbolCounts& counts) {
    const auto values = counts_in_order(counts);
    return variation_info_from_counts(std::span<const std::int64_t>(values));
}

std::string VariationInfo::display() const {
    if (exact) return group_digits(exact->get_str());
    // The fraction is dropped: a log10 of 1234.5 shows exponent 1234 beside 1235 digits.
    const auto exponent = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(log10)));
    return "~10^" + group_thousands(exponent) + "  (" + group_thousands(digits) +
           " decimal digits)";
}

}  // namespace korvane
