// korvane-cli reconstruct, run as a user runs it.
#include <string>

#include <gtest/gtest.h>

#include "describe.hpp"
#include "expected_reports.hpp"
#include "ranking/reconstruction.hpp"
#include "reports/reconstruction_report.hpp"
#include "run_cli.hpp"
#include "temp_dir.hpp"
#include "text/utf8.hpp"

namespace korvane {
namespace {

// Builds the expected output in this process: it counts the symbols by code point, runs the
// reconstruction against the same text and adds the line break that ends the command's report.
std::string report_of(std::u32string_view text) {
    SymbolCounts counts;
    for (const char32_t ch : text) counts.add(ch);
    return to_utf8(build_reconstruction_report(reconstruct_and_verify(counts, text))) + "\n";
}

// `count` distinct CJK ideographs: many symbols, few repeats, so the space is ranked.
std::u32string ideographs(std::size_t count) {
    std::u32string text;
    // The code points run upwards from U+4E00, so 1000 of them end at U+51E7. Each takes three
    // bytes in UTF-8, which lets the cases below tell a limit on characters from one on bytes.
    for (std::size_t k = 0; k < count; ++k) text.push_back(static_cast<char32_t>(0x4E00 + k));
    return text;
}

struct CliCase {
    const char* name;
    std::string input;  // bytes of the file
    bool from_stdin;
    int status;
    std::string out;
    std::string err;  // "{file}" stands for the file as the command names it
};

// Keeps failure messages short: without it GoogleTest would dump the struct, with inputs of
// thousands of bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CliReconstruct : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliReconstruct, StatusAndOutput) {
    const CliCase& c = GetParam();
    test::TempDir dir;
    const auto input = dir.write("input.txt", c.input);
    const test::CliRun r = test::run_korvane_cli(
        std::string("reconstruct ") + (c.from_stdin ? "- <" : "") + input.string(), dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    std::string err = c.err;
    // The path is known only once the temporary directory exists, so the table holds a marker of 6
    // characters. Text from a pipe has no path and is called "standard input".
    if (const auto at = err.find("{file}"); at != std::string::npos) {
        err.replace(at, 6, c.from_stdin ? "standard input" : input.string());
    }
    EXPECT_EQ(r.err, err);
}

// Takes the wording from the library, so the test checks that the command passes the message on,
// not its exact text.
const std::string LIMIT_MESSAGE = "korvane-cli: {file}: " + reconstruction_limit_message() + "\n";

// The two limit cases sit on either side of the boundary: 1000 characters, 3000 bytes, are
// accepted and 1001 are refused. The literal "b\x07" is split from "ca" because a hex escape takes
// in all the hex digits that follow, and c and a are both digits.
INSTANTIATE_TEST_SUITE_P(
    Table, CliReconstruct,
    ::testing::Values(
        CliCase{"bca", "bca", false, 0, to_utf8(test::bca_verification_report()) + "\n", ""},
        CliCase{"stdin_sanitized",
                "b\x07"
                "ca\xE2\x80\x8B",
                true, 0, report_of(U"bca"),
                "Sanitizer removed 2 unsupported control character(s).\n"},
        CliCase{"line_breaks_kept", "two\r\nlines\n", false, 0, report_of(U"two\r\nlines\n"), ""},
        CliCase{"limit_1000", to_utf8(ideographs(1000)), false, 0, report_of(ideographs(1000)), ""},
        CliCase{"limit_1001", to_utf8(ideographs(1001)), false, 1, "", LIMIT_MESSAGE},
        CliCase{"empty", "", false, 1, "",
                "korvane-cli: {file}: no text (empty once unsupported characters are removed)\n"},
        CliCase{"empty_stdin", "\x07", true, 1, "",
                "Sanitizer removed 1 unsupported control character(s).\n"
                "korvane-cli: {file}: no text (empty once unsupported characters are removed)\n"},
        CliCase{"invalid_utf8", "ab\xC0\xAF", false, 1, "",
                "korvane-cli: {file}: invalid UTF-8 byte sequence at byte offset 2\n"}),
    [](const ::testing::TestParamInfo<CliCase>& case_info) {
        // Replaces the index in the test's name, so a failing row can be picked out or run by
        // name.
        return std::string(case_info.param.name);
    });

}  // namespace
}  // namespace korvane
