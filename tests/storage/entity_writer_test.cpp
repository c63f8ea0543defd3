// The schema-6 writer: rows and metadata as stored, chunk boundaries, and that a write that
// fails or is abandoned leaves nothing behind.
#include "storage/entity_writer.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/count_map.hpp"
#include "base/sha256.hpp"
#include "describe.hpp"
#include "failing_vfs.hpp"
#include "ranking/variation.hpp"
#include "sqlite_rows.hpp"
#include "temp_dir.hpp"
#include "text/sanitizer.hpp"
#include "text/utf8.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::key_values;
using test::query_rows;
using test::Rows;

// printf 'ab\r\nb' | sha256sum
constexpr const char* AB_CRLF_B_SHA256 =
    "38f8d50163de70f635fd50d9a5678df7d19599033fa98b0030a37345670d85bf";
constexpr const char* EMPTY_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TextMap expected_metadata(const std::string& source_name, const std::string& source_type,
                          const std::string& sha256, const std::string& chunks,
                          const std::string& characters, const std::string& unique,
                          const std::string& mode, const std::string& count,
                          const std::string& log10, const std::string& digits,
                          const std::string& words, const std::string& lines,
                          const std::string& removed) {
    return {
        {"project", "KORVANE"},
        {"project_version", "0.3.1"},
        {"schema_version", "6"},
        {"database_role", "generated_entity"},
        {"source_storage", "chunked"},
        {"source_name", source_name},
        {"source_type", source_type},
        {"source_sha256", sha256},
        {"source_chunk_count", chunks},
        {"character_count", characters},
        {"unique_symbol_count", unique},
        {"variation_mode", mode},
        {"variation_count", count},
        {"variation_log10", log10},
        {"variation_digits", digits},
        {"word_count", words},
        {"line_count", lines},
        {"sanitizer_version", "1-stream"},
        {"case_sensitive", "true"},
        {"space_significant", "true"},
        {"unsupported_characters_removed", removed},
    };
}

Rows genes(const fs::path& db) {
    return query_rows(db,
                      "SELECT symbol, typeof(quantity), quantity, typeof(codepoint), codepoint, "
                      "symbol_type FROM genes ORDER BY rowid");
}

Rows chunks(const fs::path& db) {
    return query_rows(db, "SELECT sequence, text FROM source_chunks ORDER BY rowid");
}

class WriterTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path db = dir.path() / "entity.db";
};

// ---- "ab", CR, LF, "b" however it is cut into chunks ---------------------------------------

struct ChunkingCase {
    const char* name;
    std::vector<std::u32string> pieces;
};

void PrintTo(const ChunkingCase& c, std::ostream* os) {
    *os << c.name << ":";
    for (const auto& piece : c.pieces) *os << " " << test::describe(piece);
}

class WriterChunking : public WriterTest, public ::testing::WithParamInterface<ChunkingCase> {};

TEST_P(WriterChunking, StoresTheSameEntityWhereverChunksEnd) {
    std::vector<std::u32string> stored;
    for (const auto& piece : GetParam().pieces) {
        if (!piece.empty()) stored.push_back(piece);
    }

    EntityDatabaseWriter writer(db, "manual_input");
    writer.open();
    for (const auto& piece : GetParam().pieces) writer.write_chunk(piece);
    const TextMap returned = writer.finalize();
    writer.close(false);

    const TextMap expected =
        expected_metadata("manual_input", "TEXT", AB_CRLF_B_SHA256, std::to_string(stored.size()),
                          "5", "4", "exact", "60", "1.778151250384", "2", "2", "2", "0");
    EXPECT_EQ(key_values(db, "metadata"), expected);
    EXPECT_EQ(returned, expected);

    EXPECT_EQ(genes(db), (Rows{{"\n", "integer", "1", "integer", "10", "line_feed"},
                               {"\r", "integer", "1", "integer", "13", "carriage_return"},
                               {"a", "integer", "1", "integer", "97", "letter"},
                               {"b", "integer", "2", "integer", "98", "letter"}}));

    Rows expected_chunks;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        expected_chunks.push_back({std::to_string(i + 1), to_utf8(stored[i])});
    }
    EXPECT_EQ(chunks(db), expected_chunks);
    EXPECT_TRUE(key_values(db, "reconstruction").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Chunkings, WriterChunking,
    ::testing::Values(ChunkingCase{"one_chunk", {U"ab\r\nb"}},
                      ChunkingCase{"crlf_across_chunks", {U"ab\r", U"\nb"}},
                      // The word "ab" split in two, CR LF split, and empty pieces between.
                      ChunkingCase{"word_split_and_empty_pieces",
                                   {U"", U"a", U"", U"b\r", U"\n", U"", U"b"}}));

TEST_F(WriterTest, EntityWithoutChunksIsCompleteAndEmpty) {
    EntityDatabaseWriter writer(db);
    writer.open();
    writer.write_chunk(U"");
    const TextMap returned = writer.finalize();
    writer.close(false);

    const TextMap expected = expected_metadata("", "TEXT", EMPTY_SHA256, "0", "0", "0", "exact",
                                               "1", "0.000000000000", "1", "0", "0", "0");
    EXPECT_EQ(key_values(db, "metadata"), expected);
    EXPECT_EQ(returned, expected);
    EXPECT_TRUE(genes(db).empty());
    EXPECT_TRUE(chunks(db).empty());
}

TEST_F(WriterTest, MagnitudeModeLeavesTheCountEmptyAndCountsAreNotGrouped) {
    // 1,464 distinct letters once each: 1464! has 4,001 digits, past the exact limit.
    std::u32string text;
    for (char32_t ch = 0x4E00; ch < 0x4E00 + 1464; ++ch) text.push_back(ch);
    create_entity_db(db, text);

    const TextMap metadata = key_values(db, "metadata");
    const auto value = [&metadata](const std::string& key) {
        for (const auto& [k, v] : metadata) {
            if (k == key) return v;
        }
        ADD_FAILURE() << "no key " << key;
        return std::string();
    };
    EXPECT_EQ(value("variation_mode"), "magnitude");
    EXPECT_EQ(value("variation_count"), "");
    EXPECT_EQ(value("variation_digits"), "4001");
    EXPECT_TRUE(std::regex_match(value("variation_log10"), std::regex(R"(4000\.\d{12})")))
        << value("variation_log10");
    EXPECT_EQ(value("character_count"), "1464");
    EXPECT_EQ(value("unique_symbol_count"), "1464");
    EXPECT_EQ(value("word_count"), "1");
    EXPECT_EQ(metadata.size(), 21u);

    const Rows rows = query_rows(db, "SELECT codepoint FROM genes ORDER BY rowid");
    ASSERT_EQ(rows.size(), 1464u);
    EXPECT_EQ(rows.front()[0], "19968");
    EXPECT_EQ(rows.back()[0], std::to_string(0x4E00 + 1463));
}

TEST_F(WriterTest, ExtraMetadataMergesInPlaceAndReconstructionKeepsItsOrder) {
    EntityDatabaseWriter writer(db, "doc.txt", "TXT");
    writer.add_removed(2);
    writer.open();
    writer.write_chunk(U"x y");
    writer.add_removed(3);
    const TextMap reconstruction = {{"status", "PASS"},
                                    {"method", "EXHAUSTIVE"},
                                    {"reconstructed", "x y"},
                                    {"total_variations", "6"},
                                    {"variations_before_pass", "3"},
                                    {"pass_attempt", "4"},
                                    {"calculations", "4"},
                                    {"ordering", "Unicode/codepoint lexicographic"}};
    const TextMap returned = writer.finalize(
        reconstruction,
        TextMap{{"source_name", "renamed.txt"}, {"ingestion_complete", "true"}, {"zeta", ""}});
    writer.close(false);

    const TextMap stored = key_values(db, "metadata");
    EXPECT_EQ(stored, returned);
    ASSERT_EQ(stored.size(), 23u);
    for (std::size_t i = 0; i < WRITER_METADATA_KEYS.size(); ++i) {
        EXPECT_EQ(stored[i].first, WRITER_METADATA_KEYS[i]);
    }
    EXPECT_EQ(stored[5], (std::pair<std::string, std::string>{"source_name", "renamed.txt"}));
    EXPECT_EQ(stored[6].second, "TXT");
    EXPECT_EQ(stored[20].second, "5");
    EXPECT_EQ(stored[21], (std::pair<std::string, std::string>{"ingestion_complete", "true"}));
    EXPECT_EQ(stored[22], (std::pair<std::string, std::string>{"zeta", ""}));
    EXPECT_EQ(key_values(db, "reconstruction"), reconstruction);
}

TEST_F(WriterTest, FileLayoutAndWhatOthersSeeWhileWriting) {
    EntityDatabaseWriter writer(dir.path() / "nested" / "deeper" / "entity.db");
    const fs::path path = writer.database_path();
    writer.open();
    writer.write_chunk(U"hello");

    // In WAL mode a reader does not wait for the writer and sees only the committed tables.
    const Rows tables =
        query_rows(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
    EXPECT_EQ(tables, (Rows{{"metadata"}, {"genes"}, {"reconstruction"}, {"source_chunks"}}));
    EXPECT_TRUE(chunks(path).empty());
    EXPECT_TRUE(key_values(path, "metadata").empty());

    writer.finalize();
    writer.close(false);
    // The last connection to close folds the WAL into the file (reading it again may not).
    EXPECT_FALSE(test::any_side_file(path));
    EXPECT_EQ(chunks(path), (Rows{{"1", "hello"}}));
    EXPECT_EQ(query_rows(path, "PRAGMA journal_mode"), (Rows{{"wal"}}));
    EXPECT_EQ(query_rows(path, "PRAGMA integrity_check"), (Rows{{"ok"}}));
}

// Large chunks are digested and counted on a second thread, small ones in place, and UTF-8
// chunks skip the decoding: however the text arrives, the entity is the same, down to the
// last bit of the logarithm, which depends on the order in which symbols first occur.
TEST_F(WriterTest, SameEntityFromLargeSmallAndUtf8Chunks) {
    // Symbols first met in an order unlike code point order, ASCII and not, with words and
    // CR LF pairs that chunk boundaries cut.
    std::u32string text = U"zebra \u00E9t\u00E9 don't\r\n";
    for (int i = 0; i < 40'000; ++i) {
        text += (i % 997 == 0) ? U"\u4E2D\u6587-x " : U"lorem ipsum\r\n";
        if (i == 30'000) text += U"\U0001D400 QUARTZ\u2019s ~";
    }
    const std::string bytes = to_utf8(text);

    const auto write = [&](const fs::path& path,
                           const std::function<void(EntityDatabaseWriter&)>& feed) {
        EntityDatabaseWriter writer(path, "manual_input");
        writer.open();
        feed(writer);
        const TextMap metadata = writer.finalize();
        writer.close(false);
        return metadata;
    };
    const TextMap small = write(dir.path() / "small.db", [&](EntityDatabaseWriter& w) {
        for (std::size_t at = 0; at < text.size(); at += 1'001)
            w.write_chunk(text.substr(at, 1'001));
    });
    // Cut at byte offsets on character boundaries, inside words and between CR and LF.
    std::vector<std::size_t> cuts = {0};
    for (std::size_t at = 100'000; at < bytes.size(); at += 100'000) {
        while ((static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) ++at;
        cuts.push_back(at);
    }
    cuts.push_back(bytes.size());
    const TextMap large = write(dir.path() / "large.db", [&](EntityDatabaseWriter& w) {
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            w.write_chunk_utf8(std::string_view(bytes).substr(cuts[i], cuts[i + 1] - cuts[i]));
        }
    });

    // What the entity must say, counted the plain way.
    SymbolCounts first_seen;
    for (const char32_t ch : text) first_seen.add(ch);
    std::vector<std::int64_t> quantities;
    for (const auto& [ch, count] : first_seen) quantities.push_back(count);
    const VariationInfo variation =
        variation_info_from_counts(std::span<const std::int64_t>(quantities));
    const auto value = [](const TextMap& metadata, const std::string& key) {
        for (const auto& [k, v] : metadata) {
            if (k == key) return v;
        }
        return std::string("(missing)");
    };
    for (const TextMap* metadata : {&small, &large}) {
        EXPECT_EQ(value(*metadata, "source_sha256"), sha256_hex(bytes));
        EXPECT_EQ(value(*metadata, "character_count"), std::to_string(text.size()));
        EXPECT_EQ(value(*metadata, "unique_symbol_count"), std::to_string(quantities.size()));
        EXPECT_EQ(value(*metadata, "word_count"), std::to_string(tokenize_words(text).size()));
        EXPECT_EQ(value(*metadata, "line_count"), std::to_string(line_count(text)));
        EXPECT_EQ(value(*metadata, "variation_digits"), std::to_string(variation.digits));
        char log10[64];
        std::snprintf(log10, sizeof log10, "%.12f", variation.log10);
        EXPECT_EQ(value(*metadata, "variation_log10"), log10);
    }
    EXPECT_EQ(value(small, "source_chunk_count"), "520");
    EXPECT_EQ(value(large, "source_chunk_count"), std::to_string(cuts.size() - 1));
    const auto without_chunk_count = [](TextMap metadata) {
        std::erase_if(metadata,
                      [](const auto& entry) { return entry.first == "source_chunk_count"; });
        return metadata;
    };
    EXPECT_EQ(without_chunk_count(small), without_chunk_count(large));
    EXPECT_EQ(genes(dir.path() / "small.db"), genes(dir.path() / "large.db"));
}

// The counting pass takes ASCII eight bytes at a time and everything else one character at a
// time, carrying the classes of the last two characters across groups and chunks: a word
// start, a mark between word characters or a CR LF pair must count the same wherever a group
// or a chunk boundary falls. Each text is cut into chunks of every length from 1 to 17 bytes
// (and one larger), so that every alignment of every tricky spot meets a boundary, and the
// counts are checked against the plain tokenizer and line counter on the decoded text.
TEST_F(WriterTest, CountsDoNotDependOnWhereGroupsAndChunksFall) {
    struct Case {
        const char* name;
        std::u32string text;
    };
    // Pieces that are hard at a boundary; a fixed shuffle strings them into a long text.
    const std::vector<std::u32string> pieces = {
        U"don't",
        U" ",
        U"a-b",
        U"x'",
        U"'y",
        U"a''b",
        U"a'-b",
        U"end.",
        U"3.14",
        U"\r\n",
        U"\r",
        U"\n",
        U"\r\r\n",
        U"\n\r",
        U"\t",
        U"        ",
        U"word",
        U"-",
        U"na\u00EFve",
        U"caf\u00E9\u2019s",
        U"\u65E5\u672C\u8A9E",
        U"\U0001F600x",
        U"\u00E9'x",
        U"x\u2019\u00E9",
        U"x\u2010y",
        U"____",
        U"ABCDEFGHIJKLMNOP",
        U"a'",
        U"'",
        U"''",
    };
    std::u32string shuffled;
    std::uint32_t state = 12345;
    for (int i = 0; i < 6'000; ++i) {
        state = state * 1'103'515'245U + 12'345U;
        shuffled += pieces[(state >> 16) % pieces.size()];
    }
    const std::vector<Case> cases = {
        {"shuffled pieces", shuffled},
        {"ASCII only, marks and line ends", U"it's a-b c''d e'-f\r\ng\rh\n\ri'\r\n\r\n-x' y-"},
        {"line ends only", U"\r\n\r\r\n\n\n\r\r\r\n\r"},
        {"marks only", U"''--'-'\u2019\u2010''"},
        {"no ASCII", U"\u00E9\u00E9\u2019\u00E9 \u65E5\u2011\u672C\u3000\u00E9"},
        {"one long word", std::u32string(100, U'q') + U"'" + std::u32string(37, U'r')},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = to_utf8(c.text);
        std::vector<std::size_t> lengths;
        for (std::size_t length = 1; length <= 17; ++length) lengths.push_back(length);
        lengths.push_back(20'000);  // counted on the second thread
        for (const std::size_t length : lengths) {
            SCOPED_TRACE("chunks of about " + std::to_string(length) + " bytes");
            EntityDatabaseWriter writer(dir.path() / ("counts" + std::to_string(index++) + ".db"),
                                        "manual_input");
            writer.open();
            for (std::size_t at = 0; at < bytes.size();) {
                std::size_t end = std::min(bytes.size(), at + length);
                while (end < bytes.size() &&
                       (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
                    ++end;
                writer.write_chunk_utf8(std::string_view(bytes).substr(at, end - at));
                at = end;
            }
            const TextMap metadata = writer.finalize();
            writer.close(false);
            const auto value = [&metadata](const std::string& key) {
                for (const auto& [k, v] : metadata) {
                    if (k == key) return v;
                }
                return std::string("(missing)");
            };
            SymbolCounts symbols;
            for (const char32_t ch : c.text) symbols.add(ch);
            EXPECT_EQ(value("character_count"), std::to_string(c.text.size()));
            EXPECT_EQ(value("word_count"), std::to_string(tokenize_words(c.text).size()));
            EXPECT_EQ(value("line_count"), std::to_string(line_count(c.text)));
            EXPECT_EQ(value("unique_symbol_count"), std::to_string(symbols.size()));
            EXPECT_EQ(value("source_sha256"), sha256_hex(bytes));
        }
    }
}

TEST_F(WriterTest, PageSizeIsChosenBeforeOpening) {
    EntityDatabaseWriter writer(db);
    for (const int bad : {0, 256, 1000, 131072}) {
        EXPECT_THROW(writer.set_page_size(bad), std::invalid_argument) << bad;
    }
    writer.set_page_size(65536);
    writer.open();
    EXPECT_THROW(writer.set_page_size(4096), std::logic_error);
    writer.write_chunk(U"large pages");
    writer.finalize();
    writer.close(false);
    EXPECT_EQ(query_rows(db, "PRAGMA page_size"), (Rows{{"65536"}}));
    EXPECT_EQ(chunks(db), (Rows{{"1", "large pages"}}));
}

// A claimed name is an empty file (see DatabaseNameClaims). The writer fills that file where
// it is: were it deleted and made again, another process could claim the free name in between
// and the two would write, and delete, one database. Anything else at the path is replaced.
TEST_F(WriterTest, WritesIntoAClaimedNameWithoutFreeingIt) {
    const auto inode_of = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    // Held open, the claimed file keeps its inode number even if it loses its name, so a new
    // file at the path cannot pass for it.
    const int claim = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(claim, 0);
    const auto still_named = [claim, path = db, &inode_of] {
        struct stat st {};
        return ::fstat(claim, &st) == 0 && st.st_nlink == 1 && st.st_ino == inode_of(path);
    };
    EntityDatabaseWriter writer(db);
    writer.set_page_size(65536);
    writer.open();
    EXPECT_TRUE(still_named());
    writer.write_chunk(U"in place");
    writer.finalize();
    writer.close(false);
    EXPECT_TRUE(still_named());
    ::close(claim);
    EXPECT_EQ(query_rows(db, "PRAGMA page_size"), (Rows{{"65536"}}));
    EXPECT_EQ(chunks(db), (Rows{{"1", "in place"}}));

    // A file with content, or a second name for an empty file, is not a claim: replaced.
    const fs::path linked = dir.path() / "linked.db";
    const fs::path other_name = dir.path() / "other_name";
    { std::ofstream empty(linked); }
    fs::create_hard_link(linked, other_name);
    create_entity_db(linked, U"x");
    EXPECT_NE(inode_of(linked), inode_of(other_name));
    EXPECT_EQ(fs::file_size(other_name), 0u);
}

TEST_F(WriterTest, RefusesToWriteWithoutAnOpenUncommittedDatabase) {
    EntityDatabaseWriter writer(db);
    EXPECT_NO_THROW(writer.write_chunk(U""));
    try {
        writer.write_chunk(U"a");
        ADD_FAILURE() << "wrote before open";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "writer is not open");
    }
    EXPECT_THROW(writer.finalize(), std::runtime_error);
    EXPECT_FALSE(fs::exists(db));

    writer.open();
    writer.write_chunk(U"a");
    writer.finalize();
    // Committed: a further chunk would change a finished database behind its metadata.
    EXPECT_THROW(writer.write_chunk(U"b"), std::runtime_error);
    EXPECT_THROW(writer.finalize(), std::runtime_error);
    writer.close(false);
    EXPECT_THROW(writer.write_chunk(U"b"), std::runtime_error);
    EXPECT_THROW(writer.open(), std::logic_error);
    EXPECT_EQ(chunks(db), (Rows{{"1", "a"}}));
}

TEST_F(WriterTest, OpenFailuresCarryTheSystemMessageAndSpareWhatIsThere) {
    const fs::path folder = dir.path() / "folder.db";
    fs::create_directory(folder);
    dir.write("folder.db/inside.txt", "keep");
    try {
        EntityDatabaseWriter(folder).open();
        ADD_FAILURE() << "opened a directory";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Is a directory: '" + folder.string() + "'");
    }
    EXPECT_TRUE(fs::exists(folder / "inside.txt"));

    const fs::path blocker = dir.write("plain.txt", "x");
    EXPECT_THROW(create_entity_db(blocker / "sub" / "x.db", U"abc"), std::runtime_error);
    EXPECT_EQ(test::read_file(blocker), "x");
}

// ---- how the writer's scope ends ----------------------------------------------------------

enum class ScopeEnd { CloseFalse, CloseTrue, LeaveQuietly, LeaveWithException };

struct ScopeCase {
    const char* name;
    bool finalized;
    ScopeEnd end;
    bool file_remains;
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class WriterScope : public WriterTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(WriterScope, OnlyAFinalizedScopeLeftWithoutErrorKeepsTheFile) {
    const ScopeCase& c = GetParam();
    // Something to replace: the new write deletes it first whatever happens next.
    dir.write("entity.db", "an older file");
    try {
        EntityDatabaseWriter writer(db);
        writer.open();
        writer.write_chunk(U"some text");
        if (c.finalized) writer.finalize();
        switch (c.end) {
            case ScopeEnd::CloseFalse:
                writer.close(false);
                break;
            case ScopeEnd::CloseTrue:
                writer.close(true);
                break;
            case ScopeEnd::LeaveQuietly:
                break;
            case ScopeEnd::LeaveWithException:
                throw std::runtime_error("caller failed");
        }
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(c.end, ScopeEnd::LeaveWithException) << e.what();
    }
    EXPECT_EQ(fs::exists(db), c.file_remains);
    EXPECT_FALSE(test::any_side_file(db));
    if (c.file_remains) {
        EXPECT_EQ(chunks(db), (Rows{{"1", "some text"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, WriterScope,
    ::testing::Values(
        ScopeCase{"finalized_closed", true, ScopeEnd::CloseFalse, true},
        ScopeCase{"finalized_left_quietly", true, ScopeEnd::LeaveQuietly, true},
        ScopeCase{"error_after_finalize_closed", true, ScopeEnd::CloseTrue, false},
        ScopeCase{"error_after_finalize_left", true, ScopeEnd::LeaveWithException, false},
        ScopeCase{"unfinished_closed", false, ScopeEnd::CloseFalse, false},
        ScopeCase{"unfinished_left_quietly", false, ScopeEnd::LeaveQuietly, false},
        ScopeCase{"unfinished_error_closed", false, ScopeEnd::CloseTrue, false},
        ScopeCase{"unfinished_error_left", false, ScopeEnd::LeaveWithException, false}));

// ---- failures of the file system in the middle of a write ---------------------------------

// Runs `body` in a child process whose files may not grow past `limit` bytes, as on a full
// disk. Returns the child's exit status: 1 when body threw, 0 when it did not.
int run_with_file_size_limit(rlim_t limit, const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        int code = 0;
        try {
            body();
        } catch (const std::exception&) {
            code = 1;
        }
        ::_exit(code);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

struct FailureCase {
    const char* name;
    rlim_t limit;
    bool file_before;
    bool streaming;  // the writer with many chunks, or create_entity_db with one
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WriterFailure : public WriterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WriterFailure, LeavesNoFileBehind) {
    const FailureCase& c = GetParam();
    if (c.file_before) dir.write("entity.db", std::string(8192, 'o'));
    const std::u32string piece(1'048'576, U'a');
    const fs::path path = db;
    const int status = run_with_file_size_limit(c.limit, [&] {
        if (!c.streaming) {
            create_entity_db(path, piece + piece + piece);
            return;
        }
        EntityDatabaseWriter writer(path, "big.txt", "TXT");
        try {
            writer.open();
            for (int i = 0; i < 16; ++i) writer.write_chunk(piece);
            writer.finalize(std::nullopt, TextMap{{"ingestion_complete", "true"}});
            writer.close(false);
        } catch (...) {
            writer.close(true);
            throw;
        }
    });
    EXPECT_EQ(status, 1) << "the write did not fail";
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(test::any_side_file(path));
}

INSTANTIATE_TEST_SUITE_P(
    DiskFull, WriterFailure,
    ::testing::Values(FailureCase{"streaming_midway", 256 * 1024, false, true},
                      FailureCase{"streaming_midway_replacing", 256 * 1024, true, true},
                      FailureCase{"single_chunk_replacing", 256 * 1024, true, false},
                      // Not even the empty tables fit: the half-made file goes as well.
                      FailureCase{"while_opening_replacing", 0, true, false}));

// ---- SQLite's side files ----------------------------------------------------------------------

TEST_F(WriterTest, ReplacingADatabaseThatAnotherProcessReadsStartsFreshSideFiles) {
    // Another process reads an older database at the path, holding its WAL and its shared
    // index open. Were the new file paired with that index, SQLite would trust frames that
    // belong to the old file.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        sqlite3* old = nullptr;
        sqlite3_open(db.c_str(), &old);
        sqlite3_exec(old,
                     "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                     "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT);"
                     "CREATE TABLE old_data (x);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                     "  INSERT INTO old_data SELECT zeroblob(1000) FROM n;"
                     "BEGIN; SELECT count(*) FROM old_data;",
                     nullptr, nullptr, nullptr);
        char signal = 'r';
        [[maybe_unused]] auto w = ::write(ready[1], &signal, 1);
        [[maybe_unused]] auto r = ::read(done[0], &signal, 1);
        ::_exit(0);
    }
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ASSERT_TRUE(fs::exists(test::side_file(db, "-shm")));

    std::string failure;
    try {
        create_entity_db(db, U"ab\r\nb");
    } catch (const std::exception& e) {
        failure = e.what();
    }
    const bool side_files_left = test::any_side_file(db);
    [[maybe_unused]] auto w = ::write(done[1], &signal, 1);
    ::waitpid(pid, nullptr, 0);
    for (const int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

    ASSERT_EQ(failure, "");
    EXPECT_FALSE(side_files_left);
    EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
              (Rows{{"metadata"}, {"genes"}, {"reconstruction"}, {"source_chunks"}}));
    EXPECT_EQ(query_rows(db, "SELECT value FROM metadata WHERE key = 'character_count'"),
              (Rows{{"5"}}));
    EXPECT_EQ(query_rows(db, "PRAGMA integrity_check"), (Rows{{"ok"}}));
}

TEST_F(WriterTest, DiscardingRemovesSideFilesThatAReaderKeptOpen) {
    EntityDatabaseWriter writer(db);
    writer.open();
    writer.write_chunk(U"text");

    // A reader's connection keeps the WAL and its index alive past the writer's own close.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM source_chunks", nullptr, nullptr, nullptr),
              SQLITE_OK);

    writer.close(true);
    EXPECT_FALSE(fs::exists(db));
    EXPECT_FALSE(test::any_side_file(db));
    sqlite3_close(reader);
}

// A disk that fills up after the commit: the rows are in the log, but copying them into the
// database file fails. The write has failed and leaves nothing, rather than a file that is
// malformed on its own beside a log that holds its rows.
TEST(WriterFailure, ALogThatCannotBeCopiedIntoTheFileIsAFailedWrite) {
    test::TempDir dir;
    const fs::path db = dir.path() / "doc.db";
    test::FailingMainFileWrites disk;
    EntityDatabaseWriter writer(db, "doc.txt", "TXT");
    writer.open();
    writer.write_chunk(U"words that reach the log");
    disk.arm();
    EXPECT_THROW(writer.finalize(std::nullopt), std::runtime_error);
    writer.close(true);
    EXPECT_FALSE(fs::exists(db));
    EXPECT_FALSE(test::any_side_file(db));
}

}  // namespace
}  // namespace korvane
