// korvane-cli batch PATH...: batch analysis of entity databases, with its report, the word
// relationships or a trigram sentence, and the complete tables as CSV files.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_processing.hpp"
#include "batch/listings.hpp"
#include "cli_common.hpp"
#include "reports/batch_reports.hpp"
#include "storage/entity_reader.hpp"
#include "text/directory_listing.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane::cli {

namespace {

namespace fs = std::filesystem;

struct BatchOptions {
    std::vector<std::string> paths;
    std::string csv_dir;
    bool relationships = false;
    bool sentence = false;
    std::optional<std::uint64_t> seed;
};

// Rows end in a line feed alone, which every data tool reads and grep and cut do not trip on.
// One CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csv_field(std::u32string_view text) { return csv_field(to_utf8(text)); }

class CsvFile {
  public:
    CsvFile(const fs::path& path, std::string_view header)
        : path_(path), out_(path, std::ios::binary) {
        if (!out_) throw std::runtime_error("cannot write '" + path.string() + "'");
        out_ << header << '\n';
    }
    template <class... Fields>
    void row(const Fields&... fields) {
        bool first = true;
        ((out_ << (first ? "" : ",") << fields, first = false), ...);
        out_ << '\n';
    }
    void close() {
        out_.close();
        if (!out_) throw std::runtime_error("cannot write '" + path_.string() + "'");
    }

  private:
    fs::path path_;
    std::ofstream out_;
};

void write_csv(const BatchResult& result, const fs::path& dir) {
    fs::create_directories(dir);
    {
        CsvFile f(dir / "letters.csv", "letter,count");
        for (const auto& [letter, n] : sorted_letters(result.letter_counts)) {
            f.row(csv_field(std::u32string(1, letter)), n);
        }
        f.close();
    }
    {
        CsvFile f(dir / "words.csv", "word,count");
        for (const auto& w : top_words(result, result.word_counts.size()))
            f.row(csv_field(w.word), w.count);
        f.close();
    }
    {
        CsvFile f(dir / "pairs.csv", "first,second,count");
        for (const auto& p : top_pairs(result, result.pair_counts.size())) {
            f.row(csv_field(p.first), csv_field(p.second), p.count);
        }
        f.close();
    }
    {
        CsvFile f(dir / "triples.csv", "first,second,third,count");
        for (const auto& t : top_triples(result, result.triple_counts.size())) {
            f.row(csv_field(t.first), csv_field(t.second), csv_field(t.third), t.count);
        }
        f.close();
    }
    {
        CsvFile f(dir / "databases.csv", "path,letters,words,source_sha256");
        for (const auto& record : result.records) {
            std::string digest;
            try {
                const MetadataMap metadata = read_metadata(record.path);
                for (const auto& [key, value] : metadata) {
                    if (key == metadata_key::SOURCE_SHA256) digest = value;
                }
            } catch (const std::exception&) {
                // The database was read a moment ago; a digest that cannot be read stays empty.
            }
            f.row(csv_field(to_utf8(from_utf8_replacing(record.path.string()))),
                  record.letter_count, record.word_count, csv_field(digest));
        }
        f.close();
    }
    {
        CsvFile f(dir / "skipped.csv", "path,reason");
        for (const auto& [path, reason] : result.skipped) {
            f.row(csv_field(to_utf8(from_utf8_replacing(path.string()))),
                  csv_field(to_utf8(from_utf8_replacing(reason))));
        }
        f.close();
    }
}

int run_batch(const BatchOptions& options) {
    try {
        std::vector<fs::path> paths;
        for (const std::string& arg : options.paths) {
            if (fs::is_directory(arg)) {
                for (auto& p : list_directory_files(arg, DB_SUFFIXES))
                    paths.push_back(std::move(p));
            } else {
                paths.emplace_back(arg);
            }
        }
        const BatchResult result = analyze_databases(paths);
        if (!options.csv_dir.empty()) write_csv(result, options.csv_dir);

        // Nothing analysed (every path missing, skipped, or an empty directory) is a failure,
        // as it is for ingest-dir; the report still lists why each path was skipped.
        const bool nothing = result.records.empty();
        const std::string nothing_message =
            "no database could be analysed (" +
            group_thousands(static_cast<std::int64_t>(result.skipped.size())) + " skipped)";
        if (options.relationships || options.sentence) {
            if (nothing) {
                print_error(nothing_message);
                return EXIT_FAILURE_STATUS;
            }
        }
        if (options.relationships) {
            print_out(build_relationships_report(result));
        } else if (options.sentence) {
            if (result.triple_counts.empty()) {
                print_error("no word triples: the databases hold no run of three words");
                return EXIT_FAILURE_STATUS;
            }
            std::mt19937_64 random(options.seed ? *options.seed : std::random_device{}());
            print_out(build_sentence_report(generate_trigram_sentence(result, random)));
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
    auto options = std::make_shared<BatchOptions>();
    auto* cmd = app.add_subcommand(
        "batch",
        "Analyse entity databases (files, or directories of them) and print the batch report");
    cmd->add_option("PATH", options->paths, "database files, or directories holding them")
        ->required();
    cmd->add_option("--csv", options->csv_dir,
                    "also write letters.csv, words.csv, pairs.csv, triples.csv, databases.csv and "
                    "skipped.csv here");
    auto* relationships = cmd->add_flag("--relationships", options->relationships,
                                        "print the word relationships report");
    auto* sentence = cmd->add_flag("--sentence", options->sentence,
                                   "print a sentence by weighted trigram continuation");
    relationships->excludes(sentence);
    cmd->add_option_function<std::uint64_t>(
           "--seed", [options](const std::uint64_t& seed) { options->seed = seed; },
           "seed of the sentence's random choices: the same corpus and seed give the same sentence")
        ->needs(sentence);
    cmd->callback([options, &status] { status = run_batch(*options); });
}

}  // namespace korvane::cli
