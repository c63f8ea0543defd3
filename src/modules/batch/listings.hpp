#pragma once

// Listings of a batch's counts for reports, sorted as the reports sort.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/count_map.hpp"
#include "batch/batch_result.hpp"

namespace korvane {

struct WordEntry {
    std::u32string_view word;
    std::uint64_t count;
    WordId id;
};
struct PairEntry {
    std::u32string_view first;
    std::u32string_view second;
    std::uint64_t count;
    WordPair ids;
};
struct TripleEntry {
    std::u32string_view first;
    std::u32string_view second;
    std::u32string_view third;
    std::uint64_t count;
};

// Letters by count descending, then code point ascending; all of them.
std::vector<std::pair<char32_t, std::int64_t>> sorted_letters(const SymbolCounts& letters);
// The first `limit` words by count descending, then word ascending in code-point order.
std::vector<WordEntry> top_words(const BatchResult& result, std::size_t limit);
// One database's words, all of them, sorted as top_words sorts.
std::vector<WordEntry> database_words(const BatchResult& result, const DatabaseBatchRecord& record);
// The first `limit` pairs / triples by count descending, then by their words in order.
std::vector<PairEntry> top_pairs(const BatchResult& result, std::size_t limit);
std::vector<TripleEntry> top_triples(const BatchResult& result, std::size_t limit);

}  // namespace korvane
