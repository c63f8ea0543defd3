#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch/detail/populated_allocator.hpp"

namespace korvane {

// Mixes the bits of a 64-bit key so that nearby ids land far apart. It is a bijection, undone
// by unmix64, so a table may keep the mixed key in place of the key.
inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

namespace detail {
// The inverse of an odd number modulo 2^64 (Newton's iteration doubles the correct bits).
constexpr std::uint64_t inverse_of(std::uint64_t odd) {
    std::uint64_t inverse = odd;
    for (int i = 0; i < 6; ++i) inverse *= 2 - odd * inverse;
    return inverse;
}
}  // namespace detail

inline std::uint64_t unmix64(std::uint64_t x) {
    x ^= x >> 33;
    x *= detail::inverse_of(0xc4ceb9fe1a85ec53ULL);
    x ^= x >> 33;
    x *= detail::inverse_of(0xff51afd7ed558ccdULL);
    x ^= x >> 33;
    return x;
}

// For keys that are already well mixed.
struct IdentityHash {
    std::uint64_t operator()(std::uint64_t key) const { return key; }
};

// The hash scaled to [0, n): its high bits decide, so a good hash spreads over any n.
inline std::size_t scale_to(std::uint64_t hash, std::size_t n) {
    __extension__ using Wide = unsigned __int128;
    return static_cast<std::size_t>((static_cast<Wide>(hash) * n) >> 64);
}

// Told before a table grows how many bytes it is about to take, and how many more are certain
// to follow it; it refuses by raising an exception, which leaves the table as it was.
class GrowthGuard {
  public:
    virtual void before_growing(std::size_t bytes, std::size_t ahead) = 0;

  protected:
    ~GrowthGuard() = default;
};

// A count table with open addressing for small plain keys (word ids, pairs and triples of
// word ids). One flat array of slots: no node per entry, so tens of millions of entries cost
// little more than their bytes, and a look-up touches one cache line in the common case.
//
// - A key's home slot is the high bits of its hash scaled to the capacity, so the capacity
//   need not be a power of two: a large table grows by half at a time, which keeps it at
//   least 57 % full (a corpus's triples are the largest thing in memory) while each entry is
//   moved about three times in all on the way to its final place. A small table doubles, as
//   far as 64 MiB, for fewer growths where the memory matters less.
// - The entries stand in the order of their hashes, each at or after its home with no empty
//   slot in between (linear probing kept sorted, with a little room after the last home in
//   place of wrapping round). A look-up stops as soon as it meets a larger hash, so even an
//   absent key costs a few probes at a load of 85 %, and growing moves the entries in place.
// - A slot holds a 32-bit count; the rare count that reaches 2^32 - 1 moves to a side map and
//   leaves a mark in its slot, so no count is ever capped. A slot whose count is 0 is empty,
//   which is why counts added must be positive.
template <class Key, class Hash>
class FlatCountTable {
  public:
    using Count = std::uint32_t;
#pragma pack(push, 4)
    struct Slot {
        Key key;
        Count count;
    };
#pragma pack(pop)

    FlatCountTable() = default;

    void add(const Key& key, std::uint64_t amount = 1) { add_hashed(key, hash_of(key), amount); }

    // The hash of a key, for the calls below that take it instead of hashing the key again.
    static std::uint64_t hash_of(const Key& key) { return Hash{}(key); }

    void add_hashed(const Key& key, std::uint64_t hash, std::uint64_t amount = 1) {
        // The common case inline: a key that is there already, at the first slot looked at
        // past the smaller hashes.
        if (size_ < grow_at_) [[likely]] {
            Slot& slot = slots_[first_not_below(hash)];
            if (slot.count != 0 && slot.key == key && slot.count + amount < SPILLED) {
                slot.count += static_cast<Count>(amount);
                return;
            }
        }
        add_slowly(key, hash, amount);
    }

    // Adds a large batch of entries, `key_of_item(item)` with `amount_of(item)` each, in the
    // order of the slots: one pass sorts the batch into buckets by the high bits of the hashes,
    // each bucket covering a short stretch of slots, and the adds then go through the table from
    // front to back. Where the table is larger than the caches, adds in no order cost a miss
    // each; in this order the slots come in whole cache lines, and often several adds to one.
    // `scratch` holds the sorted batch; it is kept from call to call for its memory.
    // `make_room`: whether to grow ahead for the batch's new entries. A table reserved for all
    // it will hold needs no room made, and grows only if the reservation falls short.
    template <class Item, class Scratch, class KeyOfItem, class AmountOf>
    void add_in_slot_order(std::span<const Item> items, Scratch& scratch, KeyOfItem key_of_item,
                           AmountOf amount_of, bool make_room = true) {
        const std::size_t n = items.size();
        if (n == 0) return;
        const std::size_t size_before = size_;
        if (make_room) {
            std::vector<Key> sample;
            for (const Item& item : items) {
                const Key key = key_of_item(item);
                if (in_sample(hash_of(key))) sample.push_back(key);
            }
            make_room_for(std::span<const Key>(sample), [](const Key&) { return true; });
        }
        const unsigned bits = slot_order_bits();
        std::vector<std::size_t> ends;
        sort_into_buckets(
            items, std::size_t{1} << bits,
            [&](const Item& item) { return bucket_of(hash_of(key_of_item(item)), bits); }, scratch,
            ends);
        add_bucketed(std::span<const Item>(scratch.data(), n), std::span<const std::size_t>(ends),
                     key_of_item, amount_of, make_room ? size_before : NO_ROOM);
    }

    // Sorts `items` into `buckets` buckets by `bucket_of(item)`, in one counting pass and one
    // placing pass: `scratch` holds them bucket by bucket, and ends[b] is where bucket b ends
    // (ends has one more element, the number of items).
    template <class Item, class Scratch, class BucketOf>
    static void sort_into_buckets(std::span<const Item> items, std::size_t buckets,
                                  BucketOf bucket_of, Scratch& scratch,
                                  std::vector<std::size_t>& ends) {
        ends.assign(buckets + 1, 0);
        for (const Item& item : items) ++ends[bucket_of(item) + 1];
        for (std::size_t b = 1; b < ends.size(); ++b) ends[b] += ends[b - 1];
        scratch.resize(items.size());
        for (const Item& item : items) scratch[ends[bucket_of(item)]++] = item;
    }

    // The pieces of add_in_slot_order, for a caller that sorts one batch for several tables
    // (HalvedCountTable).
    //
    // Room for the entries a batch will add. In order, the stretches of the table fill one
    // after the other, and a table that grew only once full overall would by then have
    // stretches far past full, where every add walks and moves long runs. The new entries are
    // estimated from a sample of the batch, and the estimate is checked on the way
    // (add_bucketed).
    //
    // The sample is the batch's keys whose hashes are in_sample(), one 64th of all hashes, and
    // not every 64th item: all the occurrences of a key are in it or none is, so the distinct
    // new keys of the sample stand for those of the batch, and a key that comes a thousand
    // times in the batch is counted once, as it takes one slot. `sample` holds each such key
    // of the batch as often as it comes, or once; only those for which `selected` holds count.
    template <class Selected>
    void make_room_for(std::span<const Key> sample, Selected selected) {
        fault_in_next_growth();
        std::vector<std::uint64_t> absent;
        for (const Key& key : sample) {
            assert(in_sample(hash_of(key)) && "the sample holds only keys in_sample()");
            if (selected(key) && find(key) == NOT_FOUND) absent.push_back(hash_of(key));
        }
        std::sort(absent.begin(), absent.end());
        const auto distinct =
            static_cast<std::size_t>(std::unique(absent.begin(), absent.end()) - absent.begin());
        const std::size_t fresh = distinct * SAMPLE_RATE;
        reserve(size_ + fresh + fresh / 8);
    }
    // Whether a key of this hash belongs to make_room_for()'s sample: by bits of the hash that
    // neither place the keys (the high bits) nor split them between the halves of a
    // HalvedCountTable (the lowest).
    static bool in_sample(std::uint64_t hash) { return ((hash >> 32) & (SAMPLE_RATE - 1)) == 0; }
    static constexpr std::size_t SAMPLE_RATE = 64;
    // The high bits of the hash that choose a bucket: a bucket per 32 KiB of slots.
    [[nodiscard]] unsigned slot_order_bits() const {
        constexpr std::size_t STRETCH = 32 * 1024;
        constexpr unsigned MOST_BITS = 14;
        return std::min<unsigned>(
            MOST_BITS,
            static_cast<unsigned>(std::bit_width(slots_.size() * sizeof(Slot) / STRETCH)));
    }
    static std::size_t bucket_of(std::uint64_t hash, unsigned bits) {
        return bits == 0 ? 0 : hash >> (64 - bits);
    }
    // Passed as `size_before` when no room is to be made.
    static constexpr std::size_t NO_ROOM = ~std::size_t{0};
    // Adds the items sorted into buckets, bucket b ending at ends[b] (`ends` may hold one more
    // element after the last bucket, which is ignored). `size_before`: the table's size before
    // the batch, to check that the batch so far, scaled to the whole, still fits; NO_ROOM for
    // a table reserved for all it will hold.
    template <class Item, class KeyOfItem, class AmountOf>
    void add_bucketed(std::span<const Item> sorted, std::span<const std::size_t> ends,
                      KeyOfItem key_of_item, AmountOf amount_of, std::size_t size_before) {
        const std::size_t n = sorted.size();
        constexpr std::size_t AHEAD = 16;
        std::size_t done = 0;
        for (std::size_t b = 0; b < ends.size() && done < n; ++b) {
            for (; done < ends[b]; ++done) {
                // Within a bucket the slots are still hit in no order: a few items ahead.
                if (done + AHEAD < n) prefetch_hashed(hash_of(key_of_item(sorted[done + AHEAD])));
                const Key key = key_of_item(sorted[done]);
                add_hashed(key, hash_of(key), amount_of(sorted[done]));
            }
            if (size_before != NO_ROOM && done >= n / 16 && done > 0) {
                const std::size_t projected =
                    size_before +
                    static_cast<std::size_t>(static_cast<double>(size_ - size_before) * n / done);
                if (projected > grow_at_) reserve(projected + projected / 8);
            }
        }
    }

    // Fills an empty table with `items`, which hold distinct keys in the order of their hashes,
    // `key_of_item(item)` with `amount_of(item)` each (at least 1, below 2^32 - 1): with room
    // for them all, each entry goes to its home or just after the one placed before it, in one
    // pass from front to back, with no look-up and no entry moved. The table is then as if
    // they had been added one by one, with room for `more` entries after them.
    template <class Item, class KeyOfItem, class AmountOf>
    void fill_in_hash_order(std::span<const Item> items, KeyOfItem key_of_item, AmountOf amount_of,
                            std::size_t more = 0) {
        assert(size_ == 0 && "only an empty table is filled");
        reserve(items.size() + more);
        std::size_t next = 0;
        for (std::size_t done = 0; done < items.size(); ++done) {
            const Key key = key_of_item(items[done]);
            const std::uint64_t amount = amount_of(items[done]);
            assert(amount > 0 && amount < SPILLED);
            const std::size_t i = std::max(next, scale_to(hash_of(key), capacity_));
            assert((done == 0 || hash_of(key_of_item(items[done - 1])) < hash_of(key)) &&
                   "distinct keys in the order of their hashes");
            if (i + 1 >= slots_.size()) {
                // The rest would reach the last slot, which stays empty: they are added one by
                // one, which makes room.
                for (; done < items.size(); ++done)
                    add(key_of_item(items[done]), amount_of(items[done]));
                return;
            }
            slots_[i].key = key;
            slots_[i].count = static_cast<Count>(amount);
            ++size_;
            next = i + 1;
        }
    }

    // Fills an empty table as fill_in_hash_order does, from the first `distinct` slots of
    // `slots`, which hold distinct keys in the order of their hashes (counts at least 1, below
    // 2^32 - 1), and takes `slots` for its own where it holds the whole table: the entries are
    // then spread to their places in it, as a growth spreads them, and no fresh memory is
    // touched. Past that, they are filled into a table of its own.
    void fill_in_place(GrowableArray<Slot>&& slots, std::size_t distinct, std::size_t more = 0) {
        assert(size_ == 0 && "only an empty table is filled");
        assert(distinct <= slots.size());
        std::size_t capacity = next_capacity(distinct + more);
        const std::size_t total = capacity + room_after(capacity);
        if (distinct == 0 || total > slots.size()) {
            fill_in_hash_order(
                std::span<const Slot>(slots.begin(), distinct), key_of,
                [](const Slot& slot) -> std::uint64_t { return slot.count; }, more);
            return;
        }
        slots.shrink(total);
        std::memset(static_cast<void*>(slots.begin() + distinct), 0,
                    (total - distinct) * sizeof(Slot));
        slots_ = std::move(slots);
        size_ = distinct;
        // Each entry's place is at or after its index among them, so they spread in place; in
        // the rare case that they would reach the last slot, over more homes, as grow() does.
        while (!spread(capacity)) capacity += capacity / 4;
    }

    // Fills an empty table with `items` of distinct keys in any order, as fill_in_hash_order
    // does: they are put in the order of their hashes first, by a counting pass on the high
    // bits (about eight items to a bucket, or more past 128 Ki items) and an insertion sort of
    // each bucket. Cheaper than adding them one by one, each at a place of its own in the
    // table, and runs moved for it.
    template <class Item, class KeyOfItem, class AmountOf>
    void fill_with_distinct(std::span<const Item> items, KeyOfItem key_of_item,
                            AmountOf amount_of) {
        // Mapped where large, so that its memory goes back when it does (see PopulatedAllocator).
        std::vector<Item, PopulatedAllocator<Item>> sorted;
        fill_with_distinct(items, key_of_item, amount_of, sorted);
    }
    // The same with `sorted` for the items put in order, which a caller that fills many tables
    // keeps from one to the next (a block of its own for each would be mapped and unmapped
    // each time, which costs more than the fill where the tables are small).
    template <class Item, class KeyOfItem, class AmountOf, class Sorted>
    void fill_with_distinct(std::span<const Item> items, KeyOfItem key_of_item, AmountOf amount_of,
                            Sorted& sorted) {
        // At most 16 Ki buckets: the ends stay small.
        const auto bits = std::min(14U, static_cast<unsigned>(std::bit_width(items.size() / 8)));
        std::vector<std::size_t> ends;
        sort_into_buckets(
            items, std::size_t{1} << bits,
            [&](const Item& item) { return bucket_of(hash_of(key_of_item(item)), bits); }, sorted,
            ends);
        std::size_t begin = 0;
        for (const std::size_t end : ends) {
            for (std::size_t i = begin + 1; i < end; ++i) {
                const Item item = sorted[i];
                const std::uint64_t hash = hash_of(key_of_item(item));
                std::size_t j = i;
                for (; j > begin && hash_of(key_of_item(sorted[j - 1])) > hash; --j)
                    sorted[j] = sorted[j - 1];
                sorted[j] = item;
            }
            begin = std::max(begin, end);
        }
        // A count too large for a slot is placed as 1 and added to afterwards, into the side
        // map (see add()).
        const auto placed = [&](const Item& item) -> std::uint64_t {
            const std::uint64_t amount = amount_of(item);
            return amount < SPILLED ? amount : 1;
        };
        fill_in_hash_order(std::span<const Item>(sorted), key_of_item, placed);
        for (const Item& item : sorted) {
            const std::uint64_t amount = amount_of(item);
            if (amount >= SPILLED) add(key_of_item(item), amount - 1);
        }
    }

    // Starts loading the slot where a key of this hash would be found, for a later add.
    void prefetch_hashed(std::uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[scale_to(hash, capacity_)], 1, 1);
    }
    // Starts loading the slot where `key` would be found, for a later add().
    void prefetch(const Key& key) const { prefetch_hashed(hash_of(key)); }

    // Takes `amount` back from the count of `key`, removing the key at 0. False, with nothing
    // changed, when the key does not hold that much.
    bool subtract(const Key& key, std::uint64_t amount = 1) {
        if (amount == 0) return true;
        const std::size_t i = find(key);
        if (i == NOT_FOUND) return false;
        Slot& slot = slots_[i];
        if (slot.count == SPILLED) {
            auto it = spilled_.find(key_of(slot));
            assert(it != spilled_.end() && "a slot marked SPILLED has its count in spilled_");
            if (it->second < amount) return false;
            it->second -= amount;
            if (it->second < SPILLED) {
                slot.count = static_cast<Count>(it->second);
                spilled_.erase(it);
            }
        } else {
            if (slot.count < amount) return false;
            slot.count -= static_cast<Count>(amount);
        }
        if (slot.count == 0) erase_at(i);
        return true;
    }

    [[nodiscard]] std::uint64_t get(const Key& key) const {
        const std::size_t i = find(key);
        return i == NOT_FOUND ? 0 : count_of(slots_[i]);
    }

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    // The bytes of the slots, with those faulted in ahead of the next growth.
    [[nodiscard]] std::size_t bytes_held() const {
        return std::max(slots_.size() * sizeof(Slot), granted_ahead_);
    }

    // Calls f(key, count) for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const {
        for_each_part(0, 1, f);
    }

    // The same for part `part` of `parts` of the entries, so that several threads can share
    // the reading; the parts together hold every entry once.
    template <class F>
    void for_each_part(std::size_t part, std::size_t parts, F&& f) const {
        const std::size_t n = slots_.size();
        const Slot* const from = slots_.begin() + n * part / parts;
        const Slot* const to = slots_.begin() + n * (part + 1) / parts;
        for (const Slot* slot = from; slot != to; ++slot) {
            if (slot->count != 0) f(key_of(*slot), count_of(*slot));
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

    // The guard asked before each growth from now on (none: nullptr); `ahead_eighths` eighths
    // of the grown table's bytes are named to it as certain to follow.
    void set_guard(GrowthGuard* guard, unsigned ahead_eighths = 0) {
        guard_ = guard;
        ahead_eighths_ = ahead_eighths;
    }

    // How many entries the table is expected to hold in the end, or 0: a growth then takes
    // no more room than that needs (see next_capacity), so that a table that ends a little
    // past a growth does not end half empty. `firm`: the estimate is good enough for the next
    // growth to go straight to it, instead of the steps by half on the way there, each of
    // which moves every entry.
    void expect(std::size_t entries, bool firm = false) {
        expected_ = entries;
        expected_firm_ = firm;
    }

    // Room for `entries` without growing on the way there.
    void reserve(std::size_t entries) {
        if (entries > grow_at_) grow(entries);
    }

    // Moves the entries, in place, into the fewest homes that hold them at the load at which
    // the table would grow, and gives the slots past them back: a table that is done growing
    // then takes about 14 bytes an entry instead of up to 21. Only where that saves a tenth,
    // and at least `least_bytes`.
    void shrink_to_fit(std::size_t least_bytes = 0) {
        const std::size_t capacity = std::max(MIN_CAPACITY, size_ * 20 / 17 + 1);
        if (capacity + capacity / 10 > capacity_) return;
        if ((capacity_ - capacity) * sizeof(Slot) < least_bytes) return;
        settle(capacity);
    }

  private:
    // Marks a slot whose count lives in spilled_.
    static constexpr Count SPILLED = 0xFFFFFFFFU;
    static constexpr std::size_t MIN_CAPACITY = 16;
    static constexpr std::size_t NOT_FOUND = ~std::size_t{0};

    // Most entries a table of `capacity` homes holds before it grows (85 %); half as many
    // slots again bring the load back to 57 %, twice as many to 43 %.
    static std::size_t limit_of(std::size_t capacity) { return capacity * 17 / 20; }
    // Up to this many bytes of slots a table doubles when it grows: each growth moves every
    // entry, and a small table's memory matters less than the growths on the way to it.
    static constexpr std::size_t DOUBLE_UP_TO = std::size_t{64} << 20;

    // Slots after the last home, for the runs that reach past it; the last stays empty.
    static std::size_t room_after(std::size_t capacity) { return 64 + capacity / 256; }

    // A copy of a slot's key: slots are packed to 4 bytes, too loosely for a reference to a
    // 64-bit key.
    static Key key_of(const Slot& slot) { return slot.key; }

    [[nodiscard]] std::size_t home(const Key& key) const {
        return scale_to(hash_of(key), capacity_);
    }

    // The first slot from the home of `hash` that is empty or holds a hash not below it.
    [[nodiscard]] std::size_t first_not_below(std::uint64_t hash) const {
        std::size_t i = scale_to(hash, capacity_);
        while (slots_[i].count != 0 && hash_of(key_of(slots_[i])) < hash) {
            ++i;
            assert(i < slots_.size() && "the last slot stays empty, to end every walk");
        }
        return i;
    }

    // The slot of `key`, or NOT_FOUND.
    // (Not named "slots": Qt defines that word as a macro.)
    [[nodiscard]] std::size_t find(const Key& key) const {
        if (slots_.empty()) return NOT_FOUND;
        const std::uint64_t hash = hash_of(key);
        for (std::size_t i = first_not_below(hash);
             slots_[i].count != 0 && hash_of(key_of(slots_[i])) == hash; ++i) {
            if (slots_[i].key == key) return i;
        }
        return NOT_FOUND;
    }

    [[nodiscard]] std::uint64_t count_of(const Slot& slot) const {
        return slot.count == SPILLED ? spilled_.at(key_of(slot)) : slot.count;
    }

    void spill(Slot& slot, std::uint64_t amount) {
        if (slot.count == SPILLED) {
            spilled_[key_of(slot)] += amount;
        } else {
            spilled_[key_of(slot)] = slot.count + amount;
            slot.count = SPILLED;
        }
    }

    [[gnu::noinline]] void add_slowly(const Key& key, std::uint64_t hash, std::uint64_t amount) {
        assert(hash == hash_of(key) && "a key is placed by its own hash");
        if (amount == 0) return;
        if (size_ >= grow_at_) grow(size_ + 1);
        for (;;) {
            std::size_t i = first_not_below(hash);
            for (; slots_[i].count != 0 && hash_of(key_of(slots_[i])) == hash; ++i) {
                Slot& slot = slots_[i];
                if (slot.key == key) {
                    const std::uint64_t total = slot.count + amount;
                    if (total < SPILLED) {
                        slot.count = static_cast<Count>(total);
                    } else {
                        spill(slot, amount);
                    }
                    return;
                }
            }
            // A new entry goes at i: the rest of the run moves one slot on.
            std::size_t empty = i;
            while (slots_[empty].count != 0) ++empty;
            if (empty + 1 == slots_.size()) {
                // The last slot stays empty, to end every walk: room first.
                grow(size_ + 1);
                continue;
            }
            if (empty != i) {
                std::memmove(static_cast<void*>(&slots_[i + 1]), &slots_[i],
                             (empty - i) * sizeof(Slot));
            }
            Slot& slot = slots_[i];
            slot.key = key;
            slot.count = 0;
            ++size_;
            // Still in the order of the hashes, and the load within its bound.
            assert(i == 0 || slots_[i - 1].count == 0 || hash_of(key_of(slots_[i - 1])) <= hash);
            assert(slots_[i + 1].count == 0 || hash_of(key_of(slots_[i + 1])) >= hash);
            assert(size_ <= grow_at_ && "the table grows before its load passes 85 %");
            if (amount < SPILLED) {
                slot.count = static_cast<Count>(amount);
            } else {
                spill(slot, amount);
            }
            return;
        }
    }

    // Empties slot i and moves the rest of its run one slot back, as far as an entry that
    // stands at its home.
    void erase_at(std::size_t hole) {
        for (std::size_t j = hole + 1; slots_[j].count != 0 && home(key_of(slots_[j])) < j; ++j) {
            slots_[hole] = slots_[j];
            hole = j;
        }
        slots_[hole].count = 0;
        --size_;
    }

    // The homes of the next growth for `entries`: twice as many, as far as DOUBLE_UP_TO bytes,
    // and half as many again at least; or fewer where the table is expected to end smaller (but
    // an eighth more at least), or all it is firmly expected to need, or as many as `entries`
    // need where that is more.
    [[nodiscard]] std::size_t next_capacity(std::size_t entries) const {
        const std::size_t double_up_to = DOUBLE_UP_TO / sizeof(Slot);
        const std::size_t to_double = capacity_ < double_up_to ? double_up_to - capacity_ : 0;
        const std::size_t step = std::min(capacity_, std::max(capacity_ / 2, to_double));
        std::size_t capacity = std::max(MIN_CAPACITY, capacity_ + step);
        // With a twenty-fifth more: the expectation is an estimate.
        const std::size_t expected = expected_ + expected_ / 25;
        if (expected > entries) {
            const std::size_t enough = expected * 20 / 17;
            capacity = std::max(enough, capacity_ + capacity_ / 8);
            if (!expected_firm_) capacity = std::min(capacity, capacity_ + step);
        }
        if (limit_of(capacity) < entries) capacity = entries * 20 / 17 + 1;
        while (limit_of(capacity) < entries) ++capacity;
        return capacity;
    }

    void grow(std::size_t entries) {
        std::size_t capacity = next_capacity(entries);
        if (guard_ != nullptr) {
            const std::size_t total = (capacity + room_after(capacity)) * sizeof(Slot);
            const std::size_t held = bytes_held();
            guard_->before_growing(total > held ? total - held : 0, total / 8 * ahead_eighths_);
        }
        granted_ahead_ = 0;
        // In the rare case that the entries do not fit before the last slot, more homes.
        while (!spread(capacity)) capacity += capacity / 4;
    }

    // A bit for each slot of a growth (see spread()), made afresh for every growth.
    using Bits = std::vector<std::uint64_t, PopulatedAllocator<std::uint64_t>>;

    // Spreads the entries over `capacity` homes, in place. In order of their hashes each
    // entry goes to its home or just after the one placed before it, and that is never
    // before where it stands now: so the places are found first, front to back, and the
    // entries then moved there back to front. False, with nothing changed, when they would
    // reach the last slot.
    bool spread(std::size_t capacity) {
        const std::size_t total = capacity + room_after(capacity);
        Bits taken((total + 63) / 64, 0);
        std::size_t next = 0;
        std::size_t entries = 0;
        for (const Slot& slot : slots_) {
            if (slot.count == 0) continue;
            const std::size_t i = std::max(next, scale_to(hash_of(key_of(slot)), capacity));
            if (i + 1 >= total) return false;
            taken[i / 64] |= std::uint64_t{1} << (i % 64);
            next = i + 1;
            ++entries;
        }
        const std::size_t old_size = slots_.size();
        slots_.extend(total);
        std::size_t k = total;  // the places from k on are filled
        for (std::size_t j = old_size; entries > 0 && j-- > 0;) {
            if (slots_[j].count == 0) continue;
            k = last_taken_before(taken, k);
            assert(k >= j && "an entry never moves back when the table grows");
            if (k != j) {
                slots_[k] = slots_[j];
                slots_[j].count = 0;
            }
            --entries;
        }
        capacity_ = capacity;
        grow_at_ = limit_of(capacity);
        return true;
    }

    // Spreads the entries over `capacity` homes, fewer than now, in place, and gives back the
    // slots past them. In order of their hashes each entry goes to its home or just after the
    // one placed before it, and that is never after where it stands now: so the entries move
    // front to back, in one pass. Where they reach past the room after the last home, the
    // table keeps the slots they need.
    void settle(std::size_t capacity) {
        assert(capacity <= capacity_);
        std::size_t next = 0;
        for (std::size_t j = 0; j < slots_.size(); ++j) {
            if (slots_[j].count == 0) continue;
            const std::size_t k = std::max(next, scale_to(hash_of(key_of(slots_[j])), capacity));
            assert(k <= j && "an entry never moves on when the table shrinks");
            if (k != j) {
                slots_[k] = slots_[j];
                slots_[j].count = 0;
            }
            next = k + 1;
        }
        // The last slot stays empty, to end every walk.
        slots_.shrink(std::max(capacity + room_after(capacity), next + 1));
        capacity_ = capacity;
        grow_at_ = limit_of(capacity);
        granted_ahead_ = 0;  // whatever was faulted in ahead is given back too
    }

    // Once a large table is this full (three quarters of the way to growing), the slots of its
    // next growth are faulted in on another thread (GrowableArray::fault_in_ahead), so that the
    // growth does not wait on fresh pages.
    void fault_in_next_growth() {
        if (size_ < grow_at_ / 4 * 3 || granted_ahead_ != 0) return;
        if (expected_ != 0 && expected_ < grow_at_) return;  // no growth expected
        if (slots_.size() * sizeof(Slot) < FAULT_AHEAD_FROM) return;
        const std::size_t capacity = next_capacity(grow_at_ + 1);
        const std::size_t total = (capacity + room_after(capacity)) * sizeof(Slot);
        const std::size_t held = slots_.size() * sizeof(Slot);
        if (guard_ != nullptr) {
            try {
                guard_->before_growing(total - held, total / 8 * ahead_eighths_);
            } catch (const std::exception&) {
                return;  // the growth itself will ask again, and say why it cannot be
            }
        }
        granted_ahead_ = total;
        slots_.fault_in_ahead(capacity + room_after(capacity));
    }
    static constexpr std::size_t FAULT_AHEAD_FROM = std::size_t{64} << 20;

    // The last place before k marked in `taken`; there is one.
    static std::size_t last_taken_before(const Bits& taken, std::size_t k) {
        std::size_t word = (k - 1) / 64;
        std::uint64_t bits = taken[word] & (~std::uint64_t{0} >> (63 - (k - 1) % 64));
        while (bits == 0) {
            assert(word > 0 && "there is a place before k");
            bits = taken[--word];
        }
        return word * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(bits));
    }

    GrowableArray<Slot> slots_;
    std::size_t capacity_ = 0;  // slots that are some key's home
    std::size_t size_ = 0;
    std::size_t grow_at_ = 0;  // size at which the next add grows the table
    std::unordered_map<Key, std::uint64_t, Hash> spilled_;
    GrowthGuard* guard_ = nullptr;
    unsigned ahead_eighths_ = 0;
    std::size_t granted_ahead_ = 0;  // bytes the guard granted ahead of the next growth
    std::size_t expected_ = 0;       // entries expected in the end; 0: not known
    bool expected_firm_ = false;     // whether the next growth may go straight there
};

}  // namespace korvane
