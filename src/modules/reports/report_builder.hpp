#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/text_format.hpp"

namespace korvane {

// Width of every report rule.
inline constexpr std::size_t REPORT_RULE_WIDTH = 72;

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
