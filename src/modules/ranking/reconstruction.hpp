#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "base/count_map.hpp"

namespace korvane {

// Spaces of up to and including this many orderings are enumerated; larger ones are ranked.
inline constexpr std::int64_t EXHAUSTIVE_LIMIT = 1'000'000;

// The longest text, in code points, that the window and korvane-cli reconstruct: beyond it
// the rank integers grow without bound while telling the user nothing new.
inline constexpr std::size_t MAX_RECONSTRUCTION_CHARACTERS = 1000;

inline constexpr std::string_view METHOD_EXHAUSTIVE = "EXHAUSTIVE";
inline constexpr std::string_view METHOD_EXACT_RANK = "EXACT-RANK";
inline constexpr std::string_view RECONSTRUCTION_ORDERING = "Unicode/codepoint lexicographic";
inline constexpr std::string_view RANK_OUTSIDE_SPACE_MESSAGE =
    "Rank is outside the multiset permutation space";

// Where the code-point-ordered listing of every ordering of an entity's symbols reaches the
// verifier, and what was rebuilt there. Made once and then only read.
struct ReconstructionResult {
    bool passed = false;
    std::u32string reconstructed;  // empty on FAIL
    mpz_class attempt;             // 1-based; 0 when ranking finds the multisets differ
    mpz_class total_variations = 1;
    std::int64_t calculations = 0;
    std::string method;  // METHOD_EXHAUSTIVE or METHOD_EXACT_RANK
};

// A result as text keys and values, in the order in which databases store them.
using ReconstructionRecord = std::vector<std::pair<std::string, std::string>>;

// Number of distinct orderings of the counts; a count of 0 takes no place, empty counts give 1.
mpz_class multiset_variations(const SymbolCounts& counts);

// Advances `items` in place to the next ordering in code-point order. Equal symbols are never
// exchanged, so every distinct ordering is visited once. On the last ordering the items stay
// unchanged and the result is false.
bool next_permutation(std::span<char32_t> items);

// Enumerates from the first ordering until the verifier is met; `calculations` and `attempt`
// are the number of orderings compared.
ReconstructionResult exhaustive_reconstruct(const SymbolCounts& counts,
                                            std::u32string_view verifier);

// Ranks the verifier among the orderings and rebuilds it from that rank alone. `calculations`
// counts the verifier's positions and the blocks of smaller symbols added to the rank.
ReconstructionResult exact_exhaustive_position(const SymbolCounts& counts,
                                               std::u32string_view verifier);

// The ordering at a 0-based rank. Raises std::out_of_range with RANK_OUTSIDE_SPACE_MESSAGE for
// a rank below 0 or at or above the number of orderings.
std::u32string unrank_multiset(const SymbolCounts& counts, const mpz_class& zero_based_rank);

// Enumeration for spaces up to EXHAUSTIVE_LIMIT, ranking above it: what a reconstruction job
// computes.
ReconstructionResult reconstruct_and_verify(const SymbolCounts& counts,
                                            std::u32string_view verifier);

// status, method, reconstructed, total_variations, variations_before_pass, pass_attempt,
// calculations, ordering: integers as plain digits, text as UTF-8.
ReconstructionRecord reconstruction_record(const ReconstructionResult& result);

// Why a text over MAX_RECONSTRUCTION_CHARACTERS is not reconstructed.
std::string reconstruction_limit_message();

}  // namespace korvane
