// The inline codec against ICU's own UTF-8 and UTF-16 macros, which the core used before it
// had a codec of its own: same code points, same verdicts, and on ill-formed input the same
// number of bytes consumed, since messages, replacement characters and escaped bytes all
// depend on that. ICU is only the reference here.
#include "text/detail/utf8_codec.hpp"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "text/utf8.hpp"

namespace korvane {
namespace {

using detail::UTF8_ILL_FORMED;

// Past the first byte after the lead, a decoder looks at a byte only to tell whether it is a
// trail byte (80..BF) and, once it is one, at its low six bits: these stand for every byte.
constexpr std::array<std::uint8_t, 8> TRAIL_CLASSES = {0x00, 0x7F, 0x80, 0x95,
                                                       0xAA, 0xBF, 0xC0, 0xFF};

struct Reference {
    std::int32_t c;
    std::int32_t next;
};

Reference icu_next(const std::uint8_t* s, std::int32_t n) {
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    return {c, i};
}

// Every lead byte with every first byte after it, then bytes of each class, cut at every
// length: the decoder must agree with ICU on the character and on how far it went.
TEST(Utf8Codec, StrictDecodingAgreesWithIcuOnEveryShortSequence) {
    std::array<std::uint8_t, 4> s{};
    int mismatches = 0;
    for (int lead = 0; lead < 0x100; ++lead) {
        for (int t1 = 0; t1 < 0x100; ++t1) {
            for (const std::uint8_t t2 : TRAIL_CLASSES) {
                for (const std::uint8_t t3 : TRAIL_CLASSES) {
                    s = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(t1), t2, t3};
                    for (std::int32_t n = 1; n <= 4; ++n) {
                        const Reference expected = icu_next(s.data(), n);
                        std::size_t i = 0;
                        const char32_t c =
                            detail::utf8_next(s.data(), i, static_cast<std::size_t>(n));
                        const bool same =
                            (expected.c < 0 ? c == UTF8_ILL_FORMED
                                            : c == static_cast<char32_t>(expected.c)) &&
                            i == static_cast<std::size_t>(expected.next);
                        if (!same && ++mismatches <= 5) {
                            ADD_FAILURE() << std::hex << "bytes " << lead << ' ' << t1 << ' '
                                          << int{t2} << ' ' << int{t3} << " length " << n
                                          << ": ICU " << expected.c << " after " << expected.next
                                          << ", codec " << std::uint32_t{c} << " after " << i;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The unchecked decoder reads whatever the lead announces, well formed or not, exactly as
// ICU's unsafe macro does; the encoder writes what ICU's unsafe macro writes, surrogates
// included, and the two invert each other on every code point.
TEST(Utf8Codec, UncheckedDecodingAndEncodingAgreeWithIcu) {
    std::array<std::uint8_t, 4> s{};
    for (int lead = 0; lead < 0x100; ++lead) {
        for (int t1 = 0; t1 < 0x100; ++t1) {
            for (const std::uint8_t t2 : TRAIL_CLASSES) {
                for (const std::uint8_t t3 : TRAIL_CLASSES) {
                    s = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(t1), t2, t3};
                    std::int32_t k = 0;
                    UChar32 expected = 0;
                    U8_NEXT_UNSAFE(s.data(), k, expected);
                    std::size_t i = 0;
                    const char32_t c = detail::utf8_next_unchecked(s.data(), i);
                    ASSERT_EQ(c, static_cast<char32_t>(expected)) << std::hex << lead << ' ' << t1;
                    ASSERT_EQ(i, static_cast<std::size_t>(k)) << std::hex << lead << ' ' << t1;
                }
            }
        }
    }

    for (char32_t ch = 0; ch <= 0x10FFFF; ++ch) {
        std::array<std::uint8_t, 4> expected{};
        std::int32_t length = 0;
        U8_APPEND_UNSAFE(expected.data(), length, static_cast<UChar32>(ch));
        std::array<char, 4> written{};
        const std::size_t n = detail::utf8_encode_unchecked(ch, written.data());
        ASSERT_EQ(n, static_cast<std::size_t>(length)) << std::hex << std::uint32_t{ch};
        for (std::size_t b = 0; b < n; ++b) {
            ASSERT_EQ(static_cast<std::uint8_t>(written[b]), expected[b])
                << std::hex << std::uint32_t{ch};
        }
        std::size_t i = 0;
        ASSERT_EQ(
            detail::utf8_next_unchecked(reinterpret_cast<const std::uint8_t*>(written.data()), i),
            ch);
        ASSERT_EQ(i, n);
    }
}

// How PDF text boxes were decoded with ICU's UTF-16 macros: pairs combine, a lone surrogate
// becomes U+FFFD in its own place.
char32_t icu_utf16_next(const std::uint16_t* units, std::size_t& u, std::size_t n) {
    UChar32 c = units[u++];
    if (U16_IS_LEAD(c) && u < n && U16_IS_TRAIL(units[u])) {
        c = U16_GET_SUPPLEMENTARY(c, units[u++]);
    } else if (U16_IS_SURROGATE(c)) {
        c = 0xFFFD;
    }
    return static_cast<char32_t>(c);
}

TEST(Utf8Codec, Utf16PairsCombineAndLoneSurrogatesKeepTheirPlace) {
    constexpr std::array<std::uint16_t, 11> UNITS = {0x0000, 0x0041, 0xD7FF, 0xD800, 0xDA12, 0xDBFF,
                                                     0xDC00, 0xDE34, 0xDFFF, 0xE000, 0xFFFF};
    for (const std::uint16_t first : UNITS) {
        for (const std::uint16_t second : UNITS) {
            const std::array<std::uint16_t, 2> units = {first, second};
            for (std::size_t n = 1; n <= 2; ++n) {
                std::size_t expected_next = 0;
                const char32_t expected = icu_utf16_next(units.data(), expected_next, n);
                std::size_t i = 0;
                EXPECT_EQ(detail::utf16_next(units.data(), i, n), expected)
                    << std::hex << first << ' ' << second << " length " << n;
                EXPECT_EQ(i, expected_next) << std::hex << first << ' ' << second;
            }
        }
    }
}

// ---- lenient decoding ---------------------------------------------------------------------

struct LenientCase {
    const char* name;
    std::string bytes;
    std::u32string replaced;  // one U+FFFD per maximal subpart
    std::u32string escaped;   // one U+DC80..U+DCFF per byte of one
};

void PrintTo(const LenientCase& c, std::ostream* os) { *os << c.name; }

class Utf8Lenient : public ::testing::TestWithParam<LenientCase> {};

TEST_P(Utf8Lenient, ReplacesSubpartsAndEscapesBytesLosingNothing) {
    const LenientCase& c = GetParam();
    EXPECT_EQ(from_utf8_replacing(c.bytes), c.replaced);
    EXPECT_EQ(from_utf8_escaped(c.bytes), c.escaped);
    EXPECT_EQ(to_utf8_escaped(from_utf8_escaped(c.bytes)), c.bytes);
}

constexpr char32_t FFFD = 0xFFFD;
constexpr char32_t esc(unsigned byte) { return char32_t{0xDC00} + byte; }

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Lenient,
    ::testing::Values(
        LenientCase{"well_formed", "a\xC3\xA9\xF0\x9F\x98\x80", U"a\u00E9\U0001F600",
                    U"a\u00E9\U0001F600"},
        // C0 can start nothing, so each byte is a subpart of its own.
        LenientCase{"overlong",
                    "a\xC0\xAF"
                    "b",
                    {U'a', FFFD, FFFD, U'b'},
                    {U'a', esc(0xC0), esc(0xAF), U'b'}},
        // E4 B8 starts a character that never ends: one subpart of two bytes.
        LenientCase{
            "truncated_at_the_end", "x\xE4\xB8", {U'x', FFFD}, {U'x', esc(0xE4), esc(0xB8)}},
        LenientCase{"truncated_before_ascii",
                    "\xF0\x9F\x98"
                    "z",
                    {FFFD, U'z'},
                    {esc(0xF0), esc(0x9F), esc(0x98), U'z'}},
        // ED A0 would be a surrogate: ED stops at once, A0 and 80 are stray.
        LenientCase{"encoded_surrogate",
                    "\xED\xA0\x80",
                    {FFFD, FFFD, FFFD},
                    {esc(0xED), esc(0xA0), esc(0x80)}},
        LenientCase{"above_the_last_code_point",
                    "\xF4\x90\x80\x80",
                    {FFFD, FFFD, FFFD, FFFD},
                    {esc(0xF4), esc(0x90), esc(0x80), esc(0x80)}},
        LenientCase{"stray_bytes", "\x80\xFF", {FFFD, FFFD}, {esc(0x80), esc(0xFF)}}));

TEST(Utf8Lenient, EscapedTextOfValidUtf8IsPlainUtf8) {
    const std::u32string text = U"a\u00E9\u4E2D\U0001F600\U0010FFFD";
    EXPECT_EQ(to_utf8_escaped(text), to_utf8(text));
}

}  // namespace
}  // namespace korvane
