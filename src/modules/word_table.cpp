#include "word_table.hpp"

#include <functional>
#include <stdexcept>

namespace korvane {

std::uint64_t WordTable::hash(std::u32string_view word) {
    return std::hash<std::u32string_view>{}(word)*0x9E3779B97F4A7C15ULL;
}

std::optional<WordId> WordTable::find(std::u32string_view w) const {
    if (index_.empty()) return std::nullopt;
    const std::uint64_t h = hash(w);
    const std::uint64_t tag = h >> 32;
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = index_[i];
        if (slot == 0) return std::nullopt;
        if ((slot >> 32) == tag) {
            const auto id = static_cast<WordId>((slot & 0xFFFFFFFFULL) - 1);
            if (word(id) == w) return id;
        }
    }
}

WordId WordTable::intern(std::u32string_view w) {
    if ((size() + 1) * 2 > index_.size()) grow_index();
    const std::uint64_t h = hash(w);
    const std::uint64_t tag = h >> 32;
    const std::size_t mask = index_.size() - 1;
    std::size_t i = h & mask;
    for (;; i = (i + 1) & mask) {
        const std::uint64_t slot = index_[i];
        if (slot == 0) break;
        if ((slot >> 32) == tag) {
            const auto id = static_cast<WordId>((slot & 0xFFFFFFFFULL) - 1);
            if (word(id) == w) return id;
        }
    }
    if (size() >= 0xFFFFFFFEULL) throw std::length_error("too many distinct words");
    const auto id = static_cast<WordId>(size());
    arena_.insert(arena_.end(), w.begin(), w.end());
    starts_.push_back(arena_.size());
    index_[i] = (tag << 32) | (static_cast<std::uint64_t>(id) + 1);
    return id;
}

void WordTable::grow_index() {
    std::vector<std::uint64_t, PopulatedAllocator<std::uint64_t>> fresh(
        index_.empty() ? 64 : index_.size() * 2, 0);
    const std::size_t mask = fresh.size() - 1;
    for (WordId id = 0; id < size(); ++id) {
        const std::uint64_t h = hash(word(id));
        std::size_t i = h & mask;
        while (fresh[i] != 0) i = (i + 1) & mask;
        fresh[i] = ((h >> 32) << 32) | (static_cast<std::uint64_t>(id) + 1);
    }
    index_.swap(fresh);
}

}  // namespace korvane
