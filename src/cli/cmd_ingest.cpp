// korvane-cli ingest SOURCE DEST.db and ingest-dir DIR [--into DBDIR]: documents streamed into
// entity databases exactly as the window's "Ingest Document…" and "Ingest Document
// Directory…" do, with the same reports.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/app_paths.hpp"
#include "base/errors.hpp"
#include "cli_common.hpp"
#include "ingestion/destinations.hpp"
#include "ingestion/engine.hpp"
#include "reports/ingestion_reports.hpp"
#include "text/directory_listing.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane::cli {

namespace {

namespace fs = std::filesystem;

// The signal (SIGINT or SIGTERM) that asked the running ingestion to stop, 0 while none has:
// the job stops, removes its database and the process ends with the signal's status, instead
// of dying with a half-written file at the destination.
volatile std::sig_atomic_t stop_signal = 0;

void _on_stop_signal(int signal) { stop_signal = signal; }

void _install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = _on_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for a stalled pipe must return at once to ask for the stop.
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool _stop_requested() { return stop_signal != 0; }

// The end of a command stopped by a signal: one line on standard error, nothing on standard
// output, and the status a shell gives a process that the signal ended (128 + its number).
int _stopped_status(const std::string& detail = {}) {
    const int signal = stop_signal;
    print_error(std::string(signal == SIGTERM ? "terminated" : "interrupted") + detail);
    return 128 + signal;
}

// A one-line bar on standard error, redrawn after each piece; silent when standard error is
// not a terminal, so that logs and pipes get only the messages.
class ProgressBar {
  public:
    ProgressBar() : enabled_(::isatty(STDERR_FILENO) == 1) {}

    void show(const std::string& prefix, std::int64_t current, std::int64_t total,
              const std::string& label) {
        if (!enabled_) return;
        constexpr int WIDTH = 30;
        const double share = total > 0
                                 ? std::min(1.0, std::max(0.0, static_cast<double>(current) /
                                                                   static_cast<double>(total)))
                                 : 0.0;
        const int filled = static_cast<int>(share * WIDTH);
        std::string line = "\r" + prefix + "[" +
                           std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(WIDTH - filled), ' ') + "] " +
                           std::to_string(static_cast<int>(share * 100)) + "%  " + label;
        const std::size_t visible = line.size();
        if (visible < drawn_) line.append(drawn_ - visible, ' ');
        drawn_ = visible;
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }

    // Clears the bar so that what follows starts on a clean line.
    void clear() {
        if (!enabled_ || drawn_ == 0) return;
        std::fputs(("\r" + std::string(drawn_, ' ') + "\r").c_str(), stderr);
        std::fflush(stderr);
        drawn_ = 0;
    }

  private:
    bool enabled_;
    std::size_t drawn_ = 0;
};

fs::path _absolute(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal();
}

int run_ingest(const std::string& source_arg, const std::string& destination_arg) {
    // A document is read by its name (its type is its suffix, its name is stored) and its size
    // drives the progress: a pipe has neither.
    if (source_arg == "-") {
        print_error(
            "ingest reads a document file, not standard input: save the text as a .txt "
            "file and ingest that, or use 'export' for a text given on standard input");
        return EXIT_USAGE;
    }
    _install_stop_handlers();
    // Full paths, as the window's dialogs give them, so that the report says where.
    const fs::path source = _absolute(source_arg);
    const fs::path destination = _absolute(destination_arg);
    ProgressBar bar;
    try {
        const IngestionResult result = ingest_document(
            source, destination,
            [&bar](std::int64_t current, std::int64_t total, const std::string& label) {
                bar.show("", current, total, label);
            },
            _stop_requested);
        bar.clear();
        print_out(build_ingestion_complete_report(result));
        return EXIT_OK;
    } catch (const std::exception& e) {
        bar.clear();
        // After a stop signal any failure is the stop's doing (a call it cut short): the
        // engine has removed the database either way.
        if (_stop_requested()) return _stopped_status();
        print_file_error(source_arg, e.what());
        return EXIT_FAILURE_STATUS;
    }
}

int run_ingest_dir(const std::string& dir_arg, const std::string& into_arg) {
    _install_stop_handlers();
    std::vector<fs::path> sources;
    fs::path database_dir;
    try {
        sources = list_directory_files(_absolute(dir_arg), DOCUMENT_SUFFIXES);
        if (sources.empty()) {
            print_file_error(dir_arg, "no PDF, TXT or CSV documents directly inside");
            return EXIT_FAILURE_STATUS;
        }
        if (into_arg.empty()) {
            database_dir = user_database_dir();
        } else {
            database_dir = _absolute(into_arg);
            fs::create_directories(database_dir);
        }
    } catch (const std::exception& e) {
        print_exception(e);
        return EXIT_FAILURE_STATUS;
    }
    // Every name is claimed on disk now, so that another run cannot pick it while this queue
    // works through the ones before it.
    DatabaseNameClaims claims(sources, database_dir);
    const std::vector<fs::path>& destinations = claims.paths();

    const auto jobs = static_cast<std::int64_t>(sources.size());
    std::vector<IngestionResult> results;
    std::vector<IngestionFailure> failures;
    ProgressBar bar;
    bool stopped = false;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (_stop_requested()) {
            stopped = true;  // the documents not begun are left alone
            break;
        }
        const std::string prefix = "Document " + group_thousands(static_cast<std::int64_t>(i + 1)) +
                                   " / " + group_thousands(jobs) + ": ";
        bar.show(prefix, 0, 1, "preparing\u2026");
        const fs::path destination = claims.take(destinations[i]);
        try {
            results.push_back(ingest_document(
                sources[i], destination,
                [&bar, &prefix](std::int64_t current, std::int64_t total,
                                const std::string& label) {
                    bar.show(prefix, current, total, label);
                },
                _stop_requested));
        } catch (const std::exception& e) {
            claims.release(destination);
            if (_stop_requested()) {
                stopped = true;
                break;
            }
            failures.emplace_back(sources[i], e.what());
        }
    }
    claims.release_unused();
    bar.clear();
    if (stopped) {
        // The databases finished before the stop are complete and stay where they are.
        if (results.empty()) return _stopped_status();
        return _stopped_status("; " + group_thousands(static_cast<std::int64_t>(results.size())) +
                               " of " + group_thousands(jobs) + " databases were completed in " +
                               database_dir.string());
    }
    print_out(build_directory_ingestion_report(jobs, results, failures, database_dir));
    const bool all_done = failures.empty() && static_cast<std::int64_t>(results.size()) == jobs;
    return all_done ? EXIT_OK : EXIT_FAILURE_STATUS;
}

}  // namespace

void add_ingest_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "ingest",
        "Stream a TXT, CSV or PDF document into a new entity database, as the window's Ingest "
        "Document does");
    auto source = std::make_shared<std::string>();
    auto destination = std::make_shared<std::string>();
    cmd->add_option("SOURCE", *source, "document to read (.txt, .csv or .pdf)")->required();
    cmd->add_option("DEST", *destination,
                    "database file to create, used as given; an existing file is replaced")
        ->required();
    cmd->callback([source, destination, &status] { status = run_ingest(*source, *destination); });
}

void add_ingest_dir_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "ingest-dir",
        "Ingest every TXT, CSV and PDF document directly inside a directory, each into a database "
        "of its own, as the window's Ingest Document Directory does");
    auto dir = std::make_shared<std::string>();
    auto into = std::make_shared<std::string>();
    cmd->add_option("DIR", *dir, "directory whose documents are read (not its subdirectories)")
        ->required();
    cmd->add_option("--into", *into,
                    "directory for the new databases (default: the application's database "
                    "directory); existing files are never replaced");
    cmd->callback([dir, into, &status] { status = run_ingest_dir(*dir, *into); });
}

}  // namespace korvane::cli
