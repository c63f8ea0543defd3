/*
 * Collects report lines in order and joins them on request; the builder can go on growing after
 * str().
 */
#include "reports/report_builder.hpp"

namespace korvane {

ReportBuilder& ReportBuilder::title(std::u32string_view text) {
    lines_.emplace_back(text);
    lines_.emplace_back(REPORT_RULE_WIDTH, U'=');
    return *this;
}

ReportBuilder& ReportBuilder::section(std::u32string_view text) {
    lines_.emplace_back();
    lines_.emplace_back(text);
    lines_.emplace_back(REPORT_RULE_WIDTH, U'-');
    return *this;
}

ReportBuilder& ReportBuilder::line(std::u32string_view text) {
    lines_.emplace_back(text);
    return *this;
}

std::u32string ReportBuilder::str() const {
    std::size_t size = 0;
    // Allows one line feed per line, one more than is used: lines of 3 and 2 characters reserve 7
    // and fill 6, as no feed follows the last.
    for (const auto& l : lines_) size += l.size() + 1;
    std::u32string out;
    out.reserve(size);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i != 0) out.push_back(U'\n');
        out += lines_[i];
    }
    return out;
}

}  // namespace korvane
