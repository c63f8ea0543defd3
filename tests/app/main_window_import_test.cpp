// "Import Database Read-Only…" and "Copy Open Source Database…" as the user meets them: the
// dialogs, the report, what the window holds afterwards, and the copy on disk.
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QPlainTextEdit>
#include <QPushButton>

#include "base/app_paths.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"
#include "qt_window_fixture.hpp"
#include "sqlite_rows.hpp"
#include "storage/entity_writer.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Runs one or more statements separated by semicolons. sqlite3_open creates a missing file, so the
// same helper edits an existing database and builds one from nothing. An ASSERT here leaves only
// this helper; the calling test goes on, marked as failed.
void exec_sql(const fs::path& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // EXPECT rather than ASSERT, so that the connection is still closed when a statement fails.
    // The error text belongs to the connection and has to be read before that.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The 72-character line that the report draws under its headings.
QString rule(QChar ch) { return QString(72, ch); }

class ImportTest : public test::WindowTest {
  protected:
    QStringList report_lines() { return output().split(QLatin1Char('\n')); }

    // Opens `path` through the "Import Database" button.
    void open(const fs::path& path) {
        // Queued before the click, as a dialog without an answer would count as cancelled.
        answer(path);
        click("importDatabaseButton");
    }

    // An entity generated from typed text and verified, so that there is something to forget.
    void hold_typed_entity(const QString& text) {
        type_and_generate(text);
        click("reconstructButton");
        // The record exists only after the background job has ended. As in any helper, a failed
        // ASSERT returns to the caller and does not stop the test.
        ASSERT_TRUE(wait_for_job(Job::reconstruction));
        ASSERT_FALSE(window->last_generated_text().empty());
        ASSERT_TRUE(window->last_reconstruction().has_value());
    }

    // The state after opening a database that does not validate: the former text and record are
    // gone and reconstruction is off. Clear differs from this, as it leaves the button on.
    void expect_no_entity_held() {
        EXPECT_TRUE(window->last_generated_text().empty());
        EXPECT_FALSE(window->last_reconstruction().has_value());
        EXPECT_FALSE(button("reconstructButton")->isEnabled());
    }
};

// ---- the dialog -------------------------------------------------------------------------------

TEST_F(ImportTest, CancellingTheDialogChangesNothing) {
    // Without a held entity and its record, "changes nothing" would be true of an empty window as
    // well.
    hold_typed_entity("typed");
    const QString before_status = status();
    const QString before_report = output();

    click("importDatabaseButton");  // unscripted: cancelled

    // Exactly one request, so generating and reconstructing the typed entity opened no dialog of
    // their own.
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->requests[0].kind, "open_file");
    EXPECT_EQ(dialogs->requests[0].title, "Import KORVANE Database Read-Only");
    EXPECT_EQ(dialogs->requests[0].path, path_to_qstring(user_database_dir()));
    EXPECT_EQ(dialogs->requests[0].filter,
              "SQLite Database (*.db *.sqlite *.sqlite3);;All Files (*)");
    EXPECT_TRUE(dialogs->messages.empty());
    EXPECT_EQ(status(), before_status);
    EXPECT_EQ(output(), before_report);
    EXPECT_EQ(window->last_generated_text(), U"typed");
    EXPECT_TRUE(window->last_reconstruction().has_value());
    EXPECT_FALSE(window->current_db().has_value());
    EXPECT_EQ(db_label(), "Database: none selected");
}

// ---- a small entity, line for line -------------------------------------------------------------

TEST_F(ImportTest, SmallEntityIsReportedAndRestored) {
    // A different entity with a record of its own, so the checks at the end show replacement and
    // not just a first load.
    hold_typed_entity("something else");
    const fs::path db = dir.path() / "small entity.db";
    create_entity_db(db, U"ab\nb");
    open(db);

    // The numbers follow from "ab", a line feed and "b": 4 characters, of which 3 are distinct
    // because the line feed counts as a symbol, in 2 words on 2 lines. The variations are the
    // distinct orderings, 4! / (1! 1! 2!) = 12, which has 2 digits and a log10 of 1.079181246048.
    // Metadata is listed by key and symbols by code point, so a change to either order breaks this
    // text.
    const QString expected =
        "DATABASE IMPORT\n" + rule('=') +
        "\n"
        "File: " +
        path_to_qstring(db) +
        "\n"
        "Mode: READ ONLY\n"
        "Role: generated_entity\n"
        "Entity integrity: PASS\n"
        "\n"
        "METADATA\n" +
        rule('-') +
        "\n"
        "case_sensitive: true\n"
        "character_count: 4\n"
        "database_role: generated_entity\n"
        "line_count: 2\n"
        "project: KORVANE\n"
        "project_version: 0.3.1\n"
        "sanitizer_version: 1-stream\n"
        "schema_version: 6\n"
        "source_chunk_count: 1\n"
        "source_name: manual_input\n"
        "source_sha256: dec80eb78f5aba9b24eaa42ccce36be292279e92d38bfdd1f16682c6a0cb5a1a\n"
        "source_storage: chunked\n"
        "source_type: TEXT\n"
        "space_significant: true\n"
        "unique_symbol_count: 3\n"
        "unsupported_characters_removed: 0\n"
        "variation_count: 12\n"
        "variation_digits: 2\n"
        "variation_log10: 1.079181246048\n"
        "variation_mode: exact\n"
        "word_count: 2\n"
        "\n"
        "GENES / SYMBOLS\n" +
        rule('-') +
        "\n"
        "<LF>         x 1        U+000A\n"
        "a            x 1        U+0061\n"
        "b            x 2        U+0062\n"
        "\n"
        "SOURCE PREVIEW\n" +
        rule('-') +
        "\n"
        "ab\n"
        "b\n"
        "\n"
        "Active entity restored to editor for manual operations.";
    EXPECT_EQ(output(), expected);
    EXPECT_EQ(status(), "Opened small entity.db read-only; integrity PASS.");
    EXPECT_EQ(db_label(), "Database: small entity.db  [READ ONLY]");
    EXPECT_EQ(window->current_db(), db);
    EXPECT_EQ(input()->toPlainText(), "ab\nb");
    EXPECT_EQ(window->last_generated_text(), U"ab\nb");
    EXPECT_EQ(window->last_generated_counts().get(U'b'), 2);
    EXPECT_EQ(window->last_generated_counts().size(), 3u);
    // The imported database carries no record, so the one of the former entity must not linger
    // beside the new text.
    EXPECT_FALSE(window->last_reconstruction().has_value());
    EXPECT_TRUE(button("reconstructButton")->isEnabled());
    EXPECT_TRUE(dialogs->messages.empty());
}

// ---- how much goes back to the editor
// ------------------------------------------------------------

struct SizeCase {
    // Shown in place of the raw values when a case fails.
    const char* name;
    // Length of the generated source.
    std::size_t characters;
    // Whether the text goes back to the editor and is held by the window.
    bool restored;
    // Whether the entity is short enough to be reconstructed, a lower limit than the one for
    // restoring.
    bool reconstruct_enabled;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ImportSize : public ImportTest, public ::testing::WithParamInterface<SizeCase> {};

// The symbol counts are expected at every size. The text itself is held only below the limit, and
// above it the report ends in a limited preview and a notice.
TEST_P(ImportSize, RestoresOnlyModerateEntities) {
    const SizeCase& c = GetParam();
    // This text stays in the editor when the imported entity is too large to restore.
    hold_typed_entity("previous text");
    const fs::path db = dir.path() / "sized.db";
    std::u32string source;
    // Cycles through a to z, which makes the symbol counts predictable and keeps the source on one
    // line.
    for (std::size_t i = 0; i < c.characters; ++i) source.push_back(U'a' + (i % 26));
    create_entity_db(db, source);
    open(db);

    // 'a' stands at positions 0, 26, 52 and so on, which is the length divided by 26, rounded up.
    // For 800 characters that is 825 / 26 = 31.
    EXPECT_EQ(window->last_generated_counts().get(U'a'),
              static_cast<std::int64_t>((c.characters + 25) / 26));
    EXPECT_EQ(button("reconstructButton")->isEnabled(), c.reconstruct_enabled);
    const QStringList lines = report_lines();
    if (c.restored) {
        EXPECT_EQ(window->last_generated_text(), source);
        // Each of these letters is a single UTF-16 unit, so the editor's length equals the number
        // of characters.
        EXPECT_EQ(input()->toPlainText().size(), static_cast<qsizetype>(c.characters));
        EXPECT_EQ(lines.last(), "Active entity restored to editor for manual operations.");
        // The checks below are for entities that were not restored.
        return;
    }
    // Only the text is missing; the counts checked above are held even for a large entity.
    EXPECT_TRUE(window->last_generated_text().empty());
    EXPECT_EQ(input()->toPlainText(), "previous text");
    // The last eight lines: heading, rule, preview, blank, the limit notice, blank and two closing
    // sentences. The preview takes one line because the source has no line feed.
    const QStringList tail = lines.mid(lines.size() - 8);
    EXPECT_EQ(tail[0], "SOURCE PREVIEW");
    EXPECT_EQ(tail[2], to_qstring(std::u32string_view(source).substr(0, 32'768)));
    // The total is written out for the one case that gets here. Another size above the limit would
    // need its own number in this text.
    EXPECT_EQ(tail.mid(3), (QStringList{"", "[preview limited to 32,768 of 3,000,000 characters]",
                                        "", "Large entity retained as database-backed source.",
                                        "The full source was intentionally NOT loaded into the "
                                        "Qt editor."}));
}

// The sizes bracket two limits: reconstruction ends somewhere between 1000 and 5000 characters,
// restoring to the editor between 5000 and 3,000,000.
INSTANTIATE_TEST_SUITE_P(Sizes, ImportSize,
                         ::testing::Values(SizeCase{"chars_800", 800, true, true},
                                           SizeCase{"chars_1000", 1000, true, true},
                                           SizeCase{"chars_5000", 5000, true, false},
                                           SizeCase{"chars_3000000", 3'000'000, false, false}));

// ---- databases that open but do not validate ----------------------------------------------------

struct SeedCase {
    const char* name;
    bool legacy;  // marked by `source_text` "SEED" rather than by its role
    // The role that the report is expected to name.
    const char* role;
};

void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }

class ImportSeed : public ImportTest, public ::testing::WithParamInterface<SeedCase> {};

// A seed database opens and becomes the current one, yet it is not an entity to work on: nothing
// is previewed or restored, the former entity is dropped, and the editor keeps its text. Copying
// the file still works.
TEST_P(ImportSeed, OpensWithoutPreviewOrRestoreAndCanBeCopied) {
    hold_typed_entity("kept in the editor");
    const fs::path db = dir.path() / "seed.db";
    create_entity_db(db, U"seed");
    if (GetParam().legacy) {
        // Takes away both the chunks and the role, which leaves the "SEED" value as the mark. With
        // no role row the report says "unknown".
        exec_sql(db,
                 "DROP TABLE source_chunks; DELETE FROM metadata WHERE key = 'database_role';"
                 "INSERT INTO metadata VALUES ('source_text', 'SEED')");
    } else {
        // The chunks stay in place here, so the missing preview is due to the role and not to a
        // missing source.
        exec_sql(db, "UPDATE metadata SET value = 'seed_read_only' WHERE key = 'database_role'");
    }
    open(db);

    const QStringList lines = report_lines();
    EXPECT_EQ(lines[4], QString("Role: ") + GetParam().role);
    EXPECT_EQ(lines[5], "Entity integrity: seed database");
    EXPECT_FALSE(lines.contains("SOURCE PREVIEW"));
    // The report ends with the symbol table. The symbols of "seed" are d, e and s, and s has the
    // highest code point.
    EXPECT_TRUE(lines.last().endsWith("U+0073")) << lines.last().toStdString();
    // The status line knows only PASS and FAIL for these databases; the report above is what tells
    // a seed from a damaged entity.
    EXPECT_EQ(status(), "Opened seed.db read-only; integrity FAIL.");
    EXPECT_EQ(input()->toPlainText(), "kept in the editor");
    expect_no_entity_held();
    EXPECT_TRUE(window->last_generated_counts().empty());
    EXPECT_EQ(window->current_db(), db);

    const fs::path copy = dir.path() / "copy.db";
    answer(copy);
    trigger("copyDatabaseAction");
    // Compared byte for byte, so the copy has to keep the edits made to the file as well.
    EXPECT_EQ(test::read_file(copy), test::read_file(db));
}

INSTANTIATE_TEST_SUITE_P(Marks, ImportSeed,
                         ::testing::Values(SeedCase{"by_role", false, "seed_read_only"},
                                           SeedCase{"by_legacy_source", true, "unknown"}));

TEST_F(ImportTest, MismatchShowsThePreviewButRestoresNothing) {
    hold_typed_entity("typed before");
    const fs::path db = dir.path() / "tampered.db";
    create_entity_db(db, U"hello");
    // "hello" has two l, so the gene counts now add up to 6 for a source of 5 characters. The
    // source itself is untouched, which is why it can still be previewed.
    exec_sql(db, "UPDATE genes SET quantity = 3 WHERE symbol = 'l'");
    open(db);

    const QStringList lines = report_lines();
    EXPECT_EQ(lines[5], "Entity integrity: gene/source integrity mismatch");
    // The preview is the last thing in the report: no line about a restored entity may follow it.
    EXPECT_EQ(lines.mid(lines.size() - 4), (QStringList{"", "SOURCE PREVIEW", rule('-'), "hello"}));
    EXPECT_EQ(status(), "Opened tampered.db read-only; integrity FAIL.");
    EXPECT_EQ(input()->toPlainText(), "typed before");
    expect_no_entity_held();
    EXPECT_TRUE(window->last_generated_counts().empty());
}

TEST_F(ImportTest, ValidLegacyEntityIsInferredAndRestored) {
    const fs::path db = dir.path() / "legacy.sqlite";
    // An older layout with no role and no chunks, where the whole text sits in the metadata. The
    // counts have to agree with it: 1 + 1 + 1 + 1 + 2 makes the 6 characters of "old aa".
    exec_sql(db,
             "CREATE TABLE metadata (key TEXT, value TEXT); CREATE TABLE genes (symbol, quantity);"
             "INSERT INTO metadata VALUES ('source_text', 'old aa'), ('character_count', '6');"
             "INSERT INTO genes VALUES ('o', 1), ('l', 1), ('d', 1), (' ', 1), ('a', 2)");
    open(db);

    const QStringList lines = report_lines();
    EXPECT_EQ(lines[4], "Role: legacy_generated_entity");
    EXPECT_EQ(lines[5], "Entity integrity: PASS");
    // The metadata section replaces this value with a placeholder, so a whole source does not end
    // up in the list of keys.
    EXPECT_TRUE(lines.contains("source_text: [legacy source omitted from report]"));
    EXPECT_FALSE(lines.contains("source_text: old aa"));
    EXPECT_EQ(lines.last(), "Active entity restored to editor for manual operations.");
    EXPECT_EQ(window->last_generated_text(), U"old aa");
    EXPECT_EQ(input()->toPlainText(), "old aa");
}

TEST_F(ImportTest, RestoredReconstructionIsExportedAgain) {
    const fs::path db = dir.path() / "with record.db";
    // The "extra" key shows that the record travels as a whole map and is not rebuilt from a known
    // set of keys.
    const TextMap record = {{"status", "PASS"}, {"method", "EXHAUSTIVE"}, {"extra", "kept"}};
    create_entity_db(db, U"abc", record);
    open(db);
    ASSERT_EQ(window->last_reconstruction(), record);

    const fs::path exported = dir.path() / "again.db";
    answer(exported);
    // No reconstruction has run in this window, so the record in the new file can only come from
    // the imported one.
    click("exportEntityButton");
    EXPECT_EQ(test::key_values(exported, "reconstruction"), record);
    EXPECT_EQ(test::query_rows(exported, "SELECT text FROM source_chunks"), (test::Rows{{"abc"}}));
}

// ---- databases that cannot be read --------------------------------------------------------------

struct ErrorCase {
    const char* name;
    const char* sql;  // makes the file; empty for a file that is not a database
    // The reason expected after the fixed first paragraph of the message box.
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ImportError : public ImportTest, public ::testing::WithParamInterface<ErrorCase> {};

// A failed open must leave no trace: database, label, report, status, held text and editor all
// stay with the database opened before.
TEST_P(ImportError, ShowsDatabaseErrorAndKeepsTheOpenDatabase) {
    // A valid database is opened first, so that there is something a failed open could damage.
    const fs::path good = dir.path() / "good.db";
    create_entity_db(good, U"good");
    open(good);
    const QString report_before = output();
    const QString status_before = status();
    const QString label_before = db_label();

    const fs::path bad = dir.path() / "bad.db";
    // Tests the first character: an empty string selects the plain text file instead of a
    // database.
    if (*GetParam().sql) {
        exec_sql(bad, GetParam().sql);
    } else {
        dir.write("bad.db", "plain text that is not a database, long enough to tell");
    }
    open(bad);

    // One box in total, so opening the good database showed none.
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].kind, "critical");
    EXPECT_EQ(dialogs->messages[0].title, "Database Error");
    EXPECT_EQ(dialogs->messages[0].text,
              QString("Could not open this database read-only.\n\n") + GetParam().message);
    EXPECT_EQ(window->current_db(), good);
    EXPECT_EQ(db_label(), label_before);
    EXPECT_EQ(output(), report_before);
    EXPECT_EQ(status(), status_before);
    EXPECT_EQ(window->last_generated_text(), U"good");
    EXPECT_EQ(input()->toPlainText(), "good");
}

// The three cases fail at different points: a table is missing, the tables exist but the project
// differs, or SQLite cannot read the file at all. The second differs from an accepted project name
// in letter case alone, so that comparison is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Unreadable, ImportError,
    ::testing::Values(ErrorCase{"no_genes_table", "CREATE TABLE metadata (key TEXT, value TEXT)",
                                "not a KORVANE/Halvorn X entity database"},
                      ErrorCase{
                          "foreign_project",
                          "CREATE TABLE metadata (key TEXT, value TEXT); CREATE TABLE genes (s, q);"
                          "INSERT INTO metadata VALUES ('project', 'korvane')",
                          "unsupported entity project: korvane"},
                      ErrorCase{"not_a_database", "", "file is not a database"}));

// ---- the copy
// ------------------------------------------------------------------------------------

TEST_F(ImportTest, CopyWithoutAnOpenDatabaseAsksForOne) {
    // The action can be triggered with nothing open; it then explains itself and does not ask for
    // a destination.
    trigger("copyDatabaseAction");
    EXPECT_TRUE(dialogs->requests.empty());
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].kind, "information");
    EXPECT_EQ(dialogs->messages[0].title, "No Database");
    EXPECT_EQ(dialogs->messages[0].text, "Import/open a database first.");
}

TEST_F(ImportTest, CopyGoesWhereTheUserSaysOrShowsExportError) {
    const fs::path db = dir.path() / "open.db";
    create_entity_db(db, U"copy me");
    open(db);
    const QString opened = status();

    trigger("copyDatabaseAction");  // cancelled
    // The first request came from the import, so the copy's dialog is the second.
    ASSERT_EQ(dialogs->requests.size(), 2u);
    EXPECT_EQ(dialogs->requests[1].kind, "save_file");
    EXPECT_EQ(dialogs->requests[1].title, "Copy Open Source Database");
    // The suggestion joins the open database's own file name to the external base directory, not
    // to the directory the database was opened from.
    EXPECT_EQ(dialogs->requests[1].path, path_to_qstring(external_base_dir() / "open.db"));
    EXPECT_EQ(dialogs->requests[1].filter, "SQLite Database (*.db);;All Files (*)");
    EXPECT_EQ(status(), opened);

    // The chosen name is used as it stands: no extension is added.
    const fs::path copy = dir.path() / "copy";
    answer(copy);
    trigger("copyDatabaseAction");
    EXPECT_EQ(test::read_file(copy), test::read_file(db));
    // A finished copy is reported in the status line alone, with the full path; the single box
    // counted further down belongs to the refusal.
    EXPECT_EQ(status(), "Copied open source database to " + path_to_qstring(copy));

    // Onto itself: refused, and the open database is still whole.
    const std::string bytes = test::read_file(db);
    const QString copied = status();
    answer(db);
    trigger("copyDatabaseAction");
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].kind, "critical");
    EXPECT_EQ(dialogs->messages[0].title, "Export Error");
    // The message names source and destination in turn, which are the same path here.
    EXPECT_EQ(dialogs->messages[0].text, "Could not export database.\n\n'" + path_to_qstring(db) +
                                             "' and '" + path_to_qstring(db) +
                                             "' are the same file");
    // A copy that began by emptying its destination would have destroyed the source, so the bytes
    // are compared and not just the message.
    EXPECT_EQ(test::read_file(db), bytes);
    EXPECT_EQ(status(), copied);
}

}  // namespace
}  // namespace korvane
