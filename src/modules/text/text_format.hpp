#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// 1048576 -> "1,048,576"; negative numbers keep their sign.
std::string group_thousands(std::int64_t value);
std::string group_thousands(std::uint64_t value);
inline std::string group_thousands(int value) {
    return group_thousands(static_cast<std::int64_t>(value));
}
inline std::string group_thousands(long long value) {
    return group_thousands(static_cast<std::int64_t>(value));
}
inline std::string group_thousands(unsigned long long value) {
    return group_thousands(static_cast<std::uint64_t>(value));
}
// A decimal digit string, optionally signed, grouped the same way.
std::string group_digits(std::string_view digits);

// Left-aligned, filled with spaces on the right to at least `width` code points, never cut.
std::u32string pad_right(std::u32string_view text, std::size_t width);

// ASCII or UTF-8 text of the system's own (numbers, names) as code points.
std::u32string widen(std::string_view utf8);

}  // namespace korvane
