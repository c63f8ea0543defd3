#include "text/text_format.hpp"

#include "text/utf8.hpp"

namespace korvane {

std::string group_digits(std::string_view digits) {
    std::string sign;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        sign = std::string(1, digits.front());
        digits.remove_prefix(1);
    }
    std::string out;
    out.reserve(sign.size() + digits.size() + digits.size() / 3);
    out += sign;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string group_thousands(std::int64_t value) { return group_digits(std::to_string(value)); }
std::string group_thousands(std::uint64_t value) { return group_digits(std::to_string(value)); }

std::u32string pad_right(std::u32string_view text, std::size_t width) {
    std::u32string out(text);
    if (out.size() < width) out.append(width - out.size(), U' ');
    return out;
}

std::u32string widen(std::string_view utf8) { return from_utf8(utf8); }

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
