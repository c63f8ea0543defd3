#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/count_map.hpp"
#include "batch/detail/flat_count_table.hpp"
#include "text/sanitizer.hpp"
#include "text/utf8_words.hpp"
#include "batch/word_table.hpp"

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
    // Fibonacci hashing: the table takes the high bits of the product, which spread well.
    std::size_t operator()(WordId id) const { return id * 0x9E3779B97F4A7C15ULL; }
};
struct WordTripleHash {
    std::size_t operator()(const WordTriple& t) const {
        return mix64(((static_cast<std::uint64_t>(t.first) << 32) | t.second) ^
                     mix64(t.third + 0x9E3779B9ULL));
    }
};

using WordCountTable = FlatCountTable<WordId, WordIdHash>;

// Word pairs, each kept as one 64-bit key. Tables of pairs and packed triples keep each key
// mixed, which serves as its own hash. The pairs stand in two tables, by the lowest bit of the
// second word's id, so that two threads can fill them at once.
class PairCountTable {
  public:
    void add(const WordPair& p, std::uint64_t amount = 1) { half(p).add(key(p), amount); }
    bool subtract(const WordPair& p, std::uint64_t amount = 1) {
        return half(p).subtract(key(p), amount);
    }
    void prefetch(const WordPair& p) const { half(p).prefetch(key(p)); }
    [[nodiscard]] std::uint64_t get(const WordPair& p) const { return half(p).get(key(p)); }
    [[nodiscard]] std::size_t size() const { return halves_[0].size() + halves_[1].size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // Room for about `entries` pairs, half in each table (a little more, for the spread).
    void reserve(std::size_t entries) {
        for (Table& table : halves_) table.reserve(entries / 2 + entries / 64);
    }
    [[nodiscard]] std::size_t memory_bytes() const {
        return halves_[0].memory_bytes() + halves_[1].memory_bytes();
    }

    // Calls f(pair, count) for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const {
        for (const Table& table : halves_) {
            table.for_each([&f](std::uint64_t mixed, std::uint64_t count) {
                const std::uint64_t k = unmix64(mixed);
                f(WordPair{static_cast<WordId>(k >> 32), static_cast<WordId>(k)}, count);
            });
        }
    }
    void merge(const PairCountTable& other) {
        for (int h = 0; h < 2; ++h) halves_[h].merge(other.halves_[h]);
    }
    void merge(PairCountTable&& other) {
        for (int h = 0; h < 2; ++h) halves_[h].merge(std::move(other.halves_[h]));
    }

  private:
    friend class WordSequenceCounter;  // counts on the 64-bit keys directly
    using Table = FlatCountTable<std::uint64_t, IdentityHash>;
    static std::uint64_t key(const WordPair& p) {
        return mix64((static_cast<std::uint64_t>(p.first) << 32) | p.second);
    }
    static std::size_t half_of(const WordPair& p) { return p.second & 1; }
    Table& half(const WordPair& p) { return halves_[half_of(p)]; }
    [[nodiscard]] const Table& half(const WordPair& p) const { return halves_[half_of(p)]; }

    std::array<Table, 2> halves_;
};

// Word triples. While every word id fits in `packed_bits` bits (2,097,152 distinct words with
// the default 21), a triple is one 64-bit key; the first id beyond that moves the whole table
// to keys of three full ids, a third larger.
class TripleCountTable {
  public:
    static constexpr unsigned DEFAULT_PACKED_BITS = 21;

    explicit TripleCountTable(unsigned packed_bits = DEFAULT_PACKED_BITS)
        : bits_(packed_bits < DEFAULT_PACKED_BITS ? packed_bits : DEFAULT_PACKED_BITS) {}

    void add(const WordTriple& t, std::uint64_t amount = 1) {
        if (!wide_ && fits(t)) [[likely]] {
            packed_.add(pack(t), amount);
        } else {
            if (!wide_) go_wide();
            wide_table_.add(t, amount);
        }
    }
    bool subtract(const WordTriple& t, std::uint64_t amount = 1) {
        if (wide_) return wide_table_.subtract(t, amount);
        return fits(t) ? packed_.subtract(pack(t), amount) : amount == 0;
    }
    void prefetch(const WordTriple& t) const {
        if (!wide_ && fits(t)) packed_.prefetch(pack(t));
    }
    [[nodiscard]] std::uint64_t get(const WordTriple& t) const {
        if (wide_) return wide_table_.get(t);
        return fits(t) ? packed_.get(pack(t)) : 0;
    }
    [[nodiscard]] std::size_t size() const { return wide_ ? wide_table_.size() : packed_.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // True once some word id has outgrown the packed keys.
    [[nodiscard]] bool is_wide() const { return wide_; }
    void reserve(std::size_t entries) {
        if (wide_) {
            wide_table_.reserve(entries);
        } else {
            packed_.reserve(entries);
        }
    }
    [[nodiscard]] std::size_t memory_bytes() const {
        return packed_.memory_bytes() + wide_table_.memory_bytes();
    }

    // Calls f(triple, count) for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const {
        for_each_part(0, 1, f);
    }
    // The same for part `part` of `parts` of the entries; the parts together hold each once.
    template <class F>
    void for_each_part(std::size_t part, std::size_t parts, F&& f) const {
        if (wide_) {
            wide_table_.for_each_part(part, parts, f);
        } else {
            packed_.for_each_part(part, parts, [&](std::uint64_t mixed, std::uint64_t count) {
                f(unpack(mixed), count);
            });
        }
    }
    void merge(const TripleCountTable& other) {
        reserve(size() + other.size());
        other.for_each([this](const WordTriple& t, std::uint64_t count) { add(t, count); });
    }
    void merge(TripleCountTable&& other) {
        if (empty() && bits_ == other.bits_) {
            *this = std::move(other);
            other = TripleCountTable(bits_);
            return;
        }
        merge(static_cast<const TripleCountTable&>(other));
    }

  private:
    friend class WordSequenceCounter;  // counts on the packed keys directly
    [[nodiscard]] bool fits(const WordTriple& t) const {
        return ((t.first | t.second | t.third) >> bits_) == 0;
    }
    [[nodiscard]] std::uint64_t pack(const WordTriple& t) const {
        return mix64((static_cast<std::uint64_t>(t.first) << (2 * bits_)) |
                     (static_cast<std::uint64_t>(t.second) << bits_) | t.third);
    }
    [[nodiscard]] WordTriple unpack(std::uint64_t mixed) const {
        const std::uint64_t k = unmix64(mixed);
        const std::uint64_t mask = (std::uint64_t{1} << bits_) - 1;
        return {static_cast<WordId>(k >> (2 * bits_)), static_cast<WordId>((k >> bits_) & mask),
                static_cast<WordId>(k & mask)};
    }
    void go_wide() {
        wide_table_.reserve(packed_.size() + 1);
        packed_.for_each(
            [this](std::uint64_t mixed, std::uint64_t count) { wide_table_.add(unpack(mixed), count); });
        packed_ = FlatCountTable<std::uint64_t, IdentityHash>();
        wide_ = true;
    }

    unsigned bits_;
    bool wide_ = false;
    FlatCountTable<std::uint64_t, IdentityHash> packed_;
    FlatCountTable<WordTriple, WordTripleHash> wide_table_;
};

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

// The reading half of counting a stream of text pieces, given as UTF-8: its words as ids of a
// word table. Words run on across pieces.
class TextScanner {
  public:
    explicit TextScanner(WordTable& words) : words_(words) {}

    // Appends the ids of the words that `piece` completes to `ids`. A piece must not split a
    // character.
    void feed(std::string_view piece, std::vector<WordId>& ids);
    // Appends the id of the word still open at the end, if any.
    void finish(std::vector<WordId>& ids);
    // Starts a new stream.
    void restart();

  private:
    // Interns the oldest word waiting in pending_.
    void intern_pending(std::vector<WordId>& ids) {
        const Pending& p = pending_[tail_++ % AHEAD];
        ids.push_back(words_.intern_utf8(p.word, p.hashed));
    }

    // The words of a piece wait here a few words, while their slots of the word table load.
    struct Pending {
        std::string_view word;
        WordTable::Hashed hashed;
    };
    static constexpr std::size_t AHEAD = 8;
    std::array<Pending, AHEAD> pending_{};
    std::size_t head_ = 0;  // words put in pending_
    std::size_t tail_ = 0;  // words taken out

    WordTable& words_;
    Utf8WordTokenizer tokenizer_;
};

// The letters of words with their counts, in order of first occurrence: a letter is a word
// character and every word character belongs to exactly one word, so the letters of a text are
// counted from its distinct words, not character by character; taking the words in order of
// their first occurrence keeps the letters in order of theirs.
SymbolCounts letters_of(const WordTable& words, std::span<const WordId> in_order,
                        std::span<const std::uint64_t> counts);

// The count of each word of a stream of word ids, and the order in which they first occur.
class WordTally {
  public:
    void add(std::span<const WordId> ids) {
        for (const WordId id : ids) {
            if (id >= counts_.size())
                counts_.extend(std::max<std::size_t>(id + 1, counts_.size() * 2));
            if (counts_[id]++ == 0) seen_.push_back(id);
        }
        word_count_ += ids.size();
    }
    // Starts a new stream with no counts; the memory stays for it.
    void restart() {
        for (const WordId id : seen_) counts_[id] = 0;
        seen_.clear();
        word_count_ = 0;
    }

    [[nodiscard]] std::uint64_t word_count() const { return word_count_; }
    // The distinct words in order of first occurrence, and the count of each.
    [[nodiscard]] const std::vector<WordId>& in_order() const { return seen_; }
    [[nodiscard]] std::uint64_t count(WordId id) const { return counts_[id]; }
    [[nodiscard]] WordCountTable word_counts() const;
    [[nodiscard]] SymbolCounts letters(const WordTable& words) const;
    // Adds the word counts to `totals`, indexed by word id.
    void add_word_counts_to(GrowableArray<std::uint64_t>& totals) const {
        totals.extend(counts_.size());
        for (const WordId id : seen_) totals[id] += counts_[id];
    }

  private:
    GrowableArray<std::uint64_t> counts_;  // by word id
    std::vector<WordId> seen_;             // in order of first occurrence
    std::uint64_t word_count_ = 0;
};

// The counting half: the triples of a stream of word ids. The last two ids carry over from one
// call to the next; reset() starts a new stream. Pairs are not counted one by one: every pair
// of a stream but its last begins a triple, so pairs_of() makes them once, from the triples.
class WordSequenceCounter {
  public:
    void reset() { window_size_ = 0; }
    // Counts the triples that `ids` end. They are counted in large batches, so some may wait
    // here until flush(), which must come before the table is read.
    void add(std::span<const WordId> ids, TripleCountTable& triples);
    void flush(TripleCountTable& triples);
    // Takes back the triples that add() counted for the same ids in the same order; false when
    // the table does not hold them (nothing is then certain about the table).
    bool subtract(std::span<const WordId> ids, TripleCountTable& triples);
    // The last two words of the stream, when it has two.
    [[nodiscard]] std::optional<WordPair> last_pair() const {
        if (window_size_ < 2) return std::nullopt;
        return WordPair{window_[0], window_[1]};
    }

    // The pairs of streams whose triples are `triples` and whose last pairs are `last_pairs`.
    // A large table is read by two threads, each making one half of the pairs.
    static PairCountTable pairs_of(const TripleCountTable& triples,
                                   std::span<const WordPair> last_pairs);

  private:
    static constexpr std::size_t BATCH = 1024;
    // Triples waiting to be counted, at most this many.
    static constexpr std::size_t PENDING = std::size_t{1} << 20;
    // Counts the triples that end at ids[2 .. n + 2), ids[0] and ids[1] being the window.
    void add_packed(const WordId* ids, std::size_t n, TripleCountTable& triples);
    void add_batch(std::span<const WordId> ids, TripleCountTable& triples);

    std::array<WordId, 2> window_{};  // the last two words, older first
    int window_size_ = 0;
    using Keys = std::vector<std::uint64_t, PopulatedAllocator<std::uint64_t>>;
    Keys pending_;  // packed keys of triples not yet in the table
    Keys sorted_;   // the same in the order of the table's slots
};

// Counts letters, words, word pairs and word triples of one stream of text pieces. Words,
// pairs and triples run on across pieces; a new counter starts afresh.
class EntityStreamCounter {
  public:
    explicit EntityStreamCounter(WordTable& words) : words_(words), scanner_(words) {}

    void feed(std::u32string_view piece);
    // The same for a piece of well-formed UTF-8 that does not split a character.
    void feed_utf8(std::string_view piece);
    void finish();

    // Letters and words of the words completed so far: all of them once finish() is done.
    [[nodiscard]] SymbolCounts letters() const { return tally_.letters(words_); }
    [[nodiscard]] std::uint64_t letter_count() const;
    [[nodiscard]] std::uint64_t word_count() const { return tally_.word_count(); }
    WordCountTable& word_counts() {
        word_counts_ = tally_.word_counts();
        return word_counts_;
    }
    PairCountTable& pair_counts();
    TripleCountTable& triple_counts() {
        sequence_.flush(triple_counts_);
        return triple_counts_;
    }

  private:
    void count_ids();

    const WordTable& words_;
    TextScanner scanner_;
    WordTally tally_;
    WordSequenceCounter sequence_;
    std::vector<WordId> ids_;
    std::string utf8_;  // a piece being encoded
    WordCountTable word_counts_;
    PairCountTable pair_counts_;
    TripleCountTable triple_counts_;
};

// Asked between chunks: true when the job should stop (it then raises OperationCancelled).
using StopRequested = std::function<bool()>;

// One database's counts, pairs and triples.
struct EntityStreamCounts {
    DatabaseBatchRecord record;
    PairCountTable pairs;
    TripleCountTable triples;
};

// The database's role ("unknown" when it has none); raises FormatError "seed database" for a
// seed database.
std::string _read_role(const std::filesystem::path& path);

// Streams one database's source into counts, interning its words in `words`. Raises the
// first problem it meets.
EntityStreamCounts analyze_entity_stream(const std::filesystem::path& path, WordTable& words,
                                         const StopRequested& stop_requested = {});

// Analyses many databases: duplicates (by resolved path) are dropped, every database that
// cannot be analysed is listed in `skipped` with its reason, and nothing of it is counted.
BatchResult analyze_databases(const std::vector<std::filesystem::path>& paths,
                              const StopRequested& stop_requested = {});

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
