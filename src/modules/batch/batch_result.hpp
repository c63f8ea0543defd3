#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/count_map.hpp"
#include "batch/count_tables.hpp"
#include "batch/word_table.hpp"

namespace korvane {

// One database's counts.
struct DatabaseBatchRecord {
    std::filesystem::path path;  // resolved, absolute
    std::uint64_t letter_count = 0;
    std::uint64_t word_count = 0;
    SymbolCounts letters;
    WordCountTable words;  // ids of the batch's word table
};

// The whole batch. Words are known by id; `words` spells them.
struct BatchResult {
    std::vector<DatabaseBatchRecord> records;
    SymbolCounts letter_counts;
    WordCountTable word_counts;
    PairCountTable pair_counts;
    TripleCountTable triple_counts;
    std::vector<std::pair<std::filesystem::path, std::string>> skipped;
    std::shared_ptr<const WordTable> words = std::make_shared<WordTable>();
    // Words were counted after Unicode full case folding (see word_filter.hpp).
    bool case_folded = false;

    [[nodiscard]] std::uint64_t total_letters() const;
    [[nodiscard]] std::uint64_t total_words() const;
};

}  // namespace korvane
