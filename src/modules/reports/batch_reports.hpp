#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_result.hpp"

namespace korvane {

// Rows of the listings shown by the reports.
inline constexpr std::size_t BATCH_REPORT_WORD_LIMIT = 500;
inline constexpr std::size_t RELATIONSHIP_REPORT_LIMIT = 1000;
inline constexpr std::size_t SENTENCE_WORD_LIMIT = 20;

// The "BATCH PROCESSING" report. Sorts only the words it shows.
std::u32string build_batch_report(const BatchResult& result,
                                  std::size_t word_limit = BATCH_REPORT_WORD_LIMIT);

// The "WORD RELATIONSHIPS" report: the most frequent pairs and triples.
std::u32string build_relationships_report(const BatchResult& result,
                                          std::size_t limit = RELATIONSHIP_REPORT_LIMIT);

// A sentence by weighted trigram continuation: a start triple whose first word begins with an
// uppercase character (any triple when there is none), weighted by its count, then third words
// weighted by the count of (last two words, third word), until no continuation is left or
// `max_words` is reached. Empty when the result holds no triple.
std::vector<std::u32string> generate_trigram_sentence(const BatchResult& result,
                                                      std::mt19937_64& random,
                                                      std::size_t max_words = SENTENCE_WORD_LIMIT);

// The "GENERATED SENTENCE" report of a sentence.
// `case_folded`: the words were counted after case folding (the batch's case_folded).
std::u32string build_sentence_report(const std::vector<std::u32string>& words,
                                     std::size_t max_words = SENTENCE_WORD_LIMIT,
                                     bool case_folded = false);

}  // namespace korvane
