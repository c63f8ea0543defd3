#pragma once

// The one UTF-8 (and UTF-16) codec of the core, inline for the loops that decode character by
// character: counting, validating, cutting words. Everything else goes through text/utf8.hpp.
//
// Ill-formed input is treated the way ICU treats it (and Unicode recommends): a decoder that
// fails has consumed the maximal subpart of the ill-formed sequence, at least one byte, so
// that callers which substitute or escape it handle the same units a U+FFFD would replace.
// Offsets in messages, replacement characters and escaped bytes all depend on that, so the
// rules below must not be "simplified".

#include <cstddef>
#include <cstdint>

namespace korvane::detail {

// What utf8_next returns for an ill-formed sequence; no code point is this large.
inline constexpr char32_t UTF8_ILL_FORMED = 0xFFFF'FFFF;

// For a three-byte lead E0..EF (low nibble as index): bit k is set where a first trail byte
// with top three bits k continues it. E0 takes A0..BF only (no overlong forms), ED 80..9F
// only (no surrogates).
inline constexpr std::uint8_t UTF8_LEAD3_T1_BITS[16] = {
    0x20, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x10, 0x30, 0x30};
// For a four-byte lead F0..F4 (low three bits as bit index), by the first trail byte's top
// nibble: F0 takes 90..BF (no overlong forms), F4 80..8F (nothing above U+10FFFF).
inline constexpr std::uint8_t UTF8_LEAD4_T1_BITS[16] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E, 0x0F, 0x0F, 0x0F, 0x00, 0x00, 0x00, 0x00};

// Length of the sequence a lead byte announces, for text known to be well formed.
inline std::size_t utf8_sequence_length(std::uint8_t lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// Whether a byte continues a sequence rather than starting a character.
inline bool utf8_is_trail(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Strict decoding of the character at s[i], i < n, advancing i past it. An ill-formed sequence
// (overlong, surrogate, above U+10FFFF, truncated, or a stray trail byte) returns
// UTF8_ILL_FORMED with i past its maximal subpart.
inline char32_t utf8_next(const std::uint8_t* s, std::size_t& i, std::size_t n) {
    std::uint32_t c = s[i++];
    if (c < 0x80) return c;
    if (i == n) return UTF8_ILL_FORMED;
    std::uint32_t t = 0;
    if (c >= 0xE0) {
        if (c < 0xF0) {
            c &= 0x0F;
            t = s[i];
            if ((UTF8_LEAD3_T1_BITS[c] & (1U << (t >> 5))) == 0) return UTF8_ILL_FORMED;
            t &= 0x3F;
        } else {
            c -= 0xF0;
            if (c > 4) return UTF8_ILL_FORMED;
            t = s[i];
            if ((UTF8_LEAD4_T1_BITS[t >> 4] & (1U << c)) == 0) return UTF8_ILL_FORMED;
            c = (c << 6) | (t & 0x3F);
            if (++i == n) return UTF8_ILL_FORMED;
            t = static_cast<std::uint8_t>(s[i] - 0x80);
            if (t > 0x3F) return UTF8_ILL_FORMED;
        }
        // The second-to-last trail byte is valid.
        c = (c << 6) | t;
        if (++i == n) return UTF8_ILL_FORMED;
    } else {
        if (c < 0xC2) return UTF8_ILL_FORMED;  // a trail byte, or an overlong two-byte form
        c &= 0x1F;
    }
    t = static_cast<std::uint8_t>(s[i] - 0x80);
    if (t > 0x3F) return UTF8_ILL_FORMED;
    ++i;
    return (c << 6) | t;
}

// Decoding of the character at s[i] of text known to be well formed, advancing i past it.
// Nothing is checked: every byte the lead announces is read.
inline char32_t utf8_next_unchecked(const std::uint8_t* s, std::size_t& i) {
    const std::uint32_t c = s[i++];
    if (c < 0x80) return c;
    if (c < 0xE0) {
        const std::uint32_t ch = ((c & 0x1F) << 6) | (s[i] & 0x3FU);
        i += 1;
        return ch;
    }
    if (c < 0xF0) {
        const std::uint32_t ch = ((c & 0x0F) << 12) | ((s[i] & 0x3FU) << 6) | (s[i + 1] & 0x3FU);
        i += 2;
        return ch;
    }
    const std::uint32_t ch = ((c & 0x07) << 18) | ((s[i] & 0x3FU) << 12) |
                             ((s[i + 1] & 0x3FU) << 6) | (s[i + 2] & 0x3FU);
    i += 3;
    return ch;
}

// Writes the UTF-8 form of a code point (at most U+10FFFF) at out, returning its length.
// Surrogates are written as three bytes like any other code point; nothing is checked.
inline std::size_t utf8_encode_unchecked(char32_t ch, char* out) {
    const auto c = static_cast<std::uint32_t>(ch);
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>((c >> 6) | 0xC0);
        out[1] = static_cast<char>((c & 0x3F) | 0x80);
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>((c >> 12) | 0xE0);
        out[1] = static_cast<char>(((c >> 6) & 0x3F) | 0x80);
        out[2] = static_cast<char>((c & 0x3F) | 0x80);
        return 3;
    }
    out[0] = static_cast<char>((c >> 18) | 0xF0);
    out[1] = static_cast<char>(((c >> 12) & 0x3F) | 0x80);
    out[2] = static_cast<char>(((c >> 6) & 0x3F) | 0x80);
    out[3] = static_cast<char>((c & 0x3F) | 0x80);
    return 4;
}

// The code point of UTF-16 text that starts at units[i], i < n, advancing i past it. A
// surrogate without its partner is no character: it becomes U+FFFD, in its own place.
inline char32_t utf16_next(const std::uint16_t* units, std::size_t& i, std::size_t n) {
    const std::uint32_t c = units[i++];
    if ((c & 0xF800) != 0xD800) return c;
    if ((c & 0xFC00) == 0xD800 && i < n && (units[i] & 0xFC00) == 0xDC00) {
        return 0x10000 + ((c - 0xD800) << 10) + (units[i++] - 0xDC00U);
    }
    return 0xFFFD;
}

}  // namespace korvane::detail
