// Throughput of the document readers.
//   bench_readers text FILE                  every piece of a text file; prints
//                                            "seconds bytes characters pieces"
//   bench_readers pdf FILE                   every page of a PDF; prints
//                                            "seconds pages characters"
//   bench_readers makepdf CORPUS OUT PAGES   writes a PDF of PAGES pages of Courier text taken
//                                            from the start of CORPUS, one text object per line
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/pdf_writer.hpp"
#include "ingestion/readers.hpp"
#include "text/utf8.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int bench_text(const char* path) {
    const auto start = Clock::now();
    std::size_t characters = 0;
    std::size_t pieces = 0;
    std::int64_t bytes = 0;
    for (const korvane::DocumentPiece& piece : korvane::iter_text_file(path)) {
        characters += piece.text.size();
        ++pieces;
        bytes = piece.current;
    }
    std::printf("%.4f %lld %zu %zu\n", seconds_since(start), static_cast<long long>(bytes),
                characters, pieces);
    return 0;
}

int bench_pdf(const char* path) {
    const auto start = Clock::now();
    std::size_t characters = 0;
    std::int64_t pages = 0;
    for (const korvane::DocumentPiece& piece : korvane::iter_pdf_file(path)) {
        characters += piece.text.size();
        pages = piece.current;
    }
    std::printf("%.4f %lld %zu\n", seconds_since(start), static_cast<long long>(pages), characters);
    return 0;
}

// Lines of at most 80 characters from the corpus, in WinAnsi bytes: Latin-1 stays, anything
// else becomes "?"; tabs and control characters become spaces.
std::vector<std::string> corpus_lines(const char* path, std::size_t wanted) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string raw;
    while (lines.size() < wanted && std::getline(in, raw)) {
        const std::u32string text = korvane::from_utf8(raw);
        std::string line;
        for (const char32_t ch : text) {
            if (line.size() == 80) {
                lines.push_back(line);
                line.clear();
            }
            if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) {
                line.push_back(' ');
            } else if (ch <= 0xFF) {
                line.push_back(static_cast<char>(ch));
            } else {
                line.push_back('?');
            }
        }
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

int make_pdf(const char* corpus, const char* out, int pages) {
    constexpr int LINES_PER_PAGE = 60;
    const auto lines = corpus_lines(corpus, static_cast<std::size_t>(pages) * LINES_PER_PAGE);
    std::vector<std::string> contents;
    std::size_t next = 0;
    for (int p = 0; p < pages; ++p) {
        std::string content;
        for (int l = 0; l < LINES_PER_PAGE && next < lines.size(); ++l, ++next) {
            content += korvane::test::show_text("F2", 10, 66, 750 - 12.0 * l, lines[next]);
        }
        contents.push_back(std::move(content));
    }
    std::ofstream(out, std::ios::binary) << korvane::test::make_pdf(contents);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 3 && mode == "text") return bench_text(argv[2]);
    if (argc == 3 && mode == "pdf") return bench_pdf(argv[2]);
    if (argc == 5 && mode == "makepdf") return make_pdf(argv[2], argv[3], std::stoi(argv[4]));
    std::fprintf(stderr, "usage: bench_readers text FILE | pdf FILE | makepdf CORPUS OUT PAGES\n");
    return 2;
}
