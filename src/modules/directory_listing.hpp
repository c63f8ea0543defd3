#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace korvane {

// The regular files directly inside `dir` (a symbolic link counts as what it points to) whose
// lower-cased suffix is one of `suffixes`, sorted by their lower-cased names in code-point
// order; names equal once lower-cased keep the order in which the directory listed them.
// Raises std::runtime_error with the system's message when the directory cannot be listed.
std::vector<std::filesystem::path> list_directory_files(const std::filesystem::path& dir,
                                                        std::span<const std::string_view> suffixes);

// A file name lower-cased by the Unicode lower-case mapping, as code points.
std::u32string lower_case_name(std::string_view name);

}  // namespace korvane
