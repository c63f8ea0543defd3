/*
 * Formats the results of a batch run as three reports: its counts, its word relationships and a
 * generated sentence. The overloads that take a BatchResult reduce it to plain figures or listings
 * and pass these to the overloads that write the text, so the layout of each report exists once.
 * Sentence generation is separate from its report: it walks a ContinuationIndex by weighted draws,
 * works in ranks, and turns them into words only at the end. The caller's random engine is
 * advanced by each draw, so the number and order of draws decide what a seed produces.
 */
#include "reports/batch_reports.hpp"

#include <span>

#include "batch/listings.hpp"
#include "reports/report_builder.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane {

namespace {

std::u32string count_text(std::uint64_t n) { return widen(group_thousands(n)); }

// A name that is not UTF-8 is still shown, its stray bytes as U+FFFD: one badly named
// database must not cost the whole report.
std::u32string file_name_of(const std::filesystem::path& path) {
    return from_utf8_replacing(path.filename().string());
}

// The draw of one weighted pick: a place among `total` units of weight.
std::uint64_t weighted_draw(std::uint64_t total, std::mt19937_64& random) {
    // Both bounds are inclusive, hence total - 1: a total of 6 gives 0 to 5. The total must be at
    // least 1, because 0 would wrap round to the largest 64-bit value.
    std::uniform_int_distribution<std::uint64_t> draw(0, total - 1);
    return draw(random);
}

// One weighted draw: index i is chosen with probability weights[i] / sum.
template <class Entry, class WeightOf>
const Entry& weighted_choice(std::span<const Entry> entries, WeightOf weight_of,
                             std::mt19937_64& random) {
    // The weights are summed in a first pass and walked in a second, so weight_of must give the
    // same value for an entry both times.
    std::uint64_t total = 0;
    for (const Entry& e : entries) total += weight_of(e);
    std::uint64_t r = weighted_draw(total, random);
    // Treats the weights as adjoining stretches and finds the one holding r. With weights 3, 1, 2
    // and r = 3, the first entry fails (3 < 3) and leaves r = 0, and the second is chosen (0 < 1).
    // An entry of weight 0 can never be chosen.
    for (const Entry& e : entries) {
        const std::uint64_t w = weight_of(e);
        if (r < w) return e;
        r -= w;
    }
    // Not reached while the weights stay the same, as r is below their sum. It gives the function
    // a return on each path and needs a span that is not empty.
    return entries.back();
}

}  // namespace

std::u32string build_batch_report(const BatchResult& result, std::size_t word_limit) {
    // The figures hold references into `result` for the records, the skipped list and the letter
    // counts. They are a temporary used only during this call, so the references cannot outlive
    // the batch.
    return build_batch_report(
        BatchReportFigures{result.records, result.skipped, result.letter_counts,
                           result.total_words(), result.word_counts.size(), result.case_folded,
                           top_words(result, word_limit)},
        word_limit);
}

std::u32string build_batch_report(const BatchReportFigures& figures, std::size_t word_limit) {
    // The total is added up from the per-letter counts, so it agrees with the frequency section
    // below by construction.
    std::uint64_t total_letters = 0;
    for (const auto& entry : figures.letter_counts)
        total_letters += static_cast<std::uint64_t>(entry.second);
    ReportBuilder report;
    report.title(U"BATCH PROCESSING");
    report.line(U"Mode: STREAMED SOURCE ANALYSIS");
    report.line(U"Databases processed: " + count_text(figures.records.size()));
    report.line(U"Databases skipped: " + count_text(figures.skipped.size()));
    report.line(U"Total letters: " + count_text(total_letters));
    report.line(U"Total words: " + count_text(figures.total_words));
    report.line(U"Unique letters: " + count_text(figures.letter_counts.size()));
    report.line(U"Unique words: " + count_text(figures.unique_words));
    report.line(figures.case_folded ? U"Case sensitive: NO (full case folding)"
                                    : U"Case sensitive: YES");
    report.line(U"Word tokenizer: Sanitizer v1 streaming");

    report.section(U"DATABASE COUNTS");
    for (const DatabaseBatchRecord& record : figures.records) {
        report.line(file_name_of(record.path));
        report.line(U"  Letters: " + count_text(record.letter_count));
        report.line(U"  Words:   " + count_text(record.word_count));
    }

    report.section(U"LETTER FREQUENCY");
    for (const auto& [letter, count] : sorted_letters(figures.letter_counts)) {
        report.line(pad_right(std::u32string(1, letter), 12) + U" x " +
                    count_text(static_cast<std::uint64_t>(count)));
    }

    // The heading names the requested limit and not the number of rows, so a batch with 40
    // distinct words still reads as the top 500 under the default limit.
    report.section(U"WORD FREQUENCY (TOP " + count_text(word_limit) + U")");
    for (const WordEntry& entry : figures.top_words) {
        report.line(pad_right(entry.word, 24) + U" x " + count_text(entry.count));
    }
    // Compared strictly, so a batch with exactly `word_limit` words gets no note. With 1,200
    // unique words and a limit of 500, the note speaks of 700. The figures must have been selected
    // with the same limit for this number to match the rows.
    if (figures.unique_words > word_limit) {
        report.line(U"[\u2026" + count_text(figures.unique_words - word_limit) +
                    U" additional unique words retained in memory but omitted from display\u2026]");
    }

    if (!figures.skipped.empty()) {
        report.section(U"SKIPPED DATABASES");
        for (const auto& [path, reason] : figures.skipped) {
            report.line(file_name_of(path) + U": " + from_utf8_replacing(reason));
        }
    }
    return report.str();
}

RelationshipListings select_relationships(const BatchResult& result, std::size_t limit) {
    RelationshipListings listings;
    listings.limit = limit;
    listings.pairs = top_pairs(result, limit);
    listings.triples = top_triples(result, limit);
    // Shares ownership of the word table, so the listings can be kept after the batch result
    // itself is gone.
    listings.words = result.words;
    return listings;
}

std::u32string build_relationships_report(const BatchResult& result, std::size_t limit) {
    return build_relationships_report(result, select_relationships(result, limit));
}

std::u32string build_relationships_report(const BatchResult& result,
                                          const RelationshipListings& listings) {
    // The totals come from `result` and the rows from `listings`, and nothing here compares the
    // two, so both must belong to the same batch.
    return build_relationships_report(
        RelationshipTotals{result.records.size(), result.pair_counts.size(),
                           result.triple_counts.size()},
        listings);
}

std::u32string build_relationships_report(const RelationshipTotals& totals,
                                          const RelationshipListings& listings) {
    ReportBuilder report;
    report.title(U"WORD RELATIONSHIPS");
    report.line(U"Databases analyzed: " + count_text(totals.databases));
    report.line(U"Unique word pairs: " + count_text(totals.unique_pairs));
    report.line(U"Unique word triples: " + count_text(totals.unique_triples));
    report.line(U"Relationships do not cross database boundaries.");

    report.section(U"WORD PAIR FREQUENCY (TOP " + count_text(listings.limit) + U")");
    for (const PairEntry& p : listings.pairs) {
        // Starts an owned string from the first word so that the pair can be joined and padded as
        // one column.
        std::u32string words(p.first);
        words += U' ';
        words += p.second;
        report.line(pad_right(words, 48) + U" x " + count_text(p.count));
    }

    report.section(U"WORD TRIPLE FREQUENCY (TOP " + count_text(listings.limit) + U")");
    for (const TripleEntry& t : listings.triples) {
        std::u32string words(t.first);
        words += U' ';
        words += t.second;
        words += U' ';
        words += t.third;
        report.line(pad_right(words, 64) + U" x " + count_text(t.count));
    }
    return report.str();
}

std::vector<std::u32string> generate_trigram_sentence(const BatchResult& result,
                                                      const ContinuationIndex& index,
                                                      std::mt19937_64& random,
                                                      std::size_t max_words) {
    using Rank = ContinuationIndex::Rank;
    using Entry = ContinuationIndex::Entry;
    // Without a triple there is nothing to start from, and the draw below needs a total weight of
    // at least 1.
    if (index.empty()) return {};

    // The start is weighted_choice over the start candidates in their order, its weights
    // summed and placed beforehand by the index.
    const ContinuationIndex::Triple start =
        index.start_at(weighted_draw(index.start_weight(), random));
    // The sentence is held as ranks, the form in which the index looks up continuations. The start
    // triple supplies the two words of context that the loop needs from its first pass.
    std::vector<Rank> sentence = {start.first, start.second, start.third};
    const auto weight = [&index](const Entry& e) { return index.count(e); };
    while (sentence.size() < max_words) {
        // Every triple occurs once in the index, so the weight of c after (a, b) is the count
        // of (a, b, c): the continuations are the triples that begin with the last two words.
        const std::span<const Entry> next =
            index.continuations(sentence[sentence.size() - 2], sentence.back());
        // The last two words begin no triple, so the sentence ends early. This also keeps an empty
        // span away from weighted_choice.
        if (next.empty()) break;
        // Only the third word is new, as the first two of the chosen triple already end the
        // sentence. After "a b c", choosing (b, c, d) appends d, and the next lookup uses (c, d).
        sentence.push_back(weighted_choice(next, weight, random).third);
    }

    const WordTable& words = *result.words;
    std::vector<std::u32string> out;
    out.reserve(sentence.size());
    // Two steps lead from a rank to its spelling: the index maps the rank to a word id, and the
    // table gives the word for that id. The index must therefore have been built from this same
    // result.
    for (const Rank rank : sentence) out.emplace_back(words.word(index.id_of(rank)));
    return out;
}

std::vector<std::u32string> generate_trigram_sentence(const BatchResult& result,
                                                      std::mt19937_64& random,
                                                      std::size_t max_words) {
    // The temporary index lives until the call returns, and the sentence comes back as owned
    // strings, so nothing refers to the index afterwards.
    return generate_trigram_sentence(result, ContinuationIndex::build(result), random, max_words);
}

std::u32string build_sentence_report(const std::vector<std::u32string>& words,
                                     std::size_t max_words, bool case_folded) {
    std::u32string sentence;
    for (const auto& w : words) {
        // The separator goes before each word but the first, so the line has no trailing space. An
        // empty word list gives an empty last line and a count of 0.
        if (!sentence.empty()) sentence += U' ';
        sentence += w;
    }
    ReportBuilder report;
    report.title(U"GENERATED SENTENCE");
    report.line(U"Word limit: " + widen(std::to_string(max_words)));
    report.line(U"Words generated: " + widen(std::to_string(words.size())));
    report.line(U"Method: weighted trigram continuation");
    report.line(case_folded ? U"Case sensitive: NO (full case folding)" : U"Case sensitive: YES");
    report.line(U"External grammar/dictionary: NO");
    report.empty_line();
    report.line(sentence);
    return report.str();
}

}  // namespace korvane
