#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "base/count_map.hpp"
#include "text/unicode_table.hpp"

namespace korvane {

// Counts code points into a dense array, remembering first occurrences, for streams of any
// length. The array is allocated zeroed by the system, so only the pages touched by the
// symbols of the text ever take memory.
class SymbolCounter {
  public:
    SymbolCounter()
        : counts_(static_cast<std::uint64_t*>(
              std::calloc(unicode::CODE_POINT_LIMIT, sizeof(std::uint64_t)))) {
        if (!counts_) throw std::bad_alloc();
    }

    void add(char32_t ch) {
        if (ch >= unicode::CODE_POINT_LIMIT) [[unlikely]] {
            // Not a code point: kept aside so that nothing is lost or misread.
            out_of_range_.add(ch);
            if (out_of_range_.get(ch) == 1) first_seen_.push_back(ch);
            return;
        }
        if (counts_[ch]++ == 0) first_seen_.push_back(ch);
    }

    void add(std::u32string_view text) {
        for (const char32_t ch : text) add(ch);
    }

    // Counting for callers that take a block at a time and settle the order of first
    // occurrences afterwards: add_unlisted counts without listing the symbol and tells whether
    // it had not been counted before; list then appends it to the first occurrences.
    bool add_unlisted(char32_t ch, std::uint64_t n = 1) {
        if (ch >= unicode::CODE_POINT_LIMIT) [[unlikely]] {
            const bool fresh = out_of_range_.get(ch) == 0;
            out_of_range_.add(ch, static_cast<std::int64_t>(n));
            return fresh;
        }
        const bool fresh = counts_[ch] == 0;
        counts_[ch] += n;
        return fresh;
    }
    void list(char32_t ch) { first_seen_.push_back(ch); }

    [[nodiscard]] std::uint64_t get(char32_t ch) const {
        return ch < unicode::CODE_POINT_LIMIT ? counts_[ch]
                                              : static_cast<std::uint64_t>(out_of_range_.get(ch));
    }
    [[nodiscard]] std::size_t distinct() const { return first_seen_.size(); }
    // Symbols in order of first occurrence.
    [[nodiscard]] const std::vector<char32_t>& first_seen() const { return first_seen_; }

    [[nodiscard]] SymbolCounts to_count_map() const {
        SymbolCounts map;
        map.reserve(first_seen_.size());
        for (const char32_t ch : first_seen_) map.add(ch, static_cast<std::int64_t>(get(ch)));
        return map;
    }

  private:
    struct Free {
        void operator()(std::uint64_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint64_t[], Free> counts_;
    std::vector<char32_t> first_seen_;
    SymbolCounts out_of_range_;
};

}  // namespace korvane
