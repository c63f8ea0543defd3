// "Export Entity" and "Clear" as the user meets them: dialogs, messages, the file written.
#include <filesystem>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "main_window.hpp"
#include "qt_scripted_dialogs.hpp"
#include "qt_text.hpp"
#include "sqlite_rows.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::query_rows;
using test::Rows;

class ExportTest : public ::testing::Test {
  protected:
    std::shared_ptr<test::ScriptedDialogs> dialogs = std::make_shared<test::ScriptedDialogs>();
    MainWindow window{dialogs};
    test::TempDir dir;

    QPushButton* button(const QString& text) {
        for (auto* b : window.findChildren<QPushButton*>()) {
            if (b->text() == text) return b;
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    QString status() { return window.statusBar()->currentMessage(); }
    void answer_save(const fs::path& path) {
        dialogs->file_answers.push_back(path_to_qstring(path));
    }
    void click(const QString& text) { QTest::mouseClick(button(text), Qt::LeftButton); }
};

// ---- the ".db" rule of the chosen name ----------------------------------------------------

struct NameCase {
    const char* chosen;
    const char* written;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.chosen << " -> " << c.written; }

class ExportName : public ExportTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ExportName, WritesUnderTheRuledNameAndSaysWhere) {
    const fs::path written = dir.path() / GetParam().written;
    QTest::keyClicks(window.input_edit, "Hello, world");
    answer_save(dir.path() / GetParam().chosen);
    click("Export Entity");  // nothing generated yet: the export generates first

    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->requests[0].kind, "save_file");
    EXPECT_EQ(dialogs->requests[0].title, "Save Derived Database");
    EXPECT_TRUE(dialogs->requests[0].path.endsWith("/data/storage/databases/export.db"))
        << dialogs->requests[0].path.toStdString();
    EXPECT_EQ(dialogs->requests[0].filter, "SQLite Database (*.db)");

    // Only the ruled name was written.
    ASSERT_TRUE(fs::exists(written));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(query_rows(written, "SELECT text FROM source_chunks"), (Rows{{"Hello, world"}}));
    EXPECT_EQ(status(), "Created schema-6 entity database: " + QString(GetParam().written));
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].kind, "information");
    EXPECT_EQ(dialogs->messages[0].title, "Database Created");
    EXPECT_EQ(dialogs->messages[0].text, "Created:\n" + path_to_qstring(written) +
                                             "\n\nSource/seed databases were not modified.");
}

INSTANTIATE_TEST_SUITE_P(Names, ExportName,
                         ::testing::Values(NameCase{"notes.sqlite", "notes.db"},
                                           NameCase{"notes", "notes.db"},
                                           NameCase{"notes.DB", "notes.DB"},
                                           NameCase{"archive.tar.gz", "archive.tar.db"},
                                           NameCase{".db", ".db.db"}));

TEST_F(ExportTest, WritesTheActiveEntityWithItsReconstructionAndChangesNothing) {
    window.input_edit->setPlainText(QString::fromUcs4(U"ab\u0007c"));
    window.generate();
    const ReconstructionRecord record = {{"status", "PASS"},
                                         {"method", "EXACT-RANK"},
                                         {"reconstructed", "abc"},
                                         {"ordering", "Unicode/codepoint lexicographic"}};
    window.last_reconstruction = record;
    const QString report = window.output->toPlainText();

    const fs::path target = dir.path() / "entity.db";
    answer_save(target);
    window.save_generated_database();

    EXPECT_EQ(query_rows(target, "SELECT text FROM source_chunks"), (Rows{{"abc"}}));
    EXPECT_EQ(test::key_values(target, "reconstruction"), record);
    EXPECT_EQ(query_rows(target,
                         "SELECT value FROM metadata WHERE key IN ('source_name', 'source_type', "
                         "'unsupported_characters_removed') ORDER BY rowid"),
              (Rows{{"manual_input"}, {"TEXT"}, {"0"}}));

    EXPECT_EQ(window.last_generated_text, U"abc");
    EXPECT_EQ(window.last_reconstruction, record);
    EXPECT_EQ(window.output->toPlainText(), report);
    EXPECT_EQ(status(), "Created schema-6 entity database: entity.db");
}

TEST_F(ExportTest, NothingToExportShowsNoInputAndNoDialog) {
    click("Export Entity");
    EXPECT_TRUE(dialogs->requests.empty());
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, "No Input");
}

TEST_F(ExportTest, CancellingTheDialogChangesNothing) {
    window.input_edit->setPlainText("abc");
    window.generate();
    const QString before = status();
    click("Export Entity");  // unscripted: the dialog is cancelled
    EXPECT_EQ(dialogs->requests.size(), 1u);
    EXPECT_TRUE(dialogs->messages.empty());
    EXPECT_EQ(status(), before);
}

TEST_F(ExportTest, FailureShowsSaveErrorWithTheMessage) {
    window.input_edit->setPlainText("abc");
    window.generate();
    const QString before = status();
    const fs::path plain = dir.write("plain.txt", "x");
    fs::create_directory(dir.path() / "folder.db");

    // A file where a directory must be, and a directory where the file must be.
    answer_save(plain / "sub" / "x.db");
    answer_save(dir.path() / "folder.db");
    window.save_generated_database();
    window.save_generated_database();

    ASSERT_EQ(dialogs->messages.size(), 2u);
    for (const auto& message : dialogs->messages) {
        EXPECT_EQ(message.kind, "critical");
        EXPECT_EQ(message.title, "Save Error");
        EXPECT_TRUE(message.text.startsWith("Could not create database.\n\n"))
            << message.text.toStdString();
    }
    EXPECT_TRUE(dialogs->messages[0].text.contains("Not a directory"))
        << dialogs->messages[0].text.toStdString();
    EXPECT_EQ(dialogs->messages[1].text, "Could not create database.\n\nIs a directory: '" +
                                             path_to_qstring(dir.path() / "folder.db") + "'");
    EXPECT_EQ(status(), before);
    EXPECT_EQ(test::read_file(plain), "x");
    EXPECT_EQ(window.last_generated_text, U"abc");
}

// ---- Clear -----------------------------------------------------------------------------------

TEST_F(ExportTest, ClearForgetsTheEntityButNotTheOpenDatabase) {
    window.input_edit->setPlainText(QString(1001, QChar('a')));
    window.generate();
    window.last_reconstruction = ReconstructionRecord{{"status", "FAIL"}};
    window.relationship_btn->setEnabled(true);
    window.sentence_btn->setEnabled(true);
    window.current_db = dir.path() / "open.db";
    window.db_label->setText("Database: open.db");
    ASSERT_FALSE(window.reconstruct_btn->isEnabled());

    click("Clear");

    EXPECT_EQ(window.input_edit->toPlainText(), "");
    EXPECT_EQ(window.output->toPlainText(), "");
    EXPECT_TRUE(window.last_generated_text.empty());
    EXPECT_TRUE(window.last_generated_counts.empty());
    EXPECT_FALSE(window.last_reconstruction.has_value());
    EXPECT_TRUE(window.reconstruct_btn->isEnabled());
    EXPECT_FALSE(window.relationship_btn->isEnabled());
    EXPECT_FALSE(window.sentence_btn->isEnabled());
    EXPECT_EQ(status(), "Cleared.");
    EXPECT_EQ(window.current_db, dir.path() / "open.db");
    EXPECT_EQ(window.db_label->text(), "Database: open.db");
    EXPECT_TRUE(dialogs->messages.empty());

    // With nothing held, export goes back to asking for input.
    click("Export Entity");
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, "No Input");
}

}  // namespace
}  // namespace korvane
