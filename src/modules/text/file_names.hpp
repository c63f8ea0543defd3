#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The text from the last dot of a file name to its end, dot included, when that dot is neither
// the first nor the last character; otherwise "". "report.TXT" -> ".TXT", ".db" -> "".
std::string file_suffix(std::string_view name);
// The name without its suffix.
std::string file_stem(std::string_view name);
// The suffix lower-cased (ASCII), for suffix tests.
std::string lower_suffix(std::string_view name);

// Fallback stem of a name that has nothing usable left.
inline constexpr std::string_view DEFAULT_FILE_STEM = "generated_entity";

// A file-name stem made from any text: ASCII letters, digits, "_" and "-" only, with
// whitespace trimmed and every other run of characters turned into one "_".
std::string safe_filename(std::u32string_view text);

}  // namespace korvane
