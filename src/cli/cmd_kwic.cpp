// korvane-cli kwic WORD PATH...: every occurrence of a word in the stored sources of entity
// databases, with its context, one tab-separated line each.
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "batch/kwic.hpp"
#include "cli_common.hpp"
#include "storage/entity_reader.hpp"
#include "text/sanitizer.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane::cli {

namespace {

namespace fs = std::filesystem;

struct KwicOptions {
    std::string word;
    std::vector<std::string> paths;
    std::size_t width = 40;
    bool fold_case = false;
};

// The lines of `hits`, for one print: path, offset, left context, word, right context.
std::string kwic_lines(const std::string& path, const std::vector<KwicHit>& hits) {
    std::string lines;
    for (const KwicHit& hit : hits) {
        // The newline goes before each hit but the first, so the text has no trailing one: two
        // hits give one newline.
        if (!lines.empty()) lines.push_back('\n');
        lines += path;
        lines.push_back('\t');
        lines += std::to_string(hit.offset);
        // Pointers, because a braced list of the strings themselves would copy all three fields
        // for each hit.
        for (const std::string* field : {&hit.left, &hit.word, &hit.right}) {
            lines.push_back('\t');
            lines += *field;
        }
    }
    return lines;
}

// Checks the word before it looks for any database, then streams each one through a single
// scanner: the reader appends a chunk to scanner.text(), feed_appended collects its hits, and they
// are printed before the next chunk. A database that fails partway may thus have printed some
// lines already; its error is reported and the loop goes on to the next path.
int run_kwic(const KwicOptions& options) {
    std::u32string word;
    try {
        word = from_utf8(options.word);
    } catch (const std::exception& e) {
        print_error("WORD: " + std::string(e.what()));
        return EXIT_USAGE;
    }
    // The word must come back from tokenize_words as exactly one token equal to the input. No
    // token, several, or one that differs from what was typed is a usage error.
    const std::vector<std::u32string> tokens = tokenize_words(word);
    if (tokens.size() != 1 || tokens.front() != word) {
        print_error("'" + options.word +
                    "' is not one word: give a word as the word counts cut it");
        return EXIT_USAGE;
    }
    const std::vector<fs::path> paths = database_paths(options.paths);
    std::size_t read = 0;
    std::vector<KwicHit> hits;
    KwicScanner scanner(word, options.width, options.fold_case);
    for (const fs::path& path : paths) {
        const std::string shown = to_valid_utf8(path.string());
        // One scanner serves all the paths, so it starts over here, even after a database that
        // threw midway and never reached finish().
        scanner.reset();
        try {
            EntityChunkReader reader(path);
            while (reader.append_next_utf8(scanner.text())) {
                hits.clear();
                scanner.feed_appended(hits);
                if (!hits.empty()) print_out_utf8(kwic_lines(shown, hits));
            }
            hits.clear();
            // Hits can still come out once the reader has no more chunks, so they are printed like
            // those of a chunk.
            scanner.finish(hits);
            if (!hits.empty()) print_out_utf8(kwic_lines(shown, hits));
            // Reached only when the whole database went through. One without any hit counts too,
            // so a word that is not found still ends in EXIT_OK.
            ++read;
        } catch (const std::exception& e) {
            print_file_error(path.string(), e.what());
        }
    }
    if (read == 0) {
        print_error("no database could be read");
        return EXIT_FAILURE_STATUS;
    }
    return EXIT_OK;
}

}  // namespace

void add_kwic_command(CLI::App& app, int& status) {
    // Shared with the callback, since the parser fills these fields after this function has
    // returned.
    auto options = std::make_shared<KwicOptions>();
    auto* cmd = app.add_subcommand(
        "kwic",
        "Print every occurrence of a word in the sources of entity databases, with its context: "
        "path, offset in code points, left context, word, right context, separated by tabs");
    cmd->add_option("WORD", options->word, "the word, matched as a whole word")->required();
    cmd->add_option("PATH", options->paths, "database files, or directories holding them")
        ->required();
    cmd->add_option("--width", options->width,
                    "characters of context on each side (default 40); line breaks and tabs in "
                    "the context are shown as spaces");
    cmd->add_flag("--fold-case", options->fold_case,
                  "match the word regardless of case (Unicode full case folding)");
    cmd->callback([options, &status] { status = run_kwic(*options); });
}

}  // namespace korvane::cli
