#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Two count tables of mixed 64-bit keys, split by the lowest bit of the key, so that two
// threads can add to them at once; otherwise one table. Until split_in_two() every key goes to
// the first: two tables cost more than one where there is no second thread to fill them.
class HalvedCountTable {
  public:
    using Table = FlatCountTable<std::uint64_t, IdentityHash>;

    void add(std::uint64_t key, std::uint64_t amount = 1) { half(key).add(key, amount); }
    bool subtract(std::uint64_t key, std::uint64_t amount = 1) {
        return half(key).subtract(key, amount);
    }
    void prefetch(std::uint64_t key) const { half(key).prefetch(key); }
    [[nodiscard]] std::uint64_t get(std::uint64_t key) const { return half(key).get(key); }
    [[nodiscard]] std::size_t size() const { return halves_[0].size() + halves_[1].size(); }
    void reserve(std::size_t entries) {
        for (std::size_t h = 0; h < 2; ++h) halves_[h].reserve(share(h, entries));
    }
    void shrink_to_fit(std::size_t least_bytes) {
        for (Table& table : halves_) table.shrink_to_fit(least_bytes);
    }
    void expect(std::size_t entries, bool firm = false) {
        for (std::size_t h = 0; h < 2; ++h) halves_[h].expect(share(h, entries), firm);
    }
    void set_guard(GrowthGuard* guard, unsigned ahead_eighths = 0) {
        for (Table& table : halves_) table.set_guard(guard, ahead_eighths);
    }
    template <class F>
    void for_each_part(std::size_t part, std::size_t parts, F&& f) const {
        for (const Table& table : halves_) table.for_each_part(part, parts, f);
    }
    // Adds every entry of `other`, split as this table is.
    void merge(const HalvedCountTable& other) {
        assert(split_ == other.split_);
        for (std::size_t h = 0; h < 2; ++h) halves_[h].merge(other.halves_[h]);
    }
    void merge(HalvedCountTable&& other) {
        assert(split_ == other.split_);
        for (std::size_t h = 0; h < 2; ++h) halves_[h].merge(std::move(other.halves_[h]));
    }
    // Splits the keys between the two tables from now on; the table must be empty.
    void split_in_two() {
        assert(size() == 0);
        split_ = true;
    }
    [[nodiscard]] std::size_t half_of(std::uint64_t key) const { return split_ ? key & 1 : 0; }
    Table& half(std::uint64_t key) { return halves_[half_of(key)]; }
    [[nodiscard]] const Table& half(std::uint64_t key) const { return halves_[half_of(key)]; }
    Table& half_table(std::size_t h) { return halves_[h]; }

  private:
    // Half h's share of `entries` spread over the table: half of them each (and a little
    // more, as the halves are never quite even) once split, else all of them in the first.
    [[nodiscard]] std::size_t share(std::size_t h, std::size_t entries) const {
        if (!split_) return h == 0 ? entries : 0;
        return entries / 2 + entries / 64;
    }

    std::array<Table, 2> halves_;
    bool split_ = false;
};

// Word pairs, each kept as one 64-bit key. Tables of pairs and packed triples keep each key
// mixed, which serves as its own hash. The pairs always stand in two tables, by the lowest bit
// of the mixed key, so that two threads can fill them at once with as many pairs each. (The
// bits of the word ids split them unevenly: a corpus's most frequent words, each in a great
// many distinct pairs, may well share their lowest bit, and words met for the first time one
// after the other have ids one apart.)
class PairCountTable {
  public:
    PairCountTable() { keys_.split_in_two(); }

    void add(const WordPair& p, std::uint64_t amount = 1) { keys_.add(key(p), amount); }
    bool subtract(const WordPair& p, std::uint64_t amount = 1) {
        return keys_.subtract(key(p), amount);
    }
    void prefetch(const WordPair& p) const { keys_.prefetch(key(p)); }
    [[nodiscard]] std::uint64_t get(const WordPair& p) const { return keys_.get(key(p)); }
    [[nodiscard]] std::size_t size() const { return keys_.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Room for about `entries` pairs, half in each table (a little more, for the spread).
    void reserve(std::size_t entries) { keys_.reserve(entries); }

    // Calls f(pair, count) for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const {
        keys_.for_each_part(0, 1, [&f](std::uint64_t mixed, std::uint64_t count) {
            const std::uint64_t k = unmix64(mixed);
            f(WordPair{static_cast<WordId>(k >> 32), static_cast<WordId>(k)}, count);
        });
    }
    void merge(const PairCountTable& other) { keys_.merge(other.keys_); }
    void merge(PairCountTable&& other) { keys_.merge(std::move(other.keys_)); }
    // The guard asked before either table grows (none: nullptr).
    void set_guard(GrowthGuard* guard) { keys_.set_guard(guard); }

  private:
    friend class WordSequenceCounter;  // counts on the 64-bit keys directly
    static std::uint64_t key(const WordPair& p) {
        return mix64((static_cast<std::uint64_t>(p.first) << 32) | p.second);
    }

    HalvedCountTable keys_;
};

// Word triples, each kept as one 64-bit key: the low `packed_bits` bits of its three ids
// (21 by default, so 63 bits). Triples whose ids all fit there (2,097,152 distinct words with
// the default) share one table; a triple with a larger id goes to a table of its own for the
// high bits of its three ids, so no table ever changes its keys as the vocabulary grows, and
// the words first seen late in a corpus, which are few and rare, touch only small tables.
class TripleCountTable {
  public:
    static constexpr unsigned DEFAULT_PACKED_BITS = 21;
    static_assert(3 * DEFAULT_PACKED_BITS <= 64, "three packed ids make one 64-bit key");

    explicit TripleCountTable(unsigned packed_bits = DEFAULT_PACKED_BITS)
        : bits_(packed_bits < DEFAULT_PACKED_BITS ? packed_bits : DEFAULT_PACKED_BITS) {
        groups_.emplace_back();
    }

    void add(const WordTriple& t, std::uint64_t amount = 1) {
        if (fits(t)) [[likely]] {
            groups_[0].table.add(pack(t), amount);
        } else {
            group_for(high_of(t)).add(pack_low(t), amount);
        }
    }
    bool subtract(const WordTriple& t, std::uint64_t amount = 1) {
        assert(nothing_waiting());
        const std::size_t g = group_of(t);
        if (g == NO_GROUP) return amount == 0;
        return groups_[g].table.subtract(pack_low(t), amount);
    }
    void prefetch(const WordTriple& t) const {
        if (fits(t)) groups_[0].table.prefetch(pack(t));
    }
    [[nodiscard]] std::uint64_t get(const WordTriple& t) const {
        assert(nothing_waiting());
        const std::size_t g = group_of(t);
        return g == NO_GROUP ? 0 : groups_[g].table.get(pack_low(t));
    }
    [[nodiscard]] std::size_t size() const {
        assert(nothing_waiting());
        std::size_t n = 0;
        for (const Group& g : groups_) n += g.table.size();
        return n;
    }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // True once some word id has outgrown the packed bits.
    [[nodiscard]] bool is_wide() const { return groups_.size() > 1; }
    void reserve(std::size_t entries) { groups_[0].table.reserve(entries); }
    // Keeps the triples whose ids fit the packed bits in two tables, to be filled by two
    // threads at once (see HalvedCountTable); the table must be empty.
    void split_in_two() { groups_[0].table.split_in_two(); }
    // How many triples whose ids fit the packed bits the table is expected to hold in the
    // end (see FlatCountTable::expect).
    void expect(std::size_t entries, bool firm = false) { groups_[0].table.expect(entries, firm); }
    // The triples whose ids fit the packed bits, so far.
    [[nodiscard]] std::size_t packed_size() const { return groups_[0].table.size(); }
    // Once counting is done: the tables as full as they would be before growing, the rest of
    // their memory given back (see FlatCountTable::shrink_to_fit), where that is worth the
    // pass over them: from 32 MiB on.
    void shrink_to_fit() {
        assert(nothing_waiting());
        for (Group& g : groups_) g.table.shrink_to_fit(std::size_t{32} << 20);
    }
    // The guard asked before a table grows (none: nullptr). The pairs, made from the triples
    // once they are all counted, take about half as much again: the guard is told so.
    void set_guard(GrowthGuard* guard) {
        guard_ = guard;
        for (Group& g : groups_) g.table.set_guard(guard, PAIRS_AHEAD_EIGHTHS);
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
        for (const Group& g : groups_) {
            g.table.for_each_part(part, parts, [&](std::uint64_t mixed, std::uint64_t count) {
                f(unpack(g.high, mixed), count);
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
    using Table = HalvedCountTable;
    struct Group {
        WordTriple high{0, 0, 0};  // the ids' bits above the packed ones
        Table table;
    };

    [[nodiscard]] bool fits(const WordTriple& t) const {
        return ((t.first | t.second | t.third) >> bits_) == 0;
    }
    [[nodiscard]] WordTriple high_of(const WordTriple& t) const {
        return {t.first >> bits_, t.second >> bits_, t.third >> bits_};
    }
    // The key of a triple whose ids all fit.
    [[nodiscard]] std::uint64_t pack(const WordTriple& t) const {
        assert(fits(t));
        return mix64((static_cast<std::uint64_t>(t.first) << (2 * bits_)) |
                     (static_cast<std::uint64_t>(t.second) << bits_) | t.third);
    }
    // The key of any triple within its group.
    [[nodiscard]] std::uint64_t pack_low(const WordTriple& t) const {
        const WordId mask = (WordId{1} << bits_) - 1;
        return pack(WordTriple{t.first & mask, t.second & mask, t.third & mask});
    }
    [[nodiscard]] WordTriple unpack(const WordTriple& high, std::uint64_t mixed) const {
        const std::uint64_t k = unmix64(mixed);
        const std::uint64_t mask = (std::uint64_t{1} << bits_) - 1;
        return {static_cast<WordId>(k >> (2 * bits_)) | (high.first << bits_),
                static_cast<WordId>((k >> bits_) & mask) | (high.second << bits_),
                static_cast<WordId>(k & mask) | (high.third << bits_)};
    }
    // The group of a triple, or NO_GROUP when none holds its high bits yet.
    static constexpr std::size_t NO_GROUP = ~std::size_t{0};
    [[nodiscard]] std::size_t group_of(const WordTriple& t) const {
        if (fits(t)) return 0;
        const auto it = group_index_.find(high_of(t));
        return it == group_index_.end() ? NO_GROUP : it->second;
    }
    Table& group_for(const WordTriple& high) {
        const auto [it, added] = group_index_.try_emplace(high, groups_.size());
        if (added) {
            groups_.push_back(Group{high, Table()});
            groups_.back().table.set_guard(guard_, PAIRS_AHEAD_EIGHTHS);
        }
        return groups_[it->second].table;
    }

    // A WordSequenceCounter keeps the triples it counts in a batch until flush(), which must
    // come before the table is read or taken from.
    [[nodiscard]] bool nothing_waiting() const { return waiting_ == 0; }

    static constexpr unsigned PAIRS_AHEAD_EIGHTHS = 4;

    unsigned bits_;
    GrowthGuard* guard_ = nullptr;
    // Triples counted into a WordSequenceCounter's batch and not yet added; kept in debug
    // builds only, for the assertions.
    std::size_t waiting_ = 0;
    std::vector<Group> groups_;  // the first for the triples whose ids all fit
    std::unordered_map<WordTriple, std::size_t, WordTripleHash> group_index_;
};

}  // namespace korvane
