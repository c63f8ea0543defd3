#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

std::string to_utf8(std::u32string_view text);
void append_utf8(std::string& out, std::u32string_view text);

// Strict decoding: overlong forms, encoded surrogates, values above U+10FFFF and truncated
// sequences raise FormatError naming the byte offset.
std::u32string from_utf8(std::string_view bytes);
// The same into a buffer that the caller reuses; `base_offset` is added to the offset named in
// the error, for callers that decode a stream block by block.
void from_utf8_into(std::string_view bytes, std::u32string& out, std::uint64_t base_offset = 0);
// The checks of from_utf8 without decoding: raises the same FormatError, else does nothing.
void validate_utf8(std::string_view bytes, std::uint64_t base_offset = 0);

// Lenient decoding, for bytes that are shown rather than stored (file names, messages): each
// ill-formed sequence becomes one U+FFFD, a sequence being the maximal subpart Unicode
// recommends replacing as a unit.
std::u32string from_utf8_replacing(std::string_view bytes);
// The same, back in UTF-8: well-formed text whatever the bytes were.
std::string to_valid_utf8(std::string_view bytes);

// Lenient decoding that loses nothing, for file names, which are bytes: each byte of an
// ill-formed sequence becomes U+DC80..U+DCFF (0xDC00 plus the byte), which no well-formed
// text decodes to, so distinct byte strings keep distinct results.
std::u32string from_utf8_escaped(std::string_view bytes);
// The inverse: U+DC80..U+DCFF become their bytes again, every other code point its UTF-8.
std::string to_utf8_escaped(std::u32string_view text);

}  // namespace korvane
