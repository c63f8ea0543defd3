#include "batch/count_tables.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "batch/detail/flat_count_table.hpp"
#include "batch/detail/populated_allocator.hpp"

namespace korvane {
namespace {

using Table = FlatCountTable<std::uint64_t, IdentityHash>;

// Every entry of a table.
std::map<std::uint64_t, std::uint64_t> listing_of(const Table& table) {
    std::map<std::uint64_t, std::uint64_t> listed;
    table.for_each([&](std::uint64_t key, std::uint64_t n) { listed[key] = n; });
    return listed;
}

// A key with an amount to add to it, as the batch adds them.
struct Item {
    std::uint64_t key;
    std::uint64_t amount;
};

TEST(FlatCountTable, MatchesAMapThroughGrowthSpillsAndRemovals) {
    Table table;
    std::map<std::uint64_t, std::uint64_t> expected;
    std::mt19937_64 random(42);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t key = mix64(random() % 5000);
        if (random() % 4 != 0) {
            // Now and then an amount that carries a count past 32 bits.
            const std::uint64_t amount = random() % 1000 == 0 ? 0xFFFFFFF0ULL : 1 + random() % 3;
            table.add(key, amount);
            expected[key] += amount;
        } else {
            const std::uint64_t amount = 1 + random() % 3;
            const auto it = expected.find(key);
            const bool holds = it != expected.end() && it->second >= amount;
            ASSERT_EQ(table.subtract(key, amount), holds) << "operation " << i;
            if (holds && (it->second -= amount) == 0) expected.erase(it);
        }
    }
    ASSERT_EQ(table.size(), expected.size());
    EXPECT_EQ(listing_of(table), expected);
    for (const auto& [key, n] : expected) ASSERT_EQ(table.get(key), n);
    EXPECT_EQ(table.get(mix64(5001)), 0u);
}

// Batches added in the order of the slots must leave the same counts as adding key by key.
struct SlotOrderCase {
    const char* name;
    std::size_t present;  // distinct keys in the table before the batch
    std::size_t batch;    // keys in the batch
    // The key of the i-th item of the batch, from the random number r.
    std::uint64_t (*key)(std::size_t i, std::uint64_t r, std::size_t present);
    std::uint64_t (*amount)(std::size_t i);
};

class FlatCountTableSlotOrder : public ::testing::TestWithParam<SlotOrderCase> {};

TEST_P(FlatCountTableSlotOrder, MatchesAddingOneByOne) {
    const SlotOrderCase& c = GetParam();
    Table table;
    std::map<std::uint64_t, std::uint64_t> expected;
    for (std::size_t k = 0; k < c.present; ++k) {
        table.add(mix64(k), 2);
        expected[mix64(k)] += 2;
    }
    std::vector<Item> items;
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i < c.batch; ++i) {
        items.push_back({mix64(c.key(i, random(), c.present)), c.amount(i)});
        expected[items.back().key] += items.back().amount;
    }
    std::vector<Item> scratch;
    table.add_in_slot_order(
        std::span<const Item>(items), scratch, [](const Item& item) { return item.key; },
        [](const Item& item) { return item.amount; });
    ASSERT_EQ(table.size(), expected.size());
    EXPECT_EQ(listing_of(table), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, FlatCountTableSlotOrder,
    ::testing::Values(
        // Far more new keys than the table holds: it grows on the way.
        SlotOrderCase{"AllNewIntoAnEmptyTable", 0, 300000,
                      [](std::size_t i, std::uint64_t, std::size_t) -> std::uint64_t { return i; },
                      [](std::size_t) -> std::uint64_t { return 1; }},
        // Mostly keys already there, with repeats within the batch.
        SlotOrderCase{"MostlyKnownKeys", 100000, 200000,
                      [](std::size_t, std::uint64_t r, std::size_t present) -> std::uint64_t {
                          return r % (present + present / 20);
                      },
                      [](std::size_t) -> std::uint64_t { return 1; }},
        // The sampled items (every 64th) are all known, every other one is new: the room
        // made up front is too little, and must be found on the way.
        SlotOrderCase{"SampleSeesOnlyKnownKeys", 50000, 400000,
                      [](std::size_t i, std::uint64_t, std::size_t present) -> std::uint64_t {
                          return i % 64 == 0 ? i % present : present + i;
                      },
                      [](std::size_t) -> std::uint64_t { return 1; }},
        // Amounts that carry counts past 32 bits.
        SlotOrderCase{
            "CountsPast32Bits", 1000, 5000,
            [](std::size_t, std::uint64_t r, std::size_t present) -> std::uint64_t {
                return r % (2 * present);
            },
            [](std::size_t i) -> std::uint64_t { return i % 7 == 0 ? 0xFFFFFFF0ULL : 3; }}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A table shrunk once counting is done must still hold, find and count every entry, and grow
// again as before. The keys are spread evenly, or crowded at the top of the hash range so that
// their run reaches past the room the shrunk table keeps after its last home.
struct ShrinkCase {
    const char* name;
    std::uint64_t entries;
    std::uint64_t (*key)(std::uint64_t i);
};

class FlatCountTableShrink : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(FlatCountTableShrink, KeepsEveryEntryAndGrowsOnAfterwards) {
    const ShrinkCase& c = GetParam();
    Table table;
    std::map<std::uint64_t, std::uint64_t> expected;
    // The entries, then a third taken out again: the table is far below its load.
    const std::uint64_t entries = c.entries;
    for (std::uint64_t i = 0; i < entries; ++i) {
        table.add(c.key(i), 1 + i % 5);
        expected[c.key(i)] += 1 + i % 5;
    }
    for (std::uint64_t i = 0; i < entries; i += 3) {
        ASSERT_TRUE(table.subtract(c.key(i), 1 + i % 5));
        expected.erase(c.key(i));
    }
    table.shrink_to_fit();
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [key, n] : expected) ASSERT_EQ(table.get(key), n);
    for (std::uint64_t i = 0; i < entries; i += 3) ASSERT_EQ(table.get(c.key(i)), 0u);
    // New entries, and more to the old ones, past the load at which the table grows again.
    for (std::uint64_t i = 0; i < 2 * entries; ++i) {
        table.add(c.key(i), 2);
        expected[c.key(i)] += 2;
    }
    ASSERT_EQ(table.size(), expected.size());
    EXPECT_EQ(listing_of(table), expected);
}

// A table filled in one pass from distinct keys in the order of their hashes must find and
// count every entry, and take more afterwards, as one filled by adding them one by one. The
// crowded keys make a run that reaches past the room after the last home, where the fill
// adds the rest one by one.
class FlatCountTableFill : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(FlatCountTableFill, FindsEveryEntryAndGrowsOnAfterwards) {
    const ShrinkCase& c = GetParam();
    std::map<std::uint64_t, std::uint64_t> expected;
    for (std::uint64_t i = 0; i < c.entries; ++i) expected[c.key(i)] = 1 + i % 5;
    std::vector<Item> items;  // the map's order is the keys' order, which is their hashes'
    for (const auto& [key, n] : expected) items.push_back({key, n});
    Table table;
    table.fill_in_hash_order(
        std::span<const Item>(items), [](const Item& item) { return item.key; },
        [](const Item& item) { return item.amount; }, 10);
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [key, n] : expected) ASSERT_EQ(table.get(key), n);
    EXPECT_EQ(table.get(c.key(c.entries)), 0u);
    for (std::uint64_t i = 0; i < 2 * c.entries; ++i) {
        table.add(c.key(i), 2);
        expected[c.key(i)] += 2;
    }
    ASSERT_EQ(table.size(), expected.size());
    EXPECT_EQ(listing_of(table), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FlatCountTableFill,
    ::testing::Values(ShrinkCase{"Spread", 150000, [](std::uint64_t i) { return mix64(i); }},
                      ShrinkCase{"CrowdedAtTheTop", 3000,
                                 [](std::uint64_t i) { return ~std::uint64_t{0} - i * 7; }}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Keys, FlatCountTableShrink,
    ::testing::Values(ShrinkCase{"Spread", 150000, [](std::uint64_t i) { return mix64(i); }},
                      // One run of thousands of entries at the last home.
                      ShrinkCase{"CrowdedAtTheTop", 3000,
                                 [](std::uint64_t i) { return ~std::uint64_t{0} - i * 7; }}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A table filled with distinct keys given in no order holds what adding them one by one gives,
// in the same slots, however few they are; a count past a slot's goes to the side map.
TEST(FlatCountTable, FillsWithDistinctKeysInAnyOrderAsAddingThemDoes) {
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{150000}}) {
        std::vector<Item> items;
        for (std::uint64_t i = 0; i < n; ++i) items.push_back({mix64(i * 31 + 5), 1 + i % 9});
        if (n > 1) items[n / 2].amount = (std::uint64_t{1} << 32) + 3;
        std::mt19937_64 random(n);
        std::shuffle(items.begin(), items.end(), random);
        Table filled;
        filled.fill_with_distinct(
            std::span<const Item>(items), [](const Item& item) { return item.key; },
            [](const Item& item) { return item.amount; });
        Table added;
        added.reserve(n);
        for (const Item& item : items) added.add(item.key, item.amount);
        ASSERT_EQ(filled.size(), n);
        EXPECT_EQ(listing_of(filled), listing_of(added)) << n;
        std::vector<std::uint64_t> filled_order;
        std::vector<std::uint64_t> added_order;
        filled.for_each([&](std::uint64_t key, std::uint64_t) { filled_order.push_back(key); });
        added.for_each([&](std::uint64_t key, std::uint64_t) { added_order.push_back(key); });
        EXPECT_EQ(filled_order, added_order) << n;
    }
}

// A table filled in the memory of its items must be the table filled from them into memory
// of its own, slot for slot, whatever the items' memory held past them, and with the room it
// was asked for; where the items' memory is too small for the table, it is filled as usual.
TEST(FlatCountTable, FillsInPlaceAsFillingIntoItsOwnMemoryDoes) {
    struct Case {
        std::size_t distinct;
        std::size_t slots;  // the items' memory, in slots
    };
    for (const Case c :
         {Case{0, 5}, Case{1, 200}, Case{1, 1}, Case{100000, 200000}, Case{100000, 100010}}) {
        std::vector<std::uint64_t> keys;
        for (std::uint64_t i = 0; i < c.distinct; ++i) keys.push_back(mix64(i * 7 + 1));
        std::sort(keys.begin(), keys.end());
        GrowableArray<Table::Slot> slots;
        slots.extend(c.slots);
        for (std::size_t i = 0; i < c.slots; ++i) {
            // Past the items, what a copy of pairs leaves there: stale keys with counts.
            slots[i] = i < c.distinct ? Table::Slot{keys[i], static_cast<std::uint32_t>(1 + i % 5)}
                                      : Table::Slot{mix64(i + (1U << 30)), 9};
        }
        std::vector<Table::Slot> items(slots.begin(), slots.begin() + c.distinct);
        constexpr std::size_t MORE = 3;
        Table in_place;
        in_place.fill_in_place(std::move(slots), c.distinct, MORE);
        Table own;
        own.fill_in_hash_order(
            std::span<const Table::Slot>(items),
            [](const Table::Slot& slot) -> std::uint64_t { return slot.key; },
            [](const Table::Slot& slot) -> std::uint64_t { return slot.count; }, MORE);
        ASSERT_EQ(in_place.size(), c.distinct);
        EXPECT_EQ(listing_of(in_place), listing_of(own)) << c.distinct << " in " << c.slots;
        std::vector<std::uint64_t> in_place_order;
        std::vector<std::uint64_t> own_order;
        in_place.for_each([&](std::uint64_t key, std::uint64_t) { in_place_order.push_back(key); });
        own.for_each([&](std::uint64_t key, std::uint64_t) { own_order.push_back(key); });
        EXPECT_EQ(in_place_order, own_order) << c.distinct << " in " << c.slots;
        EXPECT_EQ(in_place.get(mix64(c.distinct + (1U << 30))), 0u);
        for (std::uint64_t i = 0; i < MORE; ++i) in_place.add(mix64(i + (1U << 31)), 2);
        for (std::uint64_t i = 0; i < MORE; ++i) EXPECT_EQ(in_place.get(mix64(i + (1U << 31))), 2u);
        EXPECT_EQ(in_place.size(), c.distinct + MORE);
    }
}

// Adds the keys mix64(0) .. mix64(entries - 1) once each, in slot-ordered batches of `batch`.
void add_distinct_keys(Table& table, std::size_t entries, std::size_t batch) {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> scratch;
    for (std::size_t at = 0; at < entries; at += batch) {
        keys.clear();
        for (std::size_t i = at; i < std::min(entries, at + batch); ++i) keys.push_back(mix64(i));
        table.add_in_slot_order(
            std::span<const std::uint64_t>(keys), scratch, [](std::uint64_t key) { return key; },
            [](std::uint64_t) { return 1; });
    }
}

// A table told how many entries to expect grows by less than half where that is enough, or
// straight to them where it is firmly told; told too few, or too many, it must still hold
// every entry it is given.
class FlatCountTableExpected : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(FlatCountTableExpected, HoldsEveryEntryWhateverItWasTold) {
    constexpr std::size_t ENTRIES = 400000;
    Table table;
    table.expect(std::get<0>(GetParam()), std::get<1>(GetParam()));
    add_distinct_keys(table, ENTRIES, 30000);
    ASSERT_EQ(table.size(), ENTRIES);
    for (std::size_t i = 0; i < ENTRIES; ++i) ASSERT_EQ(table.get(mix64(i)), 1u) << i;
    EXPECT_EQ(table.get(mix64(ENTRIES)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Expectations, FlatCountTableExpected,
                         ::testing::Combine(::testing::Values(0, 1000, 200000, 400000, 4000000),
                                            ::testing::Bool()));

// Counts the bytes a table asks for, and how often.
class CountingGuard final : public GrowthGuard {
  public:
    void before_growing(std::size_t bytes, std::size_t) override {
        granted += bytes;
        ++growths;
    }
    std::size_t granted = 0;
    std::size_t growths = 0;
};

// Firmly told, a table takes the room it expects to need at its first growth, instead of
// moving every entry at each step on the way there.
TEST(FlatCountTable, FirmlyToldGrowsOnceStraightToWhatItExpects) {
    constexpr std::size_t ENTRIES = 400000;
    for (const bool firm : {false, true}) {
        Table table;
        CountingGuard guard;
        table.set_guard(&guard);
        table.expect(ENTRIES, firm);
        add_distinct_keys(table, ENTRIES, 30000);
        ASSERT_EQ(table.size(), ENTRIES);
        if (firm) {
            EXPECT_EQ(guard.growths, 1u);
        } else {
            EXPECT_GT(guard.growths, 3u);
        }
    }
}

// Room is made for a batch's distinct new keys, not for its items: a batch that brings a few
// keys a great many times each must not take the room of a million entries.
TEST(FlatCountTable, MakesRoomForTheDistinctKeysOfABatch) {
    constexpr std::size_t KEYS = 1000;
    constexpr std::size_t TIMES = 1000;
    std::vector<std::uint64_t> items;
    items.reserve(KEYS * TIMES);
    for (std::size_t t = 0; t < TIMES; ++t)
        for (std::size_t k = 0; k < KEYS; ++k) items.push_back(mix64((k * 7919 + t) % KEYS));
    Table table;
    std::vector<std::uint64_t> scratch;
    table.add_in_slot_order(
        std::span<const std::uint64_t>(items), scratch, [](std::uint64_t key) { return key; },
        [](std::uint64_t) { return 1; });
    ASSERT_EQ(table.size(), KEYS);
    for (std::size_t k = 0; k < KEYS; ++k) ASSERT_EQ(table.get(mix64(k)), TIMES) << k;
    // About 1,300 homes of 12 bytes; room for every item would take 13 MB.
    EXPECT_LT(table.bytes_held(), std::size_t{256} << 10);
}

// A table of two halves passes what it is told on to them: to each its half once split, and
// all of it to the first before (when every key goes there). Told as much as it will hold, it
// then grows once in each half that it fills, and not again on the way.
TEST(HalvedCountTable, PassesWhatItIsToldToTheHalfThatHoldsTheKeys) {
    constexpr std::size_t ENTRIES = 400000;
    for (const bool split : {false, true}) {
        for (const bool reserved : {false, true}) {
            HalvedCountTable table;
            if (split) table.split_in_two();
            CountingGuard guard;
            table.set_guard(&guard);
            if (reserved) {
                table.reserve(ENTRIES);
            } else {
                table.expect(ENTRIES, true);
            }
            for (std::size_t i = 0; i < ENTRIES; ++i) table.add(mix64(i));
            ASSERT_EQ(table.size(), ENTRIES);
            EXPECT_EQ(guard.growths, split ? 2u : 1u)
                << (split ? "split, " : "one table, ") << (reserved ? "reserved" : "expected");
        }
    }
}

// A small table doubles when it grows, but only as far as 64 MiB: past that each growth takes
// half as much again (a large table stays at least 57 % full).
TEST(FlatCountTable, GrowsByHalfPastSixtyFourMebibytes) {
    struct Growths final : GrowthGuard {
        void before_growing(std::size_t bytes, std::size_t) override {
            grants.push_back({held, bytes});
            held += bytes;
        }
        std::size_t held = 0;
        std::vector<std::pair<std::size_t, std::size_t>> grants;  // bytes held, bytes asked
    } guard;
    constexpr std::size_t ENTRIES = 9000000;  // past 100 MiB of slots
    Table table;
    table.set_guard(&guard);
    add_distinct_keys(table, ENTRIES, 250000);
    ASSERT_EQ(table.size(), ENTRIES);
    ASSERT_EQ(guard.held, table.bytes_held());
    constexpr std::size_t MIB = std::size_t{1} << 20;
    bool past = false;
    for (const auto& [held, asked] : guard.grants) {
        if (held < 66 * MIB) {
            EXPECT_LE(held + asked, 66 * MIB + held / 2) << "doubling past 64 MiB";
        } else {
            past = true;
            EXPECT_LE(asked, held / 2 + 2 * MIB) << "more than half again at " << held / MIB;
        }
    }
    EXPECT_TRUE(past) << "the table never grew past 64 MiB";
}

// A large table faults the slots of its next growth in ahead of it, and asks the guard for
// them then: the growth must not ask for them again, or the batch would run out of memory
// twice as early as it should.
TEST(FlatCountTable, AsksTheGuardOnceForSlotsFaultedInAhead) {
    Table table;
    CountingGuard guard;
    table.set_guard(&guard);
    constexpr std::size_t ENTRIES = 12000000;  // past 64 MiB of slots, where it faults ahead
    add_distinct_keys(table, ENTRIES, 500000);
    ASSERT_EQ(table.size(), ENTRIES);
    EXPECT_EQ(guard.granted, table.bytes_held());
    for (std::size_t i = 0; i < ENTRIES; i += 997) ASSERT_EQ(table.get(mix64(i)), 1u) << i;
}

// Pages faulted in ahead on another thread read as zero once the array grows over them, and an
// array moved, shrunk or dropped meanwhile waits for that thread first.
TEST(GrowableArray, GrowsOverPagesFaultedInAhead) {
    constexpr std::size_t N = std::size_t{4} << 20;
    GrowableArray<std::uint64_t> array;
    array.extend(N);
    for (std::size_t i = 0; i < N; i += 4096) array[i] = i + 1;
    array.fault_in_ahead(3 * N);
    GrowableArray<std::uint64_t> moved(std::move(array));
    moved.extend(2 * N);
    for (std::size_t i = 0; i < 2 * N; i += 4096) ASSERT_EQ(moved[i], i < N ? i + 1 : 0) << i;
    moved.fault_in_ahead(4 * N);
    moved.shrink(N / 2);
    moved.extend(3 * N);
    for (std::size_t i = 0; i < 3 * N; i += 4096) ASSERT_EQ(moved[i], i < N / 2 ? i + 1 : 0) << i;
    GrowableArray<std::uint64_t> dropped;
    dropped.extend(N);
    dropped.fault_in_ahead(2 * N);
}

// An array shrunk and then extended again reads zero past what it kept, whether its memory is
// mapped in huge pages, mapped in small pages or taken from malloc.
TEST(GrowableArray, ReadsZeroPastWhatItKeptAfterShrinking) {
    for (const std::size_t n : {std::size_t{3} << 20, std::size_t{100000}, std::size_t{1000}}) {
        GrowableArray<std::uint64_t> array;
        array.extend(n);
        for (std::size_t i = 0; i < n; ++i) array[i] = i + 1;
        array.shrink(n / 3);
        ASSERT_EQ(array.size(), n / 3) << n;
        array.extend(n);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(array[i], i < n / 3 ? i + 1 : 0) << "element " << i << " of " << n;
    }
}

// An array that grows from malloc's memory to a medium mapping and on into huge pages (where it
// moves to a fresh mapping) keeps its elements on the way and reads zero past them.
TEST(GrowableArray, KeepsItsElementsAsItGrowsIntoLargerKindsOfMemory) {
    GrowableArray<std::uint32_t> array;
    std::size_t written = 0;
    // 4 KB, 400 KB, 1.9 MiB, 2 MiB and a little, 24 MiB.
    for (const std::size_t n : {std::size_t{1000}, std::size_t{100000}, std::size_t{500000},
                                std::size_t{524300}, std::size_t{6} << 20}) {
        array.extend(n);
        ASSERT_EQ(array.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(array[i], i < written ? static_cast<std::uint32_t>(i * 7 + 1) : 0u)
                << "element " << i << " of " << n;
        }
        for (std::size_t i = written; i < n; ++i) array[i] = static_cast<std::uint32_t>(i * 7 + 1);
        written = n;
    }
}

TEST(TripleCountTable, KeepsTriplesWithIdsPastThePackedBitsApart) {
    // Two bits per id, so that the word with id 4 is already past them. {5, 6, 7} and
    // {1, 2, 3} share their packed bits, as do {4, 0, 1} and {0, 0, 1} with {4, 0, 5}: only
    // the bits above tell them apart.
    TripleCountTable triples(2);
    triples.add({1, 2, 3});
    triples.add({1, 2, 3});
    triples.add({3, 0, 1});
    EXPECT_FALSE(triples.is_wide());
    const std::map<std::tuple<WordId, WordId, WordId>, std::uint64_t> added = {
        {{5, 6, 7}, 4}, {{4, 0, 1}, 1}, {{4, 0, 5}, 3}, {{0, 0, 1}, 1}, {{1000, 2, 70000}, 9}};
    for (const auto& [t, n] : added)
        triples.add({std::get<0>(t), std::get<1>(t), std::get<2>(t)}, n);
    EXPECT_TRUE(triples.is_wide());

    std::map<std::tuple<WordId, WordId, WordId>, std::uint64_t> expected = added;
    expected[{1, 2, 3}] = 2;
    expected[{3, 0, 1}] = 1;
    std::map<std::tuple<WordId, WordId, WordId>, std::uint64_t> listed;
    triples.for_each([&](const WordTriple& t, std::uint64_t n) {
        listed[{t.first, t.second, t.third}] += n;
    });
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(triples.size(), expected.size());
    EXPECT_EQ(triples.get({5, 6, 7}), 4u);
    EXPECT_EQ(triples.get({1, 2, 3}), 2u);
    EXPECT_EQ(triples.get({5, 6, 3}), 0u);  // a group that does not exist

    EXPECT_TRUE(triples.subtract({5, 6, 7}, 4));
    EXPECT_FALSE(triples.subtract({5, 6, 7}));
    EXPECT_FALSE(triples.subtract({9, 9, 9}));
    EXPECT_EQ(triples.get({5, 6, 7}), 0u);
    EXPECT_EQ(triples.get({1, 2, 3}), 2u);
    EXPECT_EQ(triples.size(), expected.size() - 1);
}

}  // namespace
}  // namespace korvane
