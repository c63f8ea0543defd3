/*
 * Turns a batch's count tables into sorted listings. For words, pairs and triples, top_entries
 * gets a table, a limit, a function that looks up the texts behind the ids, and an order with
 * higher counts first and ties settled by text. Those texts are views into result.words, so an
 * entry must not outlive that table.
 */
#include "batch/listings.hpp"

#include <algorithm>

#include "batch/detail/top_selection.hpp"

namespace korvane {

std::vector<std::pair<char32_t, std::int64_t>> sorted_letters(const SymbolCounts& letters) {
    auto entries = letters.entries();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // The code point settles equal counts, so the result does not depend on the order of
        // entries(): b 5, a 5, c 7 become c, a, b.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return entries;
}

std::vector<WordEntry> top_words(const BatchResult& result, std::size_t limit) {
    const WordTable& words = *result.words;
    return top_entries<WordId>(
        result.word_counts, limit,
        [&words](WordId id, std::uint64_t count) {
            return WordEntry{words.word(id), count, id};
        },
        [](const WordEntry& a, const WordEntry& b) {
            // Ties go by text and not by id, since ids follow the order in which words were
            // interned.
            return a.count != b.count ? a.count > b.count : a.word < b.word;
        });
}

std::vector<WordEntry> database_words(const BatchResult& result,
                                      const DatabaseBatchRecord& record) {
    // The record's ids are looked up in the batch's word table, so the record must belong to this
    // result.
    const WordTable& words = *result.words;
    return top_entries<WordId>(
        record.words, record.words.size(),
        [&words](WordId id, std::uint64_t count) {
            return WordEntry{words.word(id), count, id};
        },
        [](const WordEntry& a, const WordEntry& b) {
            return a.count != b.count ? a.count > b.count : a.word < b.word;
        });
}

std::vector<PairEntry> top_pairs(const BatchResult& result, std::size_t limit) {
    const WordTable& words = *result.words;
    return top_entries<WordPair>(
        result.pair_counts, limit,
        [&words](const WordPair& p, std::uint64_t count) {
            return PairEntry{words.word(p.first), words.word(p.second), count, p};
        },
        [](const PairEntry& a, const PairEntry& b) {
            // With equal counts the first word decides, then the second: (a, c) comes before (b,
            // a).
            if (a.count != b.count) return a.count > b.count;
            if (a.first != b.first) return a.first < b.first;
            return a.second < b.second;
        });
}

std::vector<TripleEntry> top_triples(const BatchResult& result, std::size_t limit) {
    const WordTable& words = *result.words;
    return top_entries<WordTriple>(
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
