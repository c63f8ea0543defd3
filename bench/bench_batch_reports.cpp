// Building the batch report, the relationships report and generated sentences over a large
// batch result.
//   bench_batch_reports [WORDS [PAIRS [TRIPLES [flat]]]]
//                                       defaults 5,000,000 10,000,000 10,000,000
//   bench_batch_reports zipf WORDS TOKENS
//   bench_batch_reports dbs DIRECTORY
// The first form fills a BatchResult through its public tables with WORDS distinct words, PAIRS
// distinct pairs and TRIPLES distinct triples, with counts falling off as 1/rank as in a natural
// corpus (so most entries share the lowest counts). With "flat", pairs and triples get counts
// of 1 to 16 and 1 to 8 instead: hundreds of thousands tie at the top count and the words
// decide, the worst case of the listings. "zipf" counts the pairs and triples of a stream of
// TOKENS words drawn from a Zipf distribution (s = 1) over WORDS words (seeded; one word in
// seven capitalised), a large vocabulary in running text. "dbs" analyses the entity databases
// of DIRECTORY as a batch does.
//
// Then times (best of 3 unless said) each report, the pieces that the window prepares in a
// worker, and sentences. Prints one line:
//   "batch_report_s relationships_report_s sentence_s words pairs triples fill_s
//    batch_report_cpu_s relationships_report_cpu_s sentence_cpu_s
//    ranks_s index_s index_mib select_s listed_report_ms indexed_sentence_us scan_sentence_s
//    ranks_cpu_s index_cpu_s select_cpu_s scan_sentence_cpu_s"
// sentence_s is one sentence with nothing prepared (the index built for it); ranks_s sorts the
// words by spelling; index_s builds the continuation index (ranks included), index_mib its
// size; select_s selects the relationships' top pairs and triples; listed_report_ms builds the
// report from them (the window's part, on its GUI thread); indexed_sentence_us is the mean of
// 1,000 sentences from the index; scan_sentence_s one sentence by a scan of the whole triple
// table per word, the method before the index (once).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_processing.hpp"
#include "batch/batch_result.hpp"
#include "batch/continuations.hpp"
#include "reports/batch_reports.hpp"
#include "text/directory_listing.hpp"
#include "text/unicode_table.hpp"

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

// Two records and the letters, so that the batch report has something of each.
void add_records(korvane::BatchResult& result) {
    for (const char* name : {"a.db", "b.db"}) {
        korvane::DatabaseBatchRecord record;
        record.path = name;
        record.letter_count = 1;
        record.word_count = 1;
        result.records.push_back(std::move(record));
    }
    for (char32_t c = U'a'; c <= U'z'; ++c) result.letter_counts.add(c, c);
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

    add_records(result);
    result.words = std::move(table);
    return result;
}

// Walker's alias table: draws index i with probability weights[i] / sum in constant time.
class AliasTable {
  public:
    explicit AliasTable(const std::vector<double>& weights)
        : probability_(weights.size()), alias_(weights.size()) {
        const double n = static_cast<double>(weights.size());
        const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
        std::vector<double> scaled(weights.size());
        std::vector<std::uint32_t> small;
        std::vector<std::uint32_t> large;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            scaled[i] = weights[i] * n / sum;
            (scaled[i] < 1.0 ? small : large).push_back(static_cast<std::uint32_t>(i));
        }
        while (!small.empty() && !large.empty()) {
            const std::uint32_t s = small.back();
            small.pop_back();
            const std::uint32_t l = large.back();
            probability_[s] = scaled[s];
            alias_[s] = l;
            scaled[l] -= 1.0 - scaled[s];
            if (scaled[l] < 1.0) {
                large.pop_back();
                small.push_back(l);
            }
        }
        for (const std::uint32_t i : large) probability_[i] = 1.0;
        for (const std::uint32_t i : small) probability_[i] = 1.0;
    }
    std::uint32_t operator()(std::mt19937_64& random) const {
        const std::uint64_t r = random();
        const auto i = static_cast<std::uint32_t>((r >> 32) % probability_.size());
        const double u = static_cast<double>(r & 0xFFFF'FFFFU) / 4294967296.0;
        return u < probability_[i] ? i : alias_[i];
    }

  private:
    std::vector<double> probability_;
    std::vector<std::uint32_t> alias_;
};

korvane::BatchResult make_zipf_result(std::size_t words, std::size_t tokens) {
    korvane::BatchResult result;
    auto table = std::make_shared<korvane::WordTable>();
    std::mt19937_64 random(42);
    std::vector<double> weights(words);
    for (std::size_t k = 0; k < words; ++k) weights[k] = 1.0 / static_cast<double>(k + 1);
    const AliasTable zipf(weights);
    // Words get their ids when first drawn, as a batch gives them: frequent words early.
    constexpr korvane::WordId UNSEEN = 0xFFFF'FFFFU;
    std::vector<korvane::WordId> id_of_rank(words, UNSEEN);
    const auto draw = [&] {
        const std::uint32_t rank = zipf(random);
        if (id_of_rank[rank] == UNSEEN) id_of_rank[rank] = table->intern(word_of(rank));
        return id_of_rank[rank];
    };

    korvane::WordId a = draw();
    korvane::WordId b = draw();
    result.word_counts.add(a);
    result.word_counts.add(b);
    result.pair_counts.add({a, b});
    for (std::size_t i = 2; i < tokens; ++i) {
        const korvane::WordId c = draw();
        result.word_counts.add(c);
        result.pair_counts.add({b, c});
        result.triple_counts.add({a, b, c});
        a = b;
        b = c;
    }
    add_records(result);
    result.words = std::move(table);
    return result;
}

korvane::BatchResult analyse_directory(const std::string& dir) {
    return korvane::analyze_databases(korvane::list_directory_files(dir, korvane::DB_SUFFIXES));
}

// One sentence as it was made before the continuation index: the start candidates and the
// continuations of every word gathered by a scan of the whole triple table.
std::size_t scan_sentence(const korvane::BatchResult& result, std::mt19937_64& random) {
    using Weighted = std::pair<korvane::WordTriple, std::uint64_t>;
    const auto pick = [&random](const std::vector<Weighted>& candidates) {
        std::uint64_t total = 0;
        for (const Weighted& w : candidates) total += w.second;
        std::uint64_t r = std::uniform_int_distribution<std::uint64_t>(0, total - 1)(random);
        for (const Weighted& w : candidates) {
            if (r < w.second) return w.first;
            r -= w.second;
        }
        return candidates.back().first;
    };
    const korvane::WordTable& words = *result.words;
    std::vector<Weighted> candidates;
    result.triple_counts.for_each([&](const korvane::WordTriple& t, std::uint64_t count) {
        const std::u32string_view first = words.word(t.first);
        if (!first.empty() && korvane::unicode::is_uppercase(first.front()))
            candidates.emplace_back(t, count);
    });
    if (candidates.empty()) return 0;
    const korvane::WordTriple start = pick(candidates);
    std::vector<korvane::WordId> sentence = {start.first, start.second, start.third};
    while (sentence.size() < korvane::SENTENCE_WORD_LIMIT) {
        const korvane::WordId a = sentence[sentence.size() - 2];
        const korvane::WordId b = sentence.back();
        candidates.clear();
        result.triple_counts.for_each([&](const korvane::WordTriple& t, std::uint64_t count) {
            if (t.first == a && t.second == b) candidates.emplace_back(t, count);
        });
        if (candidates.empty()) break;
        sentence.push_back(pick(candidates).third);
    }
    return sentence.size();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto fill_start = Clock::now();
    korvane::BatchResult filled;
    if (mode == "zipf") {
        filled = make_zipf_result(argc > 2 ? std::stoull(argv[2]) : 2'000'000,
                                  argc > 3 ? std::stoull(argv[3]) : 15'000'000);
    } else if (mode == "dbs") {
        if (argc < 3) {
            std::fprintf(stderr, "usage: bench_batch_reports dbs DIRECTORY\n");
            return 2;
        }
        filled = analyse_directory(argv[2]);
    } else {
        const std::size_t words = argc > 1 ? std::stoull(argv[1]) : 5'000'000;
        const std::size_t pairs = argc > 2 ? std::stoull(argv[2]) : 10'000'000;
        const std::size_t triples = argc > 3 ? std::stoull(argv[3]) : 10'000'000;
        const bool flat = argc > 4 && std::string(argv[4]) == "flat";
        filled = make_result(words, pairs, triples, flat);
    }
    const korvane::BatchResult& result = filled;
    const double fill = seconds_since(fill_start);

    std::size_t sink = 0;
    const Timing batch = best_of_3([&] { sink += korvane::build_batch_report(result).size(); });
    const Timing relationships =
        best_of_3([&] { sink += korvane::build_relationships_report(result).size(); });
    std::mt19937_64 random(7);
    const Timing sentence =
        best_of_3([&] { sink += korvane::generate_trigram_sentence(result, random).size(); });

    const Timing ranks =
        best_of_3([&] { sink += korvane::words_in_spelling_order(*result.words).size(); });
    korvane::ContinuationIndex index;
    const Timing indexing = best_of_3([&] { index = korvane::ContinuationIndex::build(result); });
    korvane::RelationshipListings listings;
    const Timing selecting = best_of_3([&] { listings = korvane::select_relationships(result); });
    const Timing listed_report =
        best_of_3([&] { sink += korvane::build_relationships_report(result, listings).size(); });
    constexpr int SENTENCES = 1000;
    const auto sentences_start = Clock::now();
    for (int i = 0; i < SENTENCES; ++i)
        sink += korvane::generate_trigram_sentence(result, index, random).size();
    const double indexed_sentence = seconds_since(sentences_start) / SENTENCES;
    const auto scan_start = Clock::now();
    const double scan_cpu_start = thread_cpu_seconds();
    sink += scan_sentence(result, random);
    const double scan = seconds_since(scan_start);
    const double scan_cpu = thread_cpu_seconds() - scan_cpu_start;

    std::printf(
        "%.3f %.3f %.3f %zu %zu %zu %.1f %.3f %.3f %.3f %.3f %.3f %.1f %.3f %.2f %.1f %.3f "
        "%.3f %.3f %.3f %.3f\n",
        batch.wall, relationships.wall, sentence.wall, result.word_counts.size(),
        result.pair_counts.size(), result.triple_counts.size(), fill, batch.cpu, relationships.cpu,
        sentence.cpu, ranks.wall, indexing.wall,
        static_cast<double>(index.memory_bytes()) / (1024.0 * 1024.0), selecting.wall,
        listed_report.wall * 1e3, indexed_sentence * 1e6, scan, ranks.cpu, indexing.cpu,
        selecting.cpu, scan_cpu);
    return sink == 0 ? 1 : 0;
}
