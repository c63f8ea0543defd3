#include "batch_processing.hpp"

#include <algorithm>

#include "file_names.hpp"

namespace korvane {

bool has_db_suffix(std::string_view file_name) {
    const std::string suffix = lower_suffix(file_name);
    return std::find(DB_SUFFIXES.begin(), DB_SUFFIXES.end(), suffix) != DB_SUFFIXES.end();
}

std::uint64_t BatchResult::total_letters() const {
    std::uint64_t total = 0;
    for (const auto& entry : letter_counts) total += static_cast<std::uint64_t>(entry.second);
    return total;
}

std::uint64_t BatchResult::total_words() const {
    std::uint64_t total = 0;
    word_counts.for_each([&total](WordId, std::uint64_t count) { total += count; });
    return total;
}

void EntityStreamCounter::feed(std::u32string_view piece) {
    const std::uint8_t* const table = unicode::flag_table();
    for (const char32_t ch : piece) {
        if (ch < unicode::CODE_POINT_LIMIT && (table[ch] & unicode::LETTER)) {
            letters_.add(ch);
            ++letter_count_;
        }
    }
    tokenizer_.feed_each(piece, [this](std::u32string_view word) { consume(word); });
}

void EntityStreamCounter::finish() {
    tokenizer_.finish_each([this](std::u32string_view word) { consume(word); });
    flush();
}

void EntityStreamCounter::consume(std::u32string_view word) {
    pending_[pending_size_++] = words_.intern(word);
    if (pending_size_ == BATCH) flush();
}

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

    pair_counts_.reserve(pair_counts_.size() + n);
    triple_counts_.reserve(triple_counts_.size() + n);
    constexpr std::size_t AHEAD = 16;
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
    window_[0] = ids[n];
    window_[1] = ids[n + 1];
    window_size_ = std::min(2, known + static_cast<int>(n));
    pending_size_ = 0;
}

// ---- listings ----

std::vector<std::pair<char32_t, std::int64_t>> sorted_letters(const SymbolCounts& letters) {
    auto entries = letters.entries();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return entries;
}

namespace {

// Sorts only what is shown: the first `limit` entries by `before`, out of all of them.
template <class T, class Before>
void keep_first(std::vector<T>& entries, std::size_t limit, Before before) {
    if (entries.size() > limit) {
        std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(limit),
                          entries.end(), before);
        entries.resize(limit);
    } else {
        std::sort(entries.begin(), entries.end(), before);
    }
}

}  // namespace

std::vector<WordEntry> top_words(const BatchResult& result, std::size_t limit) {
    std::vector<WordEntry> entries;
    entries.reserve(result.word_counts.size());
    const WordTable& words = *result.words;
    result.word_counts.for_each([&](WordId id, std::uint64_t count) {
        entries.push_back({words.word(id), count});
    });
    keep_first(entries, limit, [](const WordEntry& a, const WordEntry& b) {
        return a.count != b.count ? a.count > b.count : a.word < b.word;
    });
    return entries;
}

std::vector<PairEntry> top_pairs(const BatchResult& result, std::size_t limit) {
    std::vector<PairEntry> entries;
    entries.reserve(result.pair_counts.size());
    const WordTable& words = *result.words;
    result.pair_counts.for_each([&](const WordPair& p, std::uint64_t count) {
        entries.push_back({words.word(p.first), words.word(p.second), count});
    });
    keep_first(entries, limit, [](const PairEntry& a, const PairEntry& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    return entries;
}

std::vector<TripleEntry> top_triples(const BatchResult& result, std::size_t limit) {
    std::vector<TripleEntry> entries;
    entries.reserve(result.triple_counts.size());
    const WordTable& words = *result.words;
    result.triple_counts.for_each([&](const WordTriple& t, std::uint64_t count) {
        entries.push_back({words.word(t.first), words.word(t.second), words.word(t.third), count});
    });
    keep_first(entries, limit, [](const TripleEntry& a, const TripleEntry& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.first != b.first) return a.first < b.first;
        if (a.second != b.second) return a.second < b.second;
        return a.third < b.third;
    });
    return entries;
}

}  // namespace korvane
