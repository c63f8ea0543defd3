/*
 * Feeds each database's pieces to a counter of its own, all over one shared word table, then adds
 * the counts to batch totals and keeps a record per database, in input order.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch_result.hpp"
#include "batch/stream_counter.hpp"

namespace korvane::test {

// A batch result counted from in-memory sources, one per named database, as the batch
// analysis would count them from entity databases.
inline BatchResult batch_of(
    const std::vector<std::pair<std::string, std::vector<std::u32string>>>& databases) {
    BatchResult result;
    // Held by shared pointer because the result keeps it after the counters are gone.
    auto table = std::make_shared<WordTable>();
    for (const auto& [name, pieces] : databases) {
        EntityStreamCounter counter(*table);
        for (const auto& piece : pieces) counter.feed(piece);
        // Called once, after the last piece and before any count is read.
        counter.finish();
        DatabaseBatchRecord record;
        // Only a label, nothing is opened: "a.db" becomes "/data/a.db".
        record.path = std::filesystem::path("/data") / name;
        record.letter_count = counter.letter_count();
        record.word_count = counter.word_count();
        record.letters = counter.letters();
        record.words = counter.word_counts();
        // Reads the record's letters, so it must come before the record is moved away below.
        for (const auto& [ch, n] : record.letters) result.letter_counts.add(ch, n);
        result.word_counts.merge(counter.word_counts());
        result.pair_counts.merge(counter.pair_counts());
        result.triple_counts.merge(counter.triple_counts());
        result.records.push_back(std::move(record));
    }
    result.words = table;
    return result;
}

}  // namespace korvane::test
