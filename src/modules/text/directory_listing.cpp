#include "text/directory_listing.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <unicode/uchar.h>

#include "text/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;

std::u32string lower_case_name(std::string_view name) {
    std::u32string out = from_utf8_escaped(name);
    // An escaped byte is a lone surrogate, which has no case: u_tolower leaves it as it is.
    for (char32_t& ch : out) ch = static_cast<char32_t>(u_tolower(static_cast<UChar32>(ch)));
    return out;
}

std::vector<fs::path> list_directory_files(const fs::path& dir,
                                           std::span<const std::string_view> lower_suffixes) {
    const auto fail = [&dir](const std::error_code& ec) {
        throw std::runtime_error(ec.message() + ": '" + dir.string() + "'");
    };
    std::vector<std::pair<std::u32string, fs::path>> found;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) fail(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) fail(ec);
        const std::string name = it->path().filename().string();
        std::u32string key = lower_case_name(name);

        // The suffix as the file-name rule has it: from the last dot, when that dot is
        // neither the first nor the last character.
        const std::size_t dot = key.rfind(U'.');
        if (dot == std::u32string::npos || dot == 0 || dot + 1 == key.size()) continue;
        const std::u32string_view suffix = std::u32string_view(key).substr(dot);
        const bool accepted =
            std::any_of(lower_suffixes.begin(), lower_suffixes.end(), [suffix](std::string_view s) {
                return std::equal(
                    suffix.begin(), suffix.end(), s.begin(), s.end(), [](char32_t a, char b) {
                        return a == static_cast<char32_t>(static_cast<unsigned char>(b));
                    });
            });
        if (!accepted) continue;

        // A link counts as its target; a dangling link or an unreadable entry is no file.
        std::error_code status_ec;
        if (!fs::is_regular_file(it->path(), status_ec)) continue;
        found.emplace_back(std::move(key), dir / it->path().filename());
    }
    if (ec) fail(ec);

    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> files;
    files.reserve(found.size());
    for (auto& entry : found) files.push_back(std::move(entry.second));
    return files;
}

}  // namespace korvane
