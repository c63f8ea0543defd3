// korvane-cli report FILE: the entity report of a text, as "Generate" shows it.
#include <exception>
#include <string>

#include "cli_common.hpp"
#include "reports/reports.hpp"
#include "text/sanitizer.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane::cli {

namespace {

int run_report(const std::string& file) {
    std::optional<std::u32string> typed = read_typed_text(file);
    if (!typed) return EXIT_FAILURE_STATUS;
    print_out(build_entity_report(analyze_entity_text(std::move(*typed))));
    return EXIT_OK;
}

}  // namespace

void add_report_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "report", "Print the entity report of a UTF-8 text, as the window's Generate does");
    // Held by the callback as well, because parsing writes to it after this function returns.
    auto file = std::make_shared<std::string>();
    cmd->add_option("FILE", *file, "text file, or - for standard input")->required();
    cmd->callback([file, &status] { status = run_report(*file); });
}

}  // namespace korvane::cli
