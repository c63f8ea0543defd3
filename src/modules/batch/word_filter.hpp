#pragma once

// Case folding and stop words over a batch's counts. Both act on whole words, so they are
// applied to the finished tables: folding merges the entries of words that fold alike, and a
// stop word leaves the word table and every pair and triple it stands in, which is what
// cutting the word sequence at it (as at a database boundary) would give. Letters are not
// touched.

#include <string>
#include <unordered_set>

#include "batch/batch_result.hpp"

namespace korvane {

struct WordFilter {
    bool fold_case = false;  // Unicode full case folding
    // Matched exactly, or after folding when fold_case (fold them with fold_case() first).
    std::unordered_set<std::u32string> stop_words;

    [[nodiscard]] bool active() const { return fold_case || !stop_words.empty(); }
};

// Rewrites the word, pair and triple tables of `result` (the batch's and each database's)
// through `filter`. Each database's word count then counts the words that remain.
void apply_word_filter(BatchResult& result, const WordFilter& filter);

}  // namespace korvane
