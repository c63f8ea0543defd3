/*
 * Counts the letters, words, word pairs and word triples of entity databases, merges them over a
 * batch and lists them by frequency. analyze_databases passes each accepted path to
 * analyze_entity_stream, which feeds one database's text pieces to an EntityStreamCounter and
 * hands its tables back for merging. The counters of a batch share one WordTable, so an id means
 * the same word in each record and in the totals. A counter's results are complete only after
 * finish(), because words wait in the tokenizer and then in a batch of ids before they are
 * counted.
 */
#include "batch_processing.hpp"

#include <algorithm>

#include "entity_database.hpp"
#include "errors.hpp"
#include "file_names.hpp"
#include "top_selection.hpp"

namespace korvane {

// The whole suffix has to equal an entry, which is why .sqlite3 is listed beside .sqlite.
bool has_db_suffix(std::string_view file_name) {
    const std::string suffix = lower_suffix(file_name);
    return std::find(DB_SUFFIXES.begin(), DB_SUFFIXES.end(), suffix) != DB_SUFFIXES.end();
}

std::uint64_t BatchResult::total_letters() const {
    std::uint64_t total = 0;
    for (const auto& entry : letter_counts) total += static_cast<std::uint64_t>(entry.second);
    return total;
}

// Equals the sum of the records' word_count, since flush() raises both by one for each word.
std::uint64_t BatchResult::total_words() const {
    std::uint64_t total = 0;
    word_counts.for_each([&total](WordId, std::uint64_t count) { total += count; });
    return total;
}

// Letters are counted here at once, but words only when the tokenizer reports them, so a word cut
// off by the end of a piece is counted during a later feed() or finish().
void EntityStreamCounter::feed(std::u32string_view piece) {
    const std::uint8_t* const table = unicode::flag_table();
    for (const char32_t ch : piece) {
        // The limit is tested first because it guards the table index.
        if (ch < unicode::CODE_POINT_LIMIT && (table[ch] & unicode::LETTER)) {
            letters_.add(ch);
            ++letter_count_;
        }
    }
    tokenizer_.feed_each(piece, [this](std::u32string_view word) { consume(word); });
}

// The tokenizer goes first: it may still hold a last word, which must join the pending ids before
// flush() counts the partly filled batch.
void EntityStreamCounter::finish() {
    tokenizer_.finish_each([this](std::u32string_view word) { consume(word); });
    flush();
}

void EntityStreamCounter::consume(std::u32string_view word) {
    pending_[pending_size_++] = words_.intern(word);
    // Flushing at exactly BATCH keeps the next write inside pending_.
    if (pending_size_ == BATCH) flush();
}

// Each word closes the pair and the triple that end with it, if enough words precede it. In a
// fresh counter known is 0, so pairs start at i = 1 and triples at i = 2: five words give four
// pairs and three triples. With a full window, i = 0 already closes both.
void EntityStreamCounter::flush() {
    const std::size_t n = pending_size_;
    if (n == 0) return;
    // The window ahead of the batch, then the batch: ids[i + 2] is the i-th pending word.
    std::array<WordId, BATCH + 2> ids;
    ids[0] = window_[0];
    ids[1] = window_[1];
    std::copy_n(pending_.begin(), n, ids.begin() + 2);
    const int known = window_size_;  // words before the batch that can start a pair or triple
    const auto pair_at = [&](std::size_t i) { return WordPair{ids[i + 1], ids[i + 2]}; };
    const auto triple_at = [&](std::size_t i) {
        return WordTriple{ids[i], ids[i + 1], ids[i + 2]};
    };
    const auto has_pair = [&](std::size_t i) { return static_cast<int>(i) + known >= 1; };
    const auto has_triple = [&](std::size_t i) { return static_cast<int>(i) + known >= 2; };

    // Room for n new entries up front means that no add() in the loop below rehashes these two
    // tables, which would move slots already prefetched.
    pair_counts_.reserve(pair_counts_.size() + n);
    triple_counts_.reserve(triple_counts_.size() + n);
    constexpr std::size_t AHEAD = 16;
    // The main loop looks 16 words ahead, so its first prefetch is for i = 16; this loop covers
    // the words before that.
    for (std::size_t i = 0; i < std::min(AHEAD, n); ++i) {
        if (has_pair(i)) pair_counts_.prefetch(pair_at(i));
        if (has_triple(i)) triple_counts_.prefetch(triple_at(i));
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (i + AHEAD < n) {
            if (has_pair(i + AHEAD)) pair_counts_.prefetch(pair_at(i + AHEAD));
            if (has_triple(i + AHEAD)) triple_counts_.prefetch(triple_at(i + AHEAD));
        }
        word_counts_.add(ids[i + 2]);
        if (has_pair(i)) pair_counts_.add(pair_at(i));
        if (has_triple(i)) triple_counts_.add(triple_at(i));
    }
    word_count_ += n;
    // Takes the last two ids of window and batch together. With n = 1 these are ids[1], the newer
    // word of the old window, and ids[2], the new word, so even a one-word batch keeps the history
    // right.
    window_[0] = ids[n];
    window_[1] = ids[n + 1];
    window_size_ = std::min(2, known + static_cast<int>(n));
    pending_size_ = 0;
}

// ---- analysis of databases ----

std::string _read_role(const std::filesystem::path& path) {
    const MetadataMap metadata = read_metadata(path);
    // analyze_entity_stream drops the returned role; the call matters there because this throw
    // refuses a seed database before any text is counted.
    if (is_seed_database(metadata)) throw FormatError("seed database");
    return std::string(database_role(metadata));
}

// Words interned before a failure or a stop stay in `words` without counts. The listings walk the
// count tables, so such words do not show up.
EntityStreamCounts analyze_entity_stream(const std::filesystem::path& path, WordTable& words,
                                         const StopRequested& stop_requested) {
    (void)_read_role(path);
    EntityStreamCounter counter(words);
    EntityChunkReader reader = iter_entity_chunks(path);
    std::u32string piece;
    while (reader.next(piece)) {
        if (stop_requested && stop_requested())
            throw OperationCancelled("Batch processing was stopped.");
        counter.feed(piece);
    }
    counter.finish();

    EntityStreamCounts counts;
    counts.record.path = path;
    counts.record.letter_count = counter.letter_count();
    counts.record.word_count = counter.word_count();
    counts.record.letters = counter.letters();
    // The tables are moved, not copied, as the counter ends with this call.
    counts.record.words = std::move(counter.word_counts());
    counts.pairs = std::move(counter.pair_counts());
    counts.triples = std::move(counter.triple_counts());
    return counts;
}

BatchResult analyze_databases(const std::vector<std::filesystem::path>& paths,
                              const StopRequested& stop_requested) {
    namespace fs = std::filesystem;
    // Resolve and drop later duplicates; a path that does not exist resolves as far as it can.
    std::vector<fs::path> resolved;
    for (const fs::path& p : paths) {
        // Links are resolved as well, so a link and its target count once, and the suffix check
        // below sees the target's name.
        fs::path r = fs::weakly_canonical(fs::absolute(p));
        if (std::find(resolved.begin(), resolved.end(), r) == resolved.end())
            resolved.push_back(std::move(r));
    }

    BatchResult result;
    auto words = std::make_shared<WordTable>();
    for (const fs::path& path : resolved) {
        if (stop_requested && stop_requested())
            throw OperationCancelled("Batch processing was stopped.");
        if (!has_db_suffix(path.filename().string())) {
            result.skipped.emplace_back(path, "unsupported file type");
            continue;
        }
        EntityStreamCounts counts;
        try {
            counts = analyze_entity_stream(path, *words, stop_requested);
        } catch (const OperationCancelled&) {
            // Handled ahead of the general case so that a stop ends the whole batch instead of
            // being listed as a skipped file.
            throw;
        } catch (const std::exception& e) {
            // Nothing has been merged yet, so a database that fails halfway adds nothing to the
            // totals.
            result.skipped.emplace_back(path, e.what());
            continue;
        }
        for (const auto& [letter, n] : counts.record.letters) result.letter_counts.add(letter, n);
        // Words are merged by copy because the record keeps its own table; pairs and triples exist
        // only in the totals and can be moved. The record itself is moved last, after its counts
        // have been read.
        result.word_counts.merge(counts.record.words);
        result.pair_counts.merge(std::move(counts.pairs));
        result.triple_counts.merge(std::move(counts.triples));
        result.records.push_back(std::move(counts.record));
    }
    result.words = std::move(words);
    return result;
}

// ---- listings ----

std::vector<std::pair<char32_t, std::int64_t>> sorted_letters(const SymbolCounts& letters) {
    auto entries = letters.entries();
    // Each letter has one entry, so the code point settles every tie.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return entries;
}

// Ties are settled by spelling, not by id, so the order does not depend on how ids were handed
// out. The entries hold views, so the word table must outlive them.
std::vector<WordEntry> top_words(const BatchResult& result, std::size_t limit) {
    const WordTable& words = *result.words;
    return top_entries(
        result.word_counts, limit,
        [&words](WordId id, std::uint64_t count) {
            return WordEntry{words.word(id), count};
        },
        [](const WordEntry& a, const WordEntry& b) {
            return a.count != b.count ? a.count > b.count : a.word < b.word;
        });
}

std::vector<PairEntry> top_pairs(const BatchResult& result, std::size_t limit) {
    const WordTable& words = *result.words;
    return top_entries(
        result.pair_counts, limit,
        [&words](const WordPair& p, std::uint64_t count) {
            return PairEntry{words.word(p.first), words.word(p.second), count};
        },
        [](const PairEntry& a, const PairEntry& b) {
            if (a.count != b.count) return a.count > b.count;
            if (a.first != b.first) return a.first < b.first;
            return a.second < b.second;
        });
}

// Distinct triples differ in at least one word, so the three tie-breaks leave no two entries
// equal.
std::vector<TripleEntry> top_triples(const BatchResult& result, std::size_t limit) {
    const WordTable& words = *result.words;
    return top_entries(
        result.triple_counts, limit,
        [&words](const WordTriple& t, std::uint64_t count) {
            return TripleEntry{words.word(t.first), words.word(t.second), words.word(t.third),
                               count};
        },
        [](const TripleEntry& a, const TripleEntry& b) {
            if (a.count != b.count) return a.count > b.count;
            if (a.first != b.first) return a.first < b.first;
            if (a.second != b.second) return a.second < b.second;
            return a.third < b.third;
        });
}

}  // namespace korvane
