#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <gmpxx.h>

#include "base/count_map.hpp"

namespace korvane {

// Largest estimated digit count for which the exact number of orderings is built.
inline constexpr std::int64_t EXACT_VARIATION_DIGIT_LIMIT = 4000;

inline constexpr std::string_view VARIATION_EXACT = "exact";
inline constexpr std::string_view VARIATION_MAGNITUDE = "magnitude";

struct VariationInfo {
    std::string mode;                // "exact" or "magnitude"
    std::optional<mpz_class> exact;  // present exactly when mode is "exact"
    double log10 = 0.0;              // estimate of the base-10 logarithm, never negative
    std::int64_t digits = 1;         // estimated decimal digits, at least 1

    [[nodiscard]] bool is_exact() const { return exact.has_value(); }
    // The exact value with thousands separators, or "~10^{exponent}  ({digits} decimal digits)".
    [[nodiscard]] std::string display() const;
};

// The counts are taken in map order (first occurrence): that order decides the last bits.
double variation_log10(const SymbolCounts& counts);
double variation_log10(std::span<const std::int64_t> counts);

VariationInfo variation_info_from_counts(const SymbolCounts& counts);
VariationInfo variation_info_from_counts(std::span<const std::int64_t> counts);

// The multinomial coefficient (sum of counts)! / (q1! q2! ...), built without the factorial
// of the whole length: a product of binomials over the counts in ascending order.
mpz_class multinomial(std::span<const std::int64_t> counts);

}  // namespace korvane
