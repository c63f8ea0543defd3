/*
 * Drives the window's batch commands through button clicks and scripted dialogs, then reads the
 * status, output and messages that result. A batch runs as a job in its own thread; the
 * relationships and sentence commands then work from its result, each preparing its data in a
 * further thread before it can answer. Dialog answers are queued ahead of the click that uses
 * them, and outcomes that depend on a thread are read only after a wait that keeps the event loop
 * running. Clearing the window or destroying it in the middle of that work is covered as well.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "batch/batch_processing.hpp"
#include "entity_files.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"
#include "qt_window_fixture.hpp"

namespace korvane {
namespace {

class BatchWindowTest : public test::WindowTest {
  protected:
    QString db(const char* name, std::u32string text) {
        return path_to_qstring(test::write_entity(dir.path() / name, {std::move(text)}));
    }
    // Runs a batch on the files and waits until its thread has been handled.
    void run_batch(const QStringList& files) {
        // Queued first, because the click itself opens the dialog and starts the job. A failed
        // ASSERT below leaves only this helper, not the test that called it.
        dialogs->files_answers.push_back(files);
        click("batchDatabasesButton");
        ASSERT_TRUE(window->job_running(Job::batch));
        ASSERT_TRUE(wait_for_job(Job::batch));
    }
    // Waits, with the event loop running, until the output shows the report.
    [[nodiscard]] bool wait_for_output(const QString& title) const {
        return QTest::qWaitFor([&] { return output().startsWith(title + "\n"); }, 120'000);
    }
    // The threads that prepare the batch row's commands, while the window has not deleted them.
    [[nodiscard]] QList<QThread*> preparation_threads() const {
        // A thread is listed until it is deleted, not merely until it has finished, so an empty
        // list means its end has been dealt with.
        QList<QThread*> threads;
        for (const char* name : {"relationshipsThread", "sentenceIndexThread"}) {
            threads +=
                window->findChildren<QThread*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
        }
        return threads;
    }
    // True at once if no preparation has begun, so it belongs after the click that starts one.
    [[nodiscard]] bool wait_for_preparations() const {
        return QTest::qWaitFor([&] { return preparation_threads().isEmpty(); }, 120'000);
    }
};

TEST_F(BatchWindowTest, SelectedDatabasesGiveTheReportAndEnableRelationships) {
    const QString a = db("a.db", U"The cat sat");
    const QString b = db("b.db", U"sat down");
    // a.db is chosen twice. The opening status counts the selection, 3, while the final one counts
    // distinct databases, 2, with 3 + 2 = 5 words.
    dialogs->files_answers.push_back({a, b, a});
    click("batchDatabasesButton");
    EXPECT_EQ(dialogs->requests.back().title, "Select KORVANE Databases for Batch Processing");
    EXPECT_EQ(dialogs->requests.back().filter,
              "SQLite Database (*.db *.sqlite *.sqlite3);;All Files (*)");
    EXPECT_EQ(status(), QString::fromUtf8("Streaming analysis of 3 database(s)\u2026"));
    EXPECT_FALSE(button("batchDatabasesButton")->isEnabled());
    EXPECT_FALSE(button("batchDirectoryButton")->isEnabled());
    ASSERT_TRUE(wait_for_job(Job::batch));

    EXPECT_TRUE(button("batchDatabasesButton")->isEnabled());
    EXPECT_TRUE(button("relationshipsButton")->isEnabled());
    EXPECT_TRUE(button("sentenceButton")->isEnabled());
    EXPECT_EQ(status(), "Batch complete: 5 words across 2 database(s).");
    EXPECT_TRUE(output().startsWith("BATCH PROCESSING\n"));
    EXPECT_TRUE(output().contains("Databases processed: 2\n"));

    click("relationshipsButton");
    ASSERT_TRUE(wait_for_output("WORD RELATIONSHIPS"));
    // "The cat", "cat sat" and "sat down" are the pairs; only the first database is long enough
    // for a triple. That single triple is also why the generated sentence below can be predicted.
    EXPECT_EQ(status(), "Relationships retained: 3 pairs, 1 triples.");

    click("sentenceButton");
    ASSERT_TRUE(wait_for_output("GENERATED SENTENCE"));
    EXPECT_TRUE(output().endsWith("\nThe cat sat"));
    EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(BatchWindowTest, PreparedOnceAndTheLastCommandAskedIsAnswered) {
    run_batch({db("a.db", U"The cat sat on the mat and the cat ran"), db("b.db", U"A cat sat")});
    // Both asked before either is prepared: the sentence, asked last, is what shows.
    click("relationshipsButton");
    click("sentenceButton");
    ASSERT_TRUE(wait_for_preparations());
    // Read once both threads are gone, so relationships that became ready later than the sentence
    // would have had the chance to replace it.
    EXPECT_TRUE(output().startsWith("GENERATED SENTENCE\n")) << output().toStdString();
    // Both are prepared now: each click answers at once, with no job to wait for.
    click("relationshipsButton");
    EXPECT_TRUE(output().startsWith("WORD RELATIONSHIPS\n"));
    // Ten words give 8 triples and "A cat sat" one more. The 10 pairs fit a count that keeps case:
    // 9 from the first text, where "The cat" and "the cat" differ, plus "A cat", as "cat sat" is
    // already there.
    EXPECT_TRUE(output().contains("Unique word triples: 9\n"));
    EXPECT_EQ(status(), "Relationships retained: 10 pairs, 9 triples.");
    click("sentenceButton");
    EXPECT_TRUE(output().startsWith("GENERATED SENTENCE\n"));
    EXPECT_TRUE(preparation_threads().isEmpty());

    // A new batch is prepared anew.
    run_batch({db("c.db", U"One two three four")});
    click("relationshipsButton");
    ASSERT_TRUE(wait_for_output("WORD RELATIONSHIPS"));
    // Four words make two triples; a 9 here would mean the earlier batch's data was still in use.
    EXPECT_TRUE(output().contains("Unique word triples: 2\n"));
    EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(BatchWindowTest, ClearDropsWhatIsBeingPrepared) {
    run_batch({db("a.db", U"The cat sat on the mat")});
    click("sentenceButton");
    click("clearButton");
    // Lets the preparation end before looking, so that a late sentence would show up in the output
    // or status.
    ASSERT_TRUE(wait_for_preparations());
    EXPECT_TRUE(output().isEmpty());
    EXPECT_EQ(status(), "Cleared.");
}

TEST_F(BatchWindowTest, ClosingTheWindowWhilePreparingEndsCleanly) {
    run_batch({db("a.db", U"The cat sat on the mat and the cat ran")});
    click("sentenceButton");
    click("relationshipsButton");
    // A QPointer turns null when its object is deleted, which lets the test check after the window
    // has gone that both threads went with it.
    QList<QPointer<QThread>> threads;
    for (QThread* t : preparation_threads()) threads.append(t);
    ASSERT_EQ(threads.size(), 2);
    window.reset();  // Qt aborts the process if a running thread is destroyed
    for (const auto& t : threads) EXPECT_TRUE(t.isNull());
}

TEST_F(BatchWindowTest, EverythingSkippedKeepsTheButtonsOff) {
    // An unsupported file does not stop the batch from starting: the job runs to its end and lists
    // the file as skipped, but leaves nothing for the two commands to work on.
    run_batch({path_to_qstring(dir.write("notes.txt", "words"))});
    EXPECT_FALSE(button("relationshipsButton")->isEnabled());
    EXPECT_FALSE(button("sentenceButton")->isEnabled());
    EXPECT_EQ(status(), "Batch complete: 0 words across 0 database(s).");
    EXPECT_TRUE(output().endsWith("SKIPPED DATABASES\n" + QString(72, '-') +
                                  "\nnotes.txt: unsupported file type"));
}

TEST_F(BatchWindowTest, DirectoryListsDatabasesDirectlyInside) {
    db("B.db", U"second");
    db("a.sqlite", U"first");
    dir.write("skip.txt", "no");
    std::filesystem::create_directory(dir.path() / "sub");
    test::write_entity(dir.path() / "sub" / "deep.db", {U"deep"});
    answer(dir.path());
    click("batchDirectoryButton");
    EXPECT_EQ(dialogs->requests.back().title, "Select KORVANE Database Directory");
    ASSERT_TRUE(wait_for_job(Job::batch));
    const QString report = output();
    // a.sqlite comes before B.db, so the order ignores case; by character code "B" would be first.
    // "first" accounts for the 5 letters and 1 word.
    EXPECT_TRUE(report.contains("DATABASE COUNTS\n" + QString(72, '-') +
                                "\na.sqlite\n  Letters: 5\n  Words:   1\nB.db\n"))
        << report.toStdString();
    EXPECT_FALSE(report.contains("deep"));
}

TEST_F(BatchWindowTest, DirectoryWithoutDatabasesSaysSo) {
    dir.write("only.txt", "text");
    answer(dir.path());
    click("batchDirectoryButton");
    // Checked without a wait: the refusal comes within the click, and no job is started.
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, "No Databases");
    EXPECT_EQ(dialogs->messages[0].text,
              "No supported SQLite database files were found directly inside that directory.");
    EXPECT_FALSE(window->job_running(Job::batch));
}

TEST_F(BatchWindowTest, SecondBatchIsRefusedAfterItsDialog) {
    const QString a = db("a.db", U"one two three");
    dialogs->files_answers.push_back({a});
    // The second command still shows its file dialog before it is refused, so it needs an answer
    // too.
    dialogs->files_answers.push_back({a});
    click("batchDatabasesButton");
    // The buttons are off now; the menu entry is not. No event has been processed: the first
    // batch is still held.
    trigger("batchDatabasesAction");
    EXPECT_EQ(dialogs->requests.size(), 2u);
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, "Batch Running");
    EXPECT_EQ(dialogs->messages[0].text, "A batch analysis is already running.");
    // The refused command must not disturb the first batch, which still completes and enables the
    // buttons.
    ASSERT_TRUE(wait_for_job(Job::batch));
    EXPECT_TRUE(button("relationshipsButton")->isEnabled());
}

TEST_F(BatchWindowTest, RelationshipCommandsNeedBatchData) {
    // Their buttons are off without batch data; the commands still refuse on their own.
    test::MainWindowProbe::show_word_relationships(*window);
    test::MainWindowProbe::generate_sentence_from_batch(*window);
    ASSERT_EQ(dialogs->messages.size(), 2u);
    for (const auto& m : dialogs->messages) {
        EXPECT_EQ(m.title, "No Batch Data");
        EXPECT_EQ(m.text, "Run Batch Processing first.");
    }
    // Two words form one pair but no triple: enough for the relationships report, too little for a
    // sentence.
    run_batch({db("two.db", U"Two words")});
    click("sentenceButton");
    ASSERT_EQ(dialogs->messages.size(), 3u);
    EXPECT_EQ(dialogs->messages[2].title, "Insufficient Relationship Data");
    EXPECT_EQ(dialogs->messages[2].text, "No word triples are available in the current batch.");
    click("relationshipsButton");
    ASSERT_TRUE(wait_for_output("WORD RELATIONSHIPS"));
    EXPECT_TRUE(output().contains("Unique word pairs: 1\n"));
}

TEST_F(BatchWindowTest, ClearForgetsTheBatch) {
    run_batch({db("a.db", U"one two three")});
    click("clearButton");
    // Clear drops the stored result as well as the text on show, which is why the relationships
    // button goes off again.
    EXPECT_EQ(window->last_batch_result(), nullptr);
    EXPECT_FALSE(button("relationshipsButton")->isEnabled());
}

TEST_F(BatchWindowTest, ClosingTheWindowDuringABatchEndsCleanly) {
    std::u32string big;
    // 80,000 words in each of six databases, to keep the job busy when the window is destroyed
    // straight after the click.
    for (int i = 0; i < 20000; ++i) big += U"alpha beta gamma delta ";
    QStringList files;
    for (int i = 0; i < 6; ++i) files << db(("big" + std::to_string(i) + ".db").c_str(), big);
    dialogs->files_answers.push_back(files);
    click("batchDatabasesButton");
    const QPointer<QThread> thread = test::job_thread(*window, Job::batch);
    ASSERT_FALSE(thread.isNull());
    window.reset();  // Qt aborts the process if a running thread is destroyed
    EXPECT_TRUE(thread.isNull());
}

}  // namespace
}  // namespace korvane
