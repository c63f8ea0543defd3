#pragma once

#include <string>
#include <string_view>

namespace korvane {

std::string to_utf8(std::u32string_view text);
void append_utf8(std::string& out, std::u32string_view text);

// Strict decoding: overlong forms, encoded surrogates, values above U+10FFFF and truncated
// sequences raise FormatError naming the byte offset.
std::u32string from_utf8(std::string_view bytes);

}  // namespace korvane
