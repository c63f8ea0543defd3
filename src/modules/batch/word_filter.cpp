/*
 * Applies case folding and stop words to finished counts without reading the text again. It first
 * builds a map from each old word id to its id in a new word table, or to DROPPED, then rewrites
 * the word, pair and triple tables through that map and installs the new word table beside them.
 */
#include "batch/word_filter.hpp"

#include <limits>
#include <memory>
#include <vector>

#include "text/case_folding.hpp"

namespace korvane {

namespace {

// Cannot clash with a real id: WordTable refuses new words before its ids reach this value.
constexpr WordId DROPPED = std::numeric_limits<WordId>::max();

WordCountTable _remap_words(const WordCountTable& table, const std::vector<WordId>& to,
                            std::uint64_t& dropped) {
    WordCountTable out;
    table.for_each([&](WordId id, std::uint64_t count) {
        if (to[id] == DROPPED) {
            dropped += count;
        } else {
            // Old ids that fold alike share a new id, so their counts add up: The 3 and the 5
            // become the 8.
            out.add(to[id], count);
        }
    });
    return out;
}

}  // namespace

void apply_word_filter(BatchResult& result, const WordFilter& filter) {
    if (!filter.active()) return;
    const WordTable& old_words = *result.words;
    auto words = std::make_shared<WordTable>();
    std::vector<WordId> to(old_words.size(), DROPPED);
    for (WordId id = 0; id < old_words.size(); ++id) {
        const std::u32string_view word = old_words.word(id);
        const std::u32string key = filter.fold_case ? fold_case(word) : std::u32string(word);
        // The folded key is what is looked up, so an unfolded stop word such as The would match
        // nothing when fold_case is set. A word skipped here keeps its initial DROPPED.
        if (filter.stop_words.count(key) == 0) to[id] = words->intern(key);
    }

    std::uint64_t dropped = 0;
    result.word_counts = _remap_words(result.word_counts, to, dropped);
    for (DatabaseBatchRecord& record : result.records) {
        std::uint64_t dropped_here = 0;
        record.words = _remap_words(record.words, to, dropped_here);
        // Merging keeps the number of words, so just the dropped ones are subtracted: 10 words
        // with 4 stop words leave 6.
        record.word_count -= dropped_here;
    }
    PairCountTable pairs;
    result.pair_counts.for_each([&](const WordPair& p, std::uint64_t count) {
        // A dropped word takes its pairs with it and its neighbours are not joined: a the b does
        // not yield the pair a b.
        if (to[p.first] != DROPPED && to[p.second] != DROPPED) {
            pairs.add(WordPair{to[p.first], to[p.second]}, count);
        }
    });
    result.pair_counts = std::move(pairs);
    TripleCountTable triples;
    result.triple_counts.for_each([&](const WordTriple& t, std::uint64_t count) {
        if (to[t.first] != DROPPED && to[t.second] != DROPPED && to[t.third] != DROPPED) {
            triples.add(WordTriple{to[t.first], to[t.second], to[t.third]}, count);
        }
    });
    result.triple_counts = std::move(triples);
    // The rewritten tables hold ids of the new table, so the two must change together. Views taken
    // from the old table may dangle from here on.
    result.words = std::move(words);
    result.case_folded = result.case_folded || filter.fold_case;
}

}  // namespace korvane
