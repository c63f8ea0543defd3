/*
 * Checks the batch report, the word relationships report and the trigram sentence generator on
 * small batches that test::batch_of() makes from database names and texts. The two reports are
 * built from a BatchResult, split with lines_of() and compared line by line. The sentence tests
 * pass such a result to generate_trigram_sentence() with a seeded generator, in some cases
 * together with a ContinuationIndex built from it beforehand. A sentence opens with a weighted
 * starting triple and grows word by word, each one depending on the two before it, until the limit
 * or a dead end.
 */
#include "reports/batch_reports.hpp"

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report_lines.hpp"

#include "batch_fixture.hpp"
#include "text/text_format.hpp"
#include "text/unicode_table.hpp"
#include "text/utf8.hpp"

namespace korvane {
namespace {

using test::lines_of;

std::u32string rule(char32_t ch) { return std::u32string(72, ch); }
std::u32string spaces(std::size_t n) { return std::u32string(n, U' '); }

TEST(BatchReport, TwoDatabasesLineForLine) {
    // The texts share the word "sat", which shows that counts are merged across databases: five
    // words in total, four of them unique. Letters with equal counts are ordered by code point, so
    // T comes before c.
    BatchResult r = test::batch_of({{"a.db", {U"The cat sat"}}, {"b.db", {U"sat down"}}});
    // Only the last part of the path reaches the report, as notes.txt.
    r.skipped.emplace_back("/data/notes.txt", "unsupported file type");
    const std::vector<std::u32string> expected = {U"BATCH PROCESSING",
                                                  rule(U'='),
                                                  U"Mode: STREAMED SOURCE ANALYSIS",
                                                  U"Databases processed: 2",
                                                  U"Databases skipped: 1",
                                                  U"Total letters: 16",
                                                  U"Total words: 5",
                                                  U"Unique letters: 11",
                                                  U"Unique words: 4",
                                                  U"Case sensitive: YES",
                                                  U"Word tokenizer: Sanitizer v1 streaming",
                                                  U"",
                                                  U"DATABASE COUNTS",
                                                  rule(U'-'),
                                                  U"a.db",
                                                  U"  Letters: 9",
                                                  U"  Words:   3",
                                                  U"b.db",
                                                  U"  Letters: 7",
                                                  U"  Words:   2",
                                                  U"",
                                                  U"LETTER FREQUENCY",
                                                  rule(U'-'),
                                                  U"a            x 3",
                                                  U"t            x 3",
                                                  U"s            x 2",
                                                  U"T            x 1",
                                                  U"c            x 1",
                                                  U"d            x 1",
                                                  U"e            x 1",
                                                  U"h            x 1",
                                                  U"n            x 1",
                                                  U"o            x 1",
                                                  U"w            x 1",
                                                  U"",
                                                  U"WORD FREQUENCY (TOP 500)",
                                                  rule(U'-'),
                                                  U"sat                      x 2",
                                                  U"The                      x 1",
                                                  U"cat                      x 1",
                                                  U"down                     x 1",
                                                  U"",
                                                  U"SKIPPED DATABASES",
                                                  rule(U'-'),
                                                  U"notes.txt: unsupported file type"};
    EXPECT_EQ(lines_of(build_batch_report(r)), expected);
}

TEST(BatchReport, EverythingSkippedLeavesEmptySections) {
    BatchResult r;
    r.skipped.emplace_back("/x/seed.db", "seed database");
    r.skipped.emplace_back("/x/.db", "unsupported file type");
    const auto lines = lines_of(build_batch_report(r));
    const std::vector<std::u32string> tail = {U"Databases processed: 0", U"Databases skipped: 2",
                                              U"Total letters: 0",       U"Total words: 0",
                                              U"Unique letters: 0",      U"Unique words: 0"};
    // Indexes 3 to 8 hold the totals; the title, the rule and the mode line come before them.
    EXPECT_EQ(std::vector<std::u32string>(lines.begin() + 3, lines.begin() + 9), tail);
    // With nothing processed, the headings and rules of the empty sections are still printed, and
    // the skipped files keep the order in which they were added. The path /x/.db is shown as .db.
    const std::vector<std::u32string> sections = {U"",
                                                  U"DATABASE COUNTS",
                                                  rule(U'-'),
                                                  U"",
                                                  U"LETTER FREQUENCY",
                                                  rule(U'-'),
                                                  U"",
                                                  U"WORD FREQUENCY (TOP 500)",
                                                  rule(U'-'),
                                                  U"",
                                                  U"SKIPPED DATABASES",
                                                  rule(U'-'),
                                                  U"seed.db: seed database",
                                                  U".db: unsupported file type"};
    EXPECT_EQ(
        std::vector<std::u32string>(lines.end() - static_cast<long>(sections.size()), lines.end()),
        sections);
}

// n distinct words, word i occurring (n - i) times so the order is known.
BatchResult distinct_words(int n) {
    std::u32string text;
    for (int i = 0; i < n; ++i) {
        // Numbering from 100000 keeps the words equally long and gives them all the prefix w1, by
        // which the test recognises word rows.
        const std::u32string w = U"w" + widen(std::to_string(100000 + i));
        // Word 0 is written three times, word 1 twice and the others once, so w100000 and w100001
        // lead the list and the rest tie on count.
        for (int k = 0; k < (i < 3 ? 3 - i : 1); ++k) text += w + U" ";
    }
    return test::batch_of({{"w.db", {text}}});
}

TEST(BatchReport, ListsAtMostFiveHundredWordsAndCountsTheRest) {
    const std::u32string note_start = U"[\u2026";
    // 500 words fill the list exactly and need no note; 501 leave 1 word over and 1234 leave 734.
    for (const int n : {500, 501, 1234}) {
        const auto lines = lines_of(build_batch_report(distinct_words(n)));
        std::size_t listed = 0;
        for (const auto& l : lines) listed += l.starts_with(U"w1") ? 1 : 0;
        EXPECT_EQ(listed, 500u) << n;
        if (n == 500) {
            // No file was skipped, so the word list is the last section and its final row ends the
            // report.
            EXPECT_TRUE(lines.back().starts_with(U"w1")) << to_utf8(lines.back());
        } else {
            EXPECT_EQ(
                lines.back(),
                note_start + widen(n == 501 ? "1" : "734") +
                    U" additional unique words retained in memory but omitted from display\u2026]");
        }
    }
}

TEST(BatchReport, LongWordsAreNotCut) {
    // Thirty characters overrun the word column, so the count follows after a single space.
    const std::u32string word(30, U'x');
    const BatchResult r = test::batch_of({{"long.db", {word}}});
    const auto lines = lines_of(build_batch_report(r));
    EXPECT_EQ(lines.back(), word + U" x 1");
}

TEST(RelationshipsReport, OrdersPadsAndKeepsTheHeading) {
    const std::u32string long_a(30, U'a');
    const std::u32string long_b(20, U'b');
    // In a.db, "b a" occurs twice and "a b" once. Joining the end of a.db to the start of b.db
    // would add the pair "a A"; it is absent below because each database is counted by itself.
    const BatchResult r =
        test::batch_of({{"a.db", {U"b a b a"}}, {"b.db", {U"A b A b " + long_a + U" " + long_b}}});
    // Rows are ordered by falling count, then by spelling, with uppercase before lowercase. A pair
    // is padded to 48 characters and a triple to 64: "A b" takes 3 + 45 and "A b A" takes 5 + 59.
    const std::vector<std::u32string> expected = {
        U"WORD RELATIONSHIPS",
        rule(U'='),
        U"Databases analyzed: 2",
        U"Unique word pairs: 6",
        U"Unique word triples: 6",
        U"Relationships do not cross database boundaries.",
        U"",
        U"WORD PAIR FREQUENCY (TOP 1,000)",
        rule(U'-'),
        U"A b" + spaces(45) + U" x 2",
        U"b a" + spaces(45) + U" x 2",
        U"a b" + spaces(45) + U" x 1",
        long_a + U" " + long_b + U" x 1",  // 51 characters: not cut, no padding
        U"b A" + spaces(45) + U" x 1",
        U"b " + long_a + spaces(16) + U" x 1",
        U"",
        U"WORD TRIPLE FREQUENCY (TOP 1,000)",
        rule(U'-'),
        U"A b A" + spaces(59) + U" x 1",
        U"A b " + long_a + spaces(30) + U" x 1",
        U"a b a" + spaces(59) + U" x 1",
        U"b A b" + spaces(59) + U" x 1",
        U"b a b" + spaces(59) + U" x 1",
        U"b " + long_a + U" " + long_b + spaces(11) + U" x 1"};
    EXPECT_EQ(lines_of(build_relationships_report(r)), expected);
    // From listings selected beforehand, as the window shows it.
    EXPECT_EQ(build_relationships_report(r, select_relationships(r)),
              build_relationships_report(r));
    // An explicit limit has to act the same way whether it is applied while selecting or passed
    // straight to the report.
    EXPECT_EQ(build_relationships_report(r, select_relationships(r, 2)),
              build_relationships_report(r, 2));
}

// Splits on plain spaces and returns no empty words, so runs of spaces make no difference. The
// check after the loop adds a last word that no space follows. It turns the sentence line of a
// report back into a word list.
std::vector<std::u32string> split_words(std::u32string_view text) {
    std::vector<std::u32string> out;
    std::u32string cur;
    for (const char32_t c : text) {
        if (c == U' ') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

TEST(TrigramSentence, StartsWithAnUppercaseWordWhenThereIsOne) {
    // Only "I" begins with an uppercase letter; "I think so" is the only start.
    const BatchResult r = test::batch_of({{"a.db", {U"and then I think so and then"}}});
    std::mt19937_64 random(7);
    for (int i = 0; i < 20; ++i) {
        // The generator carries its state from call to call, so the 20 sentences come from
        // different draws.
        const auto words = generate_trigram_sentence(r, random);
        ASSERT_GE(words.size(), 3u);
        EXPECT_EQ(words[0], U"I");
    }
}

TEST(TrigramSentence, AnyTripleStartsWithoutUppercaseWords) {
    const BatchResult r = test::batch_of({{"a.db", {U"x y z"}}, {"b.db", {U"p q r"}}});
    std::mt19937_64 random(11);
    std::map<std::u32string, int> starts;
    // The two starting triples have equal weight. With even picks, the chance that 200 draws miss
    // one of them is 2^-199.
    for (int i = 0; i < 200; ++i) ++starts[generate_trigram_sentence(r, random).at(0)];
    EXPECT_EQ(starts.size(), 2u);  // both x and p occur: nothing is preferred
}

TEST(TrigramSentence, StopsAtADeadEndAndAtTwentyWords) {
    std::mt19937_64 random(3);
    // Only one triple exists and nothing follows "beta gamma", so the sentence ends at its third
    // word.
    const auto dead_end =
        generate_trigram_sentence(test::batch_of({{"a.db", {U"Alpha beta gamma"}}}), random);
    EXPECT_EQ(dead_end, (std::vector<std::u32string>{U"Alpha", U"beta", U"gamma"}));
    EXPECT_EQ(lines_of(build_sentence_report(dead_end))[3], U"Words generated: 3");

    // A cycle: Go on Go on ... continues forever unless stopped.
    const auto cycle =
        generate_trigram_sentence(test::batch_of({{"c.db", {U"Go on Go on Go"}}}), random);
    // "Go on Go" is the only triple with an uppercase start, and each pair has one continuation,
    // so the draws cannot change the result: "Go" falls on even indexes and "on" on odd ones,
    // index 19 included.
    EXPECT_EQ(cycle.size(), 20u);
    EXPECT_EQ(cycle[19], U"on");

    const auto report = lines_of(build_sentence_report(cycle));
    EXPECT_EQ(report[0], U"GENERATED SENTENCE");
    EXPECT_EQ(report[2], U"Word limit: 20");
    EXPECT_EQ(report[3], U"Words generated: 20");
    EXPECT_EQ(report[4], U"Method: weighted trigram continuation");
    EXPECT_EQ(report[5], U"Case sensitive: YES");
    EXPECT_EQ(report[6], U"External grammar/dictionary: NO");
    EXPECT_EQ(report[7], U"");
    EXPECT_EQ(split_words(report[8]), cycle);
}

TEST(TrigramSentence, NoTriplesGiveNoSentence) {
    // Two words make a pair but no triple, so there is nothing to start from.
    std::mt19937_64 random(1);
    EXPECT_TRUE(
        generate_trigram_sentence(test::batch_of({{"a.db", {U"Two words"}}}), random).empty());
}

TEST(TrigramSentence, HonoursTheWeights) {
    // After "A b" comes "c" 3 times as often as "d". 20,000 draws: the share of "c" is 0.75 with
    // a standard deviation of about 0.003, so a tolerance of 0.02 cannot fail by chance in
    // practice.
    std::u32string text;
    for (int i = 0; i < 3; ++i) text += U"A b c. ";
    text += U"A b d.";
    const BatchResult r = test::batch_of({{"w.db", {text}}});
    std::mt19937_64 random(2024);
    int c = 0;
    int d = 0;
    constexpr int DRAWS = 20000;
    for (int i = 0; i < DRAWS; ++i) {
        // A limit of 3 leaves just the starting triple, so this measures the weights used to pick
        // the start, not a later continuation: "A b c" counts 3 and "A b d" counts 1, which gives
        // 3/4.
        const auto words = generate_trigram_sentence(r, random, 3);
        ASSERT_EQ(words.size(), 3u);
        if (words[0] != U"A") continue;  // starts such as "A b c" only
        (words[2] == U"c" ? c : d) += 1;
    }
    // Keeps the division below away from zero and the sample large enough for the tolerance.
    ASSERT_GT(c + d, DRAWS / 2);
    EXPECT_NEAR(static_cast<double>(c) / (c + d), 0.75, 0.02);
}

// Three short tales whose sentences branch after most pairs of words.
const std::vector<std::pair<std::string, std::vector<std::u32string>>> TALES = {
    {"a.db", {U"The cat sat on the mat and the dog sat on the cat. The dog ran to the mat."}},
    {"b.db", {U"A dog and a cat ran on the mat. The cat ran and the dog sat. A cat sat."}},
    {"c.db", {U"On the mat the cat and the dog ran to a dog. The mat sat on the dog."}}};

TEST(TrigramSentence, FollowsTheCountedTriples) {
    const BatchResult r = test::batch_of(TALES);
    // The index depends on the batch and not on the seed, so one build serves all 100 sentences.
    const ContinuationIndex index = ContinuationIndex::build(r);
    const WordTable& words = *r.words;
    for (std::uint64_t seed = 0; seed < 100; ++seed) {
        std::mt19937_64 random(seed);
        const auto sentence = generate_trigram_sentence(r, index, random);
        ASSERT_GE(sentence.size(), 3u);
        EXPECT_TRUE(unicode::is_uppercase(sentence[0][0])) << "seed " << seed;
        for (std::size_t i = 0; i + 2 < sentence.size(); ++i) {
            // Triples are keyed by word ids, so each spelling is looked up first. Every run of
            // three neighbouring words in the sentence must have been counted, not just the
            // starting one.
            const WordTriple t{*words.find(sentence[i]), *words.find(sentence[i + 1]),
                               *words.find(sentence[i + 2])};
            EXPECT_GT(r.triple_counts.get(t), 0u) << "seed " << seed << ", word " << i;
        }
        // It ends at the limit or where the last two words have no continuation.
        if (sentence.size() < SENTENCE_WORD_LIMIT) {
            const WordId a = *words.find(sentence[sentence.size() - 2]);
            const WordId b = *words.find(sentence.back());
            // A sentence shorter than the limit must have met a dead end, so the whole table is
            // scanned to show that no counted triple begins with its last two words.
            r.triple_counts.for_each([&](const WordTriple& t, std::uint64_t) {
                EXPECT_FALSE(t.first == a && t.second == b) << "seed " << seed;
            });
        }
    }
}

TEST(TrigramSentence, TheSameSeedGivesTheSameSentenceWhateverTheOrderOfTheDatabases) {
    // The databases in another order: the words get other ids and the table another layout.
    const BatchResult forward = test::batch_of(TALES);
    const BatchResult backward = test::batch_of({TALES[2], TALES[1], TALES[0]});
    ASSERT_NE(forward.words->find(U"A"), backward.words->find(U"A"));
    const ContinuationIndex forward_index = ContinuationIndex::build(forward);
    const ContinuationIndex backward_index = ContinuationIndex::build(backward);
    std::set<std::vector<std::u32string>> different;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        // Each call advances its generator, so the two sides need separate ones with the same
        // seed; with a shared one the second call would see other draws.
        std::mt19937_64 one(seed);
        std::mt19937_64 two(seed);
        const auto sentence = generate_trigram_sentence(forward, forward_index, one);
        EXPECT_EQ(sentence, generate_trigram_sentence(backward, backward_index, two))
            << "seed " << seed;
        // The set drops repeats, so its size is the number of different sentences. Code that
        // ignored the seed would pass the equality check above but fail the final count.
        different.insert(sentence);
    }
    EXPECT_GT(different.size(), 20u);  // the seeds do lead to many sentences
}

TEST(TrigramSentence, CandidatesAreDrawnInSpellingOrder) {
    // Starts, in spelling order: "Alpha x y" (count 1), "Beta x y" (2), "Gamma x y" (1). After
    // "x y": "alpha" (1), "beta" (2), "gamma" (1) by the third word. The words are met in the
    // reverse order, so their ids are too.
    const BatchResult r = test::batch_of({{"g.db", {U"Gamma x y"}},
                                          {"b.db", {U"Beta x y"}},
                                          {"b2.db", {U"Beta x y"}},
                                          {"a.db", {U"Alpha x y"}},
                                          {"n1.db", {U"x y gamma"}},
                                          {"n2.db", {U"x y beta"}},
                                          {"n3.db", {U"x y beta"}},
                                          {"n4.db", {U"x y alpha"}}});
    // One entry per unit of weight: "Beta x y" counts 2 and so fills places 1 and 2. With
    // start_place 2 and next_place 0, the sentence is "Beta x y alpha".
    const std::vector<std::u32string> by_place = {U"Alpha", U"Beta", U"Beta", U"Gamma"};
    const std::vector<std::u32string> next_by_place = {U"alpha", U"beta", U"beta", U"gamma"};
    for (std::uint64_t seed = 0; seed < 32; ++seed) {
        // Each pick is one draw over the total weight: the same draws, taken from a copy of the
        // generator, say which place each pick lands on.
        std::mt19937_64 copy(seed);
        // These two draws must keep the distribution type, range and order that the generator code
        // uses, start before continuation, or the places no longer match. The range 0 to 3 covers
        // the total weight of 4, which is the same for both picks.
        const std::uint64_t start_place = std::uniform_int_distribution<std::uint64_t>(0, 3)(copy);
        const std::uint64_t next_place = std::uniform_int_distribution<std::uint64_t>(0, 3)(copy);
        std::mt19937_64 random(seed);
        // Four words mean one starting triple and one continuation, so exactly two picks are made.
        const auto words = generate_trigram_sentence(r, random, 4);
        ASSERT_EQ(words.size(), 4u);
        EXPECT_EQ(words[0], by_place[start_place]) << "seed " << seed;
        EXPECT_EQ(words[3], next_by_place[next_place]) << "seed " << seed;
    }
}

TEST(TrigramSentence, TheSameSeedGivesTheSameSentence) {
    // The one branch in this text comes after "mat and", where either "the" or "sat" can follow;
    // "sat" ends the sentence and "the" leads back to the same choice.
    const BatchResult r =
        test::batch_of({{"a.db", {U"The cat sat on the mat and the cat ran to the mat and sat"}}});
    std::mt19937_64 one(99);
    std::mt19937_64 two(99);
    EXPECT_EQ(generate_trigram_sentence(r, one), generate_trigram_sentence(r, two));
}

}  // namespace
}  // namespace korvane
