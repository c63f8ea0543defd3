// korvane-cli export FILE DEST.db: a text written as a schema-6 entity database, as the
// window's "Export Entity" writes the editor's text.
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "cli_common.hpp"
#include "ranking/reconstruction.hpp"
#include "storage/entity_writer.hpp"
#include "text/sanitizer.hpp"
#include "text/symbol_counter.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane::cli {

namespace {

int run_export(const std::string& file, const std::string& destination, bool reconstruct) {
    // Refused before the text is read: the destination is deleted first when it is written.
    if (file != "-") {
        try {
            refuse_own_source(file, destination);
        } catch (const std::exception& e) {
            print_file_error(destination, e.what());
            return EXIT_FAILURE_STATUS;
        }
    }
    std::optional<std::u32string> typed = read_typed_text(file);
    if (!typed) return EXIT_FAILURE_STATUS;
    // With --reconstruct the verification runs first, as Reconstruct / Verify before Export
    // Entity would, and its record is stored with the entity.
    std::optional<TextMap> record;
    if (reconstruct) {
        if (typed->size() > MAX_RECONSTRUCTION_CHARACTERS) {
            print_file_error(shown_file_name(file), reconstruction_limit_message());
            return EXIT_FAILURE_STATUS;
        }
        SymbolCounter counter;
        counter.add(*typed);
        try {
            record =
                reconstruction_record(reconstruct_and_verify(counter.to_count_map(), (*typed)));
        } catch (const std::exception& e) {
            print_file_error(shown_file_name(file), e.what());
            return EXIT_FAILURE_STATUS;
        }
    }
    const std::filesystem::path path(destination);
    try {
        create_entity_db(path, (*typed), record);
    } catch (const std::exception& e) {
        print_file_error(destination, e.what());
        return EXIT_FAILURE_STATUS;
    }
    print_out(from_utf8_replacing("Created schema-6 entity database: " + path.filename().string()));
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
