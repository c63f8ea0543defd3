// Throughput of the text analysis core and cost of the exact variation space.
//   bench_text_core text FILE       decode, sanitize, count, tokenize and count lines in
//                                   1,048,576-character pieces; prints "seconds bytes words"
//   bench_text_core variation       10,000,000 copies of one symbol plus 500 others once each;
//                                   prints "seconds digits"
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sanitizer.hpp"
#include "symbol_counter.hpp"
#include "utf8.hpp"
#include "variation.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int bench_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = Clock::now();
    const std::u32string text = korvane::from_utf8(bytes);
    constexpr std::size_t PIECE = 1'048'576;
    korvane::SymbolCounter counter;
    korvane::StreamingWordTokenizer tokenizer;
    std::size_t words = 0;
    std::size_t removed = 0;
    std::int64_t breaks = 0;
    bool previous_was_cr = false;
    for (std::size_t at = 0; at < text.size(); at += PIECE) {
        auto [kept, dropped] = korvane::sanitize_chunk(std::u32string_view(text).substr(at, PIECE));
        removed += dropped;
        counter.add(kept);
        words += tokenizer.feed_count(kept);
        for (const char32_t ch : kept) {
            if (ch == U'\r') {
                ++breaks;
                previous_was_cr = true;
            } else {
                breaks += (ch == U'\n' && !previous_was_cr) ? 1 : 0;
                previous_was_cr = false;
            }
        }
    }
    words += tokenizer.finish_count();
    const double elapsed = seconds_since(start);
    std::printf("%.4f %zu %zu %zu %lld %zu\n", elapsed, bytes.size(), words, counter.distinct(),
                static_cast<long long>(breaks + 1), removed);
    return 0;
}

int bench_variation() {
    std::vector<std::int64_t> counts = {10'000'000};
    for (int i = 0; i < 500; ++i) counts.push_back(1);
    const auto start = Clock::now();
    const korvane::VariationInfo info = korvane::variation_info_from_counts(std::span<const std::int64_t>(counts));
    const double elapsed = seconds_since(start);
    std::printf("%.6f %zu\n", elapsed, info.exact ? info.exact->get_str().size() : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "text") return bench_text(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "variation") return bench_variation();
    std::fprintf(stderr, "usage: bench_text_core text FILE | variation\n");
    return 2;
}
