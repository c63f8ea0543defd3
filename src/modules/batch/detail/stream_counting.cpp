#include "batch/detail/stream_counting.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "batch/detail/two_threads.hpp"
#include "text/unicode_table.hpp"

namespace korvane {

namespace {

// Whether `piece` starts and ends on the boundaries of characters, for the assertions.
[[maybe_unused]] bool whole_characters(std::string_view piece) {
    const auto byte = [&piece](std::size_t i) { return static_cast<unsigned char>(piece[i]); };
    if (piece.empty()) return true;
    if ((byte(0) & 0xC0) == 0x80) return false;
    // The last character's lead byte, at most three bytes back, and the length it announces.
    std::size_t lead = piece.size() - 1;
    while (lead > 0 && piece.size() - lead < 4 && (byte(lead) & 0xC0) == 0x80) --lead;
    const unsigned char b = byte(lead);
    const std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    return length == piece.size() - lead;
}

}  // namespace

void TextScanner::feed(std::string_view piece, std::vector<WordId>& ids) {
    assert(whole_characters(piece) && "a piece must not split a character");
    const auto begin = reinterpret_cast<std::uintptr_t>(piece.data());
    tokenizer_.feed_each(piece, [&](std::string_view word) {
        const WordTable::Hashed hashed = WordTable::hash_utf8(word);
        if (reinterpret_cast<std::uintptr_t>(word.data()) - begin >= piece.size()) {
            // A word carried over from the last piece is gone after this call: it goes now,
            // after the words before it.
            while (tail_ != head_) intern_pending(ids);
            ids.push_back(words_.intern_utf8(word, hashed));
            return;
        }
        words_.prefetch(hashed);
        pending_[head_++ % AHEAD] = Pending{word, hashed};
        if (head_ - tail_ == AHEAD) intern_pending(ids);
    });
    while (tail_ != head_) intern_pending(ids);
}

void TextScanner::finish(std::vector<WordId>& ids) {
    tokenizer_.finish_each([&](std::string_view word) { ids.push_back(words_.intern_utf8(word)); });
}

void TextScanner::restart() {
    tokenizer_ = Utf8WordTokenizer();
    head_ = tail_ = 0;
}

WordCountTable WordTally::word_counts() const {
    WordCountTable table;
    table.reserve(seen_.size());
    for (const WordId id : seen_) table.add(id, counts_[id]);
    return table;
}

SymbolCounts WordTally::letters(const WordTable& words) const {
    std::vector<std::uint64_t> counts;
    counts.reserve(seen_.size());
    for (const WordId id : seen_) counts.push_back(counts_[id]);
    return letters_of(words, seen_, counts);
}

SymbolCounts letters_of(const WordTable& words, std::span<const WordId> in_order,
                        std::span<const std::uint64_t> counts) {
    assert(in_order.size() == counts.size());
    const std::uint8_t* const flags = unicode::flag_table();
    struct CodePointHash {
        std::uint64_t operator()(char32_t ch) const { return ch * 0x9E3779B97F4A7C15ULL; }
    };
    // Most letters of most texts lie below U+0800: those are counted in an array.
    constexpr char32_t NEAR = 0x800;
    std::vector<std::uint64_t> near(NEAR, 0);
    std::uint64_t* const near_counts = near.data();
    FlatCountTable<char32_t, CodePointHash> far;
    // First occurrences of every character of the words, letters or not: which are letters
    // is asked once each, at the end, not once for every character.
    std::vector<char32_t> order;
    const auto count_far = [&far, &order](char32_t ch, std::uint64_t n) {
        if (far.get(ch) == 0) order.push_back(ch);
        far.add(ch, n);
    };
    // The words lie all over the table's arena: each is loaded a few words ahead of its use.
    // Where each word starts is loaded further ahead, for the prefetch of its code points.
    constexpr std::size_t AHEAD = 8;
    for (std::size_t i = 0; i < in_order.size(); ++i) {
        if (i + 2 * AHEAD < in_order.size()) words.prefetch_start(in_order[i + 2 * AHEAD]);
        if (i + AHEAD < in_order.size()) words.prefetch_word(in_order[i + AHEAD]);
        const std::uint64_t n = counts[i];
        for (const char32_t ch : words.word(in_order[i])) {
            if (ch < NEAR) [[likely]] {
                const std::uint64_t before = near_counts[ch];
                if (before == 0) [[unlikely]]
                    order.push_back(ch);
                near_counts[ch] = before + n;
            } else {
                count_far(ch, n);
            }
        }
    }
    SymbolCounts letters;
    letters.reserve(order.size());
    for (const char32_t ch : order) {
        if (!(flags[ch] & unicode::LETTER)) continue;  // stored words hold code points only
        letters.add(ch, static_cast<std::int64_t>(ch < NEAR ? near[ch] : far.get(ch)));
    }
    return letters;
}

void WordSequenceCounter::add(std::span<const WordId> ids, TripleCountTable& triples) {
    for (std::size_t at = 0; at < ids.size(); at += BATCH)
        add_batch(ids.subspan(at, std::min(BATCH, ids.size() - at)), triples);
}

void WordSequenceCounter::add_batch(std::span<const WordId> batch, TripleCountTable& triples) {
    const std::size_t n = batch.size();
    if (n == 0) return;
    // The window ahead of the batch, then the batch: ids[i + 2] is the i-th word of the batch.
    std::array<WordId, BATCH + 2> ids;
    ids[0] = window_[0];
    ids[1] = window_[1];
    std::copy_n(batch.begin(), n, ids.begin() + 2);
    const int known = window_size_;  // words before the batch that can start a triple

    WordId all = 0;  // every id of the batch and its window, or-ed
    for (std::size_t i = 0; i < n + 2; ++i) all |= ids[i];
    if (triples.fits(WordTriple{all, 0, 0})) [[likely]] {
        add_packed(ids.data(), n, triples);
    } else {
        // Triples with an id past the packed bits go to small tables of their own, at once.
        if (pending_.capacity() == 0) pending_.reserve(PENDING);
        for (std::size_t i = 0; i < n; ++i) {
            if (static_cast<int>(i) + known < 2) continue;
            const WordTriple t{ids[i], ids[i + 1], ids[i + 2]};
            if (triples.fits(t)) {
                push_pending(triples.pack(t));
#ifndef NDEBUG
                ++triples.waiting_;
#endif
            } else {
                triples.add(t);
            }
        }
        if (pending_.size() + BATCH > pending_limit(triples)) flush(triples);
    }
    window_[0] = ids[n];
    window_[1] = ids[n + 1];
    window_size_ = std::min(2, known + static_cast<int>(n));
}

void WordSequenceCounter::add_packed(const WordId* ids, std::size_t n, TripleCountTable& triples) {
    // Before that, the window holds too few words to end a triple.
    const std::size_t first = static_cast<std::size_t>(std::max(0, 2 - window_size_));
    if (first >= n) return;
    if (pending_.capacity() == 0) pending_.reserve(PENDING);
    for (std::size_t i = first; i < n; ++i)
        push_pending(triples.pack(WordTriple{ids[i], ids[i + 1], ids[i + 2]}));
#ifndef NDEBUG
    triples.waiting_ += n - first;
#endif
    if (pending_.size() + BATCH > pending_limit(triples)) flush(triples);
}

void WordSequenceCounter::flush(TripleCountTable& triples) {
    if (pending_.empty()) return;
#ifndef NDEBUG
    assert(triples.waiting_ >= pending_.size());
    triples.waiting_ -= pending_.size();
#endif
    // One pass sorts the batch into the buckets of both halves of the table, half 0's first
    // (see FlatCountTable::add_in_slot_order); then each half adds its own, a large table's
    // two halves on two threads at once, as the counting thread is then the busier one.
    HalvedCountTable& table = triples.groups_[0].table;
    using Half = HalvedCountTable::Table;
    const std::span<const std::uint64_t> keys(pending_);
    const auto key_of = [](std::uint64_t key) { return key; };
    std::array<std::size_t, 2> size_before{};
    std::array<unsigned, 2> bits{};
    // Making room may grow a half, which moves all its entries: the halves of a large table
    // grow on two threads at once too.
    const auto make_room = [&](std::size_t h) {
        Half& half = table.half_table(h);
        size_before[h] = half.size();
        half.make_room_for(std::span<const std::uint64_t>(sampled_),
                           [&table, h](std::uint64_t key) { return table.half_of(key) == h; });
        bits[h] = half.slot_order_bits();
    };
    const bool shared = table.size() >= SHARED_FROM;
    detail::on_two_threads_if(shared, make_room);
    // Buckets of half 0, then of half 1, then one past the last.
    const std::size_t first_of_half_1 = std::size_t{1} << bits[0];
    const auto bucket = [&](std::uint64_t key) {
        const std::size_t h = table.half_of(key);
        return h * first_of_half_1 + Half::bucket_of(key, bits[h]);
    };
    Half::sort_into_buckets(keys, first_of_half_1 + (std::size_t{1} << bits[1]), bucket, sorted_,
                            ends_);
    // Where half 1's keys start; its buckets' ends, less that, within its own part.
    const std::size_t split = ends_[first_of_half_1 - 1];
    for (std::size_t b = first_of_half_1; b < ends_.size(); ++b) ends_[b] -= split;
    const std::span<const std::uint64_t> sorted(sorted_);
    const std::span<const std::size_t> ends(ends_);
    const auto add_half = [&](std::size_t h) {
        table.half_table(h).add_bucketed(
            h == 0 ? sorted.first(split) : sorted.subspan(split),
            h == 0 ? ends.first(first_of_half_1) : ends.subspan(first_of_half_1), key_of,
            [](std::uint64_t) { return 1; }, size_before[h]);
    };
    detail::on_two_threads_if(shared, add_half);
    pending_.clear();
    sampled_.clear();
}

bool WordSequenceCounter::subtract(std::span<const WordId> ids, TripleCountTable& triples) {
    flush(triples);
    for (const WordId id : ids) {
        if (window_size_ >= 2 && !triples.subtract(WordTriple{window_[0], window_[1], id}))
            return false;
        window_[0] = window_[1];
        window_[1] = id;
        window_size_ = std::min(2, window_size_ + 1);
    }
    return true;
}

namespace {

// A pair's key and a triple's count, as the pairs are made from the triples: a slot of the
// pairs' table, key and count. The pairs of a small corpus are gathered in them, one for each
// of their triples, and once they are put together each half's table takes their memory
// (FlatCountTable::fill_in_place) instead of as much again of fresh memory.
using PairSlot = HalvedCountTable::Table::Slot;
using PairItems = std::vector<PairSlot, PopulatedAllocator<PairSlot>>;

// The high bits of a pair's key by which the pairs of a small corpus are put into buckets.
constexpr unsigned PAIR_BUCKET_BITS = 12;

// Appends a triple's pair with its count, in items of at most 2^32 - 1.
void push_pair(PairItems& items, std::uint64_t key, std::uint64_t count) {
    for (; count > UINT32_MAX; count -= UINT32_MAX) items.push_back(PairSlot{key, UINT32_MAX});
    items.push_back(PairSlot{key, static_cast<std::uint32_t>(count)});
}

void add_pairs(HalvedCountTable::Table& table, std::span<const PairSlot> items,
               PairItems& scratch) {
    table.add_in_slot_order(
        items, scratch, [](const PairSlot& item) { return item.key; },
        [](const PairSlot& item) { return item.count; }, false);
}

// How many pairs each half will hold, estimated from the pairs whose keys have six bits
// clear (a pair's key decides alone whether it is sampled, so the sample is a fair one of the
// distinct pairs), so that the halves are made once at about their final size instead of
// growing step by step. A low estimate costs one growth at the end. The six bits are those
// above the lowest, which tells the half.
constexpr std::uint64_t SAMPLE_BITS = 0x3F << 1;
std::array<std::size_t, 2> expected_pairs(std::array<std::vector<std::uint64_t>, 2>& samples,
                                          const HalvedCountTable& keys) {
    std::vector<std::uint64_t>& sample = samples[0];
    sample.insert(sample.end(), samples[1].begin(), samples[1].end());
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    std::array<std::size_t, 2> expected{};
    for (const std::uint64_t key : sample) ++expected[keys.half_of(key)];
    for (std::size_t& n : expected) n = n * 64 + n * 64 / 50;
    return expected;
}

// Sorts the pairs of each bucket (whose keys share their high bits) by key and puts together
// those of one key, keeping them at the front of `items`, in the order of their keys; returns
// how many there are. A count that does not fit an item is left there at UINT32_MAX - 1, and
// the rest of it is put in `large`.
std::size_t distinct_in_key_order(std::span<PairSlot> items, std::span<const std::size_t> ends,
                                  std::vector<std::pair<std::uint64_t, std::uint64_t>>& large) {
    // The keys of a bucket share their high PAIR_BUCKET_BITS bits: the next SUB_BITS put them into
    // nearly their order, in one counting pass, and an insertion sort does the rest.
    constexpr unsigned SUB_BITS = 8;
    constexpr unsigned SUB_SHIFT = 64 - PAIR_BUCKET_BITS - SUB_BITS;
    const auto sub_bucket = [](const PairSlot& item) {
        return static_cast<std::size_t>((item.key >> SUB_SHIFT) & ((1U << SUB_BITS) - 1));
    };
    std::vector<PairSlot> sorted;
    std::vector<std::size_t> sub_ends;
    std::size_t written = 0;
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
        const std::size_t n = end - begin;
        if (n == 1) {
            items[written++] = items[begin];
        } else if (n > 1) {
            HalvedCountTable::Table::sort_into_buckets(
                std::span<const PairSlot>(items.data() + begin, n), std::size_t{1} << SUB_BITS,
                sub_bucket, sorted, sub_ends);
            for (std::size_t i = 1; i < n; ++i) {
                const PairSlot item = sorted[i];
                std::size_t j = i;
                for (; j > 0 && sorted[j - 1].key > item.key; --j) sorted[j] = sorted[j - 1];
                sorted[j] = item;
            }
            // Never past `begin`: a bucket's distinct pairs are no more than its items.
            for (std::size_t i = 0; i < n;) {
                const std::uint64_t key = sorted[i].key;
                std::uint64_t count = 0;
                for (; i < n && sorted[i].key == key; ++i) count += sorted[i].count;
                constexpr std::uint64_t MOST = UINT32_MAX - 1;
                if (count > MOST) large.emplace_back(key, count - MOST);
                items[written++] = PairSlot{key, static_cast<std::uint32_t>(std::min(count, MOST))};
            }
        }
        begin = end;
    }
    return written;
}

}  // namespace

PairCountTable WordSequenceCounter::pairs_of(const TripleCountTable& triples,
                                             std::span<const WordPair> last_pairs,
                                             GrowthGuard* guard) {
    PairCountTable pairs;
    pairs.set_guard(guard);
    // Below this many triples one thread does it all.
    constexpr std::size_t TWO_THREADS_FROM = 1 << 16;
    const auto on_parts = [shared = triples.size() >= TWO_THREADS_FROM](auto&& task) {
        detail::on_two_threads_if(shared, task);
    };
    // Below this many, the pairs are copied out of the triples in two passes, each thread
    // reading its part of them. The first counts how many pairs fall in each bucket of each
    // half (a bucket being a short stretch of the half's slots: the high bits of the key); the
    // second writes each pair, 12 bytes, straight to its place among its half's pairs, which so
    // stand in the order of the half's slots, and each thread then puts one half's together,
    // in the memory that then holds the half's table. Those copies take about as much memory
    // as the triple table, at most 24 MiB. From here on they would raise the batch's peak by
    // more than reading the triples twice more costs, and the pairs are made as below, in
    // bounded batches, each thread reading every triple for its half.
    constexpr std::size_t GATHERED_BELOW = 1 << 21;
    if (triples.size() < GATHERED_BELOW) {
        constexpr unsigned BUCKET_BITS = PAIR_BUCKET_BITS;
        constexpr std::size_t BUCKETS = std::size_t{1} << BUCKET_BITS;
        const auto bucket_index = [&pairs](std::uint64_t key) {
            return pairs.keys_.half_of(key) * BUCKETS + (key >> (64 - BUCKET_BITS));
        };
        // A count past 2^32 - 1 takes more than one item (see push_pair).
        const auto items_for = [](std::uint64_t count) {
            return count <= UINT32_MAX ? std::size_t{1}
                                       : static_cast<std::size_t>((count - 1) / UINT32_MAX + 1);
        };
        // By the part read: the items of each half's buckets, half 0's first; then where the
        // part's items of each bucket go.
        std::array<std::vector<std::size_t>, 2> places;
        on_parts([&](std::size_t part) {
            std::vector<std::size_t>& counts = places[part];
            counts.assign(2 * BUCKETS, 0);
            triples.for_each_part(part, 2, [&](const WordTriple& t, std::uint64_t count) {
                const std::uint64_t key = PairCountTable::key(WordPair{t.first, t.second});
                counts[bucket_index(key)] += items_for(count);
            });
        });
        // In each half, bucket by bucket, part 0's items and then part 1's.
        std::array<std::vector<std::size_t>, 2> ends;  // by half: where each bucket ends
        std::array<std::size_t, 2> totals{};
        for (std::size_t half = 0; half < 2; ++half) {
            ends[half].resize(BUCKETS);
            std::size_t at = 0;
            for (std::size_t b = 0; b < BUCKETS; ++b) {
                for (std::vector<std::size_t>& part : places) {
                    const std::size_t n = part[half * BUCKETS + b];
                    part[half * BUCKETS + b] = at;
                    at += n;
                }
                ends[half][b] = at;
            }
            totals[half] = at;
        }
        if (guard) guard->before_growing((totals[0] + totals[1]) * sizeof(PairSlot), 0);
        std::array<GrowableArray<PairSlot>, 2> items;  // by half
        on_parts([&](std::size_t half) { items[half].extend(totals[half]); });
        on_parts([&](std::size_t part) {
            std::vector<std::size_t>& next = places[part];
            triples.for_each_part(part, 2, [&](const WordTriple& t, std::uint64_t count) {
                const std::uint64_t key = PairCountTable::key(WordPair{t.first, t.second});
                const std::size_t slot = bucket_index(key);
                PairSlot* const out = items[slot / BUCKETS].begin();
                std::size_t& at = next[slot];
                for (; count > UINT32_MAX; count -= UINT32_MAX)
                    out[at++] = PairSlot{key, UINT32_MAX};
                out[at++] = PairSlot{key, static_cast<std::uint32_t>(count)};
            });
        });
        // Each half's pairs, bucket by bucket, in the order of their keys, each once with its
        // whole count: the half's table then takes them, and their memory, at its final size.
        on_parts([&](std::size_t half) {
            GrowableArray<PairSlot>& all = items[half];
            std::vector<std::pair<std::uint64_t, std::uint64_t>> large;  // counts past a slot's
            const std::size_t distinct = distinct_in_key_order(
                std::span<PairSlot>(all.begin(), all.size()), ends[half], large);
            HalvedCountTable::Table& table = pairs.keys_.half_table(half);
            table.fill_in_place(std::move(all), distinct, last_pairs.size());
            for (const auto& [key, more] : large) table.add(key, more);
        });
    } else {
        std::array<std::vector<std::uint64_t>, 2> samples;  // by the part of the table read
        detail::on_two_threads([&](std::size_t part) {
            std::vector<std::uint64_t>& sample = samples[part];
            triples.for_each_part(part, 2, [&sample](const WordTriple& t, std::uint64_t) {
                const std::uint64_t key = PairCountTable::key(WordPair{t.first, t.second});
                if ((key & SAMPLE_BITS) == 0) sample.push_back(key);
            });
        });
        const std::array<std::size_t, 2> expected = expected_pairs(samples, pairs.keys_);
        // Every triple is read for each half; only the pairs of that half are added, in
        // batches of a sixteenth of it, in the order of its slots (see
        // FlatCountTable::add_in_slot_order): one add at a time would cost a miss each, and
        // nearly every other one would move a run of entries to make its place.
        detail::on_two_threads([&](std::size_t half) {
            HalvedCountTable::Table& table = pairs.keys_.half_table(half);
            table.reserve(expected[half]);
            const std::size_t batch = std::max<std::size_t>(BATCH, expected[half] / 16);
            PairItems items;
            PairItems scratch;
            items.reserve(batch);
            triples.for_each([&](const WordTriple& t, std::uint64_t count) {
                const std::uint64_t key = PairCountTable::key(WordPair{t.first, t.second});
                if (pairs.keys_.half_of(key) != half) return;
                push_pair(items, key, count);
                if (items.size() >= batch) {
                    add_pairs(table, items, scratch);
                    items.clear();
                }
            });
            add_pairs(table, items, scratch);
        });
    }
    for (const WordPair& p : last_pairs) pairs.add(p);
    pairs.set_guard(nullptr);
    return pairs;
}

}  // namespace korvane
