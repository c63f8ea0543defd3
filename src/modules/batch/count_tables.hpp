#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "batch/detail/flat_count_table.hpp"
#include "batch/word_table.hpp"

namespace korvane {

struct WordPair {
    WordId first;
    WordId second;
    friend bool operator==(const WordPair&, const WordPair&) = default;
};

struct WordTriple {
    WordId first;
    WordId second;
    WordId third;
    friend bool operator==(const WordTriple&, const WordTriple&) = default;
};

struct WordIdHash {
    // Fibonacci hashing: the table takes the high bits of the product, which spread well.
    std::size_t operator()(WordId id) const { return id * 0x9E3779B97F4A7C15ULL; }
};
struct WordTripleHash {
    std::size_t operator()(const WordTriple& t) const {
        return mix64(((static_cast<std::uint64_t>(t.first) << 32) | t.second) ^
                     mix64(t.third + 0x9E3779B9ULL));
    }
};

using WordCountTable = FlatCountTable<WordId, WordIdHash>;

// Counts a stream's triples in large batches, straight into these tables' keys; defined in
// batch/detail/stream_counting.hpp.
class WordSequenceCounter;

// Word pairs, each kept as one 64-bit key. Tables of pairs and packed triples keep each key
// mixed, which serves as its own hash. The pairs stand in two tables, by the lowest bit of the
// second word's id, so that two threads can fill them at once.
class PairCountTable {
  public:
    void add(const WordPair& p, std::uint64_t amount = 1) { half(p).add(key(p), amount); }
    bool subtract(const WordPair& p, std::uint64_t amount = 1) {
        return half(p).subtract(key(p), amount);
    }
    void prefetch(const WordPair& p) const { half(p).prefetch(key(p)); }
    [[nodiscard]] std::uint64_t get(const WordPair& p) const { return half(p).get(key(p)); }
    [[nodiscard]] std::size_t size() const { return halves_[0].size() + halves_[1].size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Room for about `entries` pairs, half in each table (a little more, for the spread).
    void reserve(std::size_t entries) {
        for (Table& table : halves_) table.reserve(entries / 2 + entries / 64);
    }

    // Calls f(pair, count) for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const {
        for (const Table& table : halves_) {
            table.for_each([&f](std::uint64_t mixed, std::uint64_t count) {
                const std::uint64_t k = unmix64(mixed);
                f(WordPair{static_cast<WordId>(k >> 32), static_cast<WordId>(k)}, count);
            });
        }
    }
    void merge(const PairCountTable& other) {
        for (int h = 0; h < 2; ++h) halves_[h].merge(other.halves_[h]);
    }
    void merge(PairCountTable&& other) {
        for (int h = 0; h < 2; ++h) halves_[h].merge(std::move(other.halves_[h]));
    }

  private:
    friend class WordSequenceCounter;  // counts on the 64-bit keys directly
    using Table = FlatCountTable<std::uint64_t, IdentityHash>;
    static std::uint64_t key(const WordPair& p) {
        return mix64((static_cast<std::uint64_t>(p.first) << 32) | p.second);
    }
    static std::size_t half_of(const WordPair& p) { return p.second & 1; }
    Table& half(const WordPair& p) { return halves_[half_of(p)]; }
    [[nodiscard]] const Table& half(const WordPair& p) const { return halves_[half_of(p)]; }

    std::array<Table, 2> halves_;
};

// Word triples. While every word id fits in `packed_bits` bits (2,097,152 distinct words with
// the default 21), a triple is one 64-bit key; the first id beyond that moves the whole table
// to keys of three full ids, a third larger.
class TripleCountTable {
  public:
    static constexpr unsigned DEFAULT_PACKED_BITS = 21;
    static_assert(3 * DEFAULT_PACKED_BITS <= 64, "three packed ids make one 64-bit key");

    explicit TripleCountTable(unsigned packed_bits = DEFAULT_PACKED_BITS)
        : bits_(packed_bits < DEFAULT_PACKED_BITS ? packed_bits : DEFAULT_PACKED_BITS) {}

    void add(const WordTriple& t, std::uint64_t amount = 1) {
        if (!wide_ && fits(t)) [[likely]] {
            packed_.add(pack(t), amount);
        } else {
            if (!wide_) go_wide();
            wide_table_.add(t, amount);
        }
    }
    bool subtract(const WordTriple& t, std::uint64_t amount = 1) {
        assert(nothing_waiting());
        if (wide_) return wide_table_.subtract(t, amount);
        return fits(t) ? packed_.subtract(pack(t), amount) : amount == 0;
    }
    void prefetch(const WordTriple& t) const {
        if (!wide_ && fits(t)) packed_.prefetch(pack(t));
    }
    [[nodiscard]] std::uint64_t get(const WordTriple& t) const {
        assert(nothing_waiting());
        if (wide_) return wide_table_.get(t);
        return fits(t) ? packed_.get(pack(t)) : 0;
    }
    [[nodiscard]] std::size_t size() const {
        assert(nothing_waiting());
        return wide_ ? wide_table_.size() : packed_.size();
    }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // True once some word id has outgrown the packed keys.
    [[nodiscard]] bool is_wide() const { return wide_; }
    void reserve(std::size_t entries) {
        if (wide_) {
            wide_table_.reserve(entries);
        } else {
            packed_.reserve(entries);
        }
    }

    // Calls f(triple, count) for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const {
        for_each_part(0, 1, f);
    }
    // The same for part `part` of `parts` of the entries; the parts together hold each once.
    template <class F>
    void for_each_part(std::size_t part, std::size_t parts, F&& f) const {
        assert(nothing_waiting());
        if (wide_) {
            wide_table_.for_each_part(part, parts, f);
        } else {
            packed_.for_each_part(part, parts, [&](std::uint64_t mixed, std::uint64_t count) {
                f(unpack(mixed), count);
            });
        }
    }
    void merge(const TripleCountTable& other) {
        reserve(size() + other.size());
        other.for_each([this](const WordTriple& t, std::uint64_t count) { add(t, count); });
    }
    void merge(TripleCountTable&& other) {
        assert(other.nothing_waiting());
        if (empty() && bits_ == other.bits_) {
            *this = std::move(other);
            other = TripleCountTable(bits_);
            return;
        }
        merge(static_cast<const TripleCountTable&>(other));
    }

  private:
    friend class WordSequenceCounter;  // counts on the packed keys directly
    [[nodiscard]] bool fits(const WordTriple& t) const {
        return ((t.first | t.second | t.third) >> bits_) == 0;
    }
    [[nodiscard]] std::uint64_t pack(const WordTriple& t) const {
        assert(fits(t));
        return mix64((static_cast<std::uint64_t>(t.first) << (2 * bits_)) |
                     (static_cast<std::uint64_t>(t.second) << bits_) | t.third);
    }
    [[nodiscard]] WordTriple unpack(std::uint64_t mixed) const {
        const std::uint64_t k = unmix64(mixed);
        const std::uint64_t mask = (std::uint64_t{1} << bits_) - 1;
        return {static_cast<WordId>(k >> (2 * bits_)), static_cast<WordId>((k >> bits_) & mask),
                static_cast<WordId>(k & mask)};
    }
    void go_wide() {
        // Packed keys still waiting in a WordSequenceCounter would go to the packed table
        // after it is emptied here, and be lost.
        assert(nothing_waiting());
        wide_table_.reserve(packed_.size() + 1);
        packed_.for_each([this](std::uint64_t mixed, std::uint64_t count) {
            wide_table_.add(unpack(mixed), count);
        });
        packed_ = FlatCountTable<std::uint64_t, IdentityHash>();
        wide_ = true;
    }

    // A WordSequenceCounter keeps the triples it counts in a batch until flush(), which must
    // come before the table is read or taken from, and before it moves to wide keys.
    [[nodiscard]] bool nothing_waiting() const { return waiting_ == 0; }

    unsigned bits_;
    bool wide_ = false;
    // Triples counted into a WordSequenceCounter's batch and not yet added; kept in debug
    // builds only, for the assertions.
    std::size_t waiting_ = 0;
    FlatCountTable<std::uint64_t, IdentityHash> packed_;
    FlatCountTable<WordTriple, WordTripleHash> wide_table_;
};

}  // namespace korvane
