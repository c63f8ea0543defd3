/*
 * Splits file names at their last dot and reduces free text to an ASCII stem; file_stem and
 * lower_suffix both build on file_suffix, so they agree on which dot counts.
 */
#include "text/file_names.hpp"

#include <algorithm>

#include "text/unicode_table.hpp"

namespace korvane {

namespace {

bool is_name_char(char32_t ch) {
    return (ch >= U'A' && ch <= U'Z') || (ch >= U'a' && ch <= U'z') || (ch >= U'0' && ch <= U'9') ||
           ch == U'_' || ch == U'-';
}

}  // namespace

std::string file_suffix(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return std::string(name.substr(dot));
}

std::string file_stem(std::string_view name) {
    // Without a suffix nothing is cut, so ".db" and "name." come back whole, while "a.tar.gz"
    // gives "a.tar".
    return std::string(name.substr(0, name.size() - file_suffix(name).size()));
}

std::string lower_suffix(std::string_view name) {
    std::string suffix = file_suffix(name);
    // Bytes outside A-Z pass unchanged, which keeps multi-byte UTF-8 sequences intact.
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return suffix;
}

std::string safe_filename(std::u32string_view text) {
    // 1. Trim whitespace; the space character itself becomes "_".
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && unicode::is_space(text[first])) ++first;
    while (last > first && unicode::is_space(text[last - 1])) --last;
    text = text.substr(first, last - first);

    // 2. Every run of characters outside [A-Za-z0-9_-] becomes one "_".
    std::string stem;
    bool in_run = false;
    for (const char32_t ch : text) {
        // An inner space becomes a name character and so ends a run: "a ?b" gives "a__b" here, and
        // step 3 makes it "a_b".
        const char32_t c = ch == U' ' ? U'_' : ch;
        if (is_name_char(c)) {
            stem.push_back(static_cast<char>(c));
            in_run = false;
        } else if (!in_run) {
            stem.push_back('_');
            in_run = true;
        }
    }

    // 3. Collapse runs of "_", then strip "_" and "-" from both ends.
    std::string collapsed;
    for (const char c : stem) {
        // Only underscores collapse; "a--b" keeps both hyphens.
        if (c == '_' && !collapsed.empty() && collapsed.back() == '_') continue;
        collapsed.push_back(c);
    }
    const auto is_edge = [](char c) { return c == '_' || c == '-'; };
    std::size_t b = 0;
    std::size_t e = collapsed.size();
    while (b < e && is_edge(collapsed[b])) ++b;
    while (e > b && is_edge(collapsed[e - 1])) --e;
    // If only edge characters remain, as in "_-_", b meets e at 3 and the empty result selects the
    // default stem.
    collapsed = collapsed.substr(b, e - b);

    // 4. Nothing left: the default stem.
    return collapsed.empty() ? std::string(DEFAULT_FILE_STEM) : collapsed;
}

}  // namespace korvane
