/*
 * Converts between UTF-8 bytes and code points. The decoders share utf8_next, which moves the
 * index past what it read and returns either a code point or UTF8_ILL_FORMED; they differ in what
 * they do with the latter: throw with the offset, substitute U+FFFD, or keep the bytes as lone low
 * surrogates. Encoding goes through utf8_encode_unchecked, which writes to a buffer that the
 * caller has made large enough.
 */
#include "text/utf8.hpp"

#include <cstring>

#include "base/errors.hpp"
#include "text/detail/utf8_codec.hpp"

namespace korvane {

using detail::utf8_encode_unchecked;
using detail::UTF8_ILL_FORMED;
using detail::utf8_next;

namespace {

// The range of code points that stand for one byte of ill-formed UTF-8: lone low surrogates,
// which strict decoding never yields.
constexpr char32_t ESCAPED_BYTE_BASE = 0xDC00;
// Escapes start at 0xDC80 because a byte below 0x80 is ASCII and decodes as itself, so it never
// needs one.
constexpr char32_t FIRST_ESCAPED_BYTE = ESCAPED_BYTE_BASE + 0x80;
constexpr char32_t LAST_ESCAPED_BYTE = ESCAPED_BYTE_BASE + 0xFF;

[[noreturn]] void throw_invalid(std::uint64_t offset) {
    throw FormatError("invalid UTF-8 byte sequence at byte offset " + std::to_string(offset));
}

}  // namespace

void append_utf8(std::string& out, std::u32string_view text) {
    const std::size_t start = out.size();
    // Four bytes is the longest UTF-8 form, so this worst-case size lets the loop write without
    // bounds checks. Three ASCII symbols after 10 existing bytes give 22 here, cut to 13 at the
    // end.
    out.resize(start + text.size() * 4);
    char* data = out.data() + start;
    std::size_t k = 0;
    for (const char32_t ch : text) {
        if (ch < 0x80) {
            data[k++] = static_cast<char>(ch);
        } else {
            k += utf8_encode_unchecked(ch, data + k);
        }
    }
    out.resize(start + k);
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    append_utf8(out, text);
    return out;
}

std::u32string from_utf8(std::string_view bytes) {
    std::u32string out;
    from_utf8_into(bytes, out);
    return out;
}

void validate_utf8(std::string_view bytes, std::uint64_t base_offset) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    while (i < length) {
        // Most stored text is ASCII: eight bytes at a time while no high bit is set.
        std::uint64_t word = 0;
        // The length test must come first: it keeps the eight-byte copy inside the input. The copy
        // also avoids an unaligned read.
        while (i + 8 <= length &&
               (std::memcpy(&word, data + i, 8), (word & 0x8080808080808080ULL) == 0))
            i += 8;
        if (i == length) break;
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        // Saved because utf8_next moves i, while the error must name where the sequence starts.
        const std::size_t at = i;
        if (utf8_next(data, i, length) == UTF8_ILL_FORMED) throw_invalid(base_offset + at);
    }
}

void from_utf8_into(std::string_view bytes, std::u32string& out, std::uint64_t base_offset) {
    // A code point takes at least one byte, so k never passes i and this size is enough. If
    // decoding throws, out keeps this size with only its first k entries decoded.
    out.resize(bytes.size());
    char32_t* o = out.data();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    std::size_t k = 0;
    while (i < length) {
        if (data[i] < 0x80) {
            o[k++] = data[i++];
            continue;
        }
        const std::size_t at = i;
        const char32_t c = utf8_next(data, i, length);
        if (c == UTF8_ILL_FORMED) throw_invalid(base_offset + at);
        o[k++] = c;
    }
    out.resize(k);
}

std::u32string from_utf8_replacing(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    while (i < length) {
        const char32_t c = utf8_next(s, i, length);
        out.push_back(c == UTF8_ILL_FORMED ? U'\uFFFD' : c);
    }
    return out;
}

// The result can be longer than the input: a lone byte 0xFF becomes U+FFFD, which takes three
// bytes.
std::string to_valid_utf8(std::string_view bytes) { return to_utf8(from_utf8_replacing(bytes)); }

std::u32string from_utf8_escaped(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    while (i < length) {
        const std::size_t at = i;
        const char32_t c = utf8_next(s, i, length);
        if (c != UTF8_ILL_FORMED) {
            out.push_back(c);
            continue;
        }
        // Every byte of an ill-formed sequence is 0x80 or above: a lead or a trail byte.
        for (std::size_t k = at; k < i; ++k) out.push_back(ESCAPED_BYTE_BASE + s[k]);
    }
    return out;
}

std::string to_utf8_escaped(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    char buffer[4];
    for (const char32_t ch : text) {
        if (ch >= FIRST_ESCAPED_BYTE && ch <= LAST_ESCAPED_BYTE) {
            out.push_back(static_cast<char>(ch - ESCAPED_BYTE_BASE));
        } else {
            out.append(buffer, utf8_encode_unchecked(ch, buffer));
        }
    }
    return out;
}

}  // namespace korvane
