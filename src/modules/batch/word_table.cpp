/*
 * Holds the out-of-line half of word interning: probing the index, storing a new word and growing
 * the index. A new word's code points go to the arena, a long word's bytes also to a separate
 * store, and its slot is filled last. Ids are handed out densely from 0 and stored in slots plus
 * one, so that 0 can mark an empty slot.
 */
#include "batch/word_table.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "text/detail/utf8_codec.hpp"
#include "text/utf8.hpp"

namespace korvane {

namespace {

// Grows `array` to hold at least n elements, doubling it at a time.
template <class T>
void at_least(GrowableArray<T>& array, std::size_t n) {
    // Asking for 1 of an empty array gives 64; asking for 65 of 64 gives 128.
    if (array.size() < n) array.extend(std::max({n, array.size() * 2, std::size_t{64}}));
}

}  // namespace

// Returns the word's slot, or the empty one where it belongs. The index must not be empty, and
// must have a free slot or the probe for an absent word would never end; growing at seven tenths
// full ensures that.
std::size_t WordTable::find_slot(std::string_view w, const Hashed& hashed) const {
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = home(hashed.hash);; i = (i + 1) & mask) {
        const Slot& slot = index_[i];
        if (slot.id == 0) return i;
        if (slot.key == hashed.key && slot.rest == hashed.rest && slot.length == w.size()) {
            if (w.size() <= SHORT_WORD) return i;
            // A long word's key is just a hash, which different words can share, so the bytes
            // decide.
            const char* stored = long_bytes_.begin() + long_starts_[long_index_[slot.id - 1]];
            if (std::memcmp(stored, w.data(), w.size()) == 0) return i;
        }
    }
}

WordId WordTable::intern_utf8_slowly(std::string_view w, const Hashed& hashed) {
    // Growing comes before the search because it moves slots and would make a found position
    // stale. It also creates the first index. With 64 slots, 44 words fit; the next call here
    // doubles them, as 45 * 10 exceeds 64 * 7.
    if ((size() + 1) * 10 > index_.size() * 7) grow_index();
    if (w.size() > 0xFFFFFFFFULL) throw std::length_error("word too long");
    const std::size_t i = find_slot(w, hashed);
    if (index_[i].id != 0) return index_[i].id - 1;

    // Keeps id + 1 within 32 bits and the highest id value unused.
    if (size_ >= 0xFFFFFFFEULL) throw std::length_error("too many distinct words");
    const auto id = static_cast<WordId>(size());
    // A new word: its code points for those who read it, its bytes if it is long.
    at_least(starts_, size_ + 2);
    std::uint64_t end = starts_[id];
    // The byte count is an upper bound for the code points, as each takes at least one byte.
    at_least(arena_, end + w.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(w.data());
    for (std::size_t k = 0; k < w.size();) arena_[end++] = detail::utf8_next_unchecked(s, k);
    starts_[id + 1] = end;
    ++size_;
    if (w.size() > SHORT_WORD) {
        at_least(long_index_, size_);
        // Short words leave their entry unset, as find_slot reads it for long words alone. If
        // words 0 and 2 are long, entry 2 holds 1.
        long_index_[id] = static_cast<std::uint32_t>(long_words_);
        at_least(long_starts_, long_words_ + 1);
        long_starts_[long_words_++] = long_bytes_used_;
        at_least(long_bytes_, long_bytes_used_ + w.size());
        std::memcpy(long_bytes_.begin() + long_bytes_used_, w.data(), w.size());
        long_bytes_used_ += w.size();
    }
    index_[i] = Slot{hashed.key, hashed.rest, static_cast<std::uint32_t>(w.size()), id + 1};
    return id;
}

WordId WordTable::intern(std::u32string_view w) {
    scratch_.clear();
    append_utf8(scratch_, w);
    return intern_utf8(scratch_);
}

std::optional<WordId> WordTable::find(std::u32string_view w) const {
    // Without slots there is nothing to probe, and the mask would be meaningless.
    if (index_.empty()) return std::nullopt;
    const std::string bytes = to_utf8(w);
    const Slot& slot = index_[find_slot(bytes, hash_utf8(bytes))];
    if (slot.id == 0) return std::nullopt;
    return slot.id - 1;
}

void WordTable::grow_index() {
    // A slot's key and rest are all its place depends on, so no word is read again.
    std::vector<Slot, PopulatedAllocator<Slot>> fresh(index_.empty() ? 64 : index_.size() * 2,
                                                      Slot{0, 0, 0, 0});
    fresh.swap(index_);
    assert(std::has_single_bit(index_.size()) && "the probes wrap round with a mask");
    // Must be set before home() is used below. For 64 slots the shift is 58, so the hash's top 6
    // bits pick a slot from 0 to 63.
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(index_.size()));
    const std::size_t mask = index_.size() - 1;
    for (const Slot& slot : fresh) {
        if (slot.id == 0) continue;
        // The stored words are distinct, so the first empty slot will do and no keys are compared.
        std::size_t i = home(hash_of(slot.key, slot.rest, slot.length));
        while (index_[i].id != 0) i = (i + 1) & mask;
        index_[i] = slot;
    }
}

}  // namespace korvane
