/*
 * Lists the files of one directory that carry a wanted suffix, ordered without regard to case.
 * Each accepted file is stored with its lower-cased name as sort key, so the key is built once per
 * file and not at each comparison.
 */
#include "directory_listing.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <unicode/uchar.h>

#include "file_names.hpp"
#include "utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;

std::u32string lower_case_name(std::string_view name) {
    std::u32string text;
    try {
        text = from_utf8(name);
    } catch (const std::exception&) {
        // A name that is not UTF-8 sorts by its bytes.
        text.assign(name.begin(), name.end());
        // Returned as it is, so letters in such a name keep their case.
        return text;
    }
    // Maps one code point to one code point, so the length stays the same.
    for (char32_t& ch : text) ch = static_cast<char32_t>(u_tolower(static_cast<UChar32>(ch)));
    return text;
}

std::vector<fs::path> list_directory_files(const fs::path& dir,
                                           std::span<const std::string_view> suffixes) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) throw std::runtime_error(ec.message() + ": '" + dir.string() + "'");

    struct Entry {
        std::u32string key;
        fs::path path;
    };
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw std::runtime_error(ec.message() + ": '" + dir.string() + "'");
        const fs::path& path = it->path();
        std::error_code type_ec;
        // With an error code this call does not throw: an entry whose type cannot be read, such as
        // a dangling link, is passed over.
        if (!fs::is_regular_file(path, type_ec)) continue;  // follows symbolic links
        const std::string name = path.filename().string();
        const std::string suffix = lower_suffix(name);
        // Only the file's suffix was lower-cased, so `suffixes` must hold lower-case entries to
        // match.
        if (suffix.empty() || std::find(suffixes.begin(), suffixes.end(), suffix) == suffixes.end())
            continue;
        entries.push_back({lower_case_name(name), path});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<fs::path> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.path));
    return out;
}

}  // namespace korvane
