#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_result.hpp"
#include "batch/continuations.hpp"
#include "batch/listings.hpp"

namespace korvane {

// Rows of the listings shown by the reports.
inline constexpr std::size_t BATCH_REPORT_WORD_LIMIT = 500;
inline constexpr std::size_t RELATIONSHIP_REPORT_LIMIT = 1000;
inline constexpr std::size_t SENTENCE_WORD_LIMIT = 20;

// The "BATCH PROCESSING" report. Sorts only the words it shows.
std::u32string build_batch_report(const BatchResult& result,
                                  std::size_t word_limit = BATCH_REPORT_WORD_LIMIT);

// What the batch report shows, for counts gathered without a whole BatchResult in one place
// (the processes of an MPI run merge theirs): the same report from the same figures.
struct BatchReportFigures {
    const std::vector<DatabaseBatchRecord>& records;
    const std::vector<std::pair<std::filesystem::path, std::string>>& skipped;
    const SymbolCounts& letter_counts;
    std::uint64_t total_words = 0;
    std::uint64_t unique_words = 0;
    bool case_folded = false;
    // The first `word_limit` words, in the report's order (as top_words gives them).
    std::vector<WordEntry> top_words;
};
std::u32string build_batch_report(const BatchReportFigures& figures,
                                  std::size_t word_limit = BATCH_REPORT_WORD_LIMIT);

// The most frequent pairs and triples of a batch result, as the relationships report lists
// them. Selecting them passes over the whole pair and triple tables once; a listing, once made,
// gives the report at once however large the batch.
struct RelationshipListings {
    std::size_t limit = 0;
    std::vector<PairEntry> pairs;
    std::vector<TripleEntry> triples;
    // The words the entries spell, kept alive as long as they are.
    std::shared_ptr<const WordTable> words;
};
RelationshipListings select_relationships(const BatchResult& result,
                                          std::size_t limit = RELATIONSHIP_REPORT_LIMIT);

// The "WORD RELATIONSHIPS" report: the most frequent pairs and triples.
std::u32string build_relationships_report(const BatchResult& result,
                                          std::size_t limit = RELATIONSHIP_REPORT_LIMIT);
// The same from listings selected from `result` beforehand.
std::u32string build_relationships_report(const BatchResult& result,
                                          const RelationshipListings& listings);
// The same from the figures alone: how many databases were analysed, how many distinct pairs
// and triples they hold, and the listings of the most frequent.
struct RelationshipTotals {
    std::size_t databases = 0;
    std::uint64_t unique_pairs = 0;
    std::uint64_t unique_triples = 0;
};
std::u32string build_relationships_report(const RelationshipTotals& totals,
                                          const RelationshipListings& listings);

// A sentence by weighted trigram continuation: a start triple whose first word begins with an
// uppercase character (any triple when there is none), weighted by its count, then third words
// weighted by the count of (last two words, third word), until no continuation is left or
// `max_words` is reached. Empty when the result holds no triple.
//
// Each pick is one draw from `random` over the candidates in spelling order (starts by their
// first, second and third word, continuations by their third word), so that a seed gives the
// same sentence from the same counts however they were gathered.
std::vector<std::u32string> generate_trigram_sentence(const BatchResult& result,
                                                      const ContinuationIndex& index,
                                                      std::mt19937_64& random,
                                                      std::size_t max_words = SENTENCE_WORD_LIMIT);
// The same for one sentence: indexes the result first, which costs a sort of its triples.
std::vector<std::u32string> generate_trigram_sentence(const BatchResult& result,
                                                      std::mt19937_64& random,
                                                      std::size_t max_words = SENTENCE_WORD_LIMIT);

// The "GENERATED SENTENCE" report of a sentence.
// `case_folded`: the words were counted after case folding (the batch's case_folded).
std::u32string build_sentence_report(const std::vector<std::u32string>& words,
                                     std::size_t max_words = SENTENCE_WORD_LIMIT,
                                     bool case_folded = false);

}  // namespace korvane
