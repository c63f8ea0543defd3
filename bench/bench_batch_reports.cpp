// Building the batch report and the relationships report over a large batch result.
//   bench_batch_reports [WORDS [PAIRS [TRIPLES [flat]]]]
//                                       defaults 5,000,000 10,000,000 10,000,000
// Fills a BatchResult through its public tables with WORDS distinct words, PAIRS distinct pairs
// and TRIPLES distinct triples, with counts falling off as 1/rank as in a natural corpus (so
// most entries share the lowest counts), then times each report (best of 3) and one generated
// sentence. With "flat", pairs and triples get counts of 1 to 16 and 1 to 8 instead: hundreds
// of thousands tie at the top count and the words decide, the worst case of the listings.
// Prints
//   "batch_report_s relationships_report_s sentence_s words pairs triples fill_s
//    batch_report_cpu_s relationships_report_cpu_s sentence_cpu_s"
// (wall-clock seconds first, then the processor time of the same work).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_result.hpp"
#include "reports/batch_reports.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of processor time this thread has used.
double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Timing {
    double wall = 1e9;
    double cpu = 1e9;
};

// The best of 3 runs, by wall clock and by processor time (which a shared machine disturbs
// less).
template <class F>
Timing best_of_3(F&& f) {
    Timing best;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        f();
        best.cpu = std::min(best.cpu, thread_cpu_seconds() - cpu_start);
        best.wall = std::min(best.wall, seconds_since(start));
    }
    return best;
}

// Word i spelled in base 26 after a letter that varies with i, some capitalised: distinct by
// construction, 2 to 7 letters long.
std::u32string word_of(std::size_t i) {
    std::u32string w(1, static_cast<char32_t>((i % 7 == 0 ? U'A' : U'a') + (i * 7) % 26));
    do {
        w += static_cast<char32_t>(U'a' + i % 26);
        i /= 26;
    } while (i != 0);
    return w;
}

korvane::BatchResult make_result(std::size_t words, std::size_t pairs, std::size_t triples,
                                 bool flat) {
    korvane::BatchResult result;
    auto table = std::make_shared<korvane::WordTable>();
    std::mt19937_64 random(42);

    // Ranks are dealt to ids at random, so the table's order says nothing about the counts.
    std::vector<korvane::WordId> rank_of(words);
    std::iota(rank_of.begin(), rank_of.end(), 0U);
    std::shuffle(rank_of.begin(), rank_of.end(), random);
    result.word_counts.reserve(words);
    for (std::size_t i = 0; i < words; ++i) {
        const korvane::WordId id = table->intern(word_of(i));
        result.word_counts.add(id, std::max<std::uint64_t>(1, 10'000'000 / (rank_of[i] + 1)));
    }

    const auto id = [&](std::uint64_t r) { return static_cast<korvane::WordId>(r % words); };
    // A random rank's 1/rank count, or a flat one from the top bits.
    const auto count = [&](std::uint64_t r, std::size_t n, int flat_shift) -> std::uint64_t {
        return flat ? 1 + (r >> flat_shift)
                    : std::max<std::uint64_t>(1, 10'000'000 / (1 + random() % n));
    };
    result.pair_counts.reserve(pairs);
    while (result.pair_counts.size() < pairs) {
        const std::uint64_t r = random();
        result.pair_counts.add({id(r), id(r >> 24)}, count(r, pairs, 60));
    }
    result.triple_counts.reserve(triples);
    while (result.triple_counts.size() < triples) {
        const std::uint64_t r = random();
        result.triple_counts.add({id(r), id(r >> 21), id(random())}, count(r, triples, 61));
    }

    for (const char* name : {"a.db", "b.db"}) {
        korvane::DatabaseBatchRecord record;
        record.path = name;
        record.letter_count = 1;
        record.word_count = 1;
        result.records.push_back(std::move(record));
    }
    for (char32_t c = U'a'; c <= U'z'; ++c) result.letter_counts.add(c, c);
    result.words = std::move(table);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t words = argc > 1 ? std::stoull(argv[1]) : 5'000'000;
    const std::size_t pairs = argc > 2 ? std::stoull(argv[2]) : 10'000'000;
    const std::size_t triples = argc > 3 ? std::stoull(argv[3]) : 10'000'000;
    const bool flat = argc > 4 && std::string(argv[4]) == "flat";

    const auto fill_start = Clock::now();
    const korvane::BatchResult result = make_result(words, pairs, triples, flat);
    const double fill = seconds_since(fill_start);

    std::size_t sink = 0;
    const Timing batch = best_of_3([&] { sink += korvane::build_batch_report(result).size(); });
    const Timing relationships =
        best_of_3([&] { sink += korvane::build_relationships_report(result).size(); });
    std::mt19937_64 random(7);
    const Timing sentence =
        best_of_3([&] { sink += korvane::generate_trigram_sentence(result, random).size(); });

    std::printf("%.3f %.3f %.3f %zu %zu %zu %.1f %.3f %.3f %.3f\n", batch.wall, relationships.wall,
                sentence.wall, result.word_counts.size(), result.pair_counts.size(),
                result.triple_counts.size(), fill, batch.cpu, relationships.cpu, sentence.cpu);
    return sink == 0 ? 1 : 0;
}
