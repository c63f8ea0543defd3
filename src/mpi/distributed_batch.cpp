#include "distributed_batch.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include <sys/resource.h>

#include "../cli/batch_sources.hpp"
#include "../cli/cli_common.hpp"
#include "batch/batch_processing.hpp"
#include "batch/batch_result.hpp"
#include "batch/corpus_measures.hpp"
#include "batch/detail/memory_guard.hpp"
#include "batch/detail/populated_allocator.hpp"
#include "batch/listings.hpp"
#include "batch/stream_counter.hpp"
#include "reports/batch_reports.hpp"
#include "storage/entity_reader.hpp"
#include "text/case_folding.hpp"
#include "text/text_format.hpp"
#include "text/unicode_table.hpp"
#include "text/utf8.hpp"

namespace korvane::mpi {

namespace {

namespace fs = std::filesystem;

constexpr const char* PROGRAM = "korvane-batch-mpi";
constexpr WordId DROPPED = std::numeric_limits<WordId>::max();
// A process hands its counts over once this many bytes wait to go out, and streams on after.
constexpr std::size_t ROUND_BYTES = std::size_t{4} << 20;
// Distinct triples a process gathers from the database it streams before it sends them.
constexpr std::size_t LOCAL_TRIPLES = std::size_t{1} << 16;
// Where each process leaves its share of the CSV tables, inside the CSV directory.
constexpr const char* PARTS_DIR = ".korvane-batch-mpi-parts";

void print_error(const std::string& message) {
    cli::print_err(std::string(PROGRAM) + ": " + message);
}

// A run-wide failure: it ends the run, where a failure of one database only skips it.
class RunFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A hash of a spelling that every process computes alike: FNV-1a, then mixed.
std::uint64_t spelling_hash(std::string_view utf8) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : utf8) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
    }
    return mix64(h);
}

// Pairs and triples belong to the owner of their first two words, so that every continuation
// of a pair is on one process.
std::uint64_t pair_hash(std::uint64_t first, std::uint64_t second) {
    return mix64(first * 0x9E3779B97F4A7C15ULL + second);
}

enum Kind : std::uint64_t {
    TRIPLE_ADD = 0,
    TRIPLE_TAKE_BACK = 1,
    PAIR_ADD = 2,
    PAIR_TAKE_BACK = 3,
    WORD = 4,  // a word's count in one database
};

struct Job {
    std::uint64_t index = 0;  // among the resolved paths
    fs::path path;
};

// What rank 0 hears of a database a process streamed.
struct Streamed {
    std::uint64_t index = 0;
    bool failed = false;
    std::string reason;
    std::uint64_t letter_count = 0;
    std::uint64_t word_count = 0;
    std::vector<std::pair<char32_t, std::int64_t>> letters;
};

using cli::check_sources;
using cli::csv_field;
using cli::measure;
using cli::shown_path;

void write_file(const fs::path& path, const std::string& bytes, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << bytes;
    out.close();
    if (!out) throw RunFailure("cannot write '" + path.string() + "'");
}

// A sorted share of a CSV table: records of (count, keys..., row), in the table's order.
// Rank 0 merges the shares of all processes into the table.
class SortedPart {
  public:
    explicit SortedPart(const fs::path& path) : path_(path), out_(path, std::ios::binary) {
        if (!out_) throw RunFailure("cannot write '" + path.string() + "'");
    }
    void add(std::uint64_t count, const std::vector<std::string_view>& keys,
             const std::string& row) {
        ByteWriter w(buffer_);
        w.number(count);
        for (const std::string_view key : keys) w.text(key);
        w.text(row);
        if (buffer_.size() > (1u << 20)) flush();
    }
    void close() {
        flush();
        out_.close();
        if (!out_) throw RunFailure("cannot write '" + path_.string() + "'");
    }

  private:
    void flush() {
        out_ << buffer_;
        buffer_.clear();
    }
    fs::path path_;
    std::ofstream out_;
    std::string buffer_;
};

// Reads a SortedPart back one record at a time.
class PartReader {
  public:
    PartReader(const fs::path& path, std::size_t keys) : in_(path, std::ios::binary), keys_(keys) {
        if (!in_) throw RunFailure("cannot read '" + path.string() + "'");
    }
    bool next() {
        if (in_.peek() == std::char_traits<char>::eof()) return false;
        count = number();
        key.resize(keys_);
        for (std::string& k : key) k = text();
        row = text();
        return true;
    }
    std::uint64_t count = 0;
    std::vector<std::string> key;
    std::string row;

  private:
    std::uint64_t number() {
        std::uint64_t value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            const int c = in_.get();
            if (c == std::char_traits<char>::eof()) throw RunFailure("a part file ended early");
            value |= static_cast<std::uint64_t>(c & 0x7F) << shift;
            if ((c & 0x80) == 0) return value;
        }
        throw RunFailure("a malformed part file");
    }
    std::string text() {
        std::string s(number(), '\0');
        in_.read(s.data(), static_cast<std::streamsize>(s.size()));
        if (!in_) throw RunFailure("a part file ended early");
        return s;
    }
    std::ifstream in_;
    std::size_t keys_;
};

// Merges the sorted parts of every process into one CSV table: count descending, then the
// keys in code-point order (UTF-8 bytes compare in the same order).
void merge_parts(const fs::path& parts, const std::string& name, int processes, std::size_t keys,
                 const fs::path& table, std::string_view header) {
    std::vector<std::unique_ptr<PartReader>> readers;
    for (int rank = 0; rank < processes; ++rank) {
        readers.push_back(
            std::make_unique<PartReader>(parts / (name + "." + std::to_string(rank)), keys));
    }
    const auto after = [&](std::size_t a, std::size_t b) {
        const PartReader& x = *readers[a];
        const PartReader& y = *readers[b];
        if (x.count != y.count) return x.count < y.count;
        return x.key > y.key;
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(after)> heads(after);
    for (std::size_t i = 0; i < readers.size(); ++i) {
        if (readers[i]->next()) heads.push(i);
    }
    std::ofstream out(table, std::ios::binary | std::ios::trunc);
    if (!out) throw RunFailure("cannot write '" + table.string() + "'");
    out << header << '\n';
    while (!heads.empty()) {
        const std::size_t i = heads.top();
        heads.pop();
        out << readers[i]->row << '\n';
        if (readers[i]->next()) heads.push(i);
    }
    out.close();
    if (!out) throw RunFailure("cannot write '" + table.string() + "'");
}

std::uint64_t peak_memory_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss);
}

// What one process counts and owns.
class Share {
  public:
    Share(Processes& processes, const DistributedBatchOptions& options)
        : processes_(processes),
          options_(options),
          words_(std::make_shared<WordTable>()),
          out_(static_cast<std::size_t>(processes.size())) {
        // The owned triples and the pairs made from them ask before they grow, as the batch's
        // do: a process short of memory ends the run with the batch's message instead of being
        // killed by the system.
        triples_.set_guard(&guard_);
    }

    // Streams `jobs` and takes in what the others send, until every process is done.
    void count(const std::vector<Job>& jobs, const fs::path& parts) {
        parts_ = parts;
        for (const Job& job : jobs) {
            stream(job);
            abort_if_told(processes_.rank());
        }
        while (round(false)) {}
        // Every triple is here now: the pairs are those the triples begin, as the batch makes
        // them, and the pairs that came by themselves.
        triples_.shrink_to_fit();
        pairs_ = pairs_begun_by(triples_, &guard_);
        cut_pairs_.for_each([this](const WordPair& p, std::uint64_t n) { pairs_.add(p, n); });
        cut_pairs_ = PairCountTable();
        extend_caches();  // no word is interned from here on: spellings stay where they are
    }

    [[nodiscard]] const std::vector<Streamed>& streamed() const { return streamed_; }
    [[nodiscard]] const WordTable& words() const { return *words_; }
    [[nodiscard]] const WordCountTable& word_counts() const { return word_counts_; }
    [[nodiscard]] const PairCountTable& pairs() const { return pairs_; }
    [[nodiscard]] const TripleCountTable& triples() const { return triples_; }

    // The process that owns a word, and the one that owns a pair (and the triples it begins).
    [[nodiscard]] std::size_t word_owner(std::uint64_t hash) const {
        return hash % static_cast<std::uint64_t>(processes_.size());
    }
    [[nodiscard]] std::size_t pair_owner(std::uint64_t first, std::uint64_t second) const {
        return pair_hash(first, second) % static_cast<std::uint64_t>(processes_.size());
    }
    // A word's UTF-8 spelling: a view that holds until another word is interned (the block of
    // spellings may move when it grows).
    std::string_view spelling(WordId id) {
        extend_caches();
        return {utf8_.begin() + utf8_starts_[id],
                static_cast<std::size_t>(utf8_starts_[id + 1] - utf8_starts_[id])};
    }
    std::uint64_t hash(WordId id) {
        extend_caches();
        return hash_[id];
    }

    // Every word's count in each database it occurs in, by word id (kept for the CSV tables).
    [[nodiscard]] const std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>>&
    word_databases() const {
        return word_databases_;
    }

    // Hands over what waits to go out and takes in what came; true while any process has
    // more to send.
    bool round(bool more) {
        const Processes::Received incoming = processes_.exchange(out_);
        for (std::string& buffer : out_) std::string().swap(buffer);  // the memory goes too
        out_bytes_ = 0;
        make_room(incoming.from);
        for (const std::string_view buffer : incoming.from) take_in(buffer);
        return processes_.any(more);
    }

  private:
    // Every word's UTF-8 spelling, end to end in one block, and its hash: a string object per
    // word would cost more than the spelling itself, for every word of the whole vocabulary.
    void extend_caches() {
        const std::size_t words = words_->size();
        if (cached_ == words) return;
        if (utf8_starts_.empty()) utf8_starts_.extend(1);
        grow_to(utf8_starts_, words + 1);
        grow_to(hash_, words);
        std::string utf8;
        for (; cached_ < words; ++cached_) {
            utf8 = to_utf8(words_->word(static_cast<WordId>(cached_)));
            const std::size_t at = utf8_starts_[cached_];
            grow_to(utf8_, at + utf8.size());
            std::copy(utf8.begin(), utf8.end(), utf8_.begin() + at);
            utf8_starts_[cached_ + 1] = at + utf8.size();
            hash_[cached_] = spelling_hash(utf8);
        }
    }
    // Room for n elements, at least doubling, so that the arrays grow in few steps.
    template <class T>
    static void grow_to(GrowableArray<T>& array, std::size_t n) {
        if (n > array.size()) array.extend(std::max(n, array.size() * 2));
    }

    // The id a word is counted under once folded and checked against the stop words.
    WordId filtered(WordId id) {
        const WordFilter& filter = options_.filter;
        if (!filter.active()) return id;
        while (filtered_.size() <= id) {
            const auto next = static_cast<WordId>(filtered_.size());
            std::u32string key(words_->word(next));
            if (filter.fold_case) key = fold_case(key);
            filtered_.push_back(filter.stop_words.count(key) != 0 ? DROPPED : words_->intern(key));
        }
        return filtered_[id];
    }

    // A pair or a triple, with its count, to the owner of its first two words.
    void send_words(Kind kind, std::initializer_list<WordId> ids, std::uint64_t n) {
        std::string& out = out_[pair_owner(hash(ids.begin()[0]), hash(ids.begin()[1]))];
        const std::size_t before = out.size();
        ByteWriter w(out);
        w.number(kind);
        for (const WordId id : ids) w.text(spelling(id));
        w.number(n);
        out_bytes_ += out.size() - before;
    }

    // Sends the triples gathered, through the word filter. A pair is counted by its owner from
    // the triples it begins, which live there too; only a pair whose next word was dropped
    // goes out by itself.
    void send_counts(const TripleCountTable& triples, bool add) {
        triples.for_each([&](const WordTriple& t, std::uint64_t n) {
            const WordId a = filtered(t.first);
            const WordId b = filtered(t.second);
            if (a == DROPPED || b == DROPPED) return;
            const WordId c = filtered(t.third);
            if (c != DROPPED) {
                send_words(add ? TRIPLE_ADD : TRIPLE_TAKE_BACK, {a, b, c}, n);
            } else {
                send_words(add ? PAIR_ADD : PAIR_TAKE_BACK, {a, b}, n);
            }
        });
    }

    // Streams one database; a database that fails is skipped with its reason, and what it
    // had sent is taken back.
    void stream(const Job& job) {
        std::size_t pieces = 0;
        std::size_t pieces_sent = 0;  // the triples of the first pieces_sent pieces went out
        std::optional<EntityStreamCounter> counter;
        try {
            (void)_read_role(job.path);
            // With --verify, checked as the batch checks a source.
            std::optional<SourceCheck> check;
            if (options_.verify) check.emplace(job.path);
            counter.emplace(*words_);
            EntityChunkReader reader = iter_entity_chunks(job.path);
            std::string piece;
            while (reader.next_utf8(piece)) {
                if (check) check->feed(piece);
                counter->feed_utf8(piece);
                ++pieces;
                if (counter->triple_counts().size() >= LOCAL_TRIPLES) {
                    send_counts(counter->triple_counts(), true);
                    counter->triple_counts() = TripleCountTable();
                    pieces_sent = pieces;
                    if (out_bytes_ >= ROUND_BYTES) round(true);
                }
            }
            if (check) check->finish();
            counter->finish();
        } catch (const RunFailure&) {
            throw;
        } catch (const std::exception& e) {
            Streamed failed;
            failed.index = job.index;
            failed.failed = true;
            failed.reason = e.what();
            streamed_.push_back(std::move(failed));
            if (pieces_sent > 0) take_back(job, pieces_sent);
            return;
        }
        finish(job, *counter);
    }

    // Sends the last triples of a database streamed whole, its last pair, and its words'
    // counts.
    void finish(const Job& job, EntityStreamCounter& counter) {
        send_counts(counter.triple_counts(), true);
        if (const std::optional<WordPair> last = counter.last_pair()) {
            const WordId a = filtered(last->first);
            const WordId b = filtered(last->second);
            if (a != DROPPED && b != DROPPED) send_words(PAIR_ADD, {a, b}, 1);
        }

        Streamed done;
        done.index = job.index;
        done.letters = counter.letters().entries();
        done.letter_count = counter.letter_count();
        std::uint64_t dropped = 0;
        WordCountTable words;
        words.reserve(counter.word_counts().size());  // filled in the order of its hashes
        counter.word_counts().for_each([&](WordId id, std::uint64_t n) {
            const WordId f = filtered(id);
            if (f == DROPPED) {
                dropped += n;
            } else {
                words.add(f, n);
            }
        });
        done.word_count = counter.word_count() - dropped;
        words.for_each([&](WordId id, std::uint64_t n) {
            std::string& out = out_[word_owner(hash(id))];
            const std::size_t before = out.size();
            ByteWriter w(out);
            w.number(WORD);
            w.text(spelling(id));
            w.number(job.index);
            w.number(n);
            out_bytes_ += out.size() - before;
        });
        if (!options_.csv_dir.empty()) write_database_words(job, words);
        streamed_.push_back(std::move(done));
        if (out_bytes_ >= ROUND_BYTES) round(true);
    }

    // The database's rows of database_words.csv, in the order of korvane-cli's.
    void write_database_words(const Job& job, const WordCountTable& words) {
        std::vector<std::pair<std::uint64_t, WordId>> rows;
        words.for_each([&](WordId id, std::uint64_t n) {
            if (n >= options_.min_count) rows.emplace_back(n, id);
        });
        std::sort(rows.begin(), rows.end(), [this](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            return words_->word(a.second) < words_->word(b.second);
        });
        const std::string path = csv_field(shown_path(job.path));
        std::string text;
        for (const auto& [n, id] : rows) {
            text += path + "," + csv_field(spelling(id)) + "," + std::to_string(n) + "\n";
        }
        write_file(parts_ / ("database_words." + std::to_string(job.index)), text);
    }

    // Takes back the triples and pairs of the first `pieces` pieces of a database that failed
    // after they went out: its source is read again as far.
    void take_back(const Job& job, std::size_t pieces) {
        try {
            EntityStreamCounter counter(*words_);
            EntityChunkReader reader = iter_entity_chunks(job.path);
            std::string piece;
            for (std::size_t i = 0; i < pieces; ++i) {
                if (!reader.next_utf8(piece)) throw std::runtime_error("shorter");
                counter.feed_utf8(piece);
            }
            send_counts(counter.triple_counts(), false);
        } catch (const std::exception&) {
            throw RunFailure("the counts of '" + job.path.string() +
                             "' could not be taken back: its source reads differently now");
        }
    }

    WordId intern(std::string_view utf8) { return words_->intern_utf8(utf8); }

    // Room in the owned tables for every entry of a round, before it is added. The entries
    // come in the order of the sender's table, which is the order of their hashes here too:
    // added in that order to a table that grows only once it is full overall, they would pile
    // up in its front part in one run that every add walks.
    void make_room(const std::vector<std::string_view>& incoming) {
        std::size_t triples = 0;
        std::size_t pairs = 0;
        std::size_t words = 0;
        for (const std::string_view buffer : incoming) {
            ByteReader r(buffer);
            while (!r.done()) {
                const std::uint64_t kind = r.number();
                const int texts = kind <= TRIPLE_TAKE_BACK ? 3 : kind <= PAIR_TAKE_BACK ? 2 : 1;
                for (int i = 0; i < texts; ++i) (void)r.text();
                (void)r.number();
                if (kind == WORD) (void)r.number();
                triples += kind == TRIPLE_ADD;
                pairs += kind == PAIR_ADD;
                words += kind == WORD;
            }
        }
        triples_.reserve(triples_.size() + triples);
        cut_pairs_.reserve(cut_pairs_.size() + pairs);
        word_counts_.reserve(word_counts_.size() + words);
    }

    void take_in(std::string_view buffer) {
        ByteReader r(buffer);
        while (!r.done()) {
            const std::uint64_t kind = r.number();
            if (kind == TRIPLE_ADD || kind == TRIPLE_TAKE_BACK) {
                const WordId a = intern(r.text());
                const WordId b = intern(r.text());
                const WordId c = intern(r.text());
                const std::uint64_t n = r.number();
                if (kind == TRIPLE_ADD) {
                    triples_.add(WordTriple{a, b, c}, n);
                } else if (!triples_.subtract(WordTriple{a, b, c}, n)) {
                    throw RunFailure("counts taken back that were never added");
                }
            } else if (kind == PAIR_ADD || kind == PAIR_TAKE_BACK) {
                const WordId a = intern(r.text());
                const WordId b = intern(r.text());
                const std::uint64_t n = r.number();
                if (kind == PAIR_ADD) {
                    cut_pairs_.add(WordPair{a, b}, n);
                } else if (!cut_pairs_.subtract(WordPair{a, b}, n)) {
                    throw RunFailure("counts taken back that were never added");
                }
            } else if (kind == WORD) {
                const WordId id = intern(r.text());
                const auto database = static_cast<std::uint32_t>(r.number());
                const std::uint64_t n = r.number();
                word_counts_.add(id, n);
                if (!options_.csv_dir.empty()) {
                    if (word_databases_.size() <= id) word_databases_.resize(id + 1);
                    word_databases_[id].emplace_back(database, n);
                }
            } else {
                throw RunFailure("a malformed message between processes");
            }
        }
    }

    Processes& processes_;
    const DistributedBatchOptions& options_;
    std::shared_ptr<WordTable> words_;
    GrowableArray<char> utf8_;  // the spellings of words 0 to cached_, in order
    GrowableArray<std::uint64_t>
        utf8_starts_;                    // where each begins in utf8_, and where the last ends
    GrowableArray<std::uint64_t> hash_;  // by word id
    std::size_t cached_ = 0;
    std::vector<WordId> filtered_;
    std::vector<std::string> out_;  // by process
    std::size_t out_bytes_ = 0;
    std::vector<Streamed> streamed_;
    fs::path parts_;

    WordCountTable word_counts_;
    MemoryGuard guard_{MemoryGuard::cap_from_environment()};
    PairCountTable pairs_;      // made from the triples once every process is done
    PairCountTable cut_pairs_;  // pairs that begin no triple counted here
    TripleCountTable triples_;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> word_databases_;
};

void write_streamed(ByteWriter& w, const Streamed& s) {
    w.number(s.index);
    w.number(s.failed ? 1 : 0);
    w.text(s.reason);
    w.number(s.letter_count);
    w.number(s.word_count);
    w.number(s.letters.size());
    for (const auto& [letter, n] : s.letters) {
        w.number(letter);
        w.number(static_cast<std::uint64_t>(n));
    }
}

Streamed read_streamed(ByteReader& r) {
    Streamed s;
    s.index = r.number();
    s.failed = r.number() != 0;
    s.reason = std::string(r.text());
    s.letter_count = r.number();
    s.word_count = r.number();
    const std::uint64_t letters = r.number();
    for (std::uint64_t i = 0; i < letters; ++i) {
        const auto letter = static_cast<char32_t>(r.number());
        s.letters.emplace_back(letter, static_cast<std::int64_t>(r.number()));
    }
    return s;
}

// A row of a listing as it travels: its count and its words.
struct Ranked {
    std::uint64_t count = 0;
    std::vector<std::u32string> words;
};

bool ranked_before(const Ranked& a, const Ranked& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.words < b.words;
}

// Every process's first `limit` rows, merged at rank 0 into the first `limit` of all: the
// order is total, so the first rows of all are among the first rows of each.
std::vector<Ranked> merge_top(Processes& processes, const std::vector<Ranked>& mine,
                              std::size_t limit) {
    std::string bytes;
    ByteWriter w(bytes);
    for (const Ranked& row : mine) {
        w.number(row.count);
        w.number(row.words.size());
        for (const std::u32string& word : row.words) w.text(to_utf8(word));
    }
    std::vector<Ranked> all;
    for (const std::string& part : processes.gather(bytes, 0)) {
        ByteReader r(part);
        while (!r.done()) {
            Ranked row;
            row.count = r.number();
            const std::uint64_t n = r.number();
            for (std::uint64_t i = 0; i < n; ++i) row.words.push_back(from_utf8(r.text()));
            all.push_back(std::move(row));
        }
    }
    std::sort(all.begin(), all.end(), ranked_before);
    if (all.size() > limit) all.resize(limit);
    return all;
}

// What rank 0 gathers of the whole run.
struct Gathered {
    std::vector<DatabaseBatchRecord> records;   // paths and totals only
    std::vector<std::uint64_t> record_indices;  // of each record among the resolved paths
    std::vector<std::pair<fs::path, std::string>> skipped;
    SymbolCounts letter_counts;
    std::uint64_t total_words = 0;
    std::uint64_t unique_words = 0;
    std::uint64_t unique_pairs = 0;
    std::uint64_t unique_triples = 0;
};

// The batch report from the merged counts and the top words of every process, through the
// core's own report builder.
std::u32string batch_report(const Gathered& g, const std::vector<Ranked>& top,
                            std::size_t word_limit, bool case_folded) {
    BatchReportFigures figures{
        g.records, g.skipped, g.letter_counts, g.total_words, g.unique_words, case_folded, {}};
    figures.top_words.reserve(top.size());
    for (const Ranked& entry : top) figures.top_words.push_back({entry.words[0], entry.count, 0});
    return build_batch_report(figures, word_limit);
}

// The relationships report from the merged top pairs and triples, the same way.
std::u32string relationships_report(const Gathered& g, const std::vector<Ranked>& pairs,
                                    const std::vector<Ranked>& triples, std::size_t limit) {
    RelationshipListings listings;
    listings.limit = limit;
    listings.pairs.reserve(pairs.size());
    for (const Ranked& p : pairs) listings.pairs.push_back({p.words[0], p.words[1], p.count, {}});
    listings.triples.reserve(triples.size());
    for (const Ranked& t : triples)
        listings.triples.push_back({t.words[0], t.words[1], t.words[2], t.count});
    return build_relationships_report(
        RelationshipTotals{g.records.size(), g.unique_pairs, g.unique_triples}, listings);
}

// The words of a triple, to order candidates by spelling.
using Spelled = std::tuple<std::u32string_view, std::u32string_view, std::u32string_view>;

// A sentence by weighted trigram continuation, drawn as generate_trigram_sentence draws it:
// the start triple among those whose first word begins with an uppercase character (all of
// them when none does) in the order of their spellings, then each third word among the
// continuations of the last two words in the order of its spelling; each draw is uniform over
// [0, total weight) and a scan of the cumulative weights. Rank 0 owns the random source.
std::vector<std::u32string> distributed_sentence(Processes& processes, Share& share,
                                                 std::mt19937_64* random, std::size_t max_words) {
    const WordTable& words = share.words();
    const auto upper = [&words](WordId id) {
        const std::u32string_view word = words.word(id);
        return !word.empty() && unicode::is_uppercase(word.front());
    };
    bool has_upper = false;
    share.triples().for_each(
        [&](const WordTriple& t, std::uint64_t) { has_upper = has_upper || upper(t.first); });
    const bool only_upper = processes.any(has_upper);
    struct Candidate {
        WordTriple triple;
        std::uint64_t count;
    };
    std::vector<Candidate> candidates;
    share.triples().for_each([&](const WordTriple& t, std::uint64_t n) {
        if (!only_upper || upper(t.first)) candidates.push_back(Candidate{t, n});
    });
    const auto spelled = [&words](const WordTriple& t) {
        return Spelled{words.word(t.first), words.word(t.second), words.word(t.third)};
    };
    std::sort(candidates.begin(), candidates.end(),
              [&spelled](const Candidate& a, const Candidate& b) {
                  return spelled(a.triple) < spelled(b.triple);
              });
    std::vector<std::uint64_t> before(candidates.size() + 1, 0);  // weight before each
    for (std::size_t i = 0; i < candidates.size(); ++i)
        before[i + 1] = before[i] + candidates[i].count;
    const std::uint64_t total = processes.sum(before.back());

    const auto draw = [&](std::uint64_t weight) {
        std::uint64_t r = 0;
        if (random) r = std::uniform_int_distribution<std::uint64_t>(0, weight - 1)(*random);
        return processes.broadcast(r, 0);
    };

    // The start: the candidate at cumulative weight r in the order of all processes'
    // candidates, found by halving: a pivot from the process with the most candidates left
    // splits every process's range, and the weights below it are summed.
    std::uint64_t r = draw(total);
    std::size_t lo = 0;
    std::size_t hi = candidates.size();
    std::vector<std::u32string> start;
    for (;;) {
        const int pivot_rank = processes.rank_of_max(hi - lo);
        std::string pivot;
        std::uint64_t pivot_weight = 0;
        if (processes.rank() == pivot_rank) {
            const Candidate& c = candidates[lo + (hi - lo) / 2];
            ByteWriter w(pivot);
            w.text(share.spelling(c.triple.first));
            w.text(share.spelling(c.triple.second));
            w.text(share.spelling(c.triple.third));
            pivot_weight = c.count;
        }
        processes.broadcast(pivot, pivot_rank);
        pivot_weight = processes.broadcast(pivot_weight, pivot_rank);
        ByteReader pr(pivot);
        std::vector<std::u32string> key;
        for (int i = 0; i < 3; ++i) key.push_back(from_utf8(pr.text()));
        const Spelled k{key[0], key[1], key[2]};
        const auto at = std::lower_bound(
            candidates.begin() + static_cast<std::ptrdiff_t>(lo),
            candidates.begin() + static_cast<std::ptrdiff_t>(hi), k,
            [&spelled](const Candidate& c, const Spelled& s) { return spelled(c.triple) < s; });
        const auto p = static_cast<std::size_t>(at - candidates.begin());
        const std::uint64_t below = processes.sum(before[p] - before[lo]);
        if (r < below) {
            hi = p;
        } else if (r < below + pivot_weight) {
            start = std::move(key);
            break;
        } else {
            r -= below + pivot_weight;
            lo = p + (processes.rank() == pivot_rank ? 1 : 0);
        }
    }

    std::vector<std::u32string> sentence = std::move(start);
    while (sentence.size() < max_words) {
        const std::string a = to_utf8(sentence[sentence.size() - 2]);
        const std::string b = to_utf8(sentence.back());
        const auto owner = static_cast<int>(share.pair_owner(spelling_hash(a), spelling_hash(b)));
        std::vector<std::pair<std::u32string_view, std::uint64_t>> next;
        if (processes.rank() == owner) {
            const auto ia = words.find(sentence[sentence.size() - 2]);
            const auto ib = words.find(sentence.back());
            if (ia && ib) {
                share.triples().for_each([&](const WordTriple& t, std::uint64_t n) {
                    if (t.first == *ia && t.second == *ib)
                        next.emplace_back(words.word(t.third), n);
                });
            }
            std::sort(next.begin(), next.end());
        }
        std::uint64_t weight = 0;
        for (const auto& entry : next) weight += entry.second;
        weight = processes.broadcast(weight, owner);
        if (weight == 0) break;
        std::uint64_t pick = draw(weight);
        std::string third;
        if (processes.rank() == owner) {
            for (const auto& [word, n] : next) {
                if (pick < n) {
                    third = to_utf8(word);
                    break;
                }
                pick -= n;
            }
        }
        processes.broadcast(third, owner);
        sentence.push_back(from_utf8(third));
    }
    return sentence;
}

// The CSV tables of korvane-cli batch --csv, each process writing its share.
void write_csv(Processes& processes, Share& share, const Gathered* g,
               const std::vector<std::uint64_t>& database_words, std::uint64_t corpus_words,
               const fs::path& dir, const fs::path& parts, std::uint64_t min_count) {
    const std::string rank = std::to_string(processes.rank());
    const WordTable& words = share.words();

    // words.csv: each word with the databases it occurs in and its dispersion.
    {
        SortedPart part(parts / ("words." + rank));
        std::vector<std::pair<WordId, std::uint64_t>> rows;
        share.word_counts().for_each([&](WordId id, std::uint64_t n) {
            if (n >= min_count) rows.emplace_back(id, n);
        });
        std::sort(rows.begin(), rows.end(), [&words](const auto& a, const auto& b) {
            if (a.second != b.second) return a.second > b.second;
            return words.word(a.first) < words.word(b.first);
        });
        for (const auto& [id, total] : rows) {
            auto in = share.word_databases()[id];
            std::sort(in.begin(), in.end());
            double deviation = 0.0;
            double share_present = 0.0;
            for (const auto& [database, n] : in) {
                const double s = static_cast<double>(database_words[database]) /
                                 static_cast<double>(corpus_words);
                const double v = static_cast<double>(n) / static_cast<double>(total);
                deviation += std::abs(v - s);
                share_present += s;
            }
            const double dp = std::clamp(0.5 * (deviation + (1.0 - share_present)), 0.0, 1.0);
            const std::string_view word = share.spelling(id);
            part.add(total, {word},
                     csv_field(word) + "," + std::to_string(total) + "," +
                         std::to_string(in.size()) + "," + measure(dp));
        }
        part.close();
    }

    // pairs.csv needs each word's count as a first and as a second word of all pairs: the
    // owners of the words sum them, and each process asks for those of its pairs' words.
    const std::size_t n = static_cast<std::size_t>(processes.size());
    std::vector<std::uint64_t> as_first(words.size(), 0);
    std::vector<std::uint64_t> as_second(words.size(), 0);
    std::uint64_t pairs_total = 0;
    share.pairs().for_each([&](const WordPair& p, std::uint64_t c) {
        as_first[p.first] += c;
        as_second[p.second] += c;
        pairs_total += c;
    });
    pairs_total = processes.sum(pairs_total);
    // Rows of a word with its counts as a first and as a second word, from every process.
    const auto read_sums = [&words](const Processes::Received& received, auto take) {
        for (const std::string_view buffer : received.from) {
            ByteReader br(buffer);
            while (!br.done()) {
                const std::optional<WordId> id = words.find(from_utf8(br.text()));
                if (!id) throw RunFailure("a word the process does not know");
                const std::uint64_t first = br.number();
                const std::uint64_t second = br.number();
                take(*id, first, second);
            }
        }
    };
    std::vector<std::string> out(n);
    for (std::size_t id = 0; id < as_first.size(); ++id) {
        if (as_first[id] == 0 && as_second[id] == 0) continue;
        const auto w = static_cast<WordId>(id);
        ByteWriter bw(out[share.word_owner(share.hash(w))]);
        bw.text(share.spelling(w));
        bw.number(as_first[id]);
        bw.number(as_second[id]);
    }
    std::vector<std::uint64_t> owned_first(words.size(), 0);
    std::vector<std::uint64_t> owned_second(words.size(), 0);
    read_sums(processes.exchange(out), [&](WordId id, std::uint64_t first, std::uint64_t second) {
        owned_first[id] += first;
        owned_second[id] += second;
    });
    // The questions: every word of a listed pair, once.
    for (std::string& buffer : out) buffer.clear();
    std::vector<bool> asked(words.size(), false);
    share.pairs().for_each([&](const WordPair& p, std::uint64_t c) {
        if (c < min_count) return;
        for (const WordId w : {p.first, p.second}) {
            if (asked[w]) continue;
            asked[w] = true;
            ByteWriter(out[share.word_owner(share.hash(w))]).text(share.spelling(w));
        }
    });
    std::vector<std::string> answers(n);
    {
        const Processes::Received questions = processes.exchange(out);
        for (std::size_t from = 0; from < n; ++from) {
            ByteReader br(questions.from[from]);
            ByteWriter bw(answers[from]);
            while (!br.done()) {
                const std::string_view word = br.text();
                const std::optional<WordId> id = words.find(from_utf8(word));
                bw.text(word);
                bw.number(id ? owned_first[*id] : 0);
                bw.number(id ? owned_second[*id] : 0);
            }
        }
    }
    std::fill(as_first.begin(), as_first.end(), 0);
    std::fill(as_second.begin(), as_second.end(), 0);
    read_sums(processes.exchange(answers),
              [&](WordId id, std::uint64_t first, std::uint64_t second) {
                  as_first[id] = first;
                  as_second[id] = second;
              });
    {
        SortedPart part(parts / ("pairs." + rank));
        std::vector<std::pair<WordPair, std::uint64_t>> rows;
        share.pairs().for_each([&](const WordPair& p, std::uint64_t c) {
            if (c >= min_count) rows.emplace_back(p, c);
        });
        std::sort(rows.begin(), rows.end(), [&words](const auto& a, const auto& b) {
            if (a.second != b.second) return a.second > b.second;
            const std::u32string_view a1 = words.word(a.first.first);
            const std::u32string_view b1 = words.word(b.first.first);
            if (a1 != b1) return a1 < b1;
            return words.word(a.first.second) < words.word(b.first.second);
        });
        for (const auto& [p, c] : rows) {
            const PairAssociation a =
                pair_association(c, as_first[p.first], as_second[p.second], pairs_total);
            const std::string_view first = share.spelling(p.first);
            const std::string_view second = share.spelling(p.second);
            part.add(c, {first, second},
                     csv_field(first) + "," + csv_field(second) + "," + std::to_string(c) + "," +
                         measure(a.pmi) + "," + measure(a.log_likelihood) + "," +
                         measure(a.t_score));
        }
        part.close();
    }
    {
        SortedPart part(parts / ("triples." + rank));
        std::vector<std::pair<WordTriple, std::uint64_t>> rows;
        share.triples().for_each([&](const WordTriple& t, std::uint64_t c) {
            if (c >= min_count) rows.emplace_back(t, c);
        });
        const auto spelled = [&words](const WordTriple& t) {
            return Spelled{words.word(t.first), words.word(t.second), words.word(t.third)};
        };
        std::sort(rows.begin(), rows.end(), [&spelled](const auto& a, const auto& b) {
            if (a.second != b.second) return a.second > b.second;
            return spelled(a.first) < spelled(b.first);
        });
        for (const auto& [t, c] : rows) {
            const std::string_view first = share.spelling(t.first);
            const std::string_view second = share.spelling(t.second);
            const std::string_view third = share.spelling(t.third);
            part.add(c, {first, second, third},
                     csv_field(first) + "," + csv_field(second) + "," + csv_field(third) + "," +
                         std::to_string(c));
        }
        part.close();
    }
    // Every part is written before rank 0 reads them.
    (void)processes.sum(0);
    if (!g) return;

    fs::create_directories(dir);
    {
        std::string text = "letter,count\n";
        for (const auto& [letter, c] : sorted_letters(g->letter_counts)) {
            if (static_cast<std::uint64_t>(c) < min_count) break;
            text += csv_field(to_utf8(std::u32string(1, letter))) + "," + std::to_string(c) + "\n";
        }
        write_file(dir / "letters.csv", text);
    }
    const int np = processes.size();
    merge_parts(parts, "words", np, 1, dir / "words.csv", "word,count,databases,dp");
    {
        const fs::path table = dir / "database_words.csv";
        std::ofstream rows(table, std::ios::binary | std::ios::trunc);
        rows << "path,word,count\n";
        for (const std::uint64_t index : g->record_indices) {
            std::ifstream in(parts / ("database_words." + std::to_string(index)), std::ios::binary);
            if (!in) throw RunFailure("a process left no rows for database_words.csv");
            // Inserting an empty stream would fail the output.
            if (in.peek() != std::char_traits<char>::eof()) rows << in.rdbuf();
        }
        rows.close();
        if (!rows) throw RunFailure("cannot write '" + table.string() + "'");
    }
    merge_parts(parts, "pairs", np, 2, dir / "pairs.csv",
                "first,second,count,pmi,log_likelihood,t_score");
    merge_parts(parts, "triples", np, 3, dir / "triples.csv", "first,second,third,count");
    {
        std::string text = "path,letters,words,source_sha256\n";
        for (const DatabaseBatchRecord& record : g->records) {
            std::string digest;
            try {
                for (const auto& [key, value] : read_metadata(record.path)) {
                    if (key == metadata_key::SOURCE_SHA256) digest = value;
                }
            } catch (const std::exception&) {
                // The database was read a moment ago; a digest that cannot be read stays empty.
            }
            text += csv_field(shown_path(record.path)) + "," + std::to_string(record.letter_count) +
                    "," + std::to_string(record.word_count) + "," + csv_field(digest) + "\n";
        }
        write_file(dir / "databases.csv", text);
    }
    {
        std::string text = "path,reason\n";
        for (const auto& [path, reason] : g->skipped) {
            text += csv_field(shown_path(path)) + "," + csv_field(to_valid_utf8(reason)) + "\n";
        }
        write_file(dir / "skipped.csv", text);
    }
}

// The databases dealt out by size, largest first, each to the process with the fewest bytes
// so far; the jobs of one process stay in the batch's order.
std::vector<std::vector<Job>> deal(const std::vector<Job>& jobs, int processes) {
    std::vector<std::pair<std::uintmax_t, std::size_t>> by_size;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(jobs[i].path, ec);
        by_size.emplace_back(ec ? 0 : size, i);
    }
    std::stable_sort(by_size.begin(), by_size.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::uintmax_t> load(static_cast<std::size_t>(processes), 0);
    std::vector<std::vector<std::size_t>> dealt(static_cast<std::size_t>(processes));
    for (const auto& [size, i] : by_size) {
        const auto least =
            static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        load[least] += size;
        dealt[least].push_back(i);
    }
    std::vector<std::vector<Job>> out(static_cast<std::size_t>(processes));
    for (std::size_t p = 0; p < dealt.size(); ++p) {
        std::sort(dealt[p].begin(), dealt[p].end());
        for (const std::size_t i : dealt[p]) out[p].push_back(jobs[i]);
    }
    return out;
}

// A process's first `limit` rows of a table of its own, in the report's order: kept in a
// buffer of twice the limit that is cut back whenever it fills.
template <class Key, class Table, class Spell>
std::vector<Ranked> top_of(const Table& table, std::size_t limit, Spell spell) {
    using Entry = std::pair<std::uint64_t, std::vector<std::u32string_view>>;
    std::vector<Entry> kept;
    if (limit == 0) return {};
    const auto before = [](const Entry& a, const Entry& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second < b.second;
    };
    bool full = false;
    std::uint64_t worst = 0;  // once full, fewer is never kept
    table.for_each([&](const Key& key, std::uint64_t count) {
        if (full && count < worst) return;
        kept.emplace_back(count, spell(key));
        if (kept.size() == 2 * limit) {
            std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(limit - 1),
                             kept.end(), before);
            kept.resize(limit);
            full = true;
            worst = kept.back().first;
        }
    });
    std::sort(kept.begin(), kept.end(), before);
    if (kept.size() > limit) kept.resize(limit);
    std::vector<Ranked> out;
    for (const auto& [count, words] : kept) {
        Ranked row;
        row.count = count;
        for (const std::u32string_view w : words) row.words.emplace_back(w);
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<Ranked> top_words_of(Share& share, std::size_t limit) {
    const WordTable& words = share.words();
    return top_of<WordId>(share.word_counts(), limit, [&](WordId id) {
        return std::vector<std::u32string_view>{words.word(id)};
    });
}

std::vector<Ranked> top_pairs_of(Share& share, std::size_t limit) {
    const WordTable& words = share.words();
    return top_of<WordPair>(share.pairs(), limit, [&](const WordPair& p) {
        return std::vector<std::u32string_view>{words.word(p.first), words.word(p.second)};
    });
}

std::vector<Ranked> top_triples_of(Share& share, std::size_t limit) {
    const WordTable& words = share.words();
    return top_of<WordTriple>(share.triples(), limit, [&](const WordTriple& t) {
        return std::vector<std::u32string_view>{words.word(t.first), words.word(t.second),
                                                words.word(t.third)};
    });
}

// Each process's peak memory, time and bytes sent, on standard error from rank 0.
void print_stats(Processes& processes, double counting_seconds,
                 std::chrono::steady_clock::time_point started) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string mine;
    ByteWriter w(mine);
    w.number(peak_memory_kib());
    w.number(static_cast<std::uint64_t>(counting_seconds * 1000));
    w.number(static_cast<std::uint64_t>(seconds * 1000));
    w.number(processes.bytes_sent());
    const std::vector<std::string> all = processes.gather(mine, 0);
    for (std::size_t rank = 0; rank < all.size(); ++rank) {
        ByteReader r(all[rank]);
        const std::uint64_t kib = r.number();
        const std::uint64_t counting_ms = r.number();
        const std::uint64_t total_ms = r.number();
        const std::uint64_t sent = r.number();
        char line[200];
        std::snprintf(line, sizeof line,
                      "%s: stats: rank %zu of %zu: peak memory %.1f MiB, counting %.2f s, "
                      "total %.2f s, bytes sent %llu",
                      PROGRAM, rank, all.size(), static_cast<double>(kib) / 1024.0,
                      static_cast<double>(counting_ms) / 1000.0,
                      static_cast<double>(total_ms) / 1000.0,
                      static_cast<unsigned long long>(sent));
        cli::print_err(line);
    }
}

}  // namespace

void abort_if_told(int rank) {
    const char* told = std::getenv("KORVANE_MPI_TEST_ABORT_RANK");
    if (told && std::to_string(rank) == told) std::abort();
}

int run_distributed_batch(Processes& processes, const std::vector<std::string>& path_args,
                          const DistributedBatchOptions& options) {
    const bool root = processes.rank() == 0;
    const auto started = std::chrono::steady_clock::now();

    // Rank 0 resolves the paths as the batch does and deals the databases out; a failure
    // here (a directory that cannot be listed) ends every process alike.
    std::vector<fs::path> resolved;
    std::vector<std::pair<std::uint64_t, std::string>> unsupported;
    std::vector<std::pair<fs::path, std::string>> duplicates;  // skipped after all the others
    std::string plan;
    const fs::path parts =
        options.csv_dir.empty() ? fs::path() : fs::path(options.csv_dir) / PARTS_DIR;
    if (root) {
        std::string failure;
        std::vector<std::vector<Job>> dealt;
        try {
            std::vector<fs::path> paths = cli::database_paths(path_args);
            duplicates = check_sources(paths, options.unique_sources, PROGRAM);
            resolved = resolve_batch_paths(paths);
            std::vector<Job> jobs;
            for (std::size_t i = 0; i < resolved.size(); ++i) {
                if (has_db_suffix(resolved[i].filename().string())) {
                    jobs.push_back(Job{i, resolved[i]});
                } else {
                    unsupported.emplace_back(i, "unsupported file type");
                }
            }
            dealt = deal(jobs, processes.size());
            if (!parts.empty()) {
                fs::remove_all(parts);
                fs::create_directories(parts);
            }
        } catch (const std::exception& e) {
            failure = e.what();
            if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&e)) {
                if (!fs_error->path1().empty())
                    failure = fs_error->path1().string() + ": " + fs_error->code().message();
            }
        }
        ByteWriter w(plan);
        w.number(failure.empty() ? 0 : 1);
        w.text(failure);
        for (const auto& jobs : dealt) {
            w.number(jobs.size());
            for (const Job& job : jobs) {
                w.number(job.index);
                w.text(job.path.string());
            }
        }
    }
    processes.broadcast(plan, 0);
    ByteReader plan_reader(plan);
    if (plan_reader.number() != 0) {
        if (root) print_error(std::string(plan_reader.text()));
        return cli::EXIT_FAILURE_STATUS;
    }
    (void)plan_reader.text();
    std::vector<Job> mine;
    for (int p = 0; p < processes.size(); ++p) {
        const std::uint64_t count = plan_reader.number();
        for (std::uint64_t i = 0; i < count; ++i) {
            Job job;
            job.index = plan_reader.number();
            job.path = fs::path(std::string(plan_reader.text()));
            if (p == processes.rank()) mine.push_back(std::move(job));
        }
    }

    Share share(processes, options);
    share.count(mine, parts);
    const double counting_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // What each process streamed, to rank 0, in the batch's order.
    std::string streamed;
    {
        ByteWriter w(streamed);
        for (const Streamed& s : share.streamed()) write_streamed(w, s);
    }
    Gathered g;
    std::vector<Streamed> all;
    for (const std::string& part : processes.gather(streamed, 0)) {
        ByteReader r(part);
        while (!r.done()) all.push_back(read_streamed(r));
    }
    for (const auto& [index, reason] : unsupported) {
        Streamed s;
        s.index = index;
        s.failed = true;
        s.reason = reason;
        all.push_back(std::move(s));
    }
    std::sort(all.begin(), all.end(),
              [](const Streamed& a, const Streamed& b) { return a.index < b.index; });
    // Each database's word count by its index, for the dispersion of the CSV tables.
    std::string sizes;
    {
        ByteWriter w(sizes);
        for (const Streamed& s : all) {
            if (s.failed) {
                g.skipped.emplace_back(resolved[s.index], s.reason);
                continue;
            }
            DatabaseBatchRecord record;
            record.path = resolved[s.index];
            record.letter_count = s.letter_count;
            record.word_count = s.word_count;
            for (const auto& [letter, n] : s.letters) g.letter_counts.add(letter, n);
            g.records.push_back(std::move(record));
            g.record_indices.push_back(s.index);
            w.number(s.index);
            w.number(s.word_count);
        }
    }
    for (auto& skipped : duplicates) g.skipped.push_back(std::move(skipped));
    processes.broadcast(sizes, 0);

    g.unique_words = processes.sum(share.word_counts().size());
    g.total_words = 0;
    share.word_counts().for_each([&g](WordId, std::uint64_t n) { g.total_words += n; });
    g.total_words = processes.sum(g.total_words);
    g.unique_pairs = processes.sum(share.pairs().size());
    g.unique_triples = processes.sum(share.triples().size());

    if (!options.csv_dir.empty()) {
        std::vector<std::uint64_t> database_words(resolved.empty() ? 0 : resolved.size());
        ByteReader r(sizes);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
        while (!r.done()) {
            const std::uint64_t index = r.number();
            pairs.emplace_back(index, r.number());
        }
        std::uint64_t largest = 0;
        for (const auto& [index, words] : pairs) largest = std::max(largest, index + 1);
        database_words.assign(largest, 0);
        for (const auto& [index, words] : pairs) database_words[index] = words;
        write_csv(processes, share, root ? &g : nullptr, database_words, g.total_words,
                  options.csv_dir, parts, options.min_count);
    }

    // Nothing analysed (every path missing, skipped, or an empty directory) is a failure, as
    // it is for korvane-cli; the report still lists why each path was skipped.
    const bool nothing = processes.broadcast(g.records.empty() ? 1 : 0, 0) != 0;
    const std::string nothing_message =
        "no database could be analysed (" +
        group_thousands(static_cast<std::int64_t>(g.skipped.size())) + " skipped)";
    std::u32string report;
    std::string error;
    if (options.relationships) {
        const std::vector<Ranked> pairs = merge_top(
            processes, top_pairs_of(share, RELATIONSHIP_REPORT_LIMIT), RELATIONSHIP_REPORT_LIMIT);
        const std::vector<Ranked> triples = merge_top(
            processes, top_triples_of(share, RELATIONSHIP_REPORT_LIMIT), RELATIONSHIP_REPORT_LIMIT);
        if (nothing) {
            error = nothing_message;
        } else if (root) {
            report = relationships_report(g, pairs, triples, RELATIONSHIP_REPORT_LIMIT);
        }
    } else if (options.sentence) {
        if (nothing) {
            error = nothing_message;
        } else if (g.unique_triples == 0) {
            error = "no word triples: the databases hold no run of three words";
        } else {
            std::optional<std::mt19937_64> random;
            if (root) random.emplace(options.seed ? *options.seed : std::random_device{}());
            const std::vector<std::u32string> sentence = distributed_sentence(
                processes, share, random ? &*random : nullptr, SENTENCE_WORD_LIMIT);
            report = build_sentence_report(sentence, SENTENCE_WORD_LIMIT, options.filter.fold_case);
        }
    } else {
        const std::vector<Ranked> top = merge_top(
            processes, top_words_of(share, BATCH_REPORT_WORD_LIMIT), BATCH_REPORT_WORD_LIMIT);
        if (root) report = batch_report(g, top, BATCH_REPORT_WORD_LIMIT, options.filter.fold_case);
        if (nothing) error = nothing_message;
    }

    if (options.stats) print_stats(processes, counting_seconds, started);
    if (!parts.empty() && root) {
        std::error_code ignored;
        fs::remove_all(parts, ignored);
    }
    // Every process has done its part: from here on the report is whole.
    (void)processes.sum(0);
    if (!root) return error.empty() ? cli::EXIT_OK : cli::EXIT_FAILURE_STATUS;
    if (!report.empty()) cli::print_out(report);
    if (!error.empty()) {
        print_error(error);
        return cli::EXIT_FAILURE_STATUS;
    }
    return cli::finish_standard_output() ? cli::EXIT_OK : cli::EXIT_FAILURE_STATUS;
}

}  // namespace korvane::mpi
