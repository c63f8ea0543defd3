// korvane-cli batch PATH...: batch analysis of entity databases, with its report, the word
// relationships or a trigram sentence, and the complete tables as CSV files.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "batch/batch_processing.hpp"
#include "batch/corpus_measures.hpp"
#include "batch/listings.hpp"
#include "batch/word_filter.hpp"
#include "batch_sources.hpp"
#include "cli_common.hpp"
#include "reports/batch_reports.hpp"
#include "storage/entity_reader.hpp"
#include "text/case_folding.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane::cli {

namespace {

namespace fs = std::filesystem;

// Filled by the option parser and read by run_batch. `seed` is optional rather than defaulted, so
// that 0 remains a usable seed.
struct BatchOptions {
    std::vector<std::string> paths;
    std::string csv_dir;
    bool relationships = false;
    bool sentence = false;
    std::optional<std::uint64_t> seed;
    std::uint64_t min_count = 1;  // rows of the CSV tables counted fewer times are left out
    bool unique_sources = false;
    bool fold_case = false;
    std::string stopwords_file;
    bool verify = false;
};

// One CSV table, with its header written on construction. Callers must end with close(): a stream
// destroyed while open flushes silently, and a full disk would then go unnoticed.
class CsvFile {
  public:
    CsvFile(const fs::path& path, std::string_view header)
        : path_(path), out_(path, std::ios::binary) {
        if (!out_) throw std::runtime_error("cannot write '" + path.string() + "'");
        out_ << header << '\n';
    }
    // Writes the fields as they are given, so text has to pass through csv_field and fractions
    // through measure beforehand.
    template <class... Fields>
    void row(const Fields&... fields) {
        // The comma goes before each field but the first, so row("a", 3) writes a,3 with no
        // trailing comma.
        bool first = true;
        ((out_ << (first ? "" : ",") << fields, first = false), ...);
        out_ << '\n';
    }
    void close() {
        out_.close();
        // The last buffered bytes are written by close(), so this test covers both that flush and
        // any earlier failed row, whose error state the stream keeps.
        if (!out_) throw std::runtime_error("cannot write '" + path_.string() + "'");
    }

  private:
    fs::path path_;
    std::ofstream out_;
};

void write_csv(const BatchResult& result, const fs::path& dir, std::uint64_t min_count) {
    fs::create_directories(dir);
    {
        CsvFile f(dir / "letters.csv", "letter,count");
        for (const auto& [letter, n] : sorted_letters(result.letter_counts)) {
            // Stopping at the first low count relies on rows arriving in descending order: with
            // counts 9, 4, 2 and a minimum of 3, two rows are written. If the order of the listing
            // changes, this must become a `continue`, here and in the loops below.
            if (static_cast<std::uint64_t>(n) < min_count) break;
            f.row(csv_field(std::u32string(1, letter)), n);
        }
        f.close();
    }
    {
        const std::vector<WordDispersion> dispersion = word_dispersion(result);
        CsvFile f(dir / "words.csv", "word,count,databases,dp");
        // The limit is the number of distinct words, so nothing is cut off except by `min_count`.
        for (const auto& w : top_words(result, result.word_counts.size())) {
            if (w.count < min_count) break;
            // The dispersion list is indexed by word id, not by rank, so the sorted order of the
            // rows does not matter here.
            const WordDispersion& d = dispersion[w.id];
            f.row(csv_field(w.word), w.count, d.databases, measure(d.dp));
        }
        f.close();
    }
    {
        CsvFile f(dir / "database_words.csv", "path,word,count");
        for (const DatabaseBatchRecord& record : result.records) {
            // Quoted once per database, since it repeats on every row of that database.
            const std::string path = csv_field(shown_path(record.path));
            for (const auto& w : database_words(result, record)) {
                if (w.count < min_count) break;
                f.row(path, csv_field(w.word), w.count);
            }
        }
        f.close();
    }
    {
        // Totals per word as first and as second member of a pair, plus the number of pairs. They
        // come from the whole result, so `min_count` hides rows without changing the scores of
        // those that remain.
        const PairMarginals marginals = pair_marginals(result);
        CsvFile f(dir / "pairs.csv", "first,second,count,pmi,log_likelihood,t_score");
        for (const auto& p : top_pairs(result, result.pair_counts.size())) {
            if (p.count < min_count) break;
            const PairAssociation a =
                pair_association(p.count, marginals.as_first[p.ids.first],
                                 marginals.as_second[p.ids.second], marginals.pairs);
            f.row(csv_field(p.first), csv_field(p.second), p.count, measure(a.pmi),
                  measure(a.log_likelihood), measure(a.t_score));
        }
        f.close();
    }
    {
        CsvFile f(dir / "triples.csv", "first,second,third,count");
        for (const auto& t : top_triples(result, result.triple_counts.size())) {
            if (t.count < min_count) break;
            f.row(csv_field(t.first), csv_field(t.second), csv_field(t.third), t.count);
        }
        f.close();
    }
    {
        CsvFile f(dir / "databases.csv", "path,letters,words,source_sha256");
        for (const auto& record : result.records) {
            // Declared inside the loop so that a database without a digest gets an empty field
            // rather than the previous one's value.
            std::string digest;
            try {
                const MetadataMap metadata = read_metadata(record.path);
                for (const auto& [key, value] : metadata) {
                    if (key == metadata_key::SOURCE_SHA256) digest = value;
                }
            } catch (const std::exception&) {
                // The database was read a moment ago; a digest that cannot be read stays empty.
            }
            f.row(csv_field(shown_path(record.path)), record.letter_count, record.word_count,
                  csv_field(digest));
        }
        f.close();
    }
    {
        CsvFile f(dir / "skipped.csv", "path,reason");
        for (const auto& [path, reason] : result.skipped) {
            // A reason may quote raw path bytes, so it is made valid UTF-8 before quoting.
            f.row(csv_field(shown_path(path)), csv_field(to_valid_utf8(reason)));
        }
        f.close();
    }
}

// Runs the analysis and then prints one of three outputs: relationships, sentence or batch report.
// The order matters: duplicates are settled, databases analysed, the filter applied, duplicates
// added to the skipped list, and then the CSV files and the report are made from that same result.
// Exceptions end here as a message and a failure status.
int run_batch(const BatchOptions& options) {
    try {
        std::vector<fs::path> paths = database_paths(options.paths);
        // With --unique-sources the check decides what is analysed, so it comes first; else it
        // only warns, and reads the databases' metadata beside the analysis. Its warnings are
        // printed before anything that follows them: every way out below waits for it first
        // (a future from std::async waits as it goes).
        std::vector<std::pair<fs::path, std::string>> duplicates;
        // Valid only when the background check was started. It stays empty with --unique-sources
        // and when no thread could be created, which is why each get() is guarded by valid().
        std::future<void> warned;
        if (options.unique_sources) {
            duplicates = check_sources(paths, true, "korvane-cli");
        } else {
            try {
                // The task takes its own copy of the paths because check_sources rewrites the list
                // it is given while the analysis reads the original; `mutable` allows that
                // rewrite.
                warned = std::async(std::launch::async, [paths]() mutable {
                    (void)check_sources(paths, false, "korvane-cli");
                });
            } catch (const std::system_error&) {
                (void)check_sources(paths, false, "korvane-cli");  // no thread to spare
            }
        }
        WordFilter filter;
        filter.fold_case = options.fold_case;
        if (!options.stopwords_file.empty()) {
            try {
                // The list is folded by the same flag as the words. With folding on, "The" in the
                // file has to become "the" to match the folded corpus.
                filter.stop_words = read_stop_words(options.stopwords_file, options.fold_case);
            } catch (const std::exception& e) {
                // Waits for the duplicate warnings, so that they come before this error. get()
                // also rethrows an exception of the task, which the outer handler then reports.
                if (warned.valid()) warned.get();
                print_file_error(options.stopwords_file, e.what());
                return EXIT_FAILURE_STATUS;
            }
        }
        BatchAnalysisOptions analysis;
        analysis.verify_sources = options.verify;
        BatchResult result = analyze_databases(paths, {}, analysis);
        if (warned.valid()) warned.get();
        // Applied before anything is written, so the tables and the printed report describe the
        // same filtered words.
        apply_word_filter(result, filter);
        // The analysis did not see these paths, so their reasons are added by hand; this has to
        // precede write_csv for them to appear in skipped.csv.
        for (auto& skipped : duplicates) result.skipped.push_back(std::move(skipped));
        // Done before the check for an empty result, so a run that analysed nothing still leaves
        // skipped.csv with the reasons.
        if (!options.csv_dir.empty()) write_csv(result, options.csv_dir, options.min_count);

        // Nothing analysed (every path missing, skipped, or an empty directory) is a failure,
        // as it is for ingest-dir; the report still lists why each path was skipped.
        const bool nothing = result.records.empty();
        const std::string nothing_message =
            "no database could be analysed (" +
            group_thousands(static_cast<std::int64_t>(result.skipped.size())) + " skipped)";
        // These two outputs need at least one analysed database, so they stop before printing. The
        // plain report is printed first and fails afterwards, because it lists the skipped paths.
        if (options.relationships || options.sentence) {
            if (nothing) {
                print_error(nothing_message);
                return EXIT_FAILURE_STATUS;
            }
        }
        if (options.relationships) {
            print_out(build_relationships_report(result));
        } else if (options.sentence) {
            // Checked after the filter, which can itself remove the last triples: a stop word
            // breaks the sequence, so no triple spans it.
            if (result.triple_counts.empty()) {
                print_error("no word triples: the databases hold no run of three words");
                return EXIT_FAILURE_STATUS;
            }
            // The random device is read only when no seed was given; a given seed starts the
            // generator in the same state on each run.
            std::mt19937_64 random(options.seed ? *options.seed : std::random_device{}());
            print_out(build_sentence_report(generate_trigram_sentence(result, random),
                                            SENTENCE_WORD_LIMIT, result.case_folded));
        } else {
            print_out(build_batch_report(result));
            if (nothing) {
                print_error(nothing_message);
                return EXIT_FAILURE_STATUS;
            }
        }
        return EXIT_OK;
    } catch (const std::exception& e) {
        print_exception(e);
        return EXIT_FAILURE_STATUS;
    }
}

}  // namespace

void add_batch_command(CLI::App& app, int& status) {
    // Shared ownership because parsing happens after this function has returned: the callbacks
    // below hold copies of the pointer, and the options bound by reference need the object alive
    // until then.
    auto options = std::make_shared<BatchOptions>();
    auto* cmd = app.add_subcommand(
        "batch",
        "Analyse entity databases (files, or directories of them) and print the batch report");
    cmd->add_option("PATH", options->paths, "database files, or directories holding them")
        ->required();
    cmd->add_option("--csv", options->csv_dir,
                    "also write letters.csv, words.csv (with each word's databases and "
                    "dispersion DP), database_words.csv, pairs.csv (with pmi, log_likelihood and "
                    "t_score), triples.csv, databases.csv and skipped.csv here");
    // Zero is refused here, so the smallest threshold is 1, which keeps every counted row.
    cmd->add_option("--min-count", options->min_count,
                    "leave rows counted fewer than N times out of the CSV tables (default 1)")
        ->check(CLI::PositiveNumber);
    cmd->add_flag("--fold-case", options->fold_case,
                  "count words after Unicode full case folding (letters stay as they are)");
    cmd->add_option("--stopwords", options->stopwords_file,
                    "leave the words of FILE (UTF-8, one a line, # comments) out of the words, "
                    "pairs and triples; a stop word breaks the word sequence");
    cmd->add_flag("--verify", options->verify,
                  "check each source against its stored SHA-256 and character count while it "
                  "streams, and skip a database whose source was altered");
    cmd->add_flag("--unique-sources", options->unique_sources,
                  "count each source once when several databases hold it (the first path given)");
    auto* relationships = cmd->add_flag("--relationships", options->relationships,
                                        "print the word relationships report");
    auto* sentence = cmd->add_flag("--sentence", options->sentence,
                                   "print a sentence by weighted trigram continuation");
    // Lets the parser refuse both flags together; run_batch would otherwise take the first branch
    // and ignore --sentence.
    relationships->excludes(sentence);
    // A setter function is used so that the optional is filled only when --seed appears. Without
    // --sentence the seed would have no effect, so the parser demands both.
    cmd->add_option_function<std::uint64_t>(
           "--seed", [options](const std::uint64_t& seed) { options->seed = seed; },
           "seed of the sentence's random choices: the same corpus and seed give the same sentence")
        ->needs(sentence);
    // `status` is captured by reference and written during parsing, so the caller's variable must
    // outlive the parse.
    cmd->callback([options, &status] { status = run_batch(*options); });
}

}  // namespace korvane::cli
