// korvane-cli export FILE DEST.db: a text written as a schema-6 entity database, as the
// window's "Export Entity" writes the editor's text.
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "cli_common.hpp"
#include "entity_database.hpp"
#include "sanitizer.hpp"
#include "text_format.hpp"
#include "utf8.hpp"

namespace korvane::cli {

namespace {

int run_export(const std::string& file, const std::string& destination) {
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
        print_err("Sanitizer removed " +
                  group_thousands(static_cast<std::uint64_t>(sanitized.removed_count())) +
                  " unsupported control character(s).");
    }
    // The window exports only an entity it could generate, so an empty text is refused before
    // anything at the destination is touched.
    if (sanitized.text.empty()) {
        print_err("Enter some text to generate an entity.");
        return EXIT_FAILURE_STATUS;
    }
    const std::filesystem::path path(destination);
    try {
        create_entity_db(path, sanitized.text);
    } catch (const std::exception& e) {
        print_err(e.what());
        return EXIT_FAILURE_STATUS;
    }
    print_out(widen("Created schema-6 entity database: " + path.filename().string()));
    return EXIT_OK;
}

}  // namespace

void add_export_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "export",
        "Write a UTF-8 text as a schema-6 entity database, as the window's Export Entity does");
    auto file = std::make_shared<std::string>();
    auto destination = std::make_shared<std::string>();
    cmd->add_option("FILE", *file, "text file, or - for standard input")->required();
    cmd->add_option("DEST", *destination, "database file to create; an existing file is replaced")
        ->required();
    cmd->callback([file, destination, &status] { status = run_export(*file, *destination); });
}

}  // namespace korvane::cli
