/*
 * Counts one stream of text as it arrives. The scanner cuts each piece into word ids, which go to
 * the tally for words and letters and to the sequence counter for triples, and are then dropped.
 * Pairs are derived from the triples when asked for. A word may still be open at the end of a
 * piece, so totals are complete after finish().
 */
#include "batch/stream_counter.hpp"

#include <string>
#include <vector>

#include "batch/detail/stream_counting.hpp"
#include "text/utf8.hpp"

namespace korvane {

struct EntityStreamCounter::Impl {
    explicit Impl(WordTable& table) : words(table), scanner(table) {}

    // Counts the ids cut so far.
    void count_ids() {
        tally.add(ids);
        sequence.add(ids, triple_counts);
        ids.clear();
    }

    // Refers to the caller's table, which must outlive the counter.
    const WordTable& words;
    TextScanner scanner;
    WordTally tally;
    WordSequenceCounter sequence;
    std::vector<WordId> ids;
    std::string utf8;  // a piece being encoded
    WordCountTable word_counts;
    PairCountTable pair_counts;
    TripleCountTable triple_counts;
};

EntityStreamCounter::EntityStreamCounter(WordTable& words) : impl_(std::make_unique<Impl>(words)) {}
EntityStreamCounter::~EntityStreamCounter() = default;
// Moving leaves the source with a null impl_: it may then be destroyed or assigned to, but not fed
// or read.
EntityStreamCounter::EntityStreamCounter(EntityStreamCounter&&) noexcept = default;
EntityStreamCounter& EntityStreamCounter::operator=(EntityStreamCounter&&) noexcept = default;

void EntityStreamCounter::feed(std::u32string_view piece) {
    impl_->utf8.clear();
    append_utf8(impl_->utf8, piece);
    feed_utf8(impl_->utf8);
}

void EntityStreamCounter::feed_utf8(std::string_view piece) {
    impl_->scanner.feed(piece, impl_->ids);
    impl_->count_ids();
}

void EntityStreamCounter::finish() {
    // The scanner may release a last word here, so its ids are counted before the sequence is
    // flushed.
    impl_->scanner.finish(impl_->ids);
    impl_->count_ids();
    impl_->sequence.flush(impl_->triple_counts);
}

SymbolCounts EntityStreamCounter::letters() const { return impl_->tally.letters(impl_->words); }

std::uint64_t EntityStreamCounter::letter_count() const {
    std::uint64_t total = 0;
    for (const auto& entry : letters()) total += static_cast<std::uint64_t>(entry.second);
    return total;
}

std::uint64_t EntityStreamCounter::word_count() const { return impl_->tally.word_count(); }

WordCountTable& EntityStreamCounter::word_counts() {
    // Rebuilt on each call, which also changes what an earlier returned reference shows.
    impl_->word_counts = impl_->tally.word_counts();
    return impl_->word_counts;
}

std::optional<WordPair> EntityStreamCounter::last_pair() const {
    return impl_->sequence.last_pair();
}

PairCountTable& EntityStreamCounter::pair_counts() {
    // The triples must be complete before pairs are read off them. For the words a b c d, the
    // triples abc and bcd begin ab and bc; cd begins none and is added from last_pair().
    impl_->sequence.flush(impl_->triple_counts);
    std::vector<WordPair> last;
    if (const auto pair = last_pair()) last.push_back(*pair);
    impl_->pair_counts = WordSequenceCounter::pairs_of(impl_->triple_counts, last);
    return impl_->pair_counts;
}

TripleCountTable& EntityStreamCounter::triple_counts() {
    impl_->sequence.flush(impl_->triple_counts);
    return impl_->triple_counts;
}

PairCountTable pairs_begun_by(const TripleCountTable& triples, GrowthGuard* guard) {
    // With an empty list no last pair is added: a b c d gives ab and bc.
    return WordSequenceCounter::pairs_of(triples, {}, guard);
}

}  // namespace korvane
