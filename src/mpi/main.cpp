// korvane-batch-mpi [--relationships | --sentence [--seed N]] [--csv DIR] PATH...: the batch
// of korvane-cli over the processes of an MPI run (mpirun -np N, srun), with the same reports.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include <mpi.h>
#include <CLI/CLI.hpp>

#include "../cli/batch_sources.hpp"
#include "../cli/cli_common.hpp"
#include "distributed_batch.hpp"
#include "text/case_folding.hpp"
#include "text/utf8.hpp"

namespace {

using namespace korvane;

using cli::read_stop_words;

// A process that dies of a signal takes the run with it: MPI_Abort ends every process and
// mpirun with status 1, so that no report is taken for a whole one.
void on_fatal_signal(int signal) {
    // The length passed to write is sizeof minus 1, which leaves out the terminating null byte.
    // The text is fixed at compile time, so nothing has to be allocated or formatted while the
    // process is dying.
    static const char message[] =
        "korvane-batch-mpi: a process died (fatal signal); the run is incomplete\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    // Put back the default action first: if the same signal is raised again during MPI_Abort, it
    // ends the process instead of entering this handler again.
    std::signal(signal, SIG_DFL);
    MPI_Abort(MPI_COMM_WORLD, 1);
    // Reached only if MPI_Abort returns; _Exit ends the process without running destructors or
    // atexit handlers.
    std::_Exit(1);
}

// Each process parses the command line for itself, and only rank 0 prints usage and stop word
// errors. These come back as a status, so main still finalizes MPI; other standard exceptions pass
// through to main, which aborts the run.
int run(int argc, char** argv, int rank) {
    CLI::App app{"Batch analysis of entity databases over the processes of an MPI run",
                 "korvane-batch-mpi"};
    std::vector<std::string> paths;
    mpi::DistributedBatchOptions options;
    std::string stopwords_file;
    app.add_option("PATH", paths, "database files, or directories holding them")->required();
    app.add_option("--csv", options.csv_dir,
                   "also write the CSV tables of korvane-cli batch --csv here (a directory "
                   "that every process can write)");
    app.add_option("--min-count", options.min_count,
                   "leave rows counted fewer than N times out of the CSV tables (default 1)")
        ->check(CLI::PositiveNumber);
    app.add_flag("--fold-case", options.filter.fold_case,
                 "count words after Unicode full case folding (letters stay as they are)");
    app.add_option("--stopwords", stopwords_file,
                   "leave the words of FILE (UTF-8, one a line, # comments) out of the words, "
                   "pairs and triples; a stop word breaks the word sequence");
    app.add_flag("--verify", options.verify,
                 "check each source against its stored SHA-256 and character count while it "
                 "streams, and skip a database whose source was altered");
    app.add_flag("--unique-sources", options.unique_sources,
                 "count each source once when several databases hold it (the first path given)");
    auto* relationships = app.add_flag("--relationships", options.relationships,
                                       "print the word relationships report");
    auto* sentence = app.add_flag("--sentence", options.sentence,
                                  "print a sentence by weighted trigram continuation");
    relationships->excludes(sentence);
    // A callback fills the optional, so it stays empty unless --seed is given, and --seed 0
    // remains distinct from no seed.
    app.add_option_function<std::uint64_t>(
           "--seed", [&options](const std::uint64_t& seed) { options.seed = seed; },
           "seed of the sentence's random choices: the same corpus and seed give the same "
           "sentence as korvane-cli batch --sentence --seed")
        ->needs(sentence);
    app.add_flag("--stats", options.stats,
                 "print each process's peak memory, time and bytes sent on standard error");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help, with exit code 0, so that ends as EXIT_OK and a real parse
        // error as EXIT_USAGE. Ranks other than 0 return the same status without printing.
        if (rank != 0) return e.get_exit_code() == 0 ? cli::EXIT_OK : cli::EXIT_USAGE;
        const int code = app.exit(e);
        return code == 0 ? cli::EXIT_OK : cli::EXIT_USAGE;
    }
    // Read only after parsing has finished, because the words are read according to fold_case, and
    // --fold-case may come after --stopwords on the command line.
    if (!stopwords_file.empty()) {
        try {
            options.filter.stop_words = read_stop_words(stopwords_file, options.filter.fold_case);
        } catch (const std::exception& e) {
            if (rank == 0) cli::print_err("korvane-batch-mpi: " + stopwords_file + ": " + e.what());
            return cli::EXIT_FAILURE_STATUS;
        }
    }
    // Local to this function, so it is destroyed before main reaches MPI_Finalize.
    mpi::Processes processes;
    return mpi::run_distributed_batch(processes, paths, options);
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    // Installed after MPI_Init because the handler calls MPI_Abort. SIGABRT also covers
    // std::terminate, for instance after an exception that the catch below does not match.
    for (const int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, on_fatal_signal);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    int status = 0;
    try {
        status = run(argc, argv, rank);
    } catch (const std::exception& e) {
        std::string reason = e.what();
        // Drop a final full stop so the sentence can go on: "bad header." gives "failed: bad
        // header; the run is incomplete".
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        korvane::cli::print_err("korvane-batch-mpi: process " + std::to_string(rank) +
                                " failed: " + reason + "; the run is incomplete");
        // Abort instead of finalizing: the other processes may be waiting for a message from this
        // one and would hang.
        MPI_Abort(MPI_COMM_WORLD, 1);
        return 1;
    }
    MPI_Finalize();
    return status;
}
