#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/count_map.hpp"
#include "batch/count_tables.hpp"
#include "batch/word_table.hpp"

namespace korvane {

// Counts letters, words, word pairs and word triples of one stream of text pieces. Words,
// pairs and triples run on across pieces; a new counter starts afresh.
class EntityStreamCounter {
  public:
    explicit EntityStreamCounter(WordTable& words);
    ~EntityStreamCounter();
    EntityStreamCounter(EntityStreamCounter&&) noexcept;
    EntityStreamCounter& operator=(EntityStreamCounter&&) noexcept;

    void feed(std::u32string_view piece);
    // The same for a piece of well-formed UTF-8 that does not split a character.
    void feed_utf8(std::string_view piece);
    void finish();

    // Letters and words of the words completed so far: all of them once finish() is done.
    [[nodiscard]] SymbolCounts letters() const;
    [[nodiscard]] std::uint64_t letter_count() const;
    [[nodiscard]] std::uint64_t word_count() const;
    WordCountTable& word_counts();
    PairCountTable& pair_counts();
    TripleCountTable& triple_counts();
    // The stream's last two words, the one pair that begins no triple (none below two words):
    // the pairs are those the triples begin, and this one.
    [[nodiscard]] std::optional<WordPair> last_pair() const;

  private:
    // The word cutter and the counting parts (batch/detail/stream_counting.hpp), with the
    // tables handed out.
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The pairs that the triples of finished streams begin, each counted as often as the triples
// it begins: the batch's pairs, but for each stream's last pair. `guard`, if given, is asked
// before the pair tables grow.
PairCountTable pairs_begun_by(const TripleCountTable& triples, GrowthGuard* guard = nullptr);

}  // namespace korvane
