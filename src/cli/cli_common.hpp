#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace korvane::cli {

// Exit statuses shared by every command.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURE_STATUS = 1;
// The command line was wrong: an unknown command or option, a missing or malformed argument.
inline constexpr int EXIT_USAGE = 2;
// A database that was read but did not validate.
inline constexpr int EXIT_INTEGRITY_FAILED = 3;

// Reads a whole file as bytes; "-" reads standard input. Raises std::runtime_error with the
// reason alone (the caller names the file).
std::string read_input_bytes(const std::string& file);

// Reads FILE ("-": standard input) as UTF-8 text as if it had been typed into the editor: the
// unsupported characters are removed and their number reported on standard error. Empty
// after that, unreadable or not UTF-8: the error is printed and nothing is returned.
std::optional<std::u32string> read_typed_text(const std::string& file);

// The database files that PATH arguments name: a file as given, a directory as the database
// files directly inside it.
std::vector<std::filesystem::path> database_paths(const std::vector<std::string>& args);

// How a file argument is named in messages: "standard input" for "-".
std::string shown_file_name(const std::string& file);

// Text taken from a database (names, metadata, a preview) may hold control characters that a
// terminal would act on. Shows them as \x1B (C0 and DEL) or \u0085 (C1); line feeds and tabs
// stay as they are.
std::u32string escape_terminal_controls(std::u32string_view text);

// UTF-8 on standard output, with a final line feed; escaped when standard output is a terminal.
void print_out(std::u32string_view text);
// The same for text that is already UTF-8.
void print_out_utf8(std::string_view text);
// One line on standard error; escaped when standard error is a terminal.
void print_err(std::string_view message);
// An error: "korvane-cli: MESSAGE" on standard error.
void print_error(std::string_view message);
// An error about one file: "korvane-cli: FILE: REASON", or "korvane-cli: REASON" when the
// reason names the file already.
void print_file_error(const std::string& file, std::string_view reason);
// The error of an exception that escaped a command: a file-system error names its path.
void print_exception(const std::exception& e);
// Flushes standard output and tells whether everything written to it arrived; when not (a
// full disk, a closed pipe), says why on standard error. The command has then failed.
bool finish_standard_output();

// Each command adds itself to the application and writes its exit status to `status` when
// it runs.
using CommandRegistrar = void (*)(CLI::App& app, int& status);

void add_report_command(CLI::App& app, int& status);
void add_batch_command(CLI::App& app, int& status);
void add_export_command(CLI::App& app, int& status);
void add_reconstruct_command(CLI::App& app, int& status);
void add_import_command(CLI::App& app, int& status);
void add_ingest_command(CLI::App& app, int& status);
void add_ingest_dir_command(CLI::App& app, int& status);
void add_kwic_command(CLI::App& app, int& status);

}  // namespace korvane::cli
