// korvane-cli: the command-line companion of the KORVANE window, over the same core.
#include <array>
#include <clocale>
#include <exception>
#include <string>

#include "base/version.hpp"
#include "cli_common.hpp"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    CLI::App app{"KORVANE command-line companion: entity reports and databases from scripts",
                 "korvane-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "korvane-cli " + std::string(korvane::KORVANE_VERSION));

    int status = korvane::cli::EXIT_OK;
    const korvane::cli::CommandRegistrar commands[] = {
        &korvane::cli::add_report_command,     &korvane::cli::add_export_command,
        &korvane::cli::add_batch_command,      &korvane::cli::add_reconstruct_command,
        &korvane::cli::add_import_command,     &korvane::cli::add_ingest_command,
        &korvane::cli::add_ingest_dir_command,
    };
    for (const auto add : commands) add(app, status);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const std::exception& e) {
        korvane::cli::print_err(e.what());
        return korvane::cli::EXIT_FAILURE_STATUS;
    }
    // A report that never reached its reader is a failure, whatever the command made of it.
    if (!korvane::cli::finish_standard_output()) return korvane::cli::EXIT_FAILURE_STATUS;
    return status;
}
