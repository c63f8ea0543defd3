// korvane-cli reconstruct FILE: the verification report of a text, as "Reconstruct / Verify"
// appends it in the window.
#include <exception>
#include <memory>
#include <string>

#include "cli_common.hpp"
#include "reconstruction.hpp"
#include "sanitizer.hpp"
#include "text_format.hpp"
#include "utf8.hpp"

namespace korvane::cli {

namespace {

int run_reconstruct(const std::string& file) {
    std::u32string typed;
    try {
        typed = from_utf8(read_input_bytes(file));
    } catch (const std::exception& e) {
        print_err(e.what());
        return EXIT_FAILURE_STATUS;
    }
    const SanitizedText sanitized = sanitize_text(typed);
    if (sanitized.removed_count() > 0) {
        print_err("Sanitizer removed " +
                  group_thousands(static_cast<std::uint64_t>(sanitized.removed_count())) +
                  " unsupported control character(s).");
    }
    if (sanitized.text.empty()) {
        print_err("Enter some text to generate an entity.");
        return EXIT_FAILURE_STATUS;
    }
    if (sanitized.text.size() > MAX_RECONSTRUCTION_CHARACTERS) {
        print_err(reconstruction_limit_message());
        return EXIT_FAILURE_STATUS;
    }
    SymbolCounts counts;
    for (const char32_t ch : sanitized.text) counts.add(ch);
    try {
        print_out(build_reconstruction_report(reconstruct_and_verify(counts, sanitized.text)));
    } catch (const std::exception& e) {
        print_err(e.what());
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
    auto file = std::make_shared<std::string>();
    cmd->add_option("FILE", *file, "text file, or - for standard input")->required();
    cmd->callback([file, &status] { status = run_reconstruct(*file); });
}

}  // namespace korvane::cli
