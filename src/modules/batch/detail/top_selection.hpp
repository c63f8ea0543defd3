#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace korvane {

// The first `limit` entries of a count table in the order `before`, sorted. `make_entry(key,
// count)` makes the listed entry (a struct with a `count` member), and `before` must order by
// count descending first. One pass over the table and room for twice `limit` entries, however
// large the table: entries gather in a buffer that is cut back to the best `limit` whenever it
// fills, and after the first cut an entry whose count is below that of the worst one kept is
// turned away before it is even made, so that the words of most entries are never looked up.
//
// Any table with size() and for_each(f(key, count)) will do; Key names the type of its keys.
template <class Key, class Table, class MakeEntry, class Before>
auto top_entries(const Table& table, std::size_t limit, MakeEntry make_entry, Before before) {
    using Entry = std::invoke_result_t<MakeEntry&, const Key&, std::uint64_t>;
    std::vector<Entry> kept;
    if (limit >= table.size()) {  // everything is listed
        kept.reserve(table.size());
        table.for_each(
            [&](const Key& key, std::uint64_t count) { kept.push_back(make_entry(key, count)); });
        std::sort(kept.begin(), kept.end(), before);
        return kept;
    }
    if (limit == 0) return kept;
    kept.reserve(2 * limit);
    const auto cut = [&] {
        std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(limit - 1),
                         kept.end(), before);
        kept.resize(limit);
    };
    bool full = false;
    std::uint64_t worst_count = 0;
    table.for_each([&](const Key& key, std::uint64_t count) {
        if (full && count < worst_count) return;
        kept.push_back(make_entry(key, count));
        if (full && count == worst_count && !before(kept.back(), kept[limit - 1])) {
            kept.pop_back();
            return;
        }
        if (kept.size() == 2 * limit) {
            cut();
            worst_count = kept.back().count;
            // What turns entries away unmade: `before` orders by count descending first.
            assert(std::all_of(kept.begin(), kept.end(),
                               [&](const Entry& e) { return e.count >= worst_count; }));
            full = true;
        }
    });
    if (kept.size() > limit) cut();
    std::sort(kept.begin(), kept.end(), before);
    return kept;
}

}  // namespace korvane
