#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace korvane::test {

// A short, single-line, ASCII description of a text for test names: printable ASCII stays,
// everything else becomes U+XXXX.
inline std::string describe(std::u32string_view text) {
    std::string out = "\"";
    for (const char32_t ch : text) {
        if (ch >= 0x21 && ch < 0x7F && ch != U'"' && ch != U'\\') {
            out.push_back(static_cast<char>(ch));
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(ch));
            out += buf;
        }
    }
    return out + "\"";
}

inline std::string describe(std::string_view bytes) {
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x21 && b < 0x7F && b != '"' && b != '\\') {
            out.push_back(ch);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace korvane::test
