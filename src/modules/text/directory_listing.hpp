#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The files directly inside `dir` (subdirectories are not entered) that are regular files, a
// symbolic link counting as what it points to, and whose suffix, lower-cased, is one of
// `lower_suffixes` (given in lower case with their dot, such as ".txt"). Sorted by the names
// lower-cased, in code-point order; names equal once lower-cased keep the order in which the
// directory gave them. Each result is `dir` joined with the entry's name. A directory that
// cannot be listed raises std::runtime_error with the system's message.
std::vector<std::filesystem::path> list_directory_files(
    const std::filesystem::path& dir, std::span<const std::string_view> lower_suffixes);

// A file name (bytes, normally UTF-8) lower-cased code point by code point with the Unicode
// lower-case mapping. A byte that is not part of well-formed UTF-8 becomes U+DC80 + its value,
// so that every name has a key and distinct names keep distinct keys.
std::u32string lower_case_name(std::string_view name);

}  // namespace korvane
