/*
 * Groups digits with commas, pads text with spaces and decodes UTF-8; the group_thousands
 * overloads here format the number, then leave sign and commas to group_digits.
 */
#include "text/text_format.hpp"

#include "text/utf8.hpp"

namespace korvane {

std::string group_digits(std::string_view digits) {
    std::string sign;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        sign = std::string(1, digits.front());
        digits.remove_prefix(1);
    }
    std::string out;
    out.reserve(sign.size() + digits.size() + digits.size() / 3);
    out += sign;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma precedes a digit when the digits left, itself included, are a multiple of three:
        // "1048576" gets one at i = 1 and i = 4.
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string group_thousands(std::int64_t value) { return group_digits(std::to_string(value)); }
std::string group_thousands(std::uint64_t value) { return group_digits(std::to_string(value)); }

std::u32string pad_right(std::u32string_view text, std::size_t width) {
    std::u32string out(text);
    if (out.size() < width) out.append(width - out.size(), U' ');
    return out;
}

std::u32string widen(std::string_view utf8) { return from_utf8(utf8); }

}  // namespace korvane
