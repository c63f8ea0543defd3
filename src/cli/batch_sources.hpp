#pragma once

// What the batch commands of korvane-cli and korvane-batch-mpi share beyond the reports: the
// stop-word list, the fields of the CSV tables, and the check for databases that hold the same
// source.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace korvane::cli {

// A list of stop words: UTF-8, one word a line; blank lines and lines that begin with "#" are
// skipped, and spaces around a word do not count. Folded when the words are.
std::unordered_set<std::u32string> read_stop_words(const std::string& file, bool fold);

// A measure in the CSV tables: fixed notation, six decimals.
std::string measure(double value);

// A path as the reports and tables show it: UTF-8, stray bytes as U+FFFD.
std::string shown_path(const std::filesystem::path& path);

// One CSV field: quoted when it holds a comma, a quote or a line break. Rows end in a line feed
// alone, which every data tool reads and grep and cut do not trip on.
std::string csv_field(std::string_view text);
std::string csv_field(std::u32string_view text);

// What identifies a database's source: its stored digest and character count; nothing when it
// is no database or cannot be read (the batch says why).
std::optional<std::pair<std::string, std::string>> source_identity(
    const std::filesystem::path& path);

// Databases that hold the same source (the same document ingested twice) count it twice:
// each such pair is named on standard error, as a warning of `program`. With `unique`, only
// the first path given of each source stays in `paths`; the others are returned as skipped,
// with the reason.
std::vector<std::pair<std::filesystem::path, std::string>> check_sources(
    std::vector<std::filesystem::path>& paths, bool unique, std::string_view program);

}  // namespace korvane::cli
