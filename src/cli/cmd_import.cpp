// korvane-cli import DB: the read-only import report of an entity database, as the window's
// "Import Database Read-Only…" shows it; the exit status tells whether it validated.
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "cli_common.hpp"
#include "reports/reports.hpp"
#include "storage/database_import.hpp"

namespace korvane::cli {

namespace {

int run_import(const std::string& database) {
    DatabaseImport imported;
    try {
        imported = import_database(std::filesystem::path(database));
    } catch (const std::exception& e) {
        print_file_error(database, e.what());
        return EXIT_FAILURE_STATUS;
    }
    print_out(build_import_report(imported));
    return imported.summary.valid ? EXIT_OK : EXIT_INTEGRITY_FAILED;
}

}  // namespace

void add_import_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "import",
        "Validate an entity database read-only and print the window's import report; exit "
        "status 3 when its integrity is not PASS");
    auto database = std::make_shared<std::string>();
    cmd->add_option("DB", *database, "entity database file (opened read-only)")->required();
    cmd->callback([database, &status] { status = run_import(*database); });
}

}  // namespace korvane::cli
