#pragma once

#include <string_view>

#include "base/count_map.hpp"

namespace korvane::test {

// The genes of a text, counted one code point at a time in the plainest way, independently of
// the symbol counter under test.
inline SymbolCounts counts_of(std::u32string_view text) {
    SymbolCounts counts;
    for (const char32_t ch : text) counts.add(ch);
    return counts;
}

}  // namespace korvane::test
