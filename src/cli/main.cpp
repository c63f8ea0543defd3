// korvane-cli: the command-line companion of the KORVANE window, over the same core.
#include <array>
#include <clocale>
#include <exception>
#include <optional>
#include <string>

#include "base/version.hpp"
#include "cli_common.hpp"

namespace {

// Usage errors speak as GNU tools do: the program's name, what was wrong, where to read more,
// and exit status 2.
std::string _usage_message(const CLI::App* app, const CLI::Error& e) {
    std::string command = "korvane-cli";
    for (const CLI::App* sub : app->get_subcommands()) command += " " + sub->get_name();
    return "korvane-cli: " + std::string(e.what()) + "\nTry '" + command +
           " --help' for more information.\n";
}

// A first argument that is no option and no command: named, with the commands there are,
// instead of the parser's "A subcommand is required".
std::optional<std::string> _unknown_command(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return std::nullopt;
    const std::string name = argv[1];
    std::string known;
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == name) return std::nullopt;
        known += (known.empty() ? "" : ", ") + sub->get_name();
    }
    return "korvane-cli: '" + name + "' is not a korvane-cli command (the commands are " + known +
           ")\nTry 'korvane-cli --help' for more information.";
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    CLI::App app{"KORVANE command-line companion: entity reports and databases from scripts",
                 "korvane-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "korvane-cli " + std::string(korvane::KORVANE_VERSION));
    app.failure_message(_usage_message);

    int status = korvane::cli::EXIT_OK;
    const korvane::cli::CommandRegistrar commands[] = {
        &korvane::cli::add_report_command,     &korvane::cli::add_export_command,
        &korvane::cli::add_batch_command,      &korvane::cli::add_reconstruct_command,
        &korvane::cli::add_import_command,     &korvane::cli::add_ingest_command,
        &korvane::cli::add_ingest_dir_command, &korvane::cli::add_kwic_command,
    };
    for (const auto add : commands) add(app, status);

    if (const auto unknown = _unknown_command(app, argc, argv)) {
        korvane::cli::print_err(*unknown);
        return korvane::cli::EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end the parse too, with success.
        return app.exit(e) == 0 ? korvane::cli::EXIT_OK : korvane::cli::EXIT_USAGE;
    } catch (const std::exception& e) {
        korvane::cli::print_exception(e);
        return korvane::cli::EXIT_FAILURE_STATUS;
    }
    // A report that never reached its reader is a failure, whatever the command made of it.
    if (!korvane::cli::finish_standard_output()) return korvane::cli::EXIT_FAILURE_STATUS;
    return status;
}
