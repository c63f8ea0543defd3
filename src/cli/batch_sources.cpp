/*
 * Prepares the inputs and the table fields of a batch run. A stop-word file becomes a set of
 * trimmed, optionally folded words, and values become text that a CSV row can take. Stored
 * identities are compared across databases, so that a source held twice is warned about or
 * dropped. check_sources rewrites the caller's path list in place, so with `unique` it has to run
 * before that list is analysed.
 */
#include "batch_sources.hpp"

#include <cstdio>
#include <exception>
#include <map>
#include <set>

#include "batch/batch_processing.hpp"
#include "cli_common.hpp"
#include "storage/entity_reader.hpp"
#include "text/case_folding.hpp"
#include "text/utf8.hpp"

namespace korvane::cli {

namespace fs = std::filesystem;

std::unordered_set<std::u32string> read_stop_words(const std::string& file, bool fold) {
    const std::u32string text = from_utf8(read_input_bytes(file));
    std::unordered_set<std::u32string> words;
    std::size_t at = 0;
    // The bound is inclusive and `at` moves past the line feed, so the loop also ends without a
    // final one: "a\nb" (size 3) gives lines at 0 and 2, then `at` is 4.
    while (at <= text.size()) {
        std::size_t end = text.find(U'\n', at);
        if (end == std::u32string::npos) end = text.size();
        std::u32string_view line(text.data() + at, end - at);
        const auto blank = [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\r'; };
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        // The "#" test comes after trimming, so an indented "#" line is a comment too.
        if (!line.empty() && line.front() != U'#') {
            words.insert(fold ? fold_case(line) : std::u32string(line));
        }
        at = end + 1;
    }
    return words;
}

std::string measure(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

std::string shown_path(const fs::path& path) { return to_valid_utf8(path.string()); }

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        // An inner quote is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csv_field(std::u32string_view text) { return csv_field(to_utf8(text)); }

std::optional<std::pair<std::string, std::string>> source_identity(const fs::path& path) {
    if (!has_db_suffix(path.filename().string())) return std::nullopt;
    try {
        StoredSource stored = read_stored_source(path);
        return std::make_pair(std::move(stored.digest), std::move(stored.characters));
    } catch (const std::exception&) {
        // No stored identity, or a database that cannot be read: the batch says why.
        return std::nullopt;
    }
}

std::vector<std::pair<fs::path, std::string>> check_sources(std::vector<fs::path>& paths,
                                                            bool unique, std::string_view program) {
    std::map<std::pair<std::string, std::string>, fs::path> first_of;
    std::vector<std::pair<fs::path, std::string>> skipped;
    std::vector<fs::path> kept;
    std::set<fs::path> seen;
    for (const fs::path& path : paths) {
        // A path given again is not looked up a second time, so it is not reported as a duplicate
        // of itself.
        const auto identity = seen.insert(path).second ? source_identity(path) : std::nullopt;
        if (identity) {
            // emplace leaves an existing entry alone, so later copies are all compared with, and
            // named after, the first path that held the source.
            const auto [first, fresh] = first_of.emplace(*identity, path);
            if (!fresh) {
                print_err(std::string(program) + ": warning: " + shown_path(path) +
                          " holds the same source as " + shown_path(first->second) +
                          (unique ? "; it is counted once" : "; it is counted twice"));
                if (unique) {
                    skipped.emplace_back(path, "same source as " + shown_path(first->second));
                    continue;
                }
            }
        }
        kept.push_back(path);
    }
    paths = std::move(kept);
    return skipped;
}

}  // namespace korvane::cli
