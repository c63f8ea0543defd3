#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "flat_count_table.hpp"
#include "populated_allocator.hpp"

namespace korvane {

using WordId = std::uint32_t;

// Interns words: each distinct word is stored once, in one contiguous arena of code points,
// and known by a dense id from then on. Counting pairs and triples of ids instead of texts is
// what keeps a corpus's relationships small and fast.
class WordTable {
  public:
    WordId intern(std::u32string_view word);
    [[nodiscard]] std::optional<WordId> find(std::u32string_view word) const;
    [[nodiscard]] std::u32string_view word(WordId id) const {
        return {arena_.data() + starts_[id],
                static_cast<std::size_t>(starts_[id + 1] - starts_[id])};
    }
    [[nodiscard]] std::size_t size() const { return starts_.size() - 1; }
    [[nodiscard]] std::size_t memory_bytes() const {
        return arena_.capacity() * sizeof(char32_t) + starts_.capacity() * sizeof(std::uint64_t) +
               index_.capacity() * sizeof(std::uint64_t);
    }

  private:
    static std::uint64_t hash(std::u32string_view word);
    // The index slot where a word whose hash has these upper 32 bits is looked for first: the
    // tag scaled to the index, so the index grows without hashing any word again.
    [[nodiscard]] std::size_t home(std::uint64_t tag) const {
        return scale_to(tag << 32, index_.size());
    }
    [[nodiscard]] bool holds(WordId id, std::u32string_view word) const;
    void grow_index();

    std::vector<char32_t, PopulatedAllocator<char32_t>> arena_;
    std::vector<std::uint64_t, PopulatedAllocator<std::uint64_t>> starts_{
        0};  // word i spans [starts_[i], starts_[i + 1])
    // Open addressing: (upper 32 bits of the hash << 32) | (id + 1); 0 marks an empty slot.
    std::vector<std::uint64_t, PopulatedAllocator<std::uint64_t>> index_;
};

}  // namespace korvane
