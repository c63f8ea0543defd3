#include "batch/continuations.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>

#include "base/errors.hpp"
#include "batch/detail/two_threads.hpp"
#include "text/unicode_table.hpp"

namespace korvane {

namespace {

// Below this many triples one thread builds the index.
constexpr std::size_t TWO_THREADS_FROM = 1 << 16;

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

    // Two threads share the work from a size on; the one that runs here asks `stop_requested`,
    // and the other sees its answer.
    const bool shared = triples.size() >= TWO_THREADS_FROM;
    std::atomic<bool> stopping{false};
    const auto check_stop_on = [&](std::size_t part) {
        if (part == 0 && stop_requested && stop_requested()) stopping = true;
        if (stopping) throw OperationCancelled("Sentence index stopped before it was complete.");
    };

    index.id_of_rank_ = words_in_spelling_order(words);
    check_stop_on(0);
    const std::size_t word_count = words.size();
    Mapped<Rank> rank_of(word_count);
    index.uppercase_rank_.assign(word_count, 0);
    for (std::size_t r = 0; r < word_count; ++r) {
        const WordId id = index.id_of_rank_[r];
        rank_of[id] = static_cast<Rank>(r);
        const std::u32string_view w = words.word(id);
        index.uppercase_rank_[r] = !w.empty() && unicode::is_uppercase(w.front());
    }

    // The size of each first word's group, so that every triple can then go straight to its
    // place: two passes over the table, and no second copy of the entries. Each of two parts
    // of the table is read on a thread of its own, and places its triples after those of the
    // part before it in each group; then each thread sorts the groups of about half the
    // entries.
    constexpr std::size_t parts = 2;
    const auto on_parts = [shared](auto&& task) { detail::on_two_threads_if(shared, task); };

    // next[p][r]: first how many of part p's triples begin with the word of rank r, then where
    // the next of them goes.
    std::array<Mapped<std::uint64_t>, 2> next;
    std::array<std::uint64_t, 2> weight{};
    std::array<std::uint64_t, 2> uppercase_weight{};
    on_parts([&](std::size_t part) {
        Mapped<std::uint64_t>& sizes = next[part];
        sizes.assign(word_count, 0);
        std::uint64_t all = 0;
        std::uint64_t uppercase = 0;
        triples.for_each_part(part, parts, [&](const WordTriple& t, std::uint64_t count) {
            const Rank first = rank_of[t.first];
            ++sizes[first];
            all += count;
            if (index.uppercase_rank_[first]) uppercase += count;
        });
        weight[part] = all;
        uppercase_weight[part] = uppercase;
    });
    check_stop_on(0);
    Mapped<std::uint64_t>& begin = index.group_begin_;
    begin.assign(word_count + 1, 0);
    for (std::size_t r = 0; r < word_count; ++r) {
        std::uint64_t at = begin[r];
        for (std::size_t part = 0; part < parts; ++part) {
            const std::uint64_t n = next[part][r];
            next[part][r] = at;
            at += n;
        }
        begin[r + 1] = at;
    }

    Mapped<Entry>& entries = index.entries_;
    entries.resize(triples.size());
    struct LargeCount {
        Rank first;
        Rank second;
        Rank third;
        std::uint64_t count;
    };
    std::array<std::vector<LargeCount>, 2> large_of_part;
    on_parts([&](std::size_t part) {
        Mapped<std::uint64_t>& at = next[part];
        std::vector<LargeCount>& large = large_of_part[part];
        triples.for_each_part(part, parts, [&](const WordTriple& t, std::uint64_t count) {
            const Rank first = rank_of[t.first];
            Entry e{rank_of[t.second], rank_of[t.third], static_cast<std::uint32_t>(count)};
            if (count >= COUNT_ELSEWHERE) {
                large.push_back({first, e.second, e.third, count});
                e.count = COUNT_ELSEWHERE;
            }
            entries[at[first]++] = e;
        });
        Mapped<std::uint64_t>().swap(at);
    });
    check_stop_on(0);

    // The groups of the first part hold about half the entries.
    const auto split = static_cast<std::size_t>(
        std::lower_bound(begin.begin(), begin.end(), entries.size() / 2) - begin.begin());
    const auto before = [](const Entry& a, const Entry& b) {
        return a.second != b.second ? a.second < b.second : a.third < b.third;
    };
    on_parts([&](std::size_t part) {
        std::size_t sorted_since_check = 0;
        const std::size_t from = part == 0 ? 0 : split;
        const std::size_t to = part == 0 ? split : word_count;
        for (std::size_t r = from; r < to; ++r) {
            const std::size_t n = begin[r + 1] - begin[r];
            if (n < 2) continue;
            std::sort(entries.begin() + static_cast<std::ptrdiff_t>(begin[r]),
                      entries.begin() + static_cast<std::ptrdiff_t>(begin[r + 1]), before);
            sorted_since_check += n;
            if (sorted_since_check >= (1U << 20)) {
                check_stop_on(part);
                sorted_since_check = 0;
            }
        }
    });
    check_stop_on(0);

    std::vector<LargeCount>& large = large_of_part[0];
    large.insert(large.end(), large_of_part[1].begin(), large_of_part[1].end());
    if (!large.empty()) {
        // By position, which follows (first, second, third) now that the groups are sorted.
        std::sort(large.begin(), large.end(), [](const LargeCount& a, const LargeCount& b) {
            if (a.first != b.first) return a.first < b.first;
            return a.second != b.second ? a.second < b.second : a.third < b.third;
        });
        std::size_t next_large = 0;
        for (std::size_t r = 0; r < word_count && next_large < large.size(); ++r) {
            for (std::uint64_t i = begin[r]; i < begin[r + 1]; ++i) {
                if (entries[i].count != COUNT_ELSEWHERE) continue;
                assert(large[next_large].first == r && large[next_large].third == entries[i].third);
                index.large_counts_.emplace_back(i, large[next_large++].count);
            }
        }
    }

    index.every_triple_starts_ = uppercase_weight[0] + uppercase_weight[1] == 0;
    index.start_weight_ = index.every_triple_starts_ ? weight[0] + weight[1]
                                                     : uppercase_weight[0] + uppercase_weight[1];
    std::uint64_t weight_before = 0;
    index.start_weight_before_.reserve(entries.size() / START_BLOCK + 1);
    Rank first = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        while (begin[first + 1] <= i) ++first;
        if (i % START_BLOCK == 0) index.start_weight_before_.push_back(weight_before);
        if (index.every_triple_starts_ || index.uppercase_rank_[first] != 0)
            weight_before += index.count(entries[i]);
    }
    assert(weight_before == index.start_weight_);
    return index;
}

ContinuationIndex::Triple ContinuationIndex::start_at(std::uint64_t r) const {
    assert(r < start_weight_);
    // The last block whose preceding weight is at most r holds the pick.
    const auto block = static_cast<std::size_t>(
        std::upper_bound(start_weight_before_.begin(), start_weight_before_.end(), r) -
        start_weight_before_.begin() - 1);
    r -= start_weight_before_[block];
    std::size_t i = block * START_BLOCK;
    Rank first = _first_at(i);
    while (i < entries_.size()) {
        while (group_begin_[first + 1] <= i) ++first;
        if (!every_triple_starts_ && uppercase_rank_[first] == 0) {
            i = group_begin_[first + 1];  // no start in this group
            continue;
        }
        const Entry& e = entries_[i];
        const std::uint64_t w = count(e);
        if (r < w) return {first, e.second, e.third};
        r -= w;
        ++i;
    }
    assert(false && "r is below start_weight()");
    return {};
}

std::span<const ContinuationIndex::Entry> ContinuationIndex::continuations(Rank first,
                                                                           Rank second) const {
    if (static_cast<std::size_t>(first) + 1 >= group_begin_.size()) return {};
    const auto group_begin = entries_.begin() + static_cast<std::ptrdiff_t>(group_begin_[first]);
    const auto group_end = entries_.begin() + static_cast<std::ptrdiff_t>(group_begin_[first + 1]);
    const auto begin = std::partition_point(group_begin, group_end,
                                            [second](const Entry& e) { return e.second < second; });
    const auto end = std::partition_point(begin, group_end,
                                          [second](const Entry& e) { return e.second == second; });
    return {begin, end};
}

ContinuationIndex::Rank ContinuationIndex::_first_at(std::size_t position) const {
    return static_cast<Rank>(std::upper_bound(group_begin_.begin(), group_begin_.end(), position) -
                             group_begin_.begin() - 1);
}

std::uint64_t ContinuationIndex::_large_count(const Entry& e) const {
    const auto position = static_cast<std::size_t>(&e - entries_.data());
    const auto it = std::lower_bound(large_counts_.begin(), large_counts_.end(), position,
                                     [](const std::pair<std::size_t, std::uint64_t>& held,
                                        std::size_t p) { return held.first < p; });
    assert(it != large_counts_.end() && it->first == position);
    return it->second;
}

std::size_t ContinuationIndex::memory_bytes() const {
    return entries_.capacity() * sizeof(Entry) + group_begin_.capacity() * sizeof(std::uint64_t) +
           id_of_rank_.capacity() * sizeof(WordId) + uppercase_rank_.capacity() +
           start_weight_before_.capacity() * sizeof(std::uint64_t) +
           large_counts_.capacity() * sizeof(large_counts_[0]);
}

}  // namespace korvane
