// Batch analysis over entity databases on disk.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "batch/batch_processing.hpp"
#include "describe.hpp"
#include "entity_files.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Spells out the counted words. Ids are looked up in the result's own word table, so two results
// are compared by spelling rather than by id.
std::map<std::u32string, std::uint64_t> words_of(const BatchResult& r) {
    std::map<std::u32string, std::uint64_t> out;
    r.word_counts.for_each(
        [&](WordId id, std::uint64_t n) { out[std::u32string(r.words->word(id))] = n; });
    return out;
}

// Same for pairs, keyed as "The|cat". The separator is unambiguous as long as no test text
// contains "|".
std::map<std::u32string, std::uint64_t> pairs_of(const BatchResult& r) {
    std::map<std::u32string, std::uint64_t> out;
    r.pair_counts.for_each([&](const WordPair& p, std::uint64_t n) {
        out[std::u32string(r.words->word(p.first)) + U"|" +
            std::u32string(r.words->word(p.second))] = n;
    });
    return out;
}

std::map<std::u32string, std::uint64_t> triples_of(const BatchResult& r) {
    std::map<std::u32string, std::uint64_t> out;
    r.triple_counts.for_each([&](const WordTriple& t, std::uint64_t n) {
        out[std::u32string(r.words->word(t.first)) + U"|" +
            std::u32string(r.words->word(t.second)) + U"|" +
            std::u32string(r.words->word(t.third))] = n;
    });
    return out;
}

TEST(AnalyzeDatabases, RelationshipsStopAtDatabaseBoundariesWhateverTheChunks) {
    test::TempDir dir;
    for (const bool split : {false, true}) {
        const auto a = test::write_entity(dir.path() / "a.db",
                                          split ? std::vector<std::u32string>{U"The ca", U"t sat"}
                                                : std::vector<std::u32string>{U"The cat sat"});
        const auto b = test::write_entity(dir.path() / "b.db", {U"sat down"});
        const BatchResult r = analyze_databases({a, b});
        ASSERT_EQ(r.records.size(), 2u);
        EXPECT_TRUE(r.skipped.empty());
        EXPECT_EQ(words_of(r), (std::map<std::u32string, std::uint64_t>{
                                   {U"The", 1}, {U"cat", 1}, {U"sat", 2}, {U"down", 1}}));
        EXPECT_EQ(pairs_of(r), (std::map<std::u32string, std::uint64_t>{
                                   {U"The|cat", 1}, {U"cat|sat", 1}, {U"sat|down", 1}}));
        // Only "The cat sat" has three words in a row; "sat down" is too short to add a triple.
        EXPECT_EQ(r.triple_counts.size(), 1u);
        EXPECT_EQ(r.records[0].letter_count, 9u);
        EXPECT_EQ(r.records[0].word_count, 3u);
        EXPECT_EQ(r.records[1].word_count, 2u);
        EXPECT_EQ(r.records[0].path, fs::canonical(a));
        EXPECT_EQ(r.total_words(), 5u);
        // 9 letters from "The cat sat" and 7 from "sat down"; spaces do not count.
        EXPECT_EQ(r.total_letters(), 16u);
    }
}

TEST(AnalyzeDatabases, DuplicatesAndLinksAreAnalysedOnce) {
    test::TempDir dir;
    const auto a = test::write_entity(dir.path() / "a.db", {U"one two"});
    fs::create_symlink(a, dir.path() / "link.db");
    // The target is a proper entity database under a name with the wrong suffix. It is skipped
    // although the link ends in .db, so the suffix that counts is the one of the resolved file.
    fs::create_symlink(test::write_entity(dir.path() / "y.dat", {U"x"}), dir.path() / "x.db");
    const BatchResult r = analyze_databases(
        {a, dir.path() / "." / "a.db", dir.path() / "link.db", dir.path() / "x.db"});
    // The first three paths all resolve to a.db and give one record. A repeated path is dropped
    // without being listed as skipped.
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].path, fs::canonical(a));
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].first, fs::canonical(dir.path() / "y.dat"));
    EXPECT_EQ(r.skipped[0].second, "unsupported file type");
}

struct SkipCase {
    const char* name;
    const char* sql;  // empty: write nothing, the file is made as bytes
    const char* bytes;
    const char* reason;
};
// Makes GoogleTest show the case by name in failure messages instead of dumping the struct.
inline void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class SkippedReasons : public ::testing::TestWithParam<SkipCase> {};

// The bad file stands between two good ones, which shows that the batch goes on after it and that
// the counts hold only what the good files contain.
TEST_P(SkippedReasons, AreListedAndCountNothing) {
    test::TempDir dir;
    const auto good = test::write_entity(dir.path() / "good.db", {U"Kept words"});
    const fs::path bad = dir.path() / GetParam().name;
    // An empty sql string selects the branch that writes raw bytes.
    if (*GetParam().sql) {
        test::raw_database(bad, GetParam().sql);
    } else {
        dir.write(GetParam().name, GetParam().bytes);
    }
    const auto after = test::write_entity(dir.path() / "z_after.db", {U"more words"});
    const BatchResult r = analyze_databases({good, bad, after});
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].first, fs::weakly_canonical(bad));
    EXPECT_EQ(r.skipped[0].second, GetParam().reason);
    EXPECT_EQ(r.records.size(), 2u);
    // "words" counts 2, once from each good file.
    EXPECT_EQ(words_of(r),
              (std::map<std::u32string, std::uint64_t>{{U"Kept", 1}, {U"words", 2}, {U"more", 1}}));
}

// The rows also fix the order of the checks. seedtext.db has no genes table and is still reported
// as a seed, so that test comes before the one for the layout. ".db" is refused because a name
// that only starts with a dot has no extension. The last two reasons are SQLite's own messages,
// passed on unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, SkippedReasons,
    ::testing::Values(SkipCase{"notes.txt", "", "plain text", "unsupported file type"},
                      SkipCase{".db", "", "", "unsupported file type"},
                      SkipCase{"seed.db",
                               "CREATE TABLE metadata(key TEXT, value TEXT); CREATE TABLE "
                               "genes(symbol TEXT, quantity INTEGER);"
                               "INSERT INTO metadata VALUES('database_role', 'seed_read_only');",
                               "", "seed database"},
                      SkipCase{"seedtext.db",
                               "CREATE TABLE metadata(key TEXT, value TEXT); INSERT INTO metadata "
                               "VALUES('source_text', 'SEED');",
                               "", "seed database"},
                      SkipCase{"nogenes.db", "CREATE TABLE metadata(key TEXT, value TEXT);", "",
                               "not a KORVANE/Halvorn X entity database"},
                      SkipCase{"other.db",
                               "CREATE TABLE metadata(key TEXT, value TEXT); CREATE TABLE "
                               "genes(symbol TEXT, quantity INTEGER);"
                               "INSERT INTO metadata VALUES('project', 'korvane');",
                               "", "unsupported entity project: korvane"},
                      SkipCase{"legacy.db",
                               "CREATE TABLE metadata(key TEXT, value TEXT); CREATE TABLE "
                               "genes(symbol TEXT, quantity INTEGER);",
                               "", "missing source text"},
                      SkipCase{"nometa.db", "CREATE TABLE t(x);", "", "no such table: metadata"},
                      SkipCase{"garbage.sqlite", "",
                               "this is not a database at all, just some bytes of text here",
                               "file is not a database"}));

TEST(AnalyzeDatabases, ADatabaseThatFailsHalfwayAddsNothing) {
    // The failing database shares words, pairs and triples with the others, and reads well
    // for several pieces (the first longer than the reader's slices) before its last chunk
    // turns out not to be UTF-8: everything it had counted by then must be taken back.
    test::TempDir dir;
    std::u32string long_chunk;
    // 13,334 pieces of 12 characters and 26,666 of 11 make one chunk of 453,334 characters.
    for (int i = 0; i < 40000; ++i) long_chunk += i % 3 == 0 ? U"The cat sat " : U"on the mat ";
    const auto before = test::write_entity(dir.path() / "a.db", {U"The cat sat on the mat"});
    // "cat" is cut between the second and third chunk, so a word is also pending across a boundary
    // before the failure. The last text is only a placeholder, overwritten below.
    const auto bad =
        test::write_entity(dir.path() / "b.db", {long_chunk, U"The ca", U"t again", U"never read"});
    // C3 opens a two-byte UTF-8 sequence, but 28 cannot continue one. The cast keeps the value
    // stored as text, so the query itself works and decoding is what fails.
    test::raw_database(bad,
                       "UPDATE source_chunks SET text = CAST(X'C328' AS TEXT) "
                       "WHERE sequence = (SELECT MAX(sequence) FROM source_chunks)");
    const auto after = test::write_entity(dir.path() / "c.db", {U"the mat sat on"});

    const BatchResult with_bad = analyze_databases({before, bad, after});
    // The reference: the same batch as if b.db had never been named.
    const BatchResult without = analyze_databases({before, after});
    ASSERT_EQ(with_bad.skipped.size(), 1u);
    EXPECT_EQ(with_bad.skipped[0].first, fs::weakly_canonical(bad));
    ASSERT_EQ(with_bad.records.size(), 2u);
    EXPECT_EQ(with_bad.records[1].path, fs::canonical(after));
    EXPECT_EQ(words_of(with_bad), words_of(without));
    EXPECT_EQ(pairs_of(with_bad), pairs_of(without));
    EXPECT_EQ(triples_of(with_bad), triples_of(without));
    EXPECT_EQ(with_bad.letter_counts, without.letter_counts);
    // Guards against both sides being equally wrong. This triple occurs once, in c.db; in the
    // other texts "the mat" is never followed by "sat".
    EXPECT_EQ(triples_of(with_bad).at(U"the|mat|sat"), 1u);
}

struct MemoryCase {
    const char* name;
    std::optional<std::uint64_t> option;  // BatchAnalysisOptions::memory_limit
    const char* environment;              // KORVANE_BATCH_MEMORY_LIMIT, or nullptr
    // Whether the batch is expected to finish under the limit that applies.
    bool enough;
};
inline void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class MemoryLimit : public ::testing::TestWithParam<MemoryCase> {
  protected:
    // The environment belongs to the whole process, so a value left behind would limit later tests
    // too. TearDown also runs when a test body ends early on a fatal failure.
    void TearDown() override { unsetenv("KORVANE_BATCH_MEMORY_LIMIT"); }
};

TEST_P(MemoryLimit, FailsTheBatchBeforeItsTablesOutgrowIt) {
    // Tens of thousands of distinct triples: far more than 64 KiB of tables, far less than
    // 1 GiB. Past the limit the whole batch fails, with what it needed and what it had.
    test::TempDir dir;
    std::u32string text;
    std::uint32_t state = 12345;
    for (int i = 0; i < 30000; ++i) {
        // A fixed linear congruential sequence: unsigned arithmetic wraps modulo 2^32, so the text
        // is the same on every run.
        state = state * 1103515245U + 12345U;
        // Each word is "w" and two letters, 676 possibilities at most. The variety is in the
        // order: 30,000 words in a row give 29,998 triples, few of them likely to repeat.
        text += U"w" + std::u32string(1, static_cast<char32_t>(U'a' + (state >> 16) % 26)) +
                std::u32string(1, static_cast<char32_t>(U'a' + (state >> 8) % 26)) + U" ";
    }
    const auto a = test::write_entity(dir.path() / "a.db", {text});
    const auto b = test::write_entity(dir.path() / "b.db", {U"the mat sat on"});
    if (GetParam().environment != nullptr)
        setenv("KORVANE_BATCH_MEMORY_LIMIT", GetParam().environment, 1);
    BatchAnalysisOptions options;
    options.memory_limit = GetParam().option;
    if (GetParam().enough) {
        const BatchResult r = analyze_databases({a, b}, {}, options);
        // Without this the reference run, which sets no option, would take its limit from the
        // environment and fail in the OptionBeforeEnvironment case.
        unsetenv("KORVANE_BATCH_MEMORY_LIMIT");
        const BatchResult unlimited = analyze_databases({a, b});
        EXPECT_EQ(triples_of(r), triples_of(unlimited));
        EXPECT_EQ(pairs_of(r), pairs_of(unlimited));
        // Confirms that the text really yields a large table, without which the cases with a small
        // limit would prove little.
        EXPECT_GT(r.triple_counts.size(), 10000u);
        return;
    }
    try {
        (void)analyze_databases({a, b}, {}, options);
        // Reached only if no exception was thrown.
        ADD_FAILURE() << "the batch went past its memory limit";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        // rfind with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(message.rfind("Not enough memory for this batch: ", 0), 0u) << message;
        EXPECT_TRUE(std::regex_search(
            message, std::regex("need [0-9,]+ [KM]iB more, and [0-9,]+ [KM]iB are available")))
            << message;
    }
}

// The two small limits are the same 65,536 bytes, given once as an option and once through the
// environment. OptionBeforeEnvironment sets both and succeeds, which shows that the option wins.
// The lambda turns the case names into test names, so they must stay unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryLimit,
    ::testing::Values(MemoryCase{"OptionTooSmall", 64 * 1024, nullptr, false},
                      MemoryCase{"EnvironmentTooSmall", std::nullopt, "65536", false},
                      MemoryCase{"OptionBeforeEnvironment", std::uint64_t{1} << 30, "65536", true},
                      MemoryCase{"Enough", std::uint64_t{1} << 30, nullptr, true}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A database without any text is still a valid one: it gets a record with zero counts and is not
// skipped. The legacy layout keeps its text in the source_text metadata row instead of in chunks.
TEST(AnalyzeDatabases, EmptySourceAndLegacyLayoutCount) {
    test::TempDir dir;
    const auto empty = test::write_entity(dir.path() / "empty.db", {});
    const auto legacy =
        test::raw_database(dir.path() / "legacy.sqlite3",
                           "CREATE TABLE metadata(key TEXT, value TEXT); CREATE TABLE genes(symbol "
                           "TEXT, quantity INTEGER);"
                           "INSERT INTO metadata VALUES('source_text', '42 words');");
    const BatchResult r = analyze_databases({empty, legacy});
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[0].letter_count, 0u);
    EXPECT_EQ(r.records[0].word_count, 0u);
    EXPECT_EQ(r.records[1].letter_count, 5u);  // digits are words, not letters
    EXPECT_EQ(r.records[1].word_count, 2u);
}

// An empty list is not an error; it gives an empty result.
TEST(AnalyzeDatabases, NothingGivenNothingDone) {
    const BatchResult r = analyze_databases({});
    EXPECT_TRUE(r.records.empty());
    EXPECT_TRUE(r.skipped.empty());
}

TEST(AnalyzeDatabases, StopsBetweenChunksWhenAsked) {
    test::TempDir dir;
    const auto a = test::write_entity(dir.path() / "a.db", {U"one", U" two", U" three"});
    // The callback says no twice and yes on the third call, so the batch stops inside a single
    // database. Cancelling throws; the file is not just listed as skipped.
    int asked = 0;
    EXPECT_THROW(analyze_databases({a}, [&asked] { return ++asked > 2; }), OperationCancelled);
}

// A database without a role row reads as "unknown", while a seed is refused with an exception and
// its role is not returned. No genes table is needed for either answer.
TEST(ReadRole, RefusesSeedsAndNamesRoles) {
    test::TempDir dir;
    EXPECT_EQ(_read_role(test::write_entity(dir.path() / "a.db", {U"x"})), "generated_entity");
    const auto none =
        test::raw_database(dir.path() / "n.db", "CREATE TABLE metadata(key TEXT, value TEXT);");
    EXPECT_EQ(_read_role(none), "unknown");
    const auto seed =
        test::raw_database(dir.path() / "s.db",
                           "CREATE TABLE metadata(key TEXT, value TEXT);"
                           "INSERT INTO metadata VALUES('database_role', 'seed_read_only');");
    EXPECT_THROW(_read_role(seed), FormatError);
}

}  // namespace
}  // namespace korvane
