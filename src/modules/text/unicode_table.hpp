#pragma once

#include <cstdint>

namespace korvane::unicode {

// One byte of flags per code point, built once from ICU, so that hot loops do one look-up.
enum Flag : std::uint8_t {
    LETTER = 1 << 0,     // general category Lu, Ll, Lt, Lm, Lo
    DIGIT = 1 << 1,      // Numeric_Type Decimal or Digit
    SPACE = 1 << 2,      // general category Zs, or bidirectional class WS, B or S
    SUPPORTED = 1 << 3,  // an entity may contain it
    PUNCT = 1 << 4,      // general category P*
    SYMBOL = 1 << 5,     // general category S*
    UPPER = 1 << 6,      // the Uppercase property
    WORD = 1 << 7,       // LETTER or DIGIT
};

inline constexpr char32_t CODE_POINT_LIMIT = 0x110000;

// The table, CODE_POINT_LIMIT entries; built on first use, thread-safe.
const std::uint8_t* flag_table();

// One code point's flags asked of ICU one property at a time: what the table holds, found the
// slow way, for checking the table.
std::uint8_t flags_from_icu(char32_t ch);

inline std::uint8_t flags(char32_t ch) {
    static const std::uint8_t* const table = flag_table();
    return ch < CODE_POINT_LIMIT ? table[ch] : 0;
}

inline bool is_letter(char32_t ch) { return flags(ch) & LETTER; }
inline bool is_digit(char32_t ch) { return flags(ch) & DIGIT; }
inline bool is_space(char32_t ch) { return flags(ch) & SPACE; }
inline bool is_word_char(char32_t ch) { return flags(ch) & WORD; }
inline bool is_uppercase(char32_t ch) { return flags(ch) & UPPER; }

// The Unicode version of the character database in use, such as "15.0".
const char* unicode_version();

}  // namespace korvane::unicode
