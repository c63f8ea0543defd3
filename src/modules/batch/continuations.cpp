#include "batch/continuations.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

#include "base/errors.hpp"
#include "text/unicode_table.hpp"

namespace korvane {

namespace {

using Entry = ContinuationIndex::Entry;

// A function object rather than a function, so that the sorts inline it.
constexpr auto entry_before = [](const Entry& a, const Entry& b) {
    return a.pair != b.pair ? a.pair < b.pair : a.third < b.third;
};

void check_stop(const StopRequested& stop_requested) {
    if (stop_requested && stop_requested())
        throw OperationCancelled("Sentence index stopped before it was complete.");
}

// Sorts the entries by (pair, third) in place: first an in-place distribution into ranges by
// the first word's rank, then each range on its own. The ranges are small enough to sort in
// cache far more often than the whole array is, and between two of them the build can stop.
void sort_entries(std::vector<Entry>& entries, std::size_t word_count,
                  const StopRequested& stop_requested) {
    constexpr std::size_t RANGES = 1024;
    if (entries.size() < 2 * RANGES) {
        std::sort(entries.begin(), entries.end(), entry_before);
        return;
    }
    const auto range_of = [word_count](const Entry& e) {
        return static_cast<std::size_t>((e.pair >> 32) * RANGES / word_count);
    };
    std::vector<std::size_t> begin(RANGES + 1, 0);
    for (const Entry& e : entries) ++begin[range_of(e) + 1];
    for (std::size_t r = 0; r < RANGES; ++r) begin[r + 1] += begin[r];
    std::vector<std::size_t> next(begin.begin(), begin.end() - 1);
    // Every entry is carried straight to the next free place of its range, swapping out the
    // entry that was there, until the place being filled gets one that belongs to it.
    for (std::size_t r = 0; r < RANGES; ++r) {
        while (next[r] < begin[r + 1]) {
            Entry e = entries[next[r]];
            std::size_t home = range_of(e);
            while (home != r) {
                std::swap(e, entries[next[home]++]);
                home = range_of(e);
            }
            entries[next[r]++] = e;
        }
    }
    check_stop(stop_requested);
    for (std::size_t r = 0; r < RANGES; ++r) {
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(begin[r]),
                  entries.begin() + static_cast<std::ptrdiff_t>(begin[r + 1]), entry_before);
        if (r % 64 == 63) check_stop(stop_requested);
    }
}

// The first eight bytes of a word's UTF-8, big-endian and zero-padded: keys compare as the
// words' bytes do, and UTF-8 bytes compare as the code points they encode.
std::uint64_t spelling_key(std::u32string_view word) {
    std::uint64_t key = 0;
    int shift = 56;
    const auto put = [&](std::uint32_t byte) {
        if (shift >= 0) key |= std::uint64_t{byte} << shift;
        shift -= 8;
    };
    for (const char32_t c : word) {
        if (shift < 0) break;
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    return key;
}

}  // namespace

std::vector<WordId> words_in_spelling_order(const WordTable& words) {
    // The first eight bytes of each word's UTF-8 make one key that settles most comparisons
    // without reaching into the words; equal keys are settled by the whole words.
    struct Keyed {
        std::uint64_t key;
        WordId id;
    };
    std::vector<Keyed> keyed(words.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        const auto id = static_cast<WordId>(i);
        keyed[i] = {spelling_key(words.word(id)), id};
    }
    std::sort(keyed.begin(), keyed.end(), [&words](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        return words.word(a.id) < words.word(b.id);
    });
    std::vector<WordId> order(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].id;
    return order;
}

ContinuationIndex ContinuationIndex::build(const BatchResult& result,
                                           const StopRequested& stop_requested) {
    const WordTable& words = *result.words;
    const TripleCountTable& triples = result.triple_counts;
    ContinuationIndex index;
    if (triples.empty()) return index;

    index.id_of_rank_ = words_in_spelling_order(words);
    check_stop(stop_requested);
    std::vector<Rank> rank_of(words.size());
    index.uppercase_rank_.assign(words.size(), 0);
    for (std::size_t r = 0; r < index.id_of_rank_.size(); ++r) {
        const WordId id = index.id_of_rank_[r];
        rank_of[id] = static_cast<Rank>(r);
        const std::u32string_view w = words.word(id);
        index.uppercase_rank_[r] = !w.empty() && unicode::is_uppercase(w.front());
    }

    std::vector<Entry>& entries = index.entries_;
    entries.reserve(triples.size());
    std::uint64_t uppercase_weight = 0;
    std::uint64_t weight = 0;
    triples.for_each([&](const WordTriple& t, std::uint64_t count) {
        const Rank first = rank_of[t.first];
        const std::uint64_t pair = (static_cast<std::uint64_t>(first) << 32) | rank_of[t.second];
        const Rank third = rank_of[t.third];
        weight += count;
        if (index.uppercase_rank_[first]) uppercase_weight += count;
        if (count >= COUNT_ELSEWHERE) {
            index.large_counts_.push_back({{pair, third}, count});
            count = COUNT_ELSEWHERE;
        }
        entries.push_back({pair, third, static_cast<std::uint32_t>(count)});
    });
    std::sort(index.large_counts_.begin(), index.large_counts_.end());
    check_stop(stop_requested);
    sort_entries(entries, words.size(), stop_requested);

    index.every_triple_starts_ = uppercase_weight == 0;
    index.start_weight_ = index.every_triple_starts_ ? weight : uppercase_weight;
    std::uint64_t before = 0;
    index.start_weight_before_.reserve(entries.size() / START_BLOCK + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i % START_BLOCK == 0) index.start_weight_before_.push_back(before);
        if (index._is_start(entries[i])) before += index.count(entries[i]);
    }
    assert(before == index.start_weight_);
    return index;
}

const Entry& ContinuationIndex::start_at(std::uint64_t r) const {
    assert(r < start_weight_);
    // The last block whose preceding weight is at most r holds the pick.
    const auto block =
        std::upper_bound(start_weight_before_.begin(), start_weight_before_.end(), r) -
        start_weight_before_.begin() - 1;
    r -= start_weight_before_[static_cast<std::size_t>(block)];
    for (std::size_t i = static_cast<std::size_t>(block) * START_BLOCK; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (!_is_start(e)) continue;
        const std::uint64_t w = count(e);
        if (r < w) return e;
        r -= w;
    }
    return entries_.back();  // not reached while r < start_weight()
}

std::span<const Entry> ContinuationIndex::continuations(Rank first, Rank second) const {
    const std::uint64_t pair = (static_cast<std::uint64_t>(first) << 32) | second;
    const auto begin = std::partition_point(entries_.begin(), entries_.end(),
                                            [pair](const Entry& e) { return e.pair < pair; });
    const auto end = std::partition_point(begin, entries_.end(),
                                          [pair](const Entry& e) { return e.pair == pair; });
    return {begin, end};
}

std::uint64_t ContinuationIndex::_large_count(const Entry& e) const {
    const std::pair<std::uint64_t, Rank> key{e.pair, e.third};
    const auto it = std::lower_bound(
        large_counts_.begin(), large_counts_.end(), key,
        [](const auto& held, const std::pair<std::uint64_t, Rank>& k) { return held.first < k; });
    assert(it != large_counts_.end() && it->first == key);
    return it->second;
}

std::size_t ContinuationIndex::memory_bytes() const {
    return entries_.capacity() * sizeof(Entry) + id_of_rank_.capacity() * sizeof(WordId) +
           uppercase_rank_.capacity() + start_weight_before_.capacity() * sizeof(std::uint64_t) +
           large_counts_.capacity() * sizeof(large_counts_[0]);
}

}  // namespace korvane
