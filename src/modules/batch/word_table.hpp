#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/detail/flat_count_table.hpp"
#include "batch/detail/populated_allocator.hpp"

namespace korvane {

using WordId = std::uint32_t;

// Interns words: each distinct word is stored once, in one contiguous arena of code points,
// and known by a dense id from then on. Counting pairs and triples of ids instead of texts is
// what keeps a corpus's relationships small and fast.
//
// Words are looked up by their UTF-8 form, which is how sources are stored: a word of up to
// sixteen bytes (nearly every word of every language) is its own key, held in the index
// itself, so that finding it touches the slot the look-up has loaded ahead and compares two
// numbers. Longer words are found by a hash and compared with a copy of their bytes.
class WordTable {
  public:
    // `word` must be well-formed UTF-8.
    WordId intern_utf8(std::string_view word) { return intern_utf8(word, hash_utf8(word)); }
    // Interning in two steps, so that a caller can start loading a word's slot a few words
    // before it interns the word: its hash first, then the word with its hash.
    struct Hashed {
        std::uint64_t key;
        std::uint64_t rest;
        std::uint64_t hash;
    };
    static Hashed hash_utf8(std::string_view word);
    void prefetch(const Hashed& hashed) const {
        if (index_.empty()) return;
        // A slot may straddle two cache lines.
        const auto* slot = reinterpret_cast<const char*>(&index_[home(hashed.hash)]);
        __builtin_prefetch(slot);
        __builtin_prefetch(slot + sizeof(Slot) - 1);
    }
    WordId intern_utf8(std::string_view word, const Hashed& hashed) {
        // The common case inline: a short word met before, in one of the first sixteen slots
        // looked at (at the index's fullest, seven tenths, a word is found in about two on
        // average; with only the first two looked at here, 7 % of the look-ups of a prose
        // corpus went out of line for a word further on). A short word's key, rest and length
        // are the word itself.
        if (word.size() <= SHORT_WORD && !index_.empty()) {
            const std::size_t mask = index_.size() - 1;
            std::size_t i = home(hashed.hash);
            for (int probe = 0; probe < 16; ++probe, i = (i + 1) & mask) {
                const Slot& slot = index_[i];
                if (slot.id == 0) break;
                if (slot.key == hashed.key && slot.rest == hashed.rest &&
                    slot.length == word.size())
                    return slot.id - 1;
            }
        }
        return intern_utf8_slowly(word, hashed);
    }
    WordId intern(std::u32string_view word);
    [[nodiscard]] std::optional<WordId> find(std::u32string_view word) const;
    [[nodiscard]] std::u32string_view word(WordId id) const {
        return {arena_.begin() + starts_[id],
                static_cast<std::size_t>(starts_[id + 1] - starts_[id])};
    }
    // Starts loading the code points of word `id`, for a later word(); before that, where
    // they start, for a later prefetch_word().
    void prefetch_word(WordId id) const { __builtin_prefetch(arena_.begin() + starts_[id]); }
    void prefetch_start(WordId id) const { __builtin_prefetch(starts_.begin() + id); }
    [[nodiscard]] std::size_t size() const { return size_; }

  private:
    static constexpr std::size_t SHORT_WORD = 16;  // bytes a slot's key and rest can hold

    struct Slot {
        std::uint64_t key;     // a short word's first eight bytes, zero-padded; a long word's hash
        std::uint64_t rest;    // a short word's bytes past the eighth, zero-padded; else 0
        std::uint32_t length;  // in bytes
        std::uint32_t id;      // plus one; 0 marks an empty slot
    };

    // Up to eight bytes [p, p + n), zero-padded.
    static std::uint64_t bytes_of(const char* p, std::size_t n);
    static std::uint64_t hash_of(std::uint64_t key, std::uint64_t rest, std::size_t length);
    template <class T>
    static T load(const char* p) {
        T value;
        std::memcpy(&value, p, sizeof(T));
        return value;
    }
    [[nodiscard]] std::size_t home(std::uint64_t hash) const { return hash >> shift_; }
    [[nodiscard]] std::size_t find_slot(std::string_view word, const Hashed& hashed) const;
    WordId intern_utf8_slowly(std::string_view word, const Hashed& hashed);
    void grow_index();

    // Word i spans [starts_[i], starts_[i + 1]) of the arena. Both grow in place, so that a
    // large table is never copied and its memory is touched once.
    GrowableArray<char32_t> arena_;
    GrowableArray<std::uint64_t> starts_;
    std::size_t size_ = 0;
    // The UTF-8 of the long words, the n-th long word at long_starts_[n]; a long word's slot
    // finds its place through long_index_.
    GrowableArray<char> long_bytes_;
    std::size_t long_bytes_used_ = 0;
    GrowableArray<std::uint64_t> long_starts_;
    std::size_t long_words_ = 0;
    GrowableArray<std::uint32_t> long_index_;  // by word id: its place among the long words
    // Open addressing with linear probing over a power of two of slots.
    std::vector<Slot, PopulatedAllocator<Slot>> index_;
    unsigned shift_ = 64;  // 64 minus log2 of the index's size
    std::string scratch_;  // a word being encoded for intern
};

// Hashing is inline: it runs for every word of a text, just before the look-up.

static_assert(std::endian::native == std::endian::little,
              "short keys are assembled from overlapping little-endian loads");

inline std::uint64_t WordTable::bytes_of(const char* p, std::size_t n) {
    // From two loads that overlap rather than one per byte: where they overlap they hold the
    // same bytes in the same places.
    if (n >= 4) {
        return load<std::uint32_t>(p) |
               (std::uint64_t{load<std::uint32_t>(p + n - 4)} << (8 * (n - 4)));
    }
    if (n >= 2) {
        return load<std::uint16_t>(p) |
               (std::uint64_t{load<std::uint16_t>(p + n - 2)} << (8 * (n - 2)));
    }
    return n == 1 ? static_cast<unsigned char>(p[0]) : 0;
}

inline std::uint64_t WordTable::hash_of(std::uint64_t key, std::uint64_t rest, std::size_t length) {
    if (length > SHORT_WORD) return key;
    return mix64(key ^ (rest * 0xff51afd7ed558ccdULL) ^ (length * 0x9E3779B97F4A7C15ULL));
}

inline WordTable::Hashed WordTable::hash_utf8(std::string_view w) {
    const char* p = w.data();
    const std::size_t n = w.size();
    if (n <= 8) {
        const std::uint64_t key = bytes_of(p, n);
        return {key, 0, hash_of(key, 0, n)};
    }
    if (n <= SHORT_WORD) {
        const std::uint64_t key = load<std::uint64_t>(p);
        const std::uint64_t rest = bytes_of(p + 8, n - 8);
        return {key, rest, hash_of(key, rest, n)};
    }
    std::uint64_t h = n * 0x9E3779B97F4A7C15ULL;
    std::size_t i = 0;
    for (; i + 8 < n; i += 8) h = (h ^ load<std::uint64_t>(p + i)) * 0xff51afd7ed558ccdULL;
    h = (h ^ load<std::uint64_t>(p + n - 8)) * 0xc4ceb9fe1a85ec53ULL;
    const std::uint64_t key = mix64(h);
    return {key, 0, key};
}

}  // namespace korvane
