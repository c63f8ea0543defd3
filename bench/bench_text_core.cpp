// Throughput of the text analysis core and cost of the exact variation space.
//   bench_text_core text FILE       streams the file in 1,048,576-character pieces: decode,
//                                   sanitize, count symbols, tokenize and count lines; prints
//                                   "seconds bytes words distinct lines removed cpu_seconds"
//   bench_text_core variation       10,000,000 copies of one symbol plus 500 others once each;
//                                   prints "seconds digits"
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ranking/variation.hpp"
#include "text/sanitizer.hpp"
#include "text/symbol_counter.hpp"
#include "text/utf8.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Length of the longest prefix of `bytes` that ends on a character boundary.
std::size_t complete_prefix(const std::string& bytes) {
    // Steps back over trailing continuation bytes to the last lead byte, then compares the length
    // that byte announces with the bytes present. For 61 E2 82, `back` is 1 and `need` is 3, so
    // the result is 1 and E2 82 waits for the next block; with AC added, `back` is 2 and all four
    // bytes are used.
    std::size_t end = bytes.size();
    std::size_t back = 0;
    while (end > 0 && back < 4 && (static_cast<unsigned char>(bytes[end - 1]) & 0xC0) == 0x80) {
        --end;
        ++back;
    }
    // Nothing but continuation bytes, or nothing at all: there is no lead byte to wait for, so
    // everything is handed on.
    if (end == 0) return bytes.size();
    const auto lead = static_cast<unsigned char>(bytes[end - 1]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need == back + 1 ? bytes.size() : end - 1;
}

int bench_text(const char* path) {
    std::FILE* in = std::fopen(path, "rb");
    if (!in) return 1;
    constexpr std::size_t BLOCK = 1'048'576;  // bytes per read: at most one piece of characters
    const auto start = Clock::now();
    // Processor time of the whole process, reading included; set against the elapsed time it shows
    // how much was spent waiting.
    const std::clock_t cpu_start = std::clock();
    std::string bytes;
    std::string carry;
    std::u32string decoded;
    std::u32string kept;
    korvane::SymbolCounter counter;
    korvane::StreamingWordTokenizer tokenizer;
    std::size_t words = 0;
    std::size_t removed = 0;
    std::size_t total_bytes = 0;
    std::int64_t breaks = 0;
    // Kept across blocks, so that a CR LF pair split between two of them still counts as one
    // break.
    bool previous_was_cr = false;
    bool has_text = false;
    for (;;) {
        // The unfinished tail of the last block goes first and the new bytes are read in behind
        // it.
        bytes.assign(carry);
        const std::size_t have = bytes.size();
        bytes.resize(have + BLOCK);
        const std::size_t got = std::fread(bytes.data() + have, 1, BLOCK, in);
        bytes.resize(have + got);
        // Only new bytes are added; carried ones were counted when first read.
        total_bytes += got;
        if (bytes.empty()) break;
        // At the end of the file nothing can complete the tail, so it is decoded as it stands.
        const std::size_t usable = got == 0 ? bytes.size() : complete_prefix(bytes);
        // Must come before the resize below, which cuts these bytes off.
        carry.assign(bytes, usable, std::string::npos);
        bytes.resize(usable);
        korvane::from_utf8_into(bytes, decoded);
        removed += korvane::sanitize_chunk_into(decoded, kept);
        // Skipping the end test below is harmless: after a read of nothing the carry is empty, so
        // the next round breaks at the top.
        if (kept.empty()) continue;
        has_text = true;
        counter.add(kept);
        words += tokenizer.feed_count(kept);
        for (const char32_t ch : kept) {
            if (ch == U'\r') {
                ++breaks;
                previous_was_cr = true;
            } else {
                // CR, LF and CR LF each count once: "a\r\nb" has one break and so two lines.
                breaks += (ch == U'\n' && !previous_was_cr) ? 1 : 0;
                previous_was_cr = false;
            }
        }
        if (got == 0) break;
    }
    words += tokenizer.finish_count();
    std::fclose(in);
    const double elapsed = seconds_since(start);
    const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    std::printf("%.4f %zu %zu %zu %lld %zu %.4f\n", elapsed, total_bytes, words, counter.distinct(),
                static_cast<long long>(has_text ? breaks + 1 : 0), removed, cpu);
    return 0;
}

int bench_variation() {
    // These counts allow 10,000,500! / 10,000,000! distinct orderings, a product of 500 factors
    // with 3,501 digits.
    std::vector<std::int64_t> counts = {10'000'000};
    for (int i = 0; i < 500; ++i) counts.push_back(1);
    const auto start = Clock::now();
    const korvane::VariationInfo info =
        korvane::variation_info_from_counts(std::span<const std::int64_t>(counts));
    const double elapsed = seconds_since(start);
    // Prints 0 digits when there is no exact value. The conversion to text comes after the clock
    // is read, so it is not part of the time.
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
