#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flat_count_table.hpp"
#include "populated_allocator.hpp"

namespace korvane {

using WordId = std::uint32_t;

// Interns words: each distinct word is stored once, in one contiguous arena of code points,
// and known by a dense id from then on. Counting pairs and triples of ids instead of texts is
// what keeps a corpus's relationships small and fast.
//
// Words are looked up by their UTF-8 form, which is how sources are stored: a word of up to
// eight bytes (most words of most languages) is its own key, held in the index itself, so
// that finding it touches one cache line and compares one number. Longer words are found by
// a hash and compared with a copy of their bytes.
class WordTable {
  public:
    // `word` must be well-formed UTF-8.
    WordId intern_utf8(std::string_view word) { return intern_utf8(word, hash_utf8(word)); }
    // Interning in two steps, so that a caller can start loading a word's slot a few words
    // before it interns the word: its hash first, then the word with its hash.
    struct Hashed {
        std::uint64_t key;
        std::uint64_t hash;
    };
    static Hashed hash_utf8(std::string_view word);
    void prefetch(const Hashed& hashed) const {
        if (!index_.empty()) __builtin_prefetch(&index_[home(hashed.hash)]);
    }
    WordId intern_utf8(std::string_view word, const Hashed& hashed);
    WordId intern(std::u32string_view word);
    [[nodiscard]] std::optional<WordId> find(std::u32string_view word) const;
    [[nodiscard]] std::u32string_view word(WordId id) const {
        return {arena_.begin() + starts_[id],
                static_cast<std::size_t>(starts_[id + 1] - starts_[id])};
    }
    // Starts loading the code points of word `id`, for a later word().
    void prefetch_word(WordId id) const { __builtin_prefetch(arena_.begin() + starts_[id]); }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t memory_bytes() const {
        return arena_.size() * sizeof(char32_t) + starts_.size() * sizeof(std::uint64_t) +
               long_bytes_.size() + long_starts_.size() * sizeof(std::uint64_t) +
               long_index_.size() * sizeof(std::uint32_t) + index_.capacity() * sizeof(Slot);
    }

  private:
    static constexpr std::size_t SHORT_WORD = 8;  // bytes a key can hold

    struct Slot {
        std::uint64_t key;     // a short word's bytes, zero-padded; a long word's hash
        std::uint32_t length;  // in bytes
        std::uint32_t id;      // plus one; 0 marks an empty slot
    };

    // The key of a word of bytes [p, p + n); for a long word, its hash.
    static std::uint64_t key_of(const char* p, std::size_t n);
    static std::uint64_t hash_of(std::uint64_t key, std::size_t length);
    [[nodiscard]] std::size_t home(std::uint64_t hash) const { return hash >> shift_; }
    [[nodiscard]] std::size_t find_slot(std::string_view word, const Hashed& hashed) const;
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

}  // namespace korvane
