#include "text/utf8.hpp"

#include <cstring>

#include <unicode/utf8.h>

#include "base/errors.hpp"

namespace korvane {

void append_utf8(std::string& out, std::u32string_view text) {
    const std::size_t start = out.size();
    out.resize(start + text.size() * 4);
    char* data = out.data() + start;
    std::size_t k = 0;
    for (const char32_t ch : text) {
        if (ch < 0x80) {
            data[k++] = static_cast<char>(ch);
        } else {
            U8_APPEND_UNSAFE(data, k, static_cast<UChar32>(ch));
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

namespace {

[[noreturn]] void throw_invalid(std::uint64_t offset) {
    throw FormatError("invalid UTF-8 byte sequence at byte offset " + std::to_string(offset));
}

}  // namespace

void validate_utf8(std::string_view bytes, std::uint64_t base_offset) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < length) {
        // Most stored text is ASCII: eight bytes at a time while no high bit is set.
        std::uint64_t word = 0;
        while (i + 8 <= length && (std::memcpy(&word, data + i, 8), (word & 0x8080808080808080ULL) == 0))
            i += 8;
        if (i == length) break;
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        const std::int64_t at = i;
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) throw_invalid(base_offset + static_cast<std::uint64_t>(at));
    }
}

void from_utf8_into(std::string_view bytes, std::u32string& out, std::uint64_t base_offset) {
    out.resize(bytes.size());
    char32_t* o = out.data();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    std::size_t k = 0;
    while (i < length) {
        if (data[i] < 0x80) {
            o[k++] = data[i++];
            continue;
        }
        const std::int64_t at = i;
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) throw_invalid(base_offset + static_cast<std::uint64_t>(at));
        o[k++] = static_cast<char32_t>(c);
    }
    out.resize(k);
}

}  // namespace korvane
