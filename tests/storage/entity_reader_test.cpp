// Reading entity databases back: the streamed source, the checks and their messages, and the
// validation against databases of both layouts, written by the writer or by hand.
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/errors.hpp"
#include "base/sha256.hpp"
#include "describe.hpp"
#include "sqlite_rows.hpp"
#include "storage/entity_reader.hpp"
#include "storage/entity_writer.hpp"
#include "temp_dir.hpp"
#include "text/utf8.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::exec_sql;

// Genes of a text as the older layout's rows would hold them: symbol to quantity.
std::map<std::string, std::string> genes_of(std::u32string_view text) {
    // Counted by code point first and encoded afterwards, so a multi-byte symbol becomes one row
    // and not several.
    std::map<char32_t, long long> counts;
    for (const char32_t ch : text) ++counts[ch];
    std::map<std::string, std::string> rows;
    for (const auto& [ch, n] : counts) rows[to_utf8(std::u32string(1, ch))] = std::to_string(n);
    return rows;
}

// Content for a hand-made database, kept apart from the writing so that a test can spoil single
// entries before they are stored.
struct LegacyDatabase {
    // A list and not a map, so that a key can occur twice and the rows keep their order of
    // insertion.
    std::vector<std::pair<std::string, std::string>> metadata;
    std::map<std::string, std::string> genes;
    // No value means that the table is not created at all, which differs from an empty table.
    std::optional<std::vector<std::pair<std::string, std::string>>> reconstruction;
};

// An older-layout database, made the way its own producer made them: no `source_chunks`, the
// whole source in metadata, and columns without the schema-6 constraints.
void write_legacy(const fs::path& path, const LegacyDatabase& db) {
    exec_sql(path, "CREATE TABLE metadata (key TEXT, value TEXT)");
    // The quantity column has no declared type, so SQLite converts nothing and keeps a value in
    // the form in which it was given.
    exec_sql(path, "CREATE TABLE genes (symbol TEXT, quantity)");
    for (const auto& [key, value] : db.metadata) {
        // Values are passed as parameters, so quotes in a source text need no escaping.
        exec_sql(path, "INSERT INTO metadata VALUES (?, ?)", {key, value});
    }
    for (const auto& [symbol, quantity] : db.genes) {
        exec_sql(path, "INSERT INTO genes VALUES (?, ?)", {symbol, quantity});
    }
    if (db.reconstruction) {
        exec_sql(path, "CREATE TABLE reconstruction (key TEXT, value TEXT)");
        for (const auto& [key, value] : *db.reconstruction) {
            exec_sql(path, "INSERT INTO reconstruction VALUES (?, ?)", {key, value});
        }
    }
}

// A legacy entity of `source` that validates: its genes, count and digest match.
LegacyDatabase valid_legacy(std::u32string_view source) {
    const std::string utf8 = to_utf8(source);
    // The source has to stay the first entry, because the layout test erases the first one to get
    // a database without a source. The count is in code points while the digest covers the UTF-8
    // bytes.
    return {{{"source_text", utf8},
             {"character_count", std::to_string(source.size())},
             {"source_sha256", sha256_hex(utf8)}},
            genes_of(source),
            std::nullopt};
}

// The pieces, read three ways: decoded, as stored UTF-8, and as stored UTF-8 appended to one
// text that already holds something. All must give the same pieces or fail with the same
// error (the appended text as it was before the failing piece); the decoded reading's pieces
// or error come out.
std::vector<std::u32string> all_pieces(const fs::path& path) {
    std::vector<std::u32string> as_stored;
    std::string stored_failure;
    // Kept beside the message, so that the decoded pass can also compare the kind of error and not
    // just its text.
    bool stored_format_error = false;
    try {
        EntityChunkReader reader = iter_entity_chunks(path);
        std::string bytes;
        while (reader.next_utf8(bytes)) as_stored.push_back(from_utf8(bytes));
    } catch (const std::exception& e) {
        // The failure is noted and not passed on yet, so that the other two readings still run and
        // can be compared with it.
        stored_failure = e.what();
        stored_format_error = dynamic_cast<const FormatError*>(&e) != nullptr;
    }
    {
        const std::string before = "\xC3\xA9t\xC3\xA9 ";  // "été "
        std::string text = before;
        std::vector<std::u32string> appended;
        std::string appended_failure;
        try {
            EntityChunkReader reader = iter_entity_chunks(path);
            // Marks where the next piece will begin. Only the bytes behind it are decoded, since
            // the text before it has been handled already.
            std::size_t at = text.size();
            while (reader.append_next_utf8(text)) {
                appended.push_back(from_utf8(std::string_view(text).substr(at)));
                at = text.size();
            }
        } catch (const std::exception& e) {
            appended_failure = e.what();
        }
        EXPECT_EQ(appended_failure, stored_failure);
        EXPECT_EQ(appended, as_stored);
        // Rebuilt from the prefix and the pieces that succeeded. If a failing piece had left some
        // of its bytes behind, the appended text would be longer than this.
        std::string whole = before;
        for (const std::u32string& piece : appended) whole += to_utf8(piece);
        EXPECT_EQ(text, whole);
    }

    // The decoded reading comes last, because its result or its exception is what the caller gets.
    EntityChunkReader reader = iter_entity_chunks(path);
    std::vector<std::u32string> pieces;
    std::u32string piece;
    try {
        while (reader.next(piece)) pieces.push_back(piece);
    } catch (const std::exception& e) {
        // Both readings must fail with the same message and agree on whether it is a format error.
        EXPECT_EQ(stored_failure, e.what());
        EXPECT_EQ(stored_format_error, dynamic_cast<const FormatError*>(&e) != nullptr);
        // Rethrown unchanged, so that failure_of and raised_by around the call can still tell the
        // type.
        throw;
    }
    // Reached only when decoding succeeded, so the pass over the stored bytes must not have failed
    // either.
    EXPECT_EQ(stored_failure, "");
    EXPECT_EQ(as_stored, pieces);
    return pieces;
}

// The message of the error `action` raises, and whether it was a format error.
template <class Action>
std::pair<std::string, bool> failure_of(Action&& action) {
    // Handlers are tried in order, so the FormatError one stands first to set the flag. Exceptions
    // outside these two types pass through and fail the test.
    try {
        action();
    } catch (const FormatError& e) {
        return {e.what(), true};
    } catch (const std::runtime_error& e) {
        return {e.what(), false};
    }
    // A text in place of a message, so that an action that unexpectedly succeeds shows up in a
    // comparison with the expected error.
    return {"<no failure>", false};
}

// Connections SQLite holds to a file show as open descriptors of this process.
int open_descriptors_to(const fs::path& file) {
    // The links under /proc/self/fd hold resolved paths, so the file has to be resolved as well,
    // and it must exist.
    const fs::path target = fs::canonical(file);
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor may be gone by the time its link is read. The overload with an error code
        // then gives an empty path, which matches nothing, instead of throwing.
        if (fs::read_symlink(entry.path(), ec) == target) ++n;
    }
    return n;
}

class ReaderTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    // Initialized from dir, which therefore has to be declared first.
    fs::path db = dir.path() / "entity.db";

    // Writes a complete database in the writer's order: open, chunks, finalize, close. Empty
    // pieces may be passed in as well.
    void write_chunks(const fs::path& path, const std::vector<std::u32string>& pieces) {
        EntityDatabaseWriter writer(path);
        writer.open();
        for (const auto& piece : pieces) writer.write_chunk(piece);
        // The two reconstruction rows are fixed, because later tests compare them, count them or
        // damage the one for "status".
        writer.finalize(TextMap{{"status", "PASS"}, {"method", "EXHAUSTIVE"}});
        writer.close(false);
    }
};

// ---- whatever the writer wrote validates ----------------------------------------------------

struct RoundTripCase {
    const char* name;
    // The pieces as they are handed to the writer, which may include empty ones.
    std::vector<std::u32string> pieces;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name << " (" << c.pieces.size() << " pieces)";
}

// ReaderTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ReaderRoundTrip : public ReaderTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ReaderRoundTrip, ValidatesAndStreamsTheStoredChunks) {
    const auto& pieces = GetParam().pieces;
    write_chunks(db, pieces);
    std::u32string source;
    std::vector<std::u32string> stored;
    for (const auto& piece : pieces) {
        // The expected source joins all pieces, while the expected chunks leave out the empty
        // ones, which the reader does not hand out.
        source += piece;
        if (!piece.empty()) stored.push_back(piece);
    }

    // The chunk boundaries must come back as they were written, not merely the joined text.
    EXPECT_EQ(all_pieces(db), stored);
    EXPECT_EQ(read_all_source(db), source);

    const EntitySummary summary = read_entity_summary(db);
    EXPECT_TRUE(summary.valid);
    EXPECT_EQ(summary.validation_message, "PASS");
    EXPECT_EQ(summary.path, db);
    // The preview is cut by code points, and substr returns the whole source when it is shorter
    // than the limit.
    EXPECT_EQ(summary.preview, source.substr(0, PREVIEW_LIMIT));
    EXPECT_EQ(summary.metadata.at("character_count"), std::to_string(source.size()));
    // One gene for each different symbol of the source, so an empty source has none.
    EXPECT_EQ(summary.genes.size(), genes_of(source).size());
    EXPECT_EQ(summary.reconstruction, (TextMap{{"status", "PASS"}, {"method", "EXHAUSTIVE"}}));
    EXPECT_TRUE(summary.malformed_genes.empty());
}

// Adds whole units until the length is reached and then cuts the surplus: "xyz" to length 4 gives
// "xyzx". The unit must not be empty, or the loop would not end for a length above zero.
std::u32string repeated(std::u32string_view unit, std::size_t length) {
    std::u32string out;
    while (out.size() < length) out += unit;
    out.resize(length);
    return out;
}

// The cases place boundaries where counting could go wrong: a CR and its LF in separate chunks, an
// empty piece between them, and a preview that starts in one chunk and ends in another. With
// chunks of 15,000 characters the cut at 32,768 falls 2,768 characters into the third.
INSTANTIATE_TEST_SUITE_P(
    Chunkings, ReaderRoundTrip,
    ::testing::Values(RoundTripCase{"no_chunks", {}}, RoundTripCase{"one_chunk", {U"ab\r\nb"}},
                      RoundTripCase{"crlf_and_word_across_chunks", {U"ab\r", U"", U"\nb", U"c"}},
                      // Symbols beyond the Basic Multilingual Plane, and the preview cut inside the
                      // third of three chunks.
                      RoundTripCase{"preview_across_chunks",
                                    {repeated(U"a\U0001F600 \u00E9\n", 15'000),
                                     repeated(U"xyz", 15'000), repeated(U"\u4E00\u4E01", 15'000)}},
                      RoundTripCase{"short_source_whole_preview", {repeated(U"0123456789", 100)}},
                      RoundTripCase{"long_single_chunk",
                                    {repeated(U"Lorem ipsum \u00DF", 40'000)}}));

// ---- a database still being written ------------------------------------------------------------

TEST_F(ReaderTest, ADatabaseWhoseWriterHoldsItsTransactionIsAMismatch) {
    // The writer stays open with its text uncommitted, so that the summary below is read from a
    // second connection in the middle of the writing.
    EntityDatabaseWriter writer(db);
    writer.open();
    writer.write_chunk(U"text under way");

    // The read does not wait for the writer: it sees the committed empty tables.
    const EntitySummary summary = read_entity_summary(db);
    // The committed state has no stored character count, which cannot agree even with an empty
    // source, so an unfinished database is not taken for a valid empty one.
    EXPECT_FALSE(summary.valid);
    EXPECT_EQ(summary.validation_message, "gene/source integrity mismatch");
    EXPECT_TRUE(summary.metadata.empty());
    EXPECT_TRUE(summary.genes.empty());
    EXPECT_TRUE(summary.preview.empty());
    EXPECT_TRUE(all_pieces(db).empty());

    // The same file becomes valid once the writer has finished, which shows that the mismatch came
    // from the open transaction alone.
    writer.finalize();
    writer.close(false);
    EXPECT_TRUE(read_entity_summary(db).valid);
}

// ---- what a stored value must look like to pass ----------------------------------------------

struct TamperCase {
    const char* name;
    const char* sql;  // run on a fresh schema-6 database of "ab\r\nb"
    // Selects the expected message as well, since a tampered database here ends in either "PASS"
    // or the mismatch.
    bool valid;
};

void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }

class ReaderTamper : public ReaderTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(ReaderTamper, OnlyExactStoredValuesPass) {
    // Starts from a valid database, so the one statement run next is the sole cause of a mismatch.
    create_entity_db(db, U"ab\r\nb");
    exec_sql(db, GetParam().sql);
    const EntitySummary summary = read_entity_summary(db);
    EXPECT_EQ(summary.valid, GetParam().valid);
    EXPECT_EQ(summary.validation_message,
              GetParam().valid ? "PASS" : "gene/source integrity mismatch");
    // A mismatch still shows what the source holds.
    const auto stored = test::query_rows(
        db,
        "SELECT group_concat(text, '') FROM (SELECT text FROM source_chunks ORDER BY sequence)");
    // The expected preview is read back from the table after the change, because one of the cases
    // alters the text itself. The source is far shorter than the preview limit, so the two are
    // equal.
    EXPECT_EQ(summary.preview, from_utf8(stored.at(0).at(0)));
}

// The count is compared as text, so "05" and "5 " fail although both read as 5. The digest is
// compared case-sensitively, and only when it is present and not empty. The last case swaps the
// first two letters: "ba\r\nb" has the same length and the same symbol counts as the original, so
// the digest alone reveals it.
INSTANTIATE_TEST_SUITE_P(
    StoredValues, ReaderTamper,
    ::testing::Values(
        TamperCase{"untouched", "SELECT 1", true},
        TamperCase{"empty_chunks_are_skipped",
                   "INSERT INTO source_chunks(sequence, text) VALUES (0, ''), (7, '')", true},
        TamperCase{"empty_digest_is_not_compared",
                   "UPDATE metadata SET value = '' WHERE key = 'source_sha256'", true},
        TamperCase{"absent_digest_is_not_compared",
                   "DELETE FROM metadata WHERE key = 'source_sha256'", true},
        TamperCase{"uppercase_digest",
                   "UPDATE metadata SET value = upper(value) "
                   "WHERE key = 'source_sha256'",
                   false},
        TamperCase{"other_digest",
                   "UPDATE metadata SET value = replace(value, '3', '4') "
                   "WHERE key = 'source_sha256'",
                   false},
        TamperCase{"count_with_leading_zero",
                   "UPDATE metadata SET value = '05' WHERE key = 'character_count'", false},
        TamperCase{"count_with_space",
                   "UPDATE metadata SET value = '5 ' WHERE key = 'character_count'", false},
        TamperCase{"count_missing", "DELETE FROM metadata WHERE key = 'character_count'", false},
        TamperCase{"gene_quantity_differs", "UPDATE genes SET quantity = 3 WHERE symbol = 'b'",
                   false},
        TamperCase{"gene_missing", "DELETE FROM genes WHERE symbol = 'a'", false},
        TamperCase{"gene_extra", "INSERT INTO genes VALUES ('z', 1, 122, 'letter')", false},
        TamperCase{"gene_of_two_code_points", "INSERT INTO genes VALUES ('ab', 1, 97, 'letter')",
                   false},
        TamperCase{"source_changed_behind_the_genes", "UPDATE source_chunks SET text = 'ba\r\nb'",
                   false}));

TEST_F(ReaderTest, GroupedCountIsAMismatch) {
    const std::u32string source(1'234, U'x');
    create_entity_db(db, source);
    // The number is right and only its grouping differs, so a comparison that ignored commas would
    // let it pass.
    exec_sql(db, "UPDATE metadata SET value = '1,234' WHERE key = 'character_count'");
    EXPECT_EQ(read_entity_summary(db).validation_message, "gene/source integrity mismatch");
}

// ---- the older single-field layout
// ---------------------------------------------------------------

TEST_F(ReaderTest, LegacySourceIsStreamedInSlicesCutAtCodePoints) {
    // Two-, three- and four-byte sequences lie across every slice boundary.
    const std::u32string source = repeated(U"\u00E9a\U0001F600 \u4E00\n", 2'500'000);
    // The source is a single metadata value here, so any division into pieces comes from the
    // reader and not from stored rows.
    write_legacy(db, valid_legacy(source));

    const std::vector<std::u32string> pieces = all_pieces(db);
    // Slices hold 1,048,576 code points: 2,500,000 less two full slices leaves 402,848. The number
    // of pieces is asserted before they are indexed.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 1'048'576u);
    EXPECT_EQ(pieces[1].size(), 1'048'576u);
    EXPECT_EQ(pieces[2].size(), 402'848u);
    EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], source);

    const EntitySummary summary = read_entity_summary(db);
    EXPECT_TRUE(summary.valid) << summary.validation_message;
    EXPECT_EQ(summary.preview, source.substr(0, 32'768));
    // Unlike the preview, the metadata keeps the complete source under its key.
    EXPECT_EQ(summary.metadata.at("source_text"), to_utf8(source));
    // The database was written without a reconstruction table, which reads as an empty map and not
    // as an error.
    EXPECT_TRUE(summary.reconstruction.empty());
}

struct LegacyCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> metadata;  // besides the source
    // When false, the source row is removed while the count and the digest stay.
    bool with_source;
    // UTF-8 text; the stored genes, count and digest are derived from it.
    const char* source;
    const char* outcome;  // the summary's message, or the error's when `raises`
    bool raises;
};

void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.name; }

class ReaderLegacy : public ReaderTest, public ::testing::WithParamInterface<LegacyCase> {};

// Two groups of outcomes are told apart: an unsupported project raises a format error from the
// summary, while a missing source or a seed is reported as the summary's message.
TEST_P(ReaderLegacy, ChecksTheProjectAndTheSource) {
    const LegacyCase& c = GetParam();
    const std::u32string source = from_utf8(c.source);
    LegacyDatabase legacy = valid_legacy(source);
    // Relies on valid_legacy putting the source first.
    if (!c.with_source) legacy.metadata.erase(legacy.metadata.begin());
    // Extra rows go in after the regular ones, so a case can add a project or a role without
    // touching the rest.
    for (const auto& entry : c.metadata) legacy.metadata.push_back(entry);
    write_legacy(db, legacy);

    if (c.raises) {
        // The true in the expected pair stands for a format error, as failure_of reports it.
        const auto summary_failure = failure_of([&] { read_entity_summary(db); });
        EXPECT_EQ(summary_failure, std::make_pair(std::string(c.outcome), true));
    } else {
        const EntitySummary summary = read_entity_summary(db);
        EXPECT_EQ(summary.validation_message, c.outcome);
        EXPECT_EQ(summary.valid, std::string(c.outcome) == "PASS");
        // A source that could not be read leaves no preview.
        if (std::string(c.outcome) == "PASS") {
            EXPECT_EQ(summary.preview, source);
        } else {
            EXPECT_TRUE(summary.preview.empty());
        }
    }
    // The streaming readers refuse every such database with the same message.
    if (std::string(c.outcome) != "PASS") {
        // What the summary merely reports becomes an exception here, since a stream of pieces has
        // no place for a message. The kind is a format error in both calls.
        EXPECT_EQ(failure_of([&] { all_pieces(db); }),
                  std::make_pair(std::string(c.outcome), true));
        EXPECT_EQ(failure_of([&] { read_all_source(db); }),
                  std::make_pair(std::string(c.outcome), true));
    }
}

// Project names are compared exactly, so "halvorn_x" is refused while "Halvorn_X" and "Halvorn X"
// pass; an absent or empty name passes too. The seed mark is equally exact: "SEED" counts and
// "seed" is ordinary text. An empty source is treated like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Layout, ReaderLegacy,
    ::testing::Values(
        LegacyCase{"no_project", {}, true, "old text", "PASS", false},
        LegacyCase{"empty_project", {{"project", ""}}, true, "old text", "PASS", false},
        LegacyCase{"project_underscore", {{"project", "Halvorn_X"}}, true, "old", "PASS", false},
        LegacyCase{"project_space", {{"project", "Halvorn X"}}, true, "old", "PASS", false},
        LegacyCase{"project_ours", {{"project", "KORVANE"}}, true, "old", "PASS", false},
        LegacyCase{"project_in_other_case",
                   {{"project", "halvorn_x"}},
                   true,
                   "old",
                   "unsupported entity project: halvorn_x",
                   true},
        LegacyCase{"project_unknown",
                   {{"project", "Someone Else"}},
                   true,
                   "old",
                   "unsupported entity project: Someone Else",
                   true},
        LegacyCase{"source_missing", {}, false, "", "missing source text", false},
        LegacyCase{"source_empty", {}, true, "", "missing source text", false},
        LegacyCase{"seed_by_source", {}, true, "SEED", "seed database", false},
        LegacyCase{"seed_by_role",
                   {{"database_role", "seed_read_only"}},
                   true,
                   "text",
                   "seed database",
                   false},
        LegacyCase{"source_seed_lowercase_is_no_seed", {}, true, "seed", "PASS", false}));

struct LegacyValueCase {
    const char* name;
    // One of the keys that valid_legacy writes; another key would change nothing and leave the
    // database valid.
    const char* key;
    // Replaces the correct value, while the source and the genes stay as they were.
    std::string value;
    const char* outcome;
};

void PrintTo(const LegacyValueCase& c, std::ostream* os) { *os << c.name; }

class ReaderLegacyValues : public ReaderTest,
                           public ::testing::WithParamInterface<LegacyValueCase> {};

TEST_P(ReaderLegacyValues, StoredValuesMustMatchExactly) {
    const std::u32string source(2'000, U'q');
    LegacyDatabase legacy = valid_legacy(source);
    // The value is changed in place instead of being added as a second row, so the key is still
    // stored once.
    for (auto& entry : legacy.metadata) {
        if (entry.first == GetParam().key) entry.second = GetParam().value;
    }
    write_legacy(db, legacy);
    EXPECT_EQ(read_entity_summary(db).validation_message, GetParam().outcome);
}

// The older layout follows the same rules as the newer one: no grouping in the count, a lowercase
// digest, and no comparison when the digest is empty.
INSTANTIATE_TEST_SUITE_P(
    Values, ReaderLegacyValues,
    ::testing::Values(
        LegacyValueCase{"grouped_count", "character_count", "2,000",
                        "gene/source integrity mismatch"},
        // printf 'q%.0s' $(seq 2000) | sha256sum, in upper case
        LegacyValueCase{"uppercase_digest", "source_sha256",
                        "1C458A72CAF682C4C3612ED9AECE058D8ACCA49A7FDBAEE3272806B8C2293893",
                        "gene/source integrity mismatch"},
        LegacyValueCase{"lowercase_digest", "source_sha256",
                        "1c458a72caf682c4c3612ed9aece058d8acca49a7fdbaee3272806b8c2293893", "PASS"},
        LegacyValueCase{"empty_digest_not_compared", "source_sha256", "", "PASS"}));

TEST_F(ReaderTest, SeedDatabaseIsReadButNotValidated) {
    write_chunks(db, {U"seed text"});
    // Only the role changes. The content would still validate, so the refusal below comes from the
    // role alone.
    exec_sql(db, "UPDATE metadata SET value = 'seed_read_only' WHERE key = 'database_role'");

    const EntitySummary summary = read_entity_summary(db);
    EXPECT_FALSE(summary.valid);
    EXPECT_EQ(summary.validation_message, "seed database");
    // The source is not read for a seed, so the preview is empty although chunks are stored.
    EXPECT_TRUE(summary.preview.empty());
    EXPECT_EQ(summary.metadata.at("database_role"), "seed_read_only");
    // Genes and reconstruction rows are still delivered: "seed text" has three letters "e", and
    // the helper wrote two reconstruction rows.
    EXPECT_EQ(summary.genes.get(U'e'), 3);
    EXPECT_EQ(summary.reconstruction.size(), 2u);

    // The streaming reader raises where the summary only gives a message.
    EXPECT_EQ(failure_of([&] { all_pieces(db); }),
              std::make_pair(std::string("seed database"), true));
    EXPECT_TRUE(is_seed_database(read_metadata(db)));
    EXPECT_EQ(database_role(read_metadata(db)), "seed_read_only");
}

TEST_F(ReaderTest, LegacyRowsReadAsMapsWithTheirLastValue) {
    LegacyDatabase legacy = valid_legacy(U"aab");
    // Two rows with the same key, which the unconstrained legacy table accepts. The later one has
    // to win.
    legacy.metadata.emplace_back("note", "first");
    legacy.metadata.emplace_back("note", "second");
    // The second "status" replaces the first. A stored "FAIL" does not make the entity invalid,
    // because validation looks at the source and not at these rows.
    legacy.reconstruction = {{{"status", "PASS"}, {"method", "X"}, {"status", "FAIL"}}};
    write_legacy(db, legacy);
    // Quantities stored as text, as the old producer's untyped column may hold them.
    exec_sql(db, "UPDATE genes SET quantity = '2' WHERE symbol = 'a'");

    const EntitySummary summary = read_entity_summary(db);
    EXPECT_TRUE(summary.valid) << summary.validation_message;
    EXPECT_EQ(summary.metadata.at("note"), "second");
    EXPECT_EQ(summary.reconstruction, (TextMap{{"status", "FAIL"}, {"method", "X"}}));
    // The fallback when no role is stored; it is not taken for a seed either.
    EXPECT_EQ(database_role(summary.metadata), "unknown");
    EXPECT_FALSE(is_seed_database(summary.metadata));
}

// A symbol stored twice keeps its last quantity, however far the two lie apart: the reader once
// stored the difference of the two, which overflows between extreme values (a sanitizer
// build aborts on it).
TEST_F(ReaderTest, ASymbolStoredTwiceWithExtremeQuantitiesKeepsTheLast) {
    write_legacy(db, valid_legacy(U"ab"));
    exec_sql(db, "UPDATE genes SET quantity = 9223372036854775807 WHERE symbol = 'a'");
    // Adds a second row for the symbol. The smallest 64-bit integer is written as a subtraction
    // because its magnitude, 9223372036854775808, does not fit a signed 64-bit integer.
    exec_sql(db, "INSERT INTO genes VALUES ('a', -9223372036854775807 - 1)");

    const EntitySummary summary = read_entity_summary(db);
    // The source holds one "a", so neither extreme quantity can match, but the summary is still
    // returned.
    EXPECT_FALSE(summary.valid);
    EXPECT_EQ(summary.validation_message, "gene/source integrity mismatch");
    // The exact minimum must come out, neither wrapped around nor combined with the earlier
    // maximum.
    EXPECT_EQ(summary.genes.get(U'a'), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(summary.genes.get(U'b'), 1);
}

// ---- failures that are not the readers' own ---------------------------------------------------

TEST_F(ReaderTest, FilesThatAreNoEntityRaise) {
    // A valid SQLite file with one familiar table is not enough; both readers refuse it with the
    // same format error.
    exec_sql(db, "CREATE TABLE metadata (key TEXT, value TEXT)");
    EXPECT_EQ(failure_of([&] { read_entity_summary(db); }),
              std::make_pair(std::string("not a KORVANE/Halvorn X entity database"), true));
    EXPECT_EQ(failure_of([&] { all_pieces(db); }),
              std::make_pair(std::string("not a KORVANE/Halvorn X entity database"), true));

    const fs::path text = dir.write("notes.db", "this is not a database at all, just text....");
    // This message is SQLite's own. The false flag keeps it apart from the readers' judgement that
    // a readable database is not an entity.
    EXPECT_EQ(failure_of([&] { read_entity_summary(text); }),
              std::make_pair(std::string("file is not a database"), false));

    const fs::path missing = dir.path() / "missing.db";
    EXPECT_EQ(failure_of([&] { read_entity_summary(missing); }),
              std::make_pair(std::string("unable to open database file"), false));
    EXPECT_EQ(failure_of([&] { read_metadata(missing); }).second, false);
    // A plain sqlite3_open would create a missing file; reading must not leave one behind.
    EXPECT_FALSE(fs::exists(missing));

    const fs::path no_metadata = dir.path() / "other.db";
    exec_sql(no_metadata, "CREATE TABLE genes (symbol TEXT, quantity INTEGER)");
    // Reading the metadata alone makes no check of the layout, so the missing table surfaces as
    // SQLite's error.
    EXPECT_EQ(failure_of([&] { read_metadata(no_metadata); }),
              std::make_pair(std::string("no such table: metadata"), false));
}

TEST_F(ReaderTest, DamagedStoredTextPropagatesInsteadOfBecomingAResult) {
    write_chunks(db, {U"good", U"also good"});
    // The cast stores the bytes unchecked. C0 can never occur in valid UTF-8, so the text breaks
    // after its first letter.
    exec_sql(db, "UPDATE source_chunks SET text = CAST(X'61C0AF62' AS TEXT) WHERE sequence = 2");
    const auto summary = failure_of([&] { read_entity_summary(db); });
    EXPECT_FALSE(summary.second) << "invalid UTF-8 must not read as a format error";
    EXPECT_NE(summary.first.find("invalid UTF-8"), std::string::npos) << summary.first;
    EXPECT_FALSE(failure_of([&] { all_pieces(db); }).second);

    // Repairs the chunk first, so that the next failures can come only from the metadata value.
    exec_sql(db, "UPDATE source_chunks SET text = 'fine' WHERE sequence = 2");
    exec_sql(db, "UPDATE metadata SET value = CAST(X'FE' AS TEXT) WHERE key = 'source_name'");
    EXPECT_FALSE(failure_of([&] { read_entity_summary(db); }).second);
    EXPECT_FALSE(failure_of([&] { read_metadata(db); }).second);

    test::TempDir other;
    const fs::path legacy = other.path() / "legacy.db";
    write_legacy(legacy, valid_legacy(U"ab"));
    exec_sql(legacy, "UPDATE genes SET quantity = 'many' WHERE symbol = 'a'");
    // The message names the symbol and the stored value, which is what one needs to find the row.
    EXPECT_EQ(failure_of([&] { read_entity_summary(legacy); }),
              std::make_pair(std::string("invalid gene quantity for symbol 'a': 'many'"), false));
}

// ---- a damaged database is neither a result nor a format error ---------------------------

// What a reader raised: its message and which of the three kinds it was.
enum class Raised { Nothing, FormatError, CorruptDatabase, OtherError };

void PrintTo(Raised raised, std::ostream* os) {
    // Indexed by the value of the enumerator, so the order here must follow the order in Raised.
    constexpr const char* NAMES[] = {"nothing", "FormatError", "CorruptDatabase", "other error"};
    *os << NAMES[static_cast<int>(raised)];
}

// Like failure_of, but it separates damaged databases from other errors and catches every
// std::exception. The two specific handlers come before the general one, which would otherwise
// take their exceptions.
template <class Action>
std::pair<std::string, Raised> raised_by(Action&& action) {
    try {
        action();
    } catch (const FormatError& e) {
        return {e.what(), Raised::FormatError};
    } catch (const CorruptDatabase& e) {
        return {e.what(), Raised::CorruptDatabase};
    } catch (const std::exception& e) {
        return {e.what(), Raised::OtherError};
    }
    return {"", Raised::Nothing};
}

// Shortens the table below, where most expectations are an error of this kind.
std::pair<std::string, Raised> corrupt(const char* message) {
    return {message, Raised::CorruptDatabase};
}
// Equal to what raised_by returns when nothing was thrown.
const std::pair<std::string, Raised> READS_FINE{"", Raised::Nothing};

struct CorruptCase {
    const char* name;
    const char* damage;  // SQL run on an entity of the chunks "good" and "also good"
    // Expected from read_entity_summary, which reads all the tables and so meets every kind of
    // damage listed.
    std::pair<std::string, Raised> summary;
    std::pair<std::string, Raised> chunks;  // decoded and as stored alike
    // Expected from read_metadata, which is affected only by damage to the metadata table.
    std::pair<std::string, Raised> metadata;
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class ReaderCorrupt : public ReaderTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(ReaderCorrupt, DamagedStoredContentRaisesCorruptDatabase) {
    const CorruptCase& c = GetParam();
    write_chunks(db, {U"good", U"also good"});
    // One statement damages one place, and the three readers then run on the same file.
    exec_sql(db, c.damage);
    EXPECT_EQ(raised_by([&] { read_entity_summary(db); }), c.summary);
    EXPECT_EQ(raised_by([&] { all_pieces(db); }), c.chunks);
    EXPECT_EQ(raised_by([&] { read_metadata(db); }), c.metadata);
}

// In the first case "good" takes four bytes and the bad byte is the second of its chunk, so the
// offset is 4 + 1 = 5 in the source and 1 in the piece. Damaged metadata also stops the chunk
// reader, which needs it for its checks, whereas damaged genes or reconstruction rows do not
// concern it.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderCorrupt,
    ::testing::Values(
        // The summary counts the whole source, so it names the offset in the source; the
        // chunk reader decodes piece by piece and names the offset in the piece.
        CorruptCase{"chunk_text",
                    "UPDATE source_chunks SET text = CAST(X'61C0AF62' AS TEXT) WHERE sequence = 2",
                    corrupt("invalid UTF-8 byte sequence at byte offset 5"),
                    corrupt("invalid UTF-8 byte sequence at byte offset 1"), READS_FINE},
        CorruptCase{"metadata_value",
                    "UPDATE metadata SET value = CAST(X'FE' AS TEXT) WHERE key = 'source_name'",
                    corrupt("invalid UTF-8 byte sequence at byte offset 0"),
                    corrupt("invalid UTF-8 byte sequence at byte offset 0"),
                    corrupt("invalid UTF-8 byte sequence at byte offset 0")},
        CorruptCase{
            "gene_symbol", "UPDATE genes SET symbol = CAST(X'67E4' AS TEXT) WHERE symbol = 'g'",
            corrupt("invalid UTF-8 byte sequence at byte offset 1"), READS_FINE, READS_FINE},
        CorruptCase{"reconstruction_value",
                    "UPDATE reconstruction SET value = CAST(X'50C3' AS TEXT) WHERE key = 'status'",
                    corrupt("invalid UTF-8 byte sequence at byte offset 1"), READS_FINE,
                    READS_FINE},
        CorruptCase{"gene_quantity", "UPDATE genes SET quantity = 'many' WHERE symbol = 'g'",
                    corrupt("invalid gene quantity for symbol 'g': 'many'"), READS_FINE,
                    READS_FINE}));

// The pieces of a reader that reads rows in pieces of at most `limit` bytes, read three ways:
// as stored, appended to one text, and decoded. The three must give the same pieces, or fail
// alike; the pieces as stored come out.
std::vector<std::string> pieces_of_at_most(const fs::path& path, std::size_t limit) {
    // Gives each of the three readings a fresh reader, with the limit set before the first piece
    // is requested.
    const auto reader = [&] {
        EntityChunkReader r = iter_entity_chunks(path);
        r.read_in_pieces_of(limit);
        return r;
    };
    std::vector<std::string> as_stored;
    // The error is caught as a value, so the pieces read before it remain available for
    // comparison.
    const auto stored = raised_by([&] {
        EntityChunkReader r = reader();
        std::string piece;
        while (r.next_utf8(piece)) as_stored.push_back(piece);
    });
    std::vector<std::string> appended;
    const auto appending = raised_by([&] {
        EntityChunkReader r = reader();
        // A non-empty start shows that appending keeps what is there; the first piece then begins
        // at index 1.
        std::string text = "x";
        // The position moves only after a piece has been stored, so substr returns exactly the
        // newly added bytes.
        for (std::size_t at = text.size(); r.append_next_utf8(text); at = text.size())
            appended.push_back(text.substr(at));
    });
    std::vector<std::string> decoded;
    const auto decoding = raised_by([&] {
        EntityChunkReader r = reader();
        std::u32string piece;
        while (r.next(piece)) decoded.push_back(to_utf8(piece));
    });
    EXPECT_EQ(appending, stored) << "limit " << limit;
    EXPECT_EQ(decoding, stored) << "limit " << limit;
    // Compared even after a failure: the readings must have delivered the same pieces up to that
    // point.
    EXPECT_EQ(appended, as_stored) << "limit " << limit;
    EXPECT_EQ(decoded, as_stored) << "limit " << limit;
    // Passed on only after the comparisons, with the message unchanged, so the caller can compare
    // it between limits.
    if (stored.second != Raised::Nothing) throw CorruptDatabase(stored.first);
    return as_stored;
}

// Rows read in pieces: every piece ends where a character ends and holds no more than the
// limit, the pieces of a row are the row, and a damaged row fails where it fails whole.
TEST_F(ReaderTest, ChunkReaderReadsLongRowsInPiecesThatEndOnCharacters) {
    // Characters of one to four bytes, so that the limits fall inside each kind.
    std::u32string row;
    // One round takes 1 + 2 + 3 + 4 = 10 bytes, so the row has 400 bytes and 160 characters.
    for (int i = 0; i < 40; ++i) row += U"a\u00E9\u20AC\U0001F600";
    write_chunks(db, {row, U"end"});
    const std::string whole = to_utf8(row);
    // Four is the smallest limit that can hold the longest character. At 399 the final emoji no
    // longer fits and the row must be split, while 400 allows it in one piece.
    for (const std::size_t limit :
         std::initializer_list<std::size_t>{4, 5, 6, 7, 9, 64, whole.size() - 1, whole.size()}) {
        const std::vector<std::string> pieces = pieces_of_at_most(db, limit);
        // The second row is always a piece of its own, even when the limit would leave room for
        // it.
        ASSERT_GE(pieces.size(), 2u);
        EXPECT_EQ(pieces.back(), "end");
        std::string read;
        // Leaves out the last piece, which belongs to the second row.
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            EXPECT_LE(pieces[i].size(), limit);
            EXPECT_FALSE(pieces[i].empty());
            read += pieces[i];
        }
        EXPECT_EQ(read, whole) << "limit " << limit;
    }

    // A stray continuation byte at offset 9 of the first row, and a lead byte with nothing
    // after it at the row's end.
    for (const char* damage :
         {"UPDATE source_chunks SET text = CAST(X'61626364656667686980616263646566' AS TEXT) "
          "WHERE sequence = 1",
          "UPDATE source_chunks SET text = CAST(X'616263646566676869E2' AS TEXT) "
          "WHERE sequence = 1"}) {
        // Replaces the complete first row, so the second damage does not build on the first.
        exec_sql(db, damage);
        // With a limit of 0 the rows are read whole, and that failure is the reference for the
        // limited readings.
        const auto whole_rows = raised_by([&] { pieces_of_at_most(db, 0); });
        ASSERT_EQ(whole_rows.second, Raised::CorruptDatabase) << damage;
        // The limits put the bad byte at offset 9 behind a cut, directly after one and inside a
        // piece. The message contains the offset, so equality means it is counted from the start
        // of the row and not from the piece.
        for (const std::size_t limit : std::initializer_list<std::size_t>{4, 5, 6, 8, 9, 10}) {
            EXPECT_EQ(raised_by([&] { pieces_of_at_most(db, limit); }), whole_rows)
                << damage << " limit " << limit;
        }
    }
}

TEST_F(ReaderTest, ReadingLeavesTheFileAsItWas) {
    write_chunks(db, {U"unchanged"});
    const std::string before = test::read_file(db);
    // Taken before the reading, because unchanged bytes alone would not reveal a file that was
    // rewritten with the same content.
    const auto modified = fs::last_write_time(db);
    read_entity_summary(db);
    read_all_source(db);
    EXPECT_EQ(test::read_file(db), before);
    EXPECT_EQ(fs::last_write_time(db), modified);
}

// ---- chunks stored other than the writer stores them ---------------------------------------

struct StorageCase {
    const char* name;
    const char* script;  // after the metadata and genes tables exist
    // The pieces in the order of their sequence numbers, not in the order of insertion.
    std::vector<std::u32string> pieces;
};

void PrintTo(const StorageCase& c, std::ostream* os) { *os << c.name; }

class ReaderStorage : public ReaderTest, public ::testing::WithParamInterface<StorageCase> {};

TEST_P(ReaderStorage, HandsOutTheTextInSequenceOrder) {
    // The whole script runs on one raw connection, without the writer, which would create its own
    // table of chunks.
    sqlite3* con = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &con), SQLITE_OK);
    const std::string script = std::string(GetParam().script) +
                               ";CREATE TABLE metadata (key TEXT, value TEXT);"
                               "CREATE TABLE genes (symbol TEXT, quantity INTEGER);";
    EXPECT_EQ(sqlite3_exec(con, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(con);
    sqlite3_close(con);

    EXPECT_EQ(all_pieces(db), GetParam().pieces);
    std::u32string whole;
    for (const auto& piece : GetParam().pieces) whole += piece;
    EXPECT_EQ(read_all_source(db), whole);
    // There is no stored count or digest, so the entity cannot be valid, yet the preview still
    // shows the text.
    EXPECT_EQ(read_entity_summary(db).preview, whole);
}

// The table may be stored in UTF-16, have no rowid, or have a sequence column that is not the
// rowid; rows inserted as 3, 1, 2 must still come out as 1, 2, 3. In the last case the numbers
// read as their text and the blob as UTF-8, while NULL and the empty text give no piece.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ReaderStorage,
    ::testing::Values(
        StorageCase{"utf16_database",
                    "PRAGMA encoding = 'UTF-16le';"
                    "CREATE TABLE source_chunks (sequence INTEGER PRIMARY KEY, text TEXT);"
                    "INSERT INTO source_chunks VALUES (1, 'caf\u00E9 '), (2, '\U0001F600')",
                    {U"caf\u00E9 ", U"\U0001F600"}},
        StorageCase{"without_rowid",
                    "CREATE TABLE source_chunks (sequence INTEGER PRIMARY KEY, text TEXT) "
                    "WITHOUT ROWID;"
                    "INSERT INTO source_chunks VALUES (2, 'b'), (1, 'a')",
                    {U"a", U"b"}},
        StorageCase{"sequence_apart_from_rowid",
                    "CREATE TABLE source_chunks (sequence INTEGER, text TEXT);"
                    "INSERT INTO source_chunks VALUES (3, 'c'), (1, 'a'), (2, 'b')",
                    {U"a", U"b", U"c"}},
        StorageCase{"numbers_nulls_and_blobs",
                    "CREATE TABLE source_chunks (sequence INTEGER PRIMARY KEY, text);"
                    "INSERT INTO source_chunks VALUES (1, 'ab'), (2, 42), (3, NULL), (4, 1.5),"
                    " (5, ''), (6, X'C3A9')",
                    {U"ab", U"42", U"1.5", U"\u00E9"}}));

// ---- the chunk reader's connection -------------------------------------------------------------

TEST_F(ReaderTest, ChunkReaderHoldsItsConnectionOnlyWhileItStreams) {
    write_chunks(db, {U"one", U"two", U"three"});
    std::u32string piece;
    {
        EntityChunkReader reader = iter_entity_chunks(db);
        // Creating the reader opens nothing; the first request for a piece does.
        EXPECT_FALSE(reader.is_open());
        EXPECT_EQ(open_descriptors_to(db), 0) << "opened before the first piece";
        ASSERT_TRUE(reader.next(piece));
        EXPECT_EQ(piece, U"one");
        EXPECT_TRUE(reader.is_open());
        // At least one, because how many descriptors SQLite keeps for a file is its own affair.
        EXPECT_GE(open_descriptors_to(db), 1);
        // The body is empty because only the end of the stream matters here; reaching it closes
        // the connection.
        while (reader.next(piece)) {}
        EXPECT_FALSE(reader.is_open());
        EXPECT_EQ(open_descriptors_to(db), 0) << "kept after the last piece";
        // Asking again after the end is allowed and neither reopens the file nor starts over.
        EXPECT_FALSE(reader.next(piece));
    }
    {
        EntityChunkReader reader = iter_entity_chunks(db);
        ASSERT_TRUE(reader.next(piece));
        // Moving hands the connection over; abandoning the sequence releases it.
        EntityChunkReader moved = std::move(reader);
        EXPECT_FALSE(reader.is_open());
        // The new owner continues with the second piece, so the position moves along with the
        // connection.
        ASSERT_TRUE(moved.next(piece));
        EXPECT_EQ(piece, U"two");
    }
    // Two of three pieces were read when the reader went out of scope, so here the destructor did
    // the closing.
    EXPECT_EQ(open_descriptors_to(db), 0) << "kept by an abandoned reader";

    // FF never occurs in UTF-8. Damaging the second row lets the first piece succeed, so the
    // failure meets an open connection.
    exec_sql(db, "UPDATE source_chunks SET text = CAST(X'FF' AS TEXT) WHERE sequence = 2");
    EntityChunkReader failing = iter_entity_chunks(db);
    ASSERT_TRUE(failing.next(piece));
    EXPECT_THROW(failing.next(piece), std::runtime_error);
    EXPECT_EQ(open_descriptors_to(db), 0) << "kept after a failure";
    // After a failure the reader counts as finished; it does not try the damaged row again or skip
    // to the third.
    EXPECT_FALSE(failing.next(piece));

    // Even a missing file is noticed only at the first piece, and the attempt must not create it.
    EntityChunkReader missing = iter_entity_chunks(dir.path() / "missing.db");
    EXPECT_THROW(missing.next(piece), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir.path() / "missing.db"));
}

TEST_F(ReaderTest, ChunkReaderGivenAConnectionReadsThroughItAndReleasesIt) {
    write_chunks(db, {U"one", U"two", U"three"});
    std::u32string piece;
    std::vector<std::u32string> pieces;
    {
        // Takes over a connection that is already open, so the reader is open before its first
        // piece.
        EntityChunkReader reader(db, open_read_only(db));
        EXPECT_TRUE(reader.is_open());
        // Remembered as the baseline: a reader that opened the path again would raise this number.
        const int held = open_descriptors_to(db);
        EXPECT_GE(held, 1);
        ASSERT_TRUE(reader.next(piece));
        EXPECT_EQ(open_descriptors_to(db), held) << "a second connection opened";
        pieces.push_back(piece);
        while (reader.next(piece)) pieces.push_back(piece);
        EXPECT_FALSE(reader.is_open());
        EXPECT_EQ(open_descriptors_to(db), 0) << "kept after the last piece";
    }
    // The same pieces as from readers that open the path themselves.
    EXPECT_EQ(pieces, all_pieces(db));

    // The checks are the same as through a connection of its own.
    exec_sql(db, "UPDATE metadata SET value = 'seed_read_only' WHERE key = 'database_role'");
    EntityChunkReader seed(db, open_read_only(db));
    EXPECT_THROW(seed.next(piece), FormatError);
    // The reader owns the connection it was given and closes it on an error too.
    EXPECT_FALSE(seed.is_open());
    EXPECT_EQ(open_descriptors_to(db), 0) << "kept after a failure";
}

// ---- names that a URI must escape
// ----------------------------------------------------------------

struct NameCase {
    // The file name as it is on disk, in UTF-8.
    const char* name;
    // The same name as it has to appear in the path of the URI.
    const char* encoded;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << test::describe(std::string_view(c.name));
}

class ReaderPaths : public ReaderTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ReaderPaths, OpensWhateverTheNameHolds) {
    // The URI contains the resolved path, so the expectation must start from the resolved
    // directory in case the temporary one lies behind a link.
    const fs::path base = fs::canonical(dir.path());
    // The directory has a space as well, so escaping is checked outside the file name too, while
    // the slashes stay as they are.
    const fs::path path = base / "sub dir" / GetParam().name;
    fs::create_directories(path.parent_path());
    create_entity_db(path, U"named");

    EXPECT_EQ(read_only_uri(path),
              "file://" + base.string() + "/sub%20dir/" + GetParam().encoded + "?mode=ro");
    EXPECT_TRUE(read_entity_summary(path).valid);
    EXPECT_EQ(read_all_source(path), U"named");

    // Relative and through a symbolic link, the same file opens.
    const fs::path link = base / "link.db";
    fs::create_symlink(path, link);
    // The link is resolved before the URI is built, so both names lead to the same text.
    EXPECT_EQ(read_only_uri(link), read_only_uri(path));
    // The working directory belongs to the whole process, so it is saved and set back for the
    // tests that follow. The check in between is non-fatal, so a mismatch does not skip the
    // restoring line.
    const fs::path cwd = fs::current_path();
    fs::current_path(base);
    EXPECT_EQ(read_all_source(fs::path("sub dir") / GetParam().name), U"named");
    fs::current_path(cwd);
}

// Unescaped, "?" would start the query, and "mode=rw" in a name could then ask for write access;
// "#" would start a fragment, and "%" would be read as an escape. Non-ASCII letters are escaped
// byte by byte, so the accented letter becomes %C3%A9. Letters, digits, "-", "_", "." and "~" stay
// unchanged.
INSTANTIATE_TEST_SUITE_P(Names, ReaderPaths,
                         ::testing::Values(NameCase{"plain-name_1.db", "plain-name_1.db"},
                                           NameCase{"with space.db", "with%20space.db"},
                                           NameCase{"100%.db", "100%25.db"},
                                           NameCase{"a#b.db", "a%23b.db"},
                                           NameCase{"what?mode=rw.db", "what%3Fmode%3Drw.db"},
                                           NameCase{"tilde~&+.db", "tilde~%26%2B.db"},
                                           NameCase{"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.db",
                                                    "%C3%A9t%C3%A9%20%E2%82%AC.db"}));

}  // namespace
}  // namespace korvane
