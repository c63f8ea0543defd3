// korvane-cli report FILE: the entity report of a text, as "Generate" shows it.
#include <exception>
#include <string>

#include "cli_common.hpp"
#include "reports.hpp"
#include "sanitizer.hpp"
#include "text_format.hpp"
#include "utf8.hpp"

namespace korvane::cli {

namespace {

int run_report(const std::string& file) {
    std::u32string typed;
    try {
        typed = from_utf8(read_input_bytes(file));
    } catch (const std::exception& e) {
        print_err(e.what());
        return EXIT_FAILURE_STATUS;
    }
    SanitizedText sanitized = sanitize_text(typed);
    typed.clear();
    typed.shrink_to_fit();
    if (sanitized.removed_count() > 0) {
        print_err("Sanitizer removed " + group_thousands(static_cast<std::uint64_t>(sanitized.removed_count())) +
                  " unsupported control character(s).");
    }
    if (sanitized.text.empty()) {
        print_err("Enter some text to generate an entity.");
        return EXIT_FAILURE_STATUS;
    }
    print_out(build_entity_report(analyze_entity_text(std::move(sanitized.text))));
    return EXIT_OK;
}

}  // namespace

void add_report_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("report", "Print the entity report of a UTF-8 text, as the window's Generate does");
    auto file = std::make_shared<std::string>();
    cmd->add_option("FILE", *file, "text file, or - for standard input")->required();
    cmd->callback([file, &status] { status = run_report(*file); });
}

}  // namespace korvane::cli
