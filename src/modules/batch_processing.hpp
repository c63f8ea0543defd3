#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "count_map.hpp"
#include "flat_count_table.hpp"
#include "sanitizer.hpp"
#include "symbol_counter.hpp"
#include "word_table.hpp"

namespace korvane {

// Suffixes that mark a database file, compared in lower case.
inline constexpr std::array<std::string_view, 3> DB_SUFFIXES = {".db", ".sqlite", ".sqlite3"};
bool has_db_suffix(std::string_view file_name);

struct WordPair {
    WordId first;
    WordId second;
    friend bool operator==(const WordPair&, const WordPair&) = default;
};

struct WordTriple {
    WordId first;
    WordId second;
    WordId third;
    friend bool operator==(const WordTriple&, const WordTriple&) = default;
};

struct WordIdHash {
    std::size_t operator()(WordId id) const { return mix64(id); }
};
struct WordPairHash {
    std::size_t operator()(const WordPair& p) const {
        return mix64((static_cast<std::uint64_t>(p.first) << 32) | p.second);
    }
};
struct WordTripleHash {
    std::size_t operator()(const WordTriple& t) const {
        return mix64(((static_cast<std::uint64_t>(t.first) << 32) | t.second) ^
                     mix64(t.third + 0x9E3779B9ULL));
    }
};

using WordCountTable = FlatCountTable<WordId, WordIdHash>;
using PairCountTable = FlatCountTable<WordPair, WordPairHash>;
using TripleCountTable = FlatCountTable<WordTriple, WordTripleHash>;

// One database's counts.
struct DatabaseBatchRecord {
    std::filesystem::path path;  // resolved, absolute
    std::uint64_t letter_count = 0;
    std::uint64_t word_count = 0;
    SymbolCounts letters;
    WordCountTable words;  // ids of the batch's word table
};

// The whole batch. Words are known by id; `words` spells them.
struct BatchResult {
    std::vector<DatabaseBatchRecord> records;
    SymbolCounts letter_counts;
    WordCountTable word_counts;
    PairCountTable pair_counts;
    TripleCountTable triple_counts;
    std::vector<std::pair<std::filesystem::path, std::string>> skipped;
    std::shared_ptr<const WordTable> words = std::make_shared<WordTable>();

    [[nodiscard]] std::uint64_t total_letters() const;
    [[nodiscard]] std::uint64_t total_words() const;
};

// Counts letters, words, word pairs and word triples of one stream of text pieces. Words,
// pairs and triples run on across pieces; a new counter starts afresh.
class EntityStreamCounter {
  public:
    explicit EntityStreamCounter(WordTable& words) : words_(words) {}

    void feed(std::u32string_view piece);
    void finish();

    [[nodiscard]] SymbolCounts letters() const { return letters_.to_count_map(); }
    [[nodiscard]] std::uint64_t letter_count() const { return letter_count_; }
    [[nodiscard]] std::uint64_t word_count() const { return word_count_; }
    WordCountTable& word_counts() { return word_counts_; }
    PairCountTable& pair_counts() { return pair_counts_; }
    TripleCountTable& triple_counts() { return triple_counts_; }

  private:
    void consume(std::u32string_view word);
    void flush();

    // Word ids wait here in batches, so that the slots of their pairs and triples, which
    // mostly lie outside every cache in a large corpus, are loaded ahead of their update.
    static constexpr std::size_t BATCH = 512;
    std::array<WordId, BATCH> pending_{};
    std::size_t pending_size_ = 0;

    WordTable& words_;
    StreamingWordTokenizer tokenizer_;
    SymbolCounter letters_;
    std::uint64_t letter_count_ = 0;
    std::uint64_t word_count_ = 0;
    WordCountTable word_counts_;
    PairCountTable pair_counts_;
    TripleCountTable triple_counts_;
    std::array<WordId, 2> window_{};  // the last two words, older first
    int window_size_ = 0;
};

// ---- listings for reports, sorted as the reports sort ----

struct WordEntry {
    std::u32string_view word;
    std::uint64_t count;
};
struct PairEntry {
    std::u32string_view first;
    std::u32string_view second;
    std::uint64_t count;
};
struct TripleEntry {
    std::u32string_view first;
    std::u32string_view second;
    std::u32string_view third;
    std::uint64_t count;
};

// Letters by count descending, then code point ascending; all of them.
std::vector<std::pair<char32_t, std::int64_t>> sorted_letters(const SymbolCounts& letters);
// The first `limit` words by count descending, then word ascending in code-point order.
std::vector<WordEntry> top_words(const BatchResult& result, std::size_t limit);
// The first `limit` pairs / triples by count descending, then by their words in order.
std::vector<PairEntry> top_pairs(const BatchResult& result, std::size_t limit);
std::vector<TripleEntry> top_triples(const BatchResult& result, std::size_t limit);

}  // namespace korvane
