// Batch analysis over entity databases.
//   bench_batch make CORPUS DIR N   stores CORPUS as N entity databases of about equal size
//                                   in bytes (1,048,576-character chunks, split at line ends;
//                                   one part in memory at a time; pages of the size that
//                                   ingesting the part as a document gives)
//   bench_batch run DIR             analyses every database in DIR; prints
//                                   "seconds words distinct pairs triples"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "batch/batch_processing.hpp"
#include "ingestion/engine.hpp"
#include "storage/entity_writer.hpp"
#include "text/directory_listing.hpp"
#include "text/sanitizer.hpp"
#include "text/utf8.hpp"

namespace {

namespace fs = std::filesystem;

int make(const char* corpus, const fs::path& dir, int n) {
    // One part at a time, so that corpora of many gigabytes are stored in the memory of one
    // part: each about size / n bytes, carried on to the end of its line.
    std::ifstream in(corpus, std::ios::binary);
    const std::uintmax_t size = fs::file_size(corpus);
    const std::uintmax_t part = size / static_cast<std::uintmax_t>(n) + 1;
    fs::create_directories(dir);
    std::string bytes;
    std::u32string kept;
    for (int i = 0; i < n && in.peek() != std::char_traits<char>::eof(); ++i) {
        bytes.resize(part);
        in.read(bytes.data(), static_cast<std::streamsize>(part));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        for (char c = bytes.empty() ? '\n' : bytes.back(); c != '\n' && in.get(c);)
            bytes.push_back(c);
        const std::u32string text = korvane::from_utf8(bytes);
        char name[32];
        std::snprintf(name, sizeof name, "part%03d.db", i);
        korvane::EntityDatabaseWriter writer(dir / name, name, "TXT");
        // The page size that ingesting this part as a document would choose.
        if (const int page_size = korvane::document_page_size(bytes.size()); page_size != 0)
            writer.set_page_size(page_size);
        writer.open();
        for (std::size_t c = 0; c < text.size(); c += 1'048'576) {
            writer.add_removed(static_cast<std::int64_t>(korvane::sanitize_chunk_into(
                std::u32string_view(text).substr(c,
                                                 std::min<std::size_t>(1'048'576, text.size() - c)),
                kept)));
            writer.write_chunk(kept);
        }
        writer.finalize();
        writer.close(false);
    }
    return 0;
}

int run(const fs::path& dir) {
    const auto paths = korvane::list_directory_files(dir, korvane::DB_SUFFIXES);
    const auto start = std::chrono::steady_clock::now();
    const korvane::BatchResult result = korvane::analyze_databases(paths);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %llu %zu %zu %zu\n", secs,
                static_cast<unsigned long long>(result.total_words()), result.word_counts.size(),
                result.pair_counts.size(), result.triple_counts.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "make")
        return make(argv[2], argv[3], std::stoi(argv[4]));
    if (argc == 3 && std::string(argv[1]) == "run") return run(argv[2]);
    std::fprintf(stderr, "usage: bench_batch make CORPUS DIR N | run DIR\n");
    return 2;
}
