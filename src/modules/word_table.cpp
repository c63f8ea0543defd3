#include "word_table.hpp"

#include <stdexcept>

namespace korvane {

std::uint64_t WordTable::hash(std::u32string_view word) {
    // One multiply per code point: words are short, and this runs for every word of a corpus.
    // The table looks at the upper half, which each multiply fills from every bit below.
    std::uint64_t h = 0x243F6A8885A308D3ULL ^ word.size();
    for (const char32_t ch : word) h = (h ^ ch) * 0x9E3779B97F4A7C15ULL;
    return h;
}

bool WordTable::holds(WordId id, std::u32string_view w) const {
    // An inline loop: most words are a few code points, too short to be worth a call.
    const std::uint64_t start = starts_[id];
    if (starts_[id + 1] - start != w.size()) return false;
    const char32_t* stored = arena_.data() + start;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (stored[i] != w[i]) return false;
    }
    return true;
}

std::optional<WordId> WordTable::find(std::u32string_view w) const {
    if (index_.empty()) return std::nullopt;
    const std::uint64_t tag = hash(w) >> 32;
    for (std::size_t i = home(tag);; i = (i + 1) & (index_.size() - 1)) {
        const std::uint64_t slot = index_[i];
        if (slot == 0) return std::nullopt;
        if ((slot >> 32) == tag) {
            const auto id = static_cast<WordId>((slot & 0xFFFFFFFFULL) - 1);
            if (holds(id, w)) return id;
        }
    }
}

WordId WordTable::intern(std::u32string_view w) {
    if ((size() + 1) * 2 > index_.size()) grow_index();
    const std::uint64_t tag = hash(w) >> 32;
    std::size_t i = home(tag);
    for (;; i = (i + 1) & (index_.size() - 1)) {
        const std::uint64_t slot = index_[i];
        if (slot == 0) break;
        if ((slot >> 32) == tag) {
            const auto id = static_cast<WordId>((slot & 0xFFFFFFFFULL) - 1);
            if (holds(id, w)) return id;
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
    // The tag kept in each slot is all a slot's place depends on, so no word is read again.
    std::vector<std::uint64_t, PopulatedAllocator<std::uint64_t>> fresh(
        index_.empty() ? 64 : index_.size() * 2, 0);
    fresh.swap(index_);
    const std::size_t mask = index_.size() - 1;
    for (const std::uint64_t slot : fresh) {
        if (slot == 0) continue;
        std::size_t i = home(slot >> 32);
        while (index_[i] != 0) i = (i + 1) & mask;
        index_[i] = slot;
    }
}

}  // namespace korvane
