// Cost of the reconstruction engine on the largest texts the window reconstructs.
//   bench_reconstruction enumerate   998 copies of one symbol and two others once each, the
//                                    last of their 999,000 orderings: the longest enumeration
//   bench_reconstruction distinct    1,000 distinct symbols in a shuffled order: EXACT-RANK
//   bench_reconstruction english     a 1,000-character English paragraph: EXACT-RANK
// Each prints "seconds attempt_digits calculations passed", the best of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "ranking/reconstruction.hpp"
#include "text/text_format.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Both engines take these counts beside the verifier. Counting the verifier itself makes the two
// agree by construction.
korvane::SymbolCounts counts_of(std::u32string_view text) {
    korvane::SymbolCounts counts;
    for (const char32_t ch : text) counts.add(ch);
    return counts;
}

// Times each call of `run` separately and keeps the shortest, the one least disturbed by other
// work on the machine. The printed result is that of the last run, and the return value becomes
// the exit status: 0 for a pass, 1 otherwise. `runs` must be at least 1.
template <class Run>
int best_of(int runs, Run&& run) {
    // Larger than any real timing, so the first run replaces it.
    double best = 1e300;
    korvane::ReconstructionResult result;
    for (int k = 0; k < runs; ++k) {
        const auto start = Clock::now();
        result = run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    // The attempt is shown by its number of decimal digits, as it can be huge: 1,000 distinct
    // symbols have 1000! orderings, a number of 2,568 digits. Converting it to text happens here,
    // outside the timed part.
    std::printf("%.6f %zu %s %s\n", best, result.attempt.get_str().size(),
                korvane::group_thousands(result.calculations).c_str(),
                result.passed ? "PASS" : "FAIL");
    return result.passed ? 0 : 1;
}

std::u32string english_paragraph() {
    const char* text =
        "The harbour woke slowly that morning. Fog lay over the water like wet wool, and the "
        "first boats went out by sound alone: a bell on the breakwater, a dog on the quay, the "
        "low cough of an engine that had not been serviced since spring. Marta stood at the end "
        "of the pier with her hands in her pockets and counted the hulls as they slipped past. "
        "Seven, eight, nine. Her father had taught her to do that when she was small, not because "
        "anyone needed the number, but because counting made waiting bearable. By the time the "
        "sun burned through, the tide had turned, the gulls had settled on the warehouse roof, and "
        "the market stalls were open along the front. Someone was frying onions. A radio played "
        "an old song about leaving home, which seemed unkind at that hour. She bought bread, two "
        "apples and a newspaper she would not read, and walked back along the sea wall, where the "
        "stones were still dark from the night and the air smelled of salt, diesel and rain that "
        "had not yet fallen. At the corner she stopped, looked back once at the water, and went "
        "home.";
    std::u32string out;
    // The text is plain ASCII, so one byte is one character. The loop caps the result at 1,000 but
    // does not pad a shorter text; main checks the length.
    for (const char* p = text; *p != '\0' && out.size() < 1000; ++p)
        out.push_back(static_cast<unsigned char>(*p));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode == "enumerate") {
        // In code point order a < b < c, so "cb" followed by every "a" is the last ordering. There
        // are 1000!/998! = 1000 * 999 = 999,000 of them.
        const std::u32string verifier = U"cb" + std::u32string(998, U'a');
        const korvane::SymbolCounts counts = counts_of(verifier);
        return best_of(5, [&] { return korvane::exhaustive_reconstruct(counts, verifier); });
    }
    if (mode == "distinct") {
        std::u32string verifier;
        // U+4E00 to U+51E7: 1,000 different code points, none of them a surrogate.
        for (char32_t k = 0; k < 1000; ++k) verifier.push_back(0x4E00 + k);
        // The fixed seed repeats the same order on each run with a given standard library;
        // std::shuffle may differ between libraries.
        std::shuffle(verifier.begin(), verifier.end(), std::mt19937(1000));
        const korvane::SymbolCounts counts = counts_of(verifier);
        return best_of(20, [&] { return korvane::exact_exhaustive_position(counts, verifier); });
    }
    if (mode == "english") {
        const std::u32string verifier = english_paragraph();
        // An edit that shortens the paragraph stops here, so timings for different lengths are not
        // compared.
        if (verifier.size() != 1000) {
            std::fprintf(stderr, "the paragraph is %zu characters long\n", verifier.size());
            return 2;
        }
        const korvane::SymbolCounts counts = counts_of(verifier);
        return best_of(20, [&] { return korvane::exact_exhaustive_position(counts, verifier); });
    }
    std::fprintf(stderr, "usage: bench_reconstruction enumerate | distinct | english\n");
    return 2;
}
