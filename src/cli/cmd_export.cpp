// korvane-cli export FILE DEST.db: a text written as a schema-6 entity database, as the
// window's "Export Entity" writes the editor's text.
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "cli_common.hpp"
#include "entity_database.hpp"
#include "reconstruction.hpp"
#include "symbol_counter.hpp"
#include "sanitizer.hpp"
#include "text_format.hpp"
#include "utf8.hpp"

namespace korvane::cli {

namespace {

int run_export(const std::string& file, const std::string& destination, bool reconstruct) {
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
    // With --reconstruct the verification runs first, as Reconstruct / Verify before Export
    // Entity would, and its record is stored with the entity.
    std::optional<TextMap> record;
    if (reconstruct) {
        if (sanitized.text.size() > MAX_RECONSTRUCTION_CHARACTERS) {
            print_err(reconstruction_limit_message());
            return EXIT_FAILURE_STATUS;
        }
        SymbolCounter counter;
        counter.add(sanitized.text);
        try {
            record = reconstruction_record(reconstruct_and_verify(counter.to_count_map(), sanitized.text));
        } catch (const std::exception& e) {
            print_err(e.what());
            return EXIT_FAILURE_STATUS;
        }
    }
    const std::filesystem::path path(destination);
    try {
        create_entity_db(path, sanitized.text, record);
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
    auto reconstruct = std::make_shared<bool>(false);
    cmd->add_flag("--reconstruct", *reconstruct,
                  "verify the text by reconstruction first and store the record with the entity "
                  "(at most 1,000 characters)");
    cmd->callback([file, destination, reconstruct, &status] {
        status = run_export(*file, *destination, *reconstruct);
    });
}

}  // namespace korvane::cli
