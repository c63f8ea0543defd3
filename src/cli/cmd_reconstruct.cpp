// korvane-cli reconstruct FILE: the verification report of a text, as "Reconstruct / Verify"
// appends it in the window.
#include <exception>
#include <memory>
#include <string>

#include "cli_common.hpp"
#include "ranking/reconstruction.hpp"
#include "reports/reconstruction_report.hpp"
#include "text/sanitizer.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane::cli {

namespace {

// Counts the symbols of the text, then hands both the counts and the text to the reconstruction.
int run_reconstruct(const std::string& file) {
    std::optional<std::u32string> typed = read_typed_text(file);
    if (!typed) return EXIT_FAILURE_STATUS;
    // The size is in code points, not bytes, and a text of exactly the limit passes.
    if (typed->size() > MAX_RECONSTRUCTION_CHARACTERS) {
        print_file_error(shown_file_name(file), reconstruction_limit_message());
        return EXIT_FAILURE_STATUS;
    }
    SymbolCounts counts;
    // Adding in text order fixes the first-seen order of the map: "abca" gives a=2, b=1, c=1.
    for (const char32_t ch : (*typed)) counts.add(ch);
    try {
        // The report is complete before print_out is called, so a reconstruction that throws
        // prints only the error.
        print_out(build_reconstruction_report(reconstruct_and_verify(counts, (*typed))));
    } catch (const std::exception& e) {
        print_file_error(shown_file_name(file), e.what());
        return EXIT_FAILURE_STATUS;
    }
    return EXIT_OK;
}

}  // namespace

void add_reconstruct_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "reconstruct",
        "Print the verification report of a UTF-8 text of at most 1,000 characters, as the "
        "window's Reconstruct / Verify does");
    // The callback's copy keeps the string alive until the parser has filled it and the command
    // runs.
    auto file = std::make_shared<std::string>();
    cmd->add_option("FILE", *file, "text file, or - for standard input")->required();
    cmd->callback([file, &status] { status = run_reconstruct(*file); });
}

}  // namespace korvane::cli
