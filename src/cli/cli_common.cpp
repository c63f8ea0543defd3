/*
 * Carries text between files, the standard streams and the commands. Input is read whole as bytes,
 * decoded as UTF-8 and sanitized; output is escaped when its stream is a terminal and passed on as
 * bytes otherwise. A failed write to standard output does not throw: its errno is kept in a
 * variable of this file, and finish_standard_output turns that into a message and a false result,
 * so it belongs after the last print. The error helpers all end in print_err.
 */
#include "cli_common.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "batch/batch_processing.hpp"
#include "text/directory_listing.hpp"
#include "text/sanitizer.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane::cli {

std::string read_input_bytes(const std::string& file) {
    if (file == "-") {
        std::ostringstream buffer;
        buffer << std::cin.rdbuf();
        if (std::cin.bad()) throw std::runtime_error("read error");
        return buffer.str();
    }
    std::error_code ec;
    // Tested first because opening a directory for reading can succeed on POSIX and fail only at
    // the first read. The error_code overload does not throw, so a missing file falls through to
    // the open below, whose errno gives the reason.
    if (std::filesystem::is_directory(file, ec)) throw std::runtime_error("Is a directory");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("read error");
    return bytes;
}

std::vector<std::filesystem::path> database_paths(const std::vector<std::string>& args) {
    std::vector<std::filesystem::path> paths;
    for (const std::string& arg : args) {
        if (std::filesystem::is_directory(arg)) {
            for (auto& p : list_directory_files(arg, DB_SUFFIXES)) paths.push_back(std::move(p));
        } else {
            // A path that does not exist is kept as a file, so the code that opens it reports the
            // failure.
            paths.emplace_back(arg);
        }
    }
    return paths;
}

std::string shown_file_name(const std::string& file) {
    return file == "-" ? "standard input" : file;
}

std::optional<std::u32string> read_typed_text(const std::string& file) {
    SanitizedText sanitized;
    try {
        sanitized = sanitize_text(from_utf8(read_input_bytes(file)));
    } catch (const std::exception& e) {
        print_file_error(shown_file_name(file), e.what());
        return std::nullopt;
    }
    if (sanitized.removed_count() > 0) {
        print_err("Sanitizer removed " +
                  group_thousands(static_cast<std::uint64_t>(sanitized.removed_count())) +
                  " unsupported control character(s).");
    }
    // Checked after sanitizing, so a file of nothing but unsupported characters counts as empty,
    // and its removal count has already been printed.
    if (sanitized.text.empty()) {
        print_file_error(shown_file_name(file),
                         "no text (empty once unsupported characters are removed)");
        return std::nullopt;
    }
    return std::move(sanitized.text);
}

namespace {

// The first failed write to standard output (errno), 0 while none has failed.
int standard_output_error = 0;

void _note_output_error() {
    // Later failures do not overwrite the first one. EIO stands in when the failed call left errno
    // at 0, because 0 here means that nothing has failed.
    if (standard_output_error == 0) standard_output_error = errno != 0 ? errno : EIO;
}

}  // namespace

std::u32string escape_terminal_controls(std::u32string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::u32string shown;
    shown.reserve(text.size());
    for (const char32_t c : text) {
        // Line feed and tab are left out of the test, which keeps the layout of reports intact.
        const bool c0 = c < 0x20 && c != U'\n' && c != U'\t';
        const bool c1 = c >= 0x7F && c <= 0x9F;  // DEL and the C1 controls
        if (!c0 && !c1) {
            shown.push_back(c);
            continue;
        }
        shown += c0 || c == 0x7F ? U"\\x" : U"\\u00";
        shown.push_back(static_cast<char32_t>(HEX[c >> 4]));
        shown.push_back(static_cast<char32_t>(HEX[c & 0xF]));
    }
    return shown;
}

void print_out(std::u32string_view text) { print_out_utf8(to_utf8(text)); }

void print_out_utf8(std::string_view text) {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    // Decoded with replacement because the bytes may not be valid UTF-8, and a strict decoder
    // would turn a stray byte into an error in the middle of output.
    std::string bytes =
        terminal ? to_utf8(escape_terminal_controls(from_utf8_replacing(text))) : std::string(text);
    bytes.push_back('\n');
    // Cleared before each call so that an errno left by earlier code is not recorded as the cause
    // of this failure.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) _note_output_error();
    errno = 0;
    if (std::fflush(stdout) != 0) _note_output_error();
}

bool finish_standard_output() {
    errno = 0;
    // ferror stays set after an earlier failed write, so this also catches output written to
    // stdout without print_out_utf8.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) _note_output_error();
    if (standard_output_error == 0) return true;
    print_error("write error: " + std::string(std::strerror(standard_output_error)));
    return false;
}

void print_err(std::string_view message) {
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (terminal) {
        const std::string shown = to_utf8(escape_terminal_controls(from_utf8_replacing(message)));
        std::fwrite(shown.data(), 1, shown.size(), stderr);
        std::fputc('\n', stderr);
        return;
    }
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace korvane::cli

namespace korvane::cli {

void print_error(std::string_view message) { print_err("korvane-cli: " + std::string(message)); }

void print_file_error(const std::string& file, std::string_view reason) {
    // Some reasons already contain the path, as a file-system error's what() does; a plain
    // substring search keeps it from being printed twice.
    if (reason.find(file) != std::string_view::npos) {
        print_error(reason);
    } else {
        print_error(file + ": " + std::string(reason));
    }
}

void print_exception(const std::exception& e) {
    // Built from the path and the error code rather than what(), which also carries the name of
    // the failed library operation.
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
        if (!fs_error->path1().empty()) {
            print_file_error(fs_error->path1().string(), fs_error->code().message());
            return;
        }
    }
    print_error(e.what());
}

}  // namespace korvane::cli
