#pragma once

#include <string>
#include <vector>

namespace korvane::test {

// The lines of a report, split at line feeds; a trailing line feed gives a last empty line.
inline std::vector<std::u32string> lines_of(const std::u32string& text) {
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(U'\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::u32string::npos) return lines;
        start = end + 1;
    }
}

}  // namespace korvane::test
