#pragma once

#include <string>

namespace korvane::test {

inline std::u32string rule(char32_t ch) { return std::u32string(72, ch); }

// The entity report of "Hello, world", written out by hand.
inline std::u32string hello_world_report() {
    return U"GENERATED ENTITY\n" + rule(U'=') +
           U"\n"
           U"Input: Hello, world\n"
           U"Total characters: 12\n"
           U"Unique symbols: 9\n"
           U"Unique variations: 39,916,800\n"
           U"Word count: 2\n"
           U"Line count: 1\n"
           U"Case sensitive: YES\n"
           U"Spaces significant: YES\n"
           U"\n"
           U"SYMBOL COUNTS\n" +
           rule(U'-') +
           U"\n"
           U"<SPACE>      x 1\n"
           U",            x 1\n"
           U"H            x 1\n"
           U"d            x 1\n"
           U"e            x 1\n"
           U"l            x 3\n"
           U"o            x 2\n"
           U"r            x 1\n"
           U"w            x 1\n"
           U"\n"
           U"STRUCTURAL / PUNCTUATION COUNTS\n" +
           rule(U'-') +
           U"\n"
           U"punctuation          x 1\n"
           U"space                x 1";
}

// The verification report of "bca", worked out by hand: its six orderings in code-point order
// are abc, acb, bac, bca, cab, cba, so "bca" is reached at the fourth, after three.
inline std::u32string bca_verification_report() {
    return U"RECONSTRUCTION / VERIFICATION\n" + rule(U'=') +
           U"\n"
           U"Status: PASS\n"
           U"Method: EXHAUSTIVE\n"
           U"Reconstructed: bca\n"
           U"Total variation space: 6\n"
           U"Variations before PASS: 3\n"
           U"PASS attempt: 4\n"
           U"Combinatorial calculations executed: 4\n"
           U"Search ordering: Unicode/codepoint lexicographic";
}

}  // namespace korvane::test
