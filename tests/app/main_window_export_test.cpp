// "Export Entity" and "Clear" as the user meets them: dialogs, messages, the file written.
#include <filesystem>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "main_window.hpp"
#include "qt_text.hpp"
#include "qt_window_fixture.hpp"
#include "sqlite_rows.hpp"
#include "storage/entity_writer.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::query_rows;
using test::Rows;

using ExportTest = test::WindowTest;

// ---- the ".db" rule of the chosen name ----------------------------------------------------

struct NameCase {
    // What the scripted save dialog hands back, relative to the test's directory.
    const char* chosen;
    // The file name expected on disk, in the status line and in the message box.
    const char* written;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NameCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.chosen << " -> " << c.written; }

// The fixture already brings in GoogleTest's Test base, so the parameter comes from
// WithParamInterface. TestWithParam would add a second Test base.
class ExportName : public ExportTest, public ::testing::WithParamInterface<NameCase> {};

// Each case runs the whole export from typed text to finished file, then compares the dialog, the
// disk, the status line and the message box with the ruled name.
TEST_P(ExportName, WritesUnderTheRuledNameAndSaysWhere) {
    const fs::path written = dir.path() / GetParam().written;
    QTest::keyClicks(input(), "Hello, world");
    // The answer has to be queued before the click, because a dialog without a scripted answer
    // counts as cancelled.
    answer(dir.path() / GetParam().chosen);
    click("exportEntityButton");  // nothing generated yet: the export generates first

    // An assertion that stops the test, since the lines below index the first request.
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->requests[0].kind, "save_file");
    EXPECT_EQ(dialogs->requests[0].title, "Save Derived Database");
    // Only the tail is compared, as the directories before it depend on where the application
    // keeps its data.
    EXPECT_TRUE(dialogs->requests[0].path.endsWith("/data/storage/databases/export.db"))
        << dialogs->requests[0].path.toStdString();
    EXPECT_EQ(dialogs->requests[0].filter, "SQLite Database (*.db)");

    // Only the ruled name was written.
    ASSERT_TRUE(fs::exists(written));
    // Counts the directory's entries. A file left under the chosen name, or a temporary file
    // beside the database, would make it more than 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(query_rows(written, "SELECT text FROM source_chunks"), (Rows{{"Hello, world"}}));
    // The status line gives the bare file name, while the message box below gives the full path.
    EXPECT_EQ(status(), "Created schema-6 entity database: " + QString(GetParam().written));
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].kind, "information");
    EXPECT_EQ(dialogs->messages[0].title, "Database Created");
    EXPECT_EQ(dialogs->messages[0].text, "Created:\n" + path_to_qstring(written) +
                                             "\n\nSource/seed databases were not modified.");
}

// A last extension that is ".db" in either case shown stays as typed, so "notes.DB" is unchanged.
// Any other last extension here is replaced and a missing one is added: "archive.tar.gz" loses
// only ".gz". A name that is nothing but ".db" counts as a stem without extension, hence ".db.db".
INSTANTIATE_TEST_SUITE_P(Names, ExportName,
                         ::testing::Values(NameCase{"notes.sqlite", "notes.db"},
                                           NameCase{"notes", "notes.db"},
                                           NameCase{"notes.DB", "notes.DB"},
                                           NameCase{"archive.tar.gz", "archive.tar.db"},
                                           NameCase{".db", ".db.db"}));

TEST_F(ExportTest, WritesTheActiveEntityWithItsReconstructionAndChangesNothing) {
    // U+0007 is an unsupported character, so the entity held by the window is "abc", three
    // characters long.
    type_and_generate(QString::fromUcs4(U"ab\u0007c"));
    click("reconstructButton");
    // The reconstruction is a background job, and its record can be read only once it has ended.
    ASSERT_TRUE(wait_for_job(Job::reconstruction));
    ASSERT_TRUE(window->last_reconstruction().has_value());
    // A copy, not a reference, so that the comparison after the export would notice a change to
    // the window's own record.
    const ReconstructionRecord record = *window->last_reconstruction();
    const QString report = output();

    const fs::path target = dir.path() / "entity.db";
    answer(target);
    click("exportEntityButton");

    EXPECT_EQ(query_rows(target, "SELECT text FROM source_chunks"), (Rows{{"abc"}}));
    EXPECT_EQ(test::key_values(target, "reconstruction"), record);
    // The held text was already clean when it was exported, so the file reports 0 removed
    // characters although one was dropped from the input. Sorting by rowid also fixes the order in
    // which the three rows are stored.
    EXPECT_EQ(query_rows(target,
                         "SELECT value FROM metadata WHERE key IN ('source_name', 'source_type', "
                         "'unsupported_characters_removed') ORDER BY rowid"),
              (Rows{{"manual_input"}, {"TEXT"}, {"0"}}));

    // Apart from the status line, the window has to look the same after the export as before it.
    EXPECT_EQ(window->last_generated_text(), U"abc");
    EXPECT_EQ(window->last_reconstruction(), record);
    EXPECT_EQ(output(), report);
    EXPECT_EQ(status(), "Created schema-6 entity database: entity.db");
}

TEST_F(ExportTest, NothingToExportShowsNoInputAndNoDialog) {
    click("exportEntityButton");
    // The check for input comes before the dialog, so the user is not asked for a name in vain.
    EXPECT_TRUE(dialogs->requests.empty());
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, "No Input");
}

TEST_F(ExportTest, CancellingTheDialogChangesNothing) {
    type_and_generate("abc");
    const QString before = status();
    click("exportEntityButton");  // unscripted: the dialog is cancelled
    // Shows that the dialog did open, so the unchanged state below comes from the cancel and not
    // from a click without effect.
    EXPECT_EQ(dialogs->requests.size(), 1u);
    EXPECT_TRUE(dialogs->messages.empty());
    EXPECT_EQ(status(), before);
}

TEST_F(ExportTest, FailureShowsSaveErrorWithTheMessage) {
    type_and_generate("abc");
    const QString before = status();
    const fs::path plain = dir.write("plain.txt", "x");
    // The directory's name already ends in ".db", so the name rule leaves it alone and the export
    // meets the directory itself.
    fs::create_directory(dir.path() / "folder.db");

    // A file where a directory must be, and a directory where the file must be.
    answer(plain / "sub" / "x.db");
    // Answers are used up in the order they were queued: the first click gets the path through
    // plain.txt, the second gets folder.db.
    answer(dir.path() / "folder.db");
    click("exportEntityButton");
    click("exportEntityButton");

    ASSERT_EQ(dialogs->messages.size(), 2u);
    for (const auto& message : dialogs->messages) {
        EXPECT_EQ(message.kind, "critical");
        EXPECT_EQ(message.title, "Save Error");
        EXPECT_TRUE(message.text.startsWith("Could not create database.\n\n"))
            << message.text.toStdString();
    }
    // Only the system's reason is looked for here, whereas the second message is pinned word for
    // word.
    EXPECT_TRUE(dialogs->messages[0].text.contains("Not a directory"))
        << dialogs->messages[0].text.toStdString();
    EXPECT_EQ(dialogs->messages[1].text, "Could not create database.\n\nIs a directory: '" +
                                             path_to_qstring(dir.path() / "folder.db") + "'");
    EXPECT_EQ(status(), before);
    // The file that stood in the way must survive the failed attempt.
    EXPECT_EQ(test::read_file(plain), "x");
    EXPECT_EQ(window->last_generated_text(), U"abc");
}

// The open database is where the entity came from: exporting onto it, under any spelling,
// would delete it first. Refused, and the database stays as it was.
TEST_F(ExportTest, RefusesToReplaceTheOpenDatabase) {
    const fs::path db = dir.path() / "open.db";
    create_entity_db(db, U"kept words");
    // Read before the import, so the comparison at the end covers both the import and the refused
    // export.
    const std::string before = test::read_file(db);
    answer(db);
    click("importDatabaseButton");
    ASSERT_EQ(window->current_db(), db);
    // Counting from here keeps the check independent of any box the import may have shown.
    const std::size_t shown = dialogs->messages.size();

    // Path comparison is textual, so this path differs from the open one although both lead to the
    // same file. A plain comparison of the two would miss it.
    const fs::path spelled = dir.path() / "." / "open.db";
    answer(spelled);
    click("exportEntityButton");

    ASSERT_EQ(dialogs->messages.size(), shown + 1);
    EXPECT_EQ(dialogs->messages.back().kind, "critical");
    EXPECT_EQ(dialogs->messages.back().title, "Save Error");
    // The message quotes the path as the user chose it, with the "." still in it.
    EXPECT_EQ(dialogs->messages.back().text,
              "Could not create database.\n\nthe destination is the document itself: '" +
                  path_to_qstring(spelled) + "'");
    EXPECT_EQ(test::read_file(db), before);
}

// ---- Clear -----------------------------------------------------------------------------------

TEST_F(ExportTest, ClearForgetsTheEntityButNotTheOpenDatabase) {
    // An open database whose entity is too long to reconstruct and comes with a record, and a
    // batch over it: everything Clear has to forget, beside what it has to keep.
    std::u32string text;
    while (text.size() <= 1000) text += U"alpha beta gamma ";
    // The loop adds 17 characters at a time and stops at 59 rounds, 1003 characters: just past the
    // 1000 that can still be reconstructed.
    const fs::path db = dir.path() / "open.db";
    create_entity_db(db, text, ReconstructionRecord{{"status", "FAIL"}});
    answer(db);
    click("importDatabaseButton");
    // This dialog returns a list of files, so its answer goes into a queue of its own.
    dialogs->files_answers.push_back({path_to_qstring(db)});
    click("batchDatabasesButton");
    ASSERT_TRUE(wait_for_job(Job::batch));
    // Everything Clear should reset is first shown to be set, so that the checks after the click
    // cannot pass on a window that was empty anyway.
    ASSERT_EQ(window->last_generated_text(), text);
    ASSERT_EQ(window->last_reconstruction(), (ReconstructionRecord{{"status", "FAIL"}}));
    ASSERT_TRUE(button("relationshipsButton")->isEnabled());
    ASSERT_TRUE(button("sentenceButton")->isEnabled());
    ASSERT_FALSE(button("reconstructButton")->isEnabled());
    const QString label = db_label();

    click("clearButton");

    EXPECT_EQ(input()->toPlainText(), "");
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(window->last_generated_text().empty());
    EXPECT_TRUE(window->last_generated_counts().empty());
    EXPECT_FALSE(window->last_reconstruction().has_value());
    // The button was off because the entity was too long. With that entity gone it comes back on,
    // even though nothing is held.
    EXPECT_TRUE(button("reconstructButton")->isEnabled());
    EXPECT_FALSE(button("relationshipsButton")->isEnabled());
    EXPECT_FALSE(button("sentenceButton")->isEnabled());
    EXPECT_EQ(status(), "Cleared.");
    EXPECT_EQ(window->current_db(), db);
    EXPECT_EQ(db_label(), label);
    // Clear asks for no confirmation, and the import and the batch before it showed no box either,
    // so the count below starts from zero.
    EXPECT_TRUE(dialogs->messages.empty());

    // With nothing held, export goes back to asking for input.
    click("exportEntityButton");
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, "No Input");
}

}  // namespace
}  // namespace korvane
