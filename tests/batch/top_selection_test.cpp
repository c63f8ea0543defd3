#include "batch/detail/top_selection.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "batch/detail/flat_count_table.hpp"

namespace korvane {
namespace {

struct IdHash {
    std::size_t operator()(std::uint32_t id) const { return mix64(id); }
};
using Table = FlatCountTable<std::uint32_t, IdHash>;

struct Entry {
    std::uint32_t key;
    std::uint64_t count;
    friend bool operator==(const Entry&, const Entry&) = default;
};

void PrintTo(const Entry& e, std::ostream* os) { *os << e.key << " x " << e.count; }

Entry make_entry(std::uint32_t key, std::uint64_t count) { return {key, count}; }

// Keys are compared backwards, so a tie is not decided by the order in which the table holds
// its keys.
bool before(const Entry& a, const Entry& b) {
    return a.count != b.count ? a.count > b.count : a.key > b.key;
}

// The reference: every entry, fully sorted, then cut.
std::vector<Entry> full_sort(const Table& table, std::size_t limit) {
    std::vector<Entry> all;
    table.for_each([&](std::uint32_t key, std::uint64_t count) { all.push_back({key, count}); });
    std::sort(all.begin(), all.end(), before);
    all.resize(std::min(all.size(), limit));
    return all;
}

struct SelectionCase {
    const char* name;
    std::uint32_t keys;
    std::uint64_t (*count_of)(std::uint32_t key);
    std::size_t limit;
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name << ", " << c.keys << " keys, limit " << c.limit;
}

class TopEntries : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(TopEntries, MatchesAFullSort) {
    const SelectionCase& c = GetParam();
    Table table;
    for (std::uint32_t key = 0; key < c.keys; ++key) table.add(key, c.count_of(key));
    EXPECT_EQ(top_entries<std::uint32_t>(table, c.limit, make_entry, before),
              full_sort(table, c.limit));
}

// Counts that rise with the key put the best entries after many cuts of the buffer; equal
// counts leave every decision to the keys; a few counts repeated make ties at the cut.
std::uint64_t rising(std::uint32_t key) { return key + 1; }
std::uint64_t falling(std::uint32_t key) { return 100'000 - key; }
std::uint64_t equal(std::uint32_t) { return 7; }
std::uint64_t five_levels(std::uint32_t key) { return 1 + key % 5; }

INSTANTIATE_TEST_SUITE_P(
    Cases, TopEntries,
    ::testing::Values(SelectionCase{"rising", 10'000, rising, 500},
                      SelectionCase{"falling", 10'000, falling, 500},
                      SelectionCase{"equal counts", 10'000, equal, 500},
                      SelectionCase{"five levels", 10'000, five_levels, 7},
                      SelectionCase{"five levels", 10'000, five_levels, 1},
                      SelectionCase{"limit zero", 100, rising, 0},
                      SelectionCase{"limit equals size", 1'000, five_levels, 1'000},
                      SelectionCase{"limit above size", 999, five_levels, 1'000},
                      SelectionCase{"exactly twice the limit", 1'000, five_levels, 500},
                      SelectionCase{"empty table", 0, rising, 10}));

}  // namespace
}  // namespace korvane
