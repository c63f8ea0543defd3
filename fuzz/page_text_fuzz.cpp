// Rebuilding a page's text from character boxes, on arbitrary boxes: coordinates in any order,
// overlapping, infinite or not a number. Every character that is not blank must come out
// exactly once (a ligature as its letters), and the only characters added are single spaces
// between words and single line feeds between lines.
//
// Input: records of 9 bytes, one character each: a byte that picks the character, then its
// left, top, right and bottom edges as 16-bit values (quarter points; three values stand for
// NaN and the two infinities).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include <unicode/uchar.h>

#include "fuzz_support.hpp"
#include "ingestion/pdf_text.hpp"

namespace {

// Blanks, letters, digits, the ligatures, a character outside the BMP and a combining mark.
constexpr char32_t CHARACTERS[] = {
    U' ',      U'\n',     U'\t',     U'\u00A0', U'\u3000',     U'a',      U'b',      U'Z',
    U'0',      U'.',      U'-',      U'\u00E9', U'\u0301',     U'\uFB00', U'\uFB01', U'\uFB02',
    U'\uFB03', U'\uFB04', U'\uFB05', U'\uFB06', U'\U0001D400', U'\u4E00', U'\uFFFD', U'\u2028',
};

double coordinate(std::uint8_t hi, std::uint8_t lo) {
    const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(hi << 8 | lo));
    if (raw == 0x7FFF) return std::numeric_limits<double>::quiet_NaN();
    if (raw == 0x7FFE) return std::numeric_limits<double>::infinity();
    if (raw == -0x8000) return -std::numeric_limits<double>::infinity();
    return raw / 4.0;
}

std::u32string letters_of(char32_t ch) {
    static constexpr std::u32string_view LIGATURES[] = {U"ff",  U"fi",      U"fl", U"ffi",
                                                        U"ffl", U"\u017Ft", U"st"};
    if (ch >= 0xFB00 && ch <= 0xFB06) return std::u32string(LIGATURES[ch - 0xFB00]);
    return std::u32string(1, ch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<korvane::PageChar> chars;
    std::map<char32_t, long> expected;
    for (std::size_t i = 0; i + 9 <= size; i += 9) {
        const std::uint8_t* r = data + i;
        korvane::PageChar c;
        c.ch = CHARACTERS[r[0] % std::size(CHARACTERS)];
        c.left = coordinate(r[1], r[2]);
        c.top = coordinate(r[3], r[4]);
        c.right = coordinate(r[5], r[6]);
        c.bottom = coordinate(r[7], r[8]);
        chars.push_back(c);
        if (!u_isUWhiteSpace(static_cast<UChar32>(c.ch))) {
            for (const char32_t letter : letters_of(c.ch)) ++expected[letter];
        }
    }

    const std::u32string text = korvane::build_page_text(chars);

    std::map<char32_t, long> got;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t ch = text[i];
        if (ch == U' ' || ch == U'\n') {
            FUZZ_CHECK(i > 0 && i + 1 < text.size(),
                       "a separator at an end: " + korvane::fuzz::hex(text));
            FUZZ_CHECK(text[i - 1] != U' ' && text[i - 1] != U'\n',
                       "two separators in a row: " + korvane::fuzz::hex(text));
            continue;
        }
        ++got[ch];
    }
    FUZZ_CHECK(got == expected, "characters lost or added: " + korvane::fuzz::hex(text));
    return 0;
}
