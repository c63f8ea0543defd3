#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "populated_allocator.hpp"

namespace korvane {

// A count table with open addressing and linear probing for small plain keys (word ids, pairs
// and triples of word ids). One flat array of slots: no node per entry, so tens of millions of
// entries cost little more than their bytes, and a look-up touches one cache line in the
// common case. A slot whose count is 0 is empty, which is why counts added must be positive.
template <class Key, class Hash>
class FlatCountTable {
  public:
#pragma pack(push, 4)
    struct Slot {
        Key key;
        std::uint64_t count;
    };
#pragma pack(pop)

    using SlotVector = std::vector<Slot, PopulatedAllocator<Slot>>;

    FlatCountTable() = default;

    void add(const Key& key, std::uint64_t amount = 1) {
        if ((size_ + 1) * 8 > slots_.size() * 7) grow();
        Slot& slot = find_slot(slots_, key);
        if (slot.count == 0) {
            slot.key = key;
            ++size_;
        }
        slot.count += amount;
    }

    // Starts loading the slot where `key` would be found, for a later add().
    void prefetch(const Key& key) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[Hash{}(key) & (slots_.size() - 1)], 1, 1);
    }

    [[nodiscard]] std::uint64_t get(const Key& key) const {
        if (slots_.empty()) return 0;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Hash{}(key)&mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.count == 0) return 0;
            if (slot.key == key) return slot.count;
        }
    }

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // Calls f(key, count) for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const {
        for (const Slot& slot : slots_) {
            if (slot.count != 0) f(slot.key, slot.count);
        }
    }

    // Adds every entry of `other` to this table.
    void merge(const FlatCountTable& other) {
        if (empty() && other.size_ > 0) {
            *this = other;
            return;
        }
        reserve(size_ + other.size_);
        other.for_each([this](const Key& key, std::uint64_t count) { add(key, count); });
    }

    // Takes `other` over whole when this table is empty, else merges it.
    void merge(FlatCountTable&& other) {
        if (empty()) {
            *this = std::move(other);
            other = FlatCountTable();
            return;
        }
        merge(static_cast<const FlatCountTable&>(other));
    }

    void reserve(std::size_t entries) {
        std::size_t wanted = 16;
        while (wanted * 7 < entries * 8) wanted *= 2;
        if (wanted > slots_.size()) rehash(wanted);
    }

    [[nodiscard]] std::size_t memory_bytes() const { return slots_.capacity() * sizeof(Slot); }

  private:
    static Slot& find_slot(SlotVector& slots, const Key& key) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = Hash{}(key)&mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.count == 0 || slot.key == key) return slot;
        }
    }

    void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

    void rehash(std::size_t capacity) {
        SlotVector fresh(capacity, Slot{Key{}, 0});
        for (const Slot& slot : slots_) {
            if (slot.count != 0) find_slot(fresh, slot.key) = slot;
        }
        slots_.swap(fresh);
    }

    SlotVector slots_;
    std::size_t size_ = 0;
};

// Mixes the bits of a 64-bit key so that nearby ids land far apart.
inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

}  // namespace korvane
