#include <memory>

#include <gtest/gtest.h>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QThread>

#include "batch/batch_processing.hpp"
#include "entity_files.hpp"
#include "main_window.hpp"
#include "qt_scripted_dialogs.hpp"
#include "qt_text.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

class BatchWindowTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::shared_ptr<test::ScriptedDialogs> dialogs = std::make_shared<test::ScriptedDialogs>();
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(dialogs);

    QString db(const char* name, std::u32string text) {
        return path_to_qstring(test::write_entity(dir.path() / name, {std::move(text)}));
    }
    QString status() { return window->statusBar()->currentMessage(); }
    // Runs a batch on the files and waits until its thread has been handled.
    void run_batch(const QStringList& files) {
        dialogs->files_answers.push_back(files);
        window->select_batch_databases();
        ASSERT_NE(window->batch_thread, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(window->batch_thread == nullptr, 20000);
    }
};

TEST_F(BatchWindowTest, SelectedDatabasesGiveTheReportAndEnableRelationships) {
    const QString a = db("a.db", U"The cat sat");
    const QString b = db("b.db", U"sat down");
    dialogs->files_answers.push_back({a, b, a});
    window->select_batch_databases();
    EXPECT_EQ(dialogs->requests.back().title, "Select KORVANE Databases for Batch Processing");
    EXPECT_EQ(dialogs->requests.back().filter,
              "SQLite Database (*.db *.sqlite *.sqlite3);;All Files (*)");
    EXPECT_EQ(status(), QString::fromUtf8("Streaming analysis of 3 database(s)\u2026"));
    EXPECT_FALSE(window->batch_files_btn->isEnabled());
    EXPECT_FALSE(window->batch_dir_btn->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(window->batch_thread == nullptr, 20000);

    EXPECT_TRUE(window->batch_files_btn->isEnabled());
    EXPECT_TRUE(window->relationship_btn->isEnabled());
    EXPECT_TRUE(window->sentence_btn->isEnabled());
    EXPECT_EQ(status(), "Batch complete: 5 words across 2 database(s).");
    EXPECT_TRUE(window->output->toPlainText().startsWith("BATCH PROCESSING\n"));
    EXPECT_TRUE(window->output->toPlainText().contains("Databases processed: 2\n"));

    window->show_word_relationships();
    EXPECT_TRUE(window->output->toPlainText().startsWith("WORD RELATIONSHIPS\n"));
    EXPECT_EQ(status(), "Relationships retained: 3 pairs, 1 triples.");

    window->generate_sentence_from_batch();
    EXPECT_TRUE(window->output->toPlainText().endsWith("\nThe cat sat"));
    EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(BatchWindowTest, EverythingSkippedKeepsTheButtonsOff) {
    run_batch({path_to_qstring(dir.write("notes.txt", "words"))});
    EXPECT_FALSE(window->relationship_btn->isEnabled());
    EXPECT_FALSE(window->sentence_btn->isEnabled());
    EXPECT_EQ(status(), "Batch complete: 0 words across 0 database(s).");
    EXPECT_TRUE(window->output->toPlainText().endsWith("SKIPPED DATABASES\n" + QString(72, '-') +
                                                       "\nnotes.txt: unsupported file type"));
}

TEST_F(BatchWindowTest, DirectoryListsDatabasesDirectlyInside) {
    db("B.db", U"second");
    db("a.sqlite", U"first");
    dir.write("skip.txt", "no");
    std::filesystem::create_directory(dir.path() / "sub");
    test::write_entity(dir.path() / "sub" / "deep.db", {U"deep"});
    dialogs->file_answers.push_back(path_to_qstring(dir.path()));
    window->select_batch_directory();
    EXPECT_EQ(dialogs->requests.back().title, "Select KORVANE Database Directory");
    QTRY_VERIFY_WITH_TIMEOUT(window->batch_thread == nullptr, 20000);
    const QString report = window->output->toPlainText();
    EXPECT_TRUE(report.contains("DATABASE COUNTS\n" + QString(72, '-') +
                                "\na.sqlite\n  Letters: 5\n  Words:   1\nB.db\n"))
        << report.toStdString();
    EXPECT_FALSE(report.contains("deep"));
}

TEST_F(BatchWindowTest, DirectoryWithoutDatabasesSaysSo) {
    dir.write("only.txt", "text");
    dialogs->file_answers.push_back(path_to_qstring(dir.path()));
    window->select_batch_directory();
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, "No Databases");
    EXPECT_EQ(dialogs->messages[0].text,
              "No supported SQLite database files were found directly inside that directory.");
    EXPECT_EQ(window->batch_thread, nullptr);
}

TEST_F(BatchWindowTest, SecondBatchIsRefusedAfterItsDialog) {
    const QString a = db("a.db", U"one two three");
    dialogs->files_answers.push_back({a});
    dialogs->files_answers.push_back({a});
    window->select_batch_databases();
    window->select_batch_databases();  // no event has been processed: the first is still held
    EXPECT_EQ(dialogs->requests.size(), 2u);
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, "Batch Running");
    EXPECT_EQ(dialogs->messages[0].text, "A batch analysis is already running.");
    QTRY_VERIFY_WITH_TIMEOUT(window->batch_thread == nullptr, 20000);
    EXPECT_TRUE(window->relationship_btn->isEnabled());
}

TEST_F(BatchWindowTest, RelationshipCommandsNeedBatchData) {
    window->show_word_relationships();
    window->generate_sentence_from_batch();
    ASSERT_EQ(dialogs->messages.size(), 2u);
    for (const auto& m : dialogs->messages) {
        EXPECT_EQ(m.title, "No Batch Data");
        EXPECT_EQ(m.text, "Run Batch Processing first.");
    }
    run_batch({db("two.db", U"Two words")});
    window->generate_sentence_from_batch();
    ASSERT_EQ(dialogs->messages.size(), 3u);
    EXPECT_EQ(dialogs->messages[2].title, "Insufficient Relationship Data");
    EXPECT_EQ(dialogs->messages[2].text, "No word triples are available in the current batch.");
    window->show_word_relationships();
    EXPECT_TRUE(window->output->toPlainText().contains("Unique word pairs: 1\n"));
}

TEST_F(BatchWindowTest, ClearForgetsTheBatch) {
    run_batch({db("a.db", U"one two three")});
    window->clear_output();
    EXPECT_EQ(window->last_batch_result, nullptr);
    EXPECT_FALSE(window->relationship_btn->isEnabled());
}

TEST_F(BatchWindowTest, ClosingTheWindowDuringABatchEndsCleanly) {
    std::u32string big;
    for (int i = 0; i < 20000; ++i) big += U"alpha beta gamma delta ";
    QStringList files;
    for (int i = 0; i < 6; ++i) files << db(("big" + std::to_string(i) + ".db").c_str(), big);
    dialogs->files_answers.push_back(files);
    window->select_batch_databases();
    ASSERT_NE(window->batch_thread, nullptr);
    const QPointer<QThread> thread = window->batch_thread;
    window.reset();  // Qt aborts the process if a running thread is destroyed
    EXPECT_TRUE(thread.isNull());
}

}  // namespace
}  // namespace korvane
