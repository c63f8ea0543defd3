/*
 * Derives corpus statistics from a batch's count tables without changing them. Dispersion compares
 * each database's share of a word with that database's share of all words. Association works on
 * plain numbers: pair_marginals supplies them in one pass over the pair table, its per-id sums
 * serving as f1 and f2 and its total as n, while o11 is the pair's own count.
 */
#include "batch/corpus_measures.hpp"

#include <algorithm>
#include <cmath>

namespace korvane {

std::vector<WordDispersion> word_dispersion(const BatchResult& result) {
    const std::size_t words = result.words->size();
    std::vector<WordDispersion> dispersion(words);
    const double corpus_words = static_cast<double>(result.total_words());
    if (corpus_words == 0) return dispersion;
    std::vector<std::uint64_t> totals(words, 0);
    result.word_counts.for_each([&totals](WordId id, std::uint64_t count) { totals[id] = count; });

    // Over the databases a word occurs in, sum |v_i - s_i| and s_i; each database it is absent
    // from adds |0 - s_i| = s_i, and those add up to 1 minus the shares of the ones it is in.
    std::vector<double> deviation(words, 0.0);
    std::vector<double> share_present(words, 0.0);
    for (const DatabaseBatchRecord& record : result.records) {
        const double share = static_cast<double>(record.word_count) / corpus_words;
        record.words.for_each([&](WordId id, std::uint64_t count) {
            const double v = static_cast<double>(count) / static_cast<double>(totals[id]);
            deviation[id] += std::abs(v - share);
            share_present[id] += share;
            ++dispersion[id].databases;
        });
    }
    for (std::size_t id = 0; id < words; ++id) {
        // Without this skip, a word found in no database would get 0.5 * (0 + 1) = 0.5 instead of
        // keeping its zero.
        if (dispersion[id].databases == 0) continue;
        // With databases of 75 and 25 words and a word found only in the second, this is 0.5 *
        // (0.75 + 0.75) = 0.75.
        const double dp = 0.5 * (deviation[id] + (1.0 - share_present[id]));
        dispersion[id].dp = std::clamp(dp, 0.0, 1.0);  // rounding must not show -0.000000
    }
    return dispersion;
}

namespace {

// O * ln(O / E), 0 for an empty cell (its limit).
double _cell(double observed, double expected) {
    return observed > 0 ? observed * std::log(observed / expected) : 0.0;
}

}  // namespace

// For o11 = 4, f1 = 8, f2 = 16 and n = 128, E11 is 1, the other cells hold 4, 12 and 108, pmi is 2
// and t_score is 1.5.
PairAssociation pair_association(std::uint64_t o11, std::uint64_t f1, std::uint64_t f2,
                                 std::uint64_t n) {
    PairAssociation a;
    if (o11 == 0 || n == 0) return a;
    const double N = static_cast<double>(n);
    const double O11 = static_cast<double>(o11);
    const double R1 = static_cast<double>(f1);
    const double C1 = static_cast<double>(f2);
    const double R2 = N - R1;
    const double C2 = N - C1;
    const double E11 = R1 * C1 / N;
    const double O12 = R1 - O11;
    const double O21 = C1 - O11;
    // O11 is added back because R1 and C1 both contain it, so it was subtracted twice.
    const double O22 = N - R1 - C1 + O11;
    a.pmi = std::log2(O11 / E11);
    a.log_likelihood = 2.0 * (_cell(O11, E11) + _cell(O12, R1 * C2 / N) + _cell(O21, R2 * C1 / N) +
                              _cell(O22, R2 * C2 / N));
    a.log_likelihood = std::max(a.log_likelihood, 0.0);  // G2 is never negative
    a.t_score = (O11 - E11) / std::sqrt(O11);
    return a;
}

PairMarginals pair_marginals(const BatchResult& result) {
    PairMarginals m;
    m.as_first.assign(result.words->size(), 0);
    m.as_second.assign(result.words->size(), 0);
    result.pair_counts.for_each([&m](const WordPair& pair, std::uint64_t count) {
        m.as_first[pair.first] += count;
        m.as_second[pair.second] += count;
        m.pairs += count;
    });
    return m;
}

}  // namespace korvane
