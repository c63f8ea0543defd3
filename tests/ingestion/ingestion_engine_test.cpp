#include "ingestion/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/sha256.hpp"
#include "describe.hpp"
#include "ingestion/pdf_text.hpp"
#include "pdf_writer.hpp"
#include "sqlite_rows.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::query_rows;
using test::Rows;

struct Progress {
    std::int64_t current;
    std::int64_t total;
    std::string label;
    friend bool operator==(const Progress&, const Progress&) = default;
};

void PrintTo(const Progress& p, std::ostream* os) {
    *os << p.current << "/" << p.total << " " << test::describe(std::string_view(p.label));
}

std::string metadata(const fs::path& db, const std::string& key) {
    const Rows rows = query_rows(db, "SELECT value FROM metadata WHERE key = '" + key + "'");
    return rows.empty() ? "<absent>" : rows.at(0).at(0);
}

// Nothing of a database at the path: neither the file nor SQLite's side files.
void expect_no_database(const fs::path& path) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_FALSE(test::any_side_file(path)) << path;
}

class Ingest : public ::testing::Test {
  protected:
    // Runs one ingestion and keeps every progress report it made.
    IngestionResult ingest(const fs::path& source, const fs::path& destination,
                           const StopRequested& stop = {}) {
        return ingest_document(
            source, destination,
            [this](std::int64_t current, std::int64_t total, const std::string& label) {
                reports.push_back({current, total, label});
            },
            stop);
    }

    test::TempDir dir;
    std::vector<Progress> reports;
};

// ---- documents that become databases -------------------------------------------------------

TEST_F(Ingest, EmptyTextGivesTheEmptyEntityWithoutProgress) {
    const fs::path db = dir.path() / "empty.db";
    const IngestionResult r = ingest(dir.write("empty.txt", ""), db);
    EXPECT_FALSE(test::any_side_file(db));  // closed cleanly, before anything else reads it

    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(r.source, dir.path() / "empty.txt");
    EXPECT_EQ(r.database, db);
    EXPECT_EQ(r.document_type, "TXT");
    EXPECT_EQ(r.character_count, 0);
    EXPECT_EQ(r.word_count, 0);
    EXPECT_EQ(r.line_count, 0);
    EXPECT_EQ(r.unique_symbol_count, 0);
    EXPECT_EQ(r.chunk_count, 0);
    EXPECT_EQ(r.removed_count, 0);
    EXPECT_EQ(r.variation_mode, "exact");
    EXPECT_EQ(r.variation_count, "1");
    EXPECT_EQ(r.variation_digits, "1");
    EXPECT_EQ(query_rows(db, "SELECT count(*) FROM source_chunks"), (Rows{{"0"}}));
    EXPECT_EQ(metadata(db, "ingestion_complete"), "true");
    EXPECT_EQ(metadata(db, "source_name"), "empty.txt");
    EXPECT_EQ(metadata(db, "source_type"), "TXT");
}

// Two pieces: the first ends inside the text, the last reports the file's size; the result
// carries the metadata the writer stored, and the stored text is the cleaned document.
TEST_F(Ingest, TextInPiecesReportsBytesAndStoresTheCleanedText) {
    std::string text(1'048'575, 'a');
    text += "\xC3\xA9\x07 b\r\nc";  // é, a bell to remove, then a second piece of "b\r\nc"
    const fs::path source = dir.write("Corpus.Csv", text);
    const fs::path db = dir.path() / "corpus.db";
    const IngestionResult r = ingest(source, db);

    ASSERT_EQ(reports.size(), 2U);
    const auto size = static_cast<std::int64_t>(text.size());
    EXPECT_LE(reports[0].current, size);
    EXPECT_EQ(reports[0].total, size);
    EXPECT_EQ(reports[1], (Progress{size, size, "1,048,583 / 1,048,583 bytes"}));

    EXPECT_EQ(r.document_type, "CSV");
    EXPECT_EQ(r.chunk_count, 2);
    EXPECT_EQ(r.removed_count, 1);
    EXPECT_EQ(r.character_count, 1'048'575 + 6);
    EXPECT_EQ(r.word_count, 3);  // "aaa…é", "b", "c"
    EXPECT_EQ(r.line_count, 2);
    EXPECT_EQ(r.unique_symbol_count, 7);
    EXPECT_EQ(r.variation_mode, metadata(db, "variation_mode"));
    EXPECT_EQ(r.variation_count, metadata(db, "variation_count"));
    EXPECT_EQ(r.variation_log10, metadata(db, "variation_log10"));
    EXPECT_EQ(r.variation_digits, metadata(db, "variation_digits"));
    EXPECT_EQ(std::to_string(r.word_count), metadata(db, "word_count"));
    EXPECT_EQ(std::to_string(r.unique_symbol_count), metadata(db, "unique_symbol_count"));
    EXPECT_EQ(metadata(db, "unsupported_characters_removed"), "1");

    const Rows chunks = query_rows(db, "SELECT text FROM source_chunks ORDER BY sequence");
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_EQ(chunks[0][0] + chunks[1][0], std::string(1'048'575, 'a') + "\xC3\xA9 b\r\nc");
}

// A short note makes a file of a few small pages; a document from 1 MiB up is written in
// large pages, which are faster to write.
TEST_F(Ingest, PageSizeFollowsTheDocumentsSize) {
    const fs::path note = dir.write("note.txt", "hello world\n");
    const fs::path small = dir.path() / "note.db";
    ingest(note, small);
    EXPECT_EQ(query_rows(small, "PRAGMA page_size"), (Rows{{"4096"}}));
    EXPECT_LT(fs::file_size(small), 64U * 1024);

    const fs::path large_source =
        dir.write("large.txt", std::string(LARGE_DOCUMENT_BYTES - 1, 'a') + " b");
    const fs::path large = dir.path() / "large.db";
    ingest(large_source, large);
    EXPECT_EQ(query_rows(large, "PRAGMA page_size"),
              (Rows{{std::to_string(LARGE_DOCUMENT_PAGE_SIZE)}}));
    EXPECT_EQ(metadata(large, "word_count"), "2");
}

// A document of many megabytes has its log, and then the database, synced on another thread
// while they grow: the finished file must still hold every byte, alone, with nothing beside it.
TEST_F(Ingest, ADocumentOfManyMegabytesIsWholeOnItsOwn) {
    std::string text;
    for (int line = 0; text.size() < 24U * 1024 * 1024; ++line) {
        text += "line " + std::to_string(line) + " caf\xC3\xA9 \xE2\x82\xAC\n";
    }
    const fs::path db = dir.path() / "large.db";
    const IngestionResult r = ingest(dir.write("large.txt", text), db);

    EXPECT_FALSE(test::any_side_file(db));
    EXPECT_EQ(query_rows(db, "PRAGMA integrity_check"), (Rows{{"ok"}}));
    EXPECT_EQ(metadata(db, "source_sha256"), sha256_hex(text));
    const Rows stored = query_rows(db, "SELECT sum(length(CAST(text AS BLOB))) FROM source_chunks");
    EXPECT_EQ(stored, (Rows{{std::to_string(text.size())}}));
    EXPECT_EQ(r.line_count,
              static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')) + 1);
}

TEST_F(Ingest, DocumentOfOnlyUnsupportedCharactersStoresNoChunk) {
    const fs::path db = dir.path() / "bells.db";
    const IngestionResult r = ingest(dir.write("bells.txt", "\x07\x01\x7F\xE2\x80\x8B"), db);

    EXPECT_EQ(reports, (std::vector<Progress>{{6, 6, "6 / 6 bytes"}}));
    EXPECT_EQ(r.removed_count, 4);
    EXPECT_EQ(r.character_count, 0);
    EXPECT_EQ(r.chunk_count, 0);
    EXPECT_EQ(query_rows(db, "SELECT count(*) FROM source_chunks"), (Rows{{"0"}}));
}

TEST_F(Ingest, PdfReportsEveryPageAndSkipsTheEmptyOne) {
    if (!pdf_support_available()) GTEST_SKIP() << "built without the PDF library";
    const fs::path source =
        dir.write("three.pdf", test::make_pdf({test::show_text("F1", 12, 72, 700, "first page"), "",
                                               test::show_text("F1", 12, 72, 700, "last")}));
    const fs::path db = dir.path() / "three.db";
    const IngestionResult r = ingest(source, db);

    EXPECT_EQ(reports, (std::vector<Progress>{
                           {1, 3, "page 1 / 3"}, {2, 3, "page 2 / 3"}, {3, 3, "page 3 / 3"}}));
    EXPECT_EQ(r.document_type, "PDF");
    EXPECT_EQ(r.chunk_count, 2);
    EXPECT_EQ(r.word_count, 3);
    EXPECT_EQ(query_rows(db, "SELECT text FROM source_chunks ORDER BY sequence"),
              (Rows{{"first page\n"}, {"last\n"}}));
    EXPECT_EQ(metadata(db, "source_type"), "PDF");
    EXPECT_EQ(metadata(db, "ingestion_complete"), "true");
}

// ---- failures leave nothing behind ----------------------------------------------------------

struct FailureCase {
    const char* label;
    const char* name;                                     // the document's file name
    std::function<std::string()> bytes;                   // its content; nullptr: no document
    std::function<std::string(const fs::path&)> message;  // expected message, from its path
    std::size_t progress_reports;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class IngestFailure : public Ingest, public ::testing::WithParamInterface<FailureCase> {};

// A database, with a side file, is at the destination before the job: a failed job leaves
// neither it nor anything of its own.
TEST_P(IngestFailure, ReportsTheMessageAndLeavesNoFile) {
    const FailureCase& c = GetParam();
    const fs::path source = c.bytes ? dir.write(c.name, c.bytes()) : dir.path() / c.name;
    const fs::path db = dir.write("out/old.db", "an older database");
    dir.write("out/old.db-wal", "its journal");

    try {
        ingest(source, db);
        FAIL() << "the job succeeded";
    } catch (const OperationCancelled&) {
        FAIL() << "a failure was reported as a cancellation";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.message(source));
    }
    EXPECT_EQ(reports.size(), c.progress_reports);
    expect_no_database(db);
    if (c.bytes) {
        EXPECT_TRUE(fs::exists(source)) << "the document itself was touched";
    }
}

const auto exactly = [](std::string text) { return [text](const fs::path&) { return text; }; };

INSTANTIATE_TEST_SUITE_P(
    Documents, IngestFailure,
    ::testing::Values(
        FailureCase{"unsupported_suffix", "Report.DOCX", [] { return std::string("text"); },
                    exactly("unsupported document type: .docx"), 0},
        FailureCase{"no_suffix", "README", [] { return std::string("text"); },
                    exactly("unsupported document type: (none)"), 0},
        FailureCase{"missing_document", "missing.txt", nullptr,
                    [](const fs::path& p) {
                        return "cannot open " + p.string() + ": No such file or directory";
                    },
                    0},
        // Two whole pieces are stored before the reader meets the bad byte.
        FailureCase{"ill_formed_utf8_after_two_pieces", "large.txt",
                    [] { return std::string(2'500'000, 'w') + "\xC3(" + std::string(10, 'z'); },
                    [](const fs::path& p) {
                        return p.string() + ": invalid UTF-8 byte sequence at byte offset 2500000";
                    },
                    2}));

// The PDF library's wording is its own: only its presence is checked.
TEST_F(Ingest, UnreadablePdfFailsWithTheLibrarysMessage) {
    if (!pdf_support_available()) GTEST_SKIP() << "built without the PDF library";
    const fs::path db = dir.write("old.db", "old");
    ::testing::internal::CaptureStderr();
    try {
        ingest(dir.write("broken.pdf", "%PDF-1.4\nnot a pdf"), db);
        ADD_FAILURE() << "the job succeeded";
    } catch (const std::exception& e) {
        EXPECT_STRNE(e.what(), "");
    }
    (void)::testing::internal::GetCapturedStderr();
    expect_no_database(db);
}

TEST_F(Ingest, DestinationThatCannotBeMadeFailsWithoutTouchingTheDocument) {
    const fs::path source = dir.write("doc.txt", "text");
    const fs::path db = dir.write("plain", "a file, not a directory") / "doc.db";
    try {
        ingest(source, db);
        FAIL() << "the job succeeded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Not a directory: '" + (dir.path() / "plain").string() + "'");
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(test::read_file(source), "text");
}

// The writer would delete the destination first, and with it the document: refused before
// anything is touched, whether the paths are equal or one is a link to the other.
TEST_F(Ingest, DestinationThatIsTheDocumentIsRefused) {
    const fs::path source = dir.write("notes.txt", "precious");
    const fs::path link = dir.path() / "notes.db";
    fs::create_symlink(source, link);
    for (const fs::path& destination : {source, link}) {
        EXPECT_THROW(ingest(source, destination), std::runtime_error) << destination;
        EXPECT_EQ(test::read_file(source), "precious");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(reports.empty());
}

// ---- a stop between pieces -------------------------------------------------------------------

struct StopCase {
    const char* label;
    std::size_t document_chars;
    std::size_t stop_after_reports;  // the stop is asked for once this many reports were made
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class IngestStop : public Ingest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(IngestStop, EndsAsCancelledAndRemovesTheDatabase) {
    const StopCase& c = GetParam();
    const fs::path db = dir.path() / "stopped.db";
    const fs::path source = dir.write("long.txt", std::string(c.document_chars, 'x'));
    EXPECT_THROW(ingest(source, db, [&] { return reports.size() >= c.stop_after_reports; }),
                 OperationCancelled);
    EXPECT_EQ(reports.size(), c.stop_after_reports);
    expect_no_database(db);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, IngestStop,
    ::testing::Values(StopCase{"before_the_first_piece", 10, 0},
                      StopCase{"between_two_pieces", 3 * 1'048'576, 1},
                      // All pieces are in, but the commit has not happened: still stopped.
                      StopCase{"after_the_last_piece", 10, 1}));

// ---- progress labels ---------------------------------------------------------------------------

struct LabelCase {
    const char* type;
    std::int64_t current;
    std::int64_t total;
    const char* label;
};

void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.type << " " << c.current << "/" << c.total;
}

class ProgressLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ProgressLabel, GroupsBothNumbers) {
    EXPECT_EQ(ingestion_progress_label(GetParam().type, GetParam().current, GetParam().total),
              GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(Labels, ProgressLabel,
                         ::testing::Values(LabelCase{"TXT", 999, 1000, "999 / 1,000 bytes"},
                                           // Past 2 GiB: positions are 64-bit all the way.
                                           LabelCase{"CSV", 3'000'000'000, 5'368'709'120,
                                                     "3,000,000,000 / 5,368,709,120 bytes"},
                                           LabelCase{"PDF", 1, 3, "page 1 / 3"},
                                           LabelCase{"PDF", 1'234, 10'000, "page 1,234 / 10,000"}));

}  // namespace
}  // namespace korvane
