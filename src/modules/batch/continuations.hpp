#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/stop_token.hpp"
#include "batch/batch_result.hpp"
#include "batch/detail/populated_allocator.hpp"

namespace korvane {

// The ids of a word table's words in spelling order: code-point order, which is also the order
// of their UTF-8 bytes. Ids follow the order in which a batch first met its words, which
// depends on the order of its sources and on how they were counted; spelling does not.
std::vector<WordId> words_in_spelling_order(const WordTable& words);

// A batch's triples arranged for generating sentences. Each triple is held once, its words by
// their rank in spelling order, sorted by the spelling of its first, second and third word: the
// continuations of two words are one run ordered by the third word's spelling, and the start
// candidates come in the same order whatever the count table's layout or the order in which
// the batch met its words. Built once per batch result (12 bytes per triple, 13 per word); a
// start or the continuations of two words are then found in microseconds.
//
// The start candidates are the triples whose first word begins with an uppercase character;
// all of them when no first word does.
class ContinuationIndex {
  public:
    // A word by its rank in spelling order.
    using Rank = std::uint32_t;

    // A triple among those that share its first word.
    struct Entry {
        Rank second;
        Rank third;
        std::uint32_t count;  // the triple's count, or COUNT_ELSEWHERE when it does not fit
    };
    static constexpr std::uint32_t COUNT_ELSEWHERE = 0xFFFF'FFFFU;

    struct Triple {
        Rank first;
        Rank second;
        Rank third;
    };

    // Indexes `result`'s triples. `stop_requested` is asked between pieces of the work; true
    // raises OperationCancelled.
    static ContinuationIndex build(const BatchResult& result,
                                   const StopRequested& stop_requested = {});

    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }

    // The sum of the counts of the start candidates.
    [[nodiscard]] std::uint64_t start_weight() const { return start_weight_; }
    // The start candidate that a weighted draw of `r` (0 <= r < start_weight()) picks: the
    // first, in order, whose count added to those of the candidates before it exceeds r.
    [[nodiscard]] Triple start_at(std::uint64_t r) const;
    // The triples that begin with the words of ranks `first`, `second`, by third word.
    [[nodiscard]] std::span<const Entry> continuations(Rank first, Rank second) const;

    // `e` is one of this index's entries.
    [[nodiscard]] std::uint64_t count(const Entry& e) const {
        return e.count != COUNT_ELSEWHERE ? e.count : _large_count(e);
    }
    [[nodiscard]] WordId id_of(Rank rank) const { return id_of_rank_[rank]; }

    // Bytes held, for measurements.
    [[nodiscard]] std::size_t memory_bytes() const;

  private:
    // Start weight is kept per block of this many entries, so that a start is found by a
    // binary search and a scan of one block rather than of every triple.
    static constexpr std::size_t START_BLOCK = 1024;

    // The first word of the entry at `position`.
    [[nodiscard]] Rank _first_at(std::size_t position) const;
    [[nodiscard]] std::uint64_t _large_count(const Entry& e) const;

    // In huge pages where the system has them: the entries are placed at random, and a miss
    // in the address cache for each would cost as much as the write.
    template <class T>
    using Mapped = std::vector<T, PopulatedAllocator<T>>;

    // The triples whose first word has rank r are entries_[group_begin_[r], group_begin_[r + 1]),
    // by second and third word.
    Mapped<Entry> entries_;
    Mapped<std::uint64_t> group_begin_;
    std::vector<WordId> id_of_rank_;
    // 1 where the word of that rank begins with an uppercase character.
    std::vector<std::uint8_t> uppercase_rank_;
    bool every_triple_starts_ = false;
    std::uint64_t start_weight_ = 0;
    std::vector<std::uint64_t> start_weight_before_;  // of the blocks before block i
    // Counts of COUNT_ELSEWHERE entries by entry position, sorted; practically always empty.
    std::vector<std::pair<std::size_t, std::uint64_t>> large_counts_;
};

}  // namespace korvane
