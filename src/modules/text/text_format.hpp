#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Width of every report rule.
inline constexpr std::size_t REPORT_RULE_WIDTH = 72;

// 1048576 -> "1,048,576"; negative numbers keep their sign.
std::string group_thousands(std::int64_t value);
std::string group_thousands(std::uint64_t value);
inline std::string group_thousands(int value) {
    return group_thousands(static_cast<std::int64_t>(value));
}
inline std::string group_thousands(long long value) {
    return group_thousands(static_cast<std::int64_t>(value));
}
inline std::string group_thousands(unsigned long long value) {
    return group_thousands(static_cast<std::uint64_t>(value));
}
// A decimal digit string, optionally signed, grouped the same way.
std::string group_digits(std::string_view digits);

// Left-aligned, filled with spaces on the right to at least `width` code points, never cut.
std::u32string pad_right(std::u32string_view text, std::size_t width);

// ASCII or UTF-8 text of the system's own (numbers, names) as code points.
std::u32string widen(std::string_view utf8);

// Builds report text: lines joined by single line feeds, titles and sections ruled the same
// way in every report of the system.
class ReportBuilder {
  public:
    // Title line and a rule of "=".
    ReportBuilder& title(std::u32string_view text);
    // Empty line, section title and a rule of "-".
    ReportBuilder& section(std::u32string_view text);
    ReportBuilder& line(std::u32string_view text);
    ReportBuilder& line(std::string_view utf8) { return line(widen(utf8)); }
    ReportBuilder& empty_line() { return line(std::u32string_view()); }

    [[nodiscard]] std::u32string str() const;

  private:
    std::vector<std::u32string> lines_;
};

}  // namespace korvane
