#include "text/sanitizer.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/detail/utf8_codec.hpp"

namespace korvane {

using namespace std::string_view_literals;

SymbolClass symbol_class_of(char32_t ch) {
    switch (ch) {
        case U' ':
            return SymbolClass::Space;
        case U'\t':
            return SymbolClass::Tab;
        case U'\n':
            return SymbolClass::LineFeed;
        case U'\r':
            return SymbolClass::CarriageReturn;
        default:
            break;
    }
    const std::uint8_t f = unicode::flags(ch);
    if (f & unicode::LETTER) return SymbolClass::Letter;
    if (f & unicode::DIGIT) return SymbolClass::Number;
    if (f & unicode::PUNCT) return SymbolClass::Punctuation;
    if (f & unicode::SYMBOL) return SymbolClass::Symbol;
    if (f & unicode::SPACE) return SymbolClass::Whitespace;
    return SymbolClass::Other;
}

std::string_view symbol_class_name(SymbolClass symbol_class) {
    static constexpr std::array<std::string_view, SYMBOL_CLASS_COUNT> names = {
        "space"sv,  "tab"sv,         "line_feed"sv, "carriage_return"sv, "letter"sv,
        "number"sv, "punctuation"sv, "symbol"sv,    "whitespace"sv,      "other"sv};
    return names[static_cast<std::size_t>(symbol_class)];
}

SanitizedText sanitize_text(std::u32string_view text) {
    SanitizedText result;
    result.text.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t ch = text[i];
        if (is_supported_symbol(ch)) {
            result.text.push_back(ch);
        } else {
            result.removed.emplace_back(ch, i);
        }
    }
    return result;
}

std::size_t sanitize_chunk_into(std::u32string_view text, std::u32string& kept) {
    kept.resize(text.size());
    char32_t* out = kept.data();
    const std::uint8_t* const table = unicode::flag_table();
    std::size_t k = 0;
    for (const char32_t ch : text) {
        out[k] = ch;
        // Branch-free keep: a dropped character is overwritten by the next one.
        k += (ch < unicode::CODE_POINT_LIMIT && (table[ch] & unicode::SUPPORTED)) ? 1 : 0;
    }
    kept.resize(k);
    return text.size() - k;
}

namespace {

using detail::utf8_next_unchecked;
using detail::utf8_sequence_length;

// Whether every printable ASCII character (space to tilde), tab, line feed and carriage
// return may stay in an entity, which lets the scan below pass eight of them at a time.
bool plain_ascii_supported(const std::uint8_t* table) {
    for (char32_t ch = 0x20; ch < 0x7F; ++ch) {
        if (!(table[ch] & unicode::SUPPORTED)) return false;
    }
    return (table[0x09] & table[0x0A] & table[0x0D] & unicode::SUPPORTED) != 0;
}

// 0x80 in each byte of x that is zero, and nowhere else.
inline std::uint64_t zero_bytes(std::uint64_t x) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((x & low7) + low7) | x | low7);
}

// Eight bytes of ASCII that may all stay: printable characters, tab, line feed and carriage
// return. No high bit, nothing else below space, no DEL.
inline bool plain_ascii8(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    if (x & highs) return false;
    const std::uint64_t below_space = ~(x + 0x60 * ones) & highs;  // no carries: bytes < 0x80
    const std::uint64_t allowed = zero_bytes(x ^ (0x09 * ones)) | zero_bytes(x ^ (0x0A * ones)) |
                                  zero_bytes(x ^ (0x0D * ones));
    return ((below_space & ~allowed) | zero_bytes(x ^ (0x7F * ones))) == 0;
}

#if defined(__SSE2__)
// Sixteen bytes of such ASCII. Signed compares: bytes from 0x80 up are negative, below space.
inline bool plain_ascii16(const std::uint8_t* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x1F)),
                                            _mm_cmplt_epi8(x, _mm_set1_epi8(0x7F)));
    const __m128i line = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')),
                                      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')),
                                                   _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
    return _mm_movemask_epi8(_mm_or_si128(printable, line)) == 0xFFFF;
}
#endif

// End of the run of characters that may stay, from byte i of well-formed UTF-8; `length` is
// then the length of the character that ends the run, if any.
std::size_t supported_run_end(const std::uint8_t* s, std::size_t i, std::size_t n,
                              std::size_t& length) {
    static const std::uint8_t* const table = unicode::flag_table();
    static const bool fast = plain_ascii_supported(table);
    for (;;) {
        if (fast) {
#if defined(__SSE2__)
            while (i + 16 <= n && plain_ascii16(s + i)) i += 16;
#endif
            std::uint64_t x = 0;
            while (i + 8 <= n && (std::memcpy(&x, s + i, 8), plain_ascii8(x))) i += 8;
        }
        if (i == n) return n;
        const std::uint8_t lead = s[i];
        std::size_t k = i;
        const char32_t ch = lead < 0x80 ? lead : utf8_next_unchecked(s, k);
        length = utf8_sequence_length(lead);
        if (!(table[ch] & unicode::SUPPORTED)) return i;
        i += length;
    }
}

}  // namespace

std::size_t sanitize_utf8(std::string_view text, std::string& scratch, std::string_view& kept) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();

    // Most pieces lose nothing: find the first character to remove before copying anything.
    std::size_t length = 0;
    std::size_t i = supported_run_end(s, 0, n, length);
    if (i == n) {
        kept = text;
        return 0;
    }

    scratch.assign(text.substr(0, i));
    std::size_t removed = 0;
    while (i < n) {
        ++removed;
        const std::size_t from = i + length;
        i = supported_run_end(s, from, n, length);
        scratch.append(text.substr(from, i - from));
    }
    kept = scratch;
    return removed;
}

std::pair<std::u32string, std::size_t> sanitize_chunk(std::u32string_view text) {
    std::u32string kept;
    const std::size_t removed = sanitize_chunk_into(text, kept);
    return {std::move(kept), removed};
}

std::size_t StreamingWordCounter::feed(std::u32string_view chunk) {
    std::size_t words = 0;
    for (const char32_t ch : chunk) words += step(class_of(ch, table_)) ? 1 : 0;
    return words;
}

std::u32string display_symbol(char32_t ch) {
    for (const auto& entry : STRUCTURAL_NAMES) {
        if (entry.character == ch) return std::u32string(entry.name);
    }
    return std::u32string(1, ch);
}

std::vector<std::u32string> StreamingWordTokenizer::feed(std::u32string_view chunk) {
    std::vector<std::u32string> words;
    feed_each(chunk, [&words](std::u32string_view w) { words.emplace_back(w); });
    return words;
}

std::vector<std::u32string> StreamingWordTokenizer::finish() {
    std::vector<std::u32string> words;
    finish_each([&words](std::u32string_view w) { words.emplace_back(w); });
    return words;
}

std::vector<std::u32string> tokenize_words(std::u32string_view text) {
    StreamingWordTokenizer tokenizer;
    std::vector<std::u32string> words = tokenizer.feed(text);
    for (auto& w : tokenizer.finish()) words.push_back(std::move(w));
    return words;
}

CountMap<std::string> structural_counts(std::u32string_view text) {
    // Count into a fixed array, remembering the order of first occurrence for the map.
    std::array<std::int64_t, SYMBOL_CLASS_COUNT> tally{};
    std::vector<SymbolClass> first_seen;
    for (const char32_t ch : text) {
        const SymbolClass c = symbol_class_of(ch);
        if (!is_structural_class(c)) continue;
        if (tally[static_cast<std::size_t>(c)]++ == 0) first_seen.push_back(c);
    }
    CountMap<std::string> counts;
    for (const SymbolClass c : first_seen) {
        counts.add(std::string(symbol_class_name(c)), tally[static_cast<std::size_t>(c)]);
    }
    return counts;
}

std::int64_t line_count(std::u32string_view text) {
    if (text.empty()) return 0;
    std::int64_t breaks = 0;
    bool previous_was_cr = false;
    for (const char32_t ch : text) {
        if (ch == U'\r') {
            ++breaks;
            previous_was_cr = true;
        } else {
            if (ch == U'\n' && !previous_was_cr) ++breaks;
            previous_was_cr = false;
        }
    }
    return breaks + 1;
}

}  // namespace korvane
