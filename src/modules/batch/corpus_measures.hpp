#pragma once

// Measures over a batch's counts for corpus work: how a word is spread over the databases, and
// how strongly the two words of a pair are associated. Both are read from the tables the batch
// already holds; nothing is counted again.

#include <cstdint>
#include <vector>

#include "batch/batch_result.hpp"
#include "batch/count_tables.hpp"

namespace korvane {

struct WordDispersion {
    std::uint64_t databases = 0;  // databases the word occurs in
    // Deviation of proportions: 0.5 * sum over the databases of |v_i - s_i|, with v_i the share
    // of the word's occurrences in database i and s_i the share of all words that database i
    // holds. 0 when the word is spread in proportion to the databases' sizes, near 1 when all
    // of it is in one small database.
    double dp = 0.0;
};

// One entry per word of the batch's word table, indexed by word id; words the batch did not
// count keep zeros.
std::vector<WordDispersion> word_dispersion(const BatchResult& result);

// The association measures of a pair from its 2x2 table of contingency: O11 the pair's count,
// f1 the number of pairs whose first word is the pair's first word, f2 the number of pairs
// whose second word is its second word, N the number of pairs, E11 = f1 * f2 / N.
struct PairAssociation {
    double pmi = 0.0;             // log2(O11 / E11)
    double log_likelihood = 0.0;  // Dunning's G2: 2 * sum of O * ln(O / E) over the four cells
    double t_score = 0.0;         // (O11 - E11) / sqrt(O11)
};

PairAssociation pair_association(std::uint64_t o11, std::uint64_t f1, std::uint64_t f2,
                                 std::uint64_t n);

// The marginals of the pair table: per word id, how many pairs start with it and how many end
// with it, and the number of pairs.
struct PairMarginals {
    std::vector<std::uint64_t> as_first;
    std::vector<std::uint64_t> as_second;
    std::uint64_t pairs = 0;
};

PairMarginals pair_marginals(const BatchResult& result);

}  // namespace korvane
