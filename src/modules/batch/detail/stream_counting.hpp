#pragma once

// The parts that count a stream of text, shared by EntityStreamCounter and the batch pipeline:
// private to the batch sources (and to tests of these parts), since the word cutter brings
// SSE2 intrinsics with it.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/count_map.hpp"
#include "batch/count_tables.hpp"
#include "batch/detail/populated_allocator.hpp"
#include "batch/word_table.hpp"
#include "text/detail/utf8_words.hpp"

namespace korvane {

// The reading half of counting a stream of text pieces, given as UTF-8: its words as ids of a
// word table. Words run on across pieces.
class TextScanner {
  public:
    explicit TextScanner(WordTable& words) : words_(words) {}

    // Appends the ids of the words that `piece` completes to `ids`. A piece must not split a
    // character.
    void feed(std::string_view piece, std::vector<WordId>& ids);
    // Appends the id of the word still open at the end, if any.
    void finish(std::vector<WordId>& ids);
    // Starts a new stream.
    void restart();

  private:
    // Interns the oldest word waiting in pending_.
    void intern_pending(std::vector<WordId>& ids) {
        const Pending& p = pending_[tail_++ % AHEAD];
        ids.push_back(words_.intern_utf8(p.word, p.hashed));
    }

    // The words of a piece wait here a few words, while their slots of the word table load.
    struct Pending {
        std::string_view word;
        WordTable::Hashed hashed;
    };
    static constexpr std::size_t AHEAD = 8;
    std::array<Pending, AHEAD> pending_{};
    std::size_t head_ = 0;  // words put in pending_
    std::size_t tail_ = 0;  // words taken out

    WordTable& words_;
    Utf8WordTokenizer tokenizer_;
};

// The letters of words with their counts, in order of first occurrence: a letter is a word
// character and every word character belongs to exactly one word, so the letters of a text are
// counted from its distinct words, not character by character; taking the words in order of
// their first occurrence keeps the letters in order of theirs.
SymbolCounts letters_of(const WordTable& words, std::span<const WordId> in_order,
                        std::span<const std::uint64_t> counts);

// The count of each word of a stream of word ids, and the order in which they first occur.
class WordTally {
  public:
    void add(std::span<const WordId> ids) {
        // Room for the largest id first, so that the loop that counts only counts.
        WordId largest = 0;
        for (const WordId id : ids) largest = std::max(largest, id);
        if (!ids.empty() && largest >= counts_.size())
            counts_.extend(std::max<std::size_t>(std::size_t{largest} + 1, counts_.size() * 2));
        std::uint64_t* const counts = counts_.begin();
        for (const WordId id : ids) {
            if (counts[id]++ == 0) seen_.push_back(id);
        }
        word_count_ += ids.size();
    }
    // Starts a new stream with no counts; the memory stays for it.
    void restart() {
        for (const WordId id : seen_) counts_[id] = 0;
        seen_.clear();
        word_count_ = 0;
    }

    [[nodiscard]] std::uint64_t word_count() const { return word_count_; }
    // The distinct words in order of first occurrence, and the count of each.
    [[nodiscard]] const std::vector<WordId>& in_order() const { return seen_; }
    [[nodiscard]] std::uint64_t count(WordId id) const { return counts_[id]; }
    [[nodiscard]] WordCountTable word_counts() const;
    [[nodiscard]] SymbolCounts letters(const WordTable& words) const;
    // Adds the word counts to `totals`, indexed by word id.
    void add_word_counts_to(GrowableArray<std::uint64_t>& totals) const {
        totals.extend(counts_.size());
        for (const WordId id : seen_) totals[id] += counts_[id];
    }

  private:
    GrowableArray<std::uint64_t> counts_;  // by word id
    std::vector<WordId> seen_;             // in order of first occurrence
    std::uint64_t word_count_ = 0;
};

// The counting half: the triples of a stream of word ids. The last two ids carry over from one
// call to the next; reset() starts a new stream. Pairs are not counted one by one: every pair
// of a stream but its last begins a triple, so pairs_of() makes them once, from the triples.
class WordSequenceCounter {
  public:
    void reset() { window_size_ = 0; }
    // Triples counted and not yet in the table.
    [[nodiscard]] std::size_t waiting() const { return pending_.size(); }
    // Counts the triples that `ids` end. They are counted in large batches, so some may wait
    // here until flush(), which must come before the table is read.
    void add(std::span<const WordId> ids, TripleCountTable& triples);
    void flush(TripleCountTable& triples);
    // Takes back the triples that add() counted for the same ids in the same order; false when
    // the table does not hold them (nothing is then certain about the table).
    bool subtract(std::span<const WordId> ids, TripleCountTable& triples);
    // The last two words of the stream, when it has two.
    [[nodiscard]] std::optional<WordPair> last_pair() const {
        if (window_size_ < 2) return std::nullopt;
        return WordPair{window_[0], window_[1]};
    }

    // The pairs of streams whose triples are `triples` and whose last pairs are `last_pairs`.
    // A large table is read by two threads, each making one half of the pairs. `guard`, if
    // any, is asked before the pairs' tables grow.
    static PairCountTable pairs_of(const TripleCountTable& triples,
                                   std::span<const WordPair> last_pairs,
                                   GrowthGuard* guard = nullptr);

  private:
    static constexpr std::size_t BATCH = 1024;
    // Triples waiting to be counted, at most this many, or an eighth of the table's entries
    // once it is larger: a batch in the order of the slots then brings about one key to every
    // other cache line of the table however large it grows, so that the lines come in order,
    // not one miss per key.
    static constexpr std::size_t PENDING = std::size_t{1} << 20;
    // Half as many while the table is small: its first batches then come sooner, so that the
    // counting thread starts its share of the work while the text is still being read, and
    // the last one, which comes after the reading, is smaller.
    static constexpr std::size_t SMALL_TABLE = std::size_t{1} << 21;
    // From this many triples in the table on, the two halves of the table make room for a
    // batch and add it on two threads: below it the table mostly stays in the caches, and
    // both threads of the batch are busy already.
    static constexpr std::size_t SHARED_FROM = std::size_t{1} << 23;
    static std::size_t pending_limit(const TripleCountTable& triples) {
        const std::size_t entries = triples.groups_[0].table.size();
        return entries < SMALL_TABLE ? PENDING / 2 : std::max(PENDING, entries / 8);
    }
    // Counts the triples that end at ids[2 .. n + 2), ids[0] and ids[1] being the window.
    void add_packed(const WordId* ids, std::size_t n, TripleCountTable& triples);
    void add_batch(std::span<const WordId> ids, TripleCountTable& triples);

    std::array<WordId, 2> window_{};  // the last two words, older first
    int window_size_ = 0;
    using Keys = std::vector<std::uint64_t, PopulatedAllocator<std::uint64_t>>;
    // Queues the packed key of a triple; a key in the table's sample (in_sample) is kept in
    // sampled_ as well, from which the table makes room for the batch.
    void push_pending(std::uint64_t key) {
        pending_.push_back(key);
        if (HalvedCountTable::Table::in_sample(key)) sampled_.push_back(key);
    }

    Keys pending_;                        // packed keys of triples not yet in the table
    std::vector<std::uint64_t> sampled_;  // those of them in the table's sample (in_sample)
    Keys sorted_;                         // pending_ in the order of the table's slots
    std::vector<std::size_t> ends_;       // where the buckets of sorted_ end
};

}  // namespace korvane
