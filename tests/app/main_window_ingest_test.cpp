// "Ingest Document…" and "Ingest Document Directory…" as the user meets them: dialogs, the
// queue's reports, progress bar and status line, and the databases written.
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "base/app_paths.hpp"
#include "blocking_document.hpp"
#include "document_ingestion_worker.hpp"
#include "ingestion/pdf_text.hpp"
#include "main_window.hpp"
#include "pdf_writer.hpp"
#include "qt_text.hpp"
#include "qt_window_fixture.hpp"
#include "reports/ingestion_reports.hpp"
#include "sqlite_rows.hpp"
#include "storage/entity_writer.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::query_rows;
using test::Rows;

const QString EQUALS(72, QLatin1Char('='));
const QString DASHES(72, QLatin1Char('-'));
const QString ELLIPSIS = QString::fromUtf8("\u2026");

// One bar state: what the user sees each time the bar moves.
struct BarState {
    int value;
    QString format;
    friend bool operator==(const BarState&, const BarState&) = default;
};

void PrintTo(const BarState& s, std::ostream* os) {
    *os << s.value << " " << s.format.toStdString();
}

class IngestWindowTest : public test::WindowTest {
  protected:
    void SetUp() override {
        QProgressBar* progress = bar();
        QObject::connect(progress, &QProgressBar::valueChanged, [this, progress](int value) {
            bar_states.push_back({value, progress->format()});
        });
    }
    // The database directory is the application's, shared with other tests: every name made
    // here starts with a prefix of this test's own and is removed afterwards.
    void TearDown() override {
        window.reset();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(databases, ec)) {
            if (entry.path().filename().string().starts_with(prefix)) fs::remove(entry.path(), ec);
        }
    }

    fs::path doc(const std::string& name, const std::string& bytes) {
        return dir.write("docs/" + prefix + name, bytes);
    }
    // Waits, with the event loop running, until the queue has closed.
    void wait_for_queue() {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return !window->job_running(Job::ingestion) &&
                       button("ingestDocumentButton")->isEnabled();
            },
            120'000));
    }
    QProgressBar* bar() const { return find<QProgressBar>("ingestionProgress"); }
    QString bar_text() const { return bar()->format(); }

    // Starts a queue of one on a document that holds its job after the first piece until
    // `document` is released; returns once that piece has been reported.
    std::unique_ptr<test::BlockingDocument> start_held_job(const fs::path& destination) {
        auto document = std::make_unique<test::BlockingDocument>(dir.path() / (prefix + "held.txt"),
                                                                 std::string(1'048'576, 'h'));
        answer(document->path());
        answer(destination);
        click("ingestDocumentButton");
        bar_states.clear();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !bar_states.empty(); }, 120'000));
        return document;
    }

    const std::string prefix = "ingest-window-test-" + std::to_string(std::random_device{}()) + "-";
    const fs::path databases = user_database_dir();
    std::vector<BarState> bar_states;
};

// ---- a queue of one
// ------------------------------------------------------------------------------

TEST_F(IngestWindowTest, OneDocumentFromDialogsToReport) {
    const fs::path source = doc("My Notes.txt", "Hello, world\r\n\x07");
    set_input("typed text stays");
    answer(source);
    answer(dir.path() / "mine.sqlite");  // not ".db": the suffix is replaced
    click("ingestDocumentButton");
    bar_states.clear();  // from here on, the job moves the bar

    ASSERT_EQ(dialogs->requests.size(), 2U);
    EXPECT_EQ(dialogs->requests[0].kind, "open_file");
    EXPECT_EQ(dialogs->requests[0].title, "Ingest Document");
    EXPECT_EQ(dialogs->requests[0].path, path_to_qstring(external_base_dir()));
    EXPECT_EQ(dialogs->requests[0].filter,
              "Supported Documents (*.txt *.pdf *.csv);;Text Documents (*.txt);;PDF Documents "
              "(*.pdf);;CSV Documents (*.csv)");
    EXPECT_EQ(dialogs->requests[1].kind, "save_file");
    EXPECT_EQ(dialogs->requests[1].title, "Create KORVANE Entity Database");
    EXPECT_EQ(dialogs->requests[1].path, path_to_qstring(databases / (prefix + "My_Notes.db")));
    EXPECT_EQ(dialogs->requests[1].filter, "SQLite Database (*.db)");

    // Before the job has said anything.
    const fs::path db = dir.path() / "mine.db";
    EXPECT_EQ(output(), "DOCUMENT INGESTION\n" + EQUALS + "\nSource: " + path_to_qstring(source) +
                            "\nDestination: " + path_to_qstring(db) +
                            "\nMode: STREAMING\nStatus: INGESTING" + ELLIPSIS);
    EXPECT_FALSE(button("ingestDocumentButton")->isEnabled());
    EXPECT_FALSE(button("ingestDocumentDirectoryButton")->isEnabled());
    EXPECT_TRUE(bar()->isVisible() || !window->isVisible());
    EXPECT_FALSE(bar()->isHidden());
    EXPECT_EQ(bar()->minimum(), 0);
    EXPECT_EQ(bar()->maximum(), 1000);
    EXPECT_EQ(bar_text(), "Document 1 / 1: preparing" + ELLIPSIS);
    EXPECT_EQ(status(),
              "Ingesting document 1 / 1: " + QString::fromStdString(prefix) + "My Notes.txt");

    wait_for_queue();
    EXPECT_TRUE(dialogs->messages.empty());
    const auto& results = test::MainWindowProbe::ingestion_results(*window);
    ASSERT_EQ(results.size(), 1U);
    const IngestionResult& result = results[0];
    EXPECT_EQ(result.character_count, 14);
    EXPECT_EQ(output(), to_qstring(build_ingestion_complete_report(result)));
    EXPECT_TRUE(output().contains("\nCharacters retained: 14\n"));
    EXPECT_TRUE(output().contains("\nUnsupported characters removed: 1\n"));

    EXPECT_EQ(bar_states, (std::vector<BarState>{{1000, "15 / 15 bytes  %p%"}}));
    EXPECT_EQ(bar()->value(), 1000);
    EXPECT_EQ(bar_text(), "Ingestion complete");
    EXPECT_EQ(status(), "Ingestion complete: 1 document(s) created as entity databases.");
    EXPECT_TRUE(button("ingestDocumentButton")->isEnabled());
    EXPECT_TRUE(button("ingestDocumentDirectoryButton")->isEnabled());
    EXPECT_EQ(window->current_db(), db);
    EXPECT_EQ(db_label(), "Database: mine.db  [READ ONLY AFTER INGESTION]");
    EXPECT_EQ(input()->toPlainText(), "typed text stays");
    EXPECT_TRUE(window->last_generated_text().empty());
    EXPECT_EQ(query_rows(db, "SELECT text FROM source_chunks"), (Rows{{"Hello, world\r\n"}}));
    EXPECT_FALSE(fs::exists(dir.path() / "mine.sqlite"));
}

TEST_F(IngestWindowTest, PdfPagesMoveTheBarInThirds) {
    if (!pdf_support_available()) GTEST_SKIP() << "built without the PDF library";
    const fs::path source =
        doc("three.pdf", test::make_pdf({test::show_text("F1", 12, 72, 700, "one"), "",
                                         test::show_text("F1", 12, 72, 700, "three")}));
    answer(source);
    answer(dir.path() / "three.db");
    click("ingestDocumentButton");
    bar_states.clear();  // from here on, the job moves the bar
    wait_for_queue();
    EXPECT_EQ(bar_states,
              (std::vector<BarState>{
                  {333, "page 1 / 3  %p%"}, {666, "page 2 / 3  %p%"}, {1000, "page 3 / 3  %p%"}}));
    EXPECT_EQ(bar_text(), "Ingestion complete");
}

// The box is modal: while it is open the job's thread ends and the queue closes; the bar's
// last word comes when the box has been closed.
TEST_F(IngestWindowTest, FailedQueueOfOneShowsTheErrorBox) {
    const fs::path db = dir.write("taken.db", "replaced, then removed with the failed job");
    const fs::path earlier = dir.path() / "earlier.db";
    create_entity_db(earlier, U"earlier");
    answer(earlier);
    click("importDatabaseButton");
    const QString label = db_label();
    answer(doc("Report.docx", "not a supported document"));
    answer(db);
    click("ingestDocumentButton");
    bar_states.clear();  // from here on, the job moves the bar
    const QString start_report = output();

    QString status_while_open, bar_while_open;
    bool enabled_while_open = false;
    dialogs->while_open = [&](const test::ScriptedDialogs::Message&) {
        EXPECT_TRUE(wait_for_job(Job::ingestion));
        status_while_open = status();
        bar_while_open = bar_text();
        enabled_while_open = button("ingestDocumentButton")->isEnabled();
    };
    wait_for_queue();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !dialogs->messages.empty(); }, 120'000));

    ASSERT_EQ(dialogs->messages.size(), 1U);
    EXPECT_EQ(dialogs->messages[0].kind, "critical");
    EXPECT_EQ(dialogs->messages[0].title, "Document Ingestion Error");
    EXPECT_EQ(dialogs->messages[0].text, "unsupported document type: .docx");
    EXPECT_TRUE(enabled_while_open);
    EXPECT_EQ(status_while_open, "Directory ingestion complete: 0 succeeded, 1 failed.");
    EXPECT_EQ(bar_while_open, "Complete: 0 succeeded, 1 failed");

    EXPECT_EQ(bar_text(), "Ingestion failed");
    EXPECT_EQ(output(), start_report);
    EXPECT_EQ(window->current_db(), earlier);
    EXPECT_EQ(db_label(), label);
    EXPECT_FALSE(fs::exists(db));
    dialogs->while_open = nullptr;
}

// ---- a directory
// -----------------------------------------------------------------------------------

TEST_F(IngestWindowTest, DirectoryOfSeveralWithOneFailure) {
    doc("a.txt", "alpha beta");
    doc("b.csv", "x,y\n");
    doc("bad.txt", "fine so far \xFF");
    doc("ignored.docx", "not a document");
    dir.write("docs/sub/" + prefix + "deeper.txt", "not directly inside");
    std::ofstream(databases / (prefix + "a.db")) << "";  // the name is taken already
    answer(dir.path() / "docs");
    click("ingestDocumentDirectoryButton");
    bar_states.clear();  // from here on, the job moves the bar

    ASSERT_EQ(dialogs->requests.size(), 1U);
    EXPECT_EQ(dialogs->requests[0].kind, "directory");
    EXPECT_EQ(dialogs->requests[0].title, "Select Directory Containing Documents");
    EXPECT_EQ(dialogs->requests[0].path, path_to_qstring(external_base_dir()));
    const QString dbdir = path_to_qstring(databases);
    EXPECT_EQ(output(), "DOCUMENT DIRECTORY INGESTION\n" + EQUALS +
                            "\nDocuments queued: 3\nDatabase directory: " + dbdir +
                            "\nSupported formats: PDF, TXT, CSV\nMode: SEQUENTIAL STREAMING\n"
                            "Status: INGESTING" +
                            ELLIPSIS);

    wait_for_queue();
    const QString p = QString::fromStdString(prefix);
    const QString bad = path_to_qstring(dir.path() / "docs" / (prefix + "bad.txt"));
    EXPECT_EQ(output(), "DOCUMENT DIRECTORY INGESTION COMPLETE\n" + EQUALS +
                            "\nDocuments discovered: 3\nSuccessfully ingested: 2\nFailed: 1\n"
                            "Database directory: " +
                            dbdir + "\n\nCREATED DATABASES\n" + DASHES + "\n" + p + "a.txt -> " +
                            p + "a_2.db  [2 words / 10 chars]\n" + p + "b.csv -> " + p +
                            "b.db  [2 words / 4 chars]\n\nFAILED DOCUMENTS\n" + DASHES + "\n" + p +
                            "bad.txt: " + bad + ": invalid UTF-8 byte sequence at byte offset 12");
    EXPECT_TRUE(dialogs->messages.empty());  // several jobs: failures are listed, not shown
    EXPECT_EQ(bar_states, (std::vector<BarState>{{1000, "Document 1 / 3: 10 / 10 bytes  %p%"},
                                                 {0, "Document 2 / 3: preparing" + ELLIPSIS},
                                                 {1000, "Document 2 / 3: 4 / 4 bytes  %p%"},
                                                 {0, "Document 3 / 3: preparing" + ELLIPSIS}}));
    EXPECT_EQ(bar_text(), "Complete: 2 succeeded, 1 failed");
    EXPECT_EQ(bar()->value(), 0);  // the bar keeps its value
    EXPECT_EQ(status(), "Directory ingestion complete: 2 succeeded, 1 failed.");
    EXPECT_EQ(window->current_db(), databases / (prefix + "b.db"));
    EXPECT_EQ(db_label(), "Database: " + p + "b.db  [READ ONLY AFTER INGESTION]");
    EXPECT_EQ(test::read_file(databases / (prefix + "a.db")), "");  // never replaced
    EXPECT_FALSE(fs::exists(databases / (prefix + "bad.db")));
    EXPECT_FALSE(fs::exists(databases / (prefix + "deeper.db")));
}

// Every name is claimed when the queue starts: a file someone puts at a later job's name
// before that job starts is theirs, and the job takes the next free name instead.
TEST_F(IngestWindowTest, DirectoryQueueKeepsAFilePutAtALaterJobsName) {
    doc("a.txt", "alpha beta");
    doc("b.txt", "gamma");
    answer(dir.path() / "docs");
    click("ingestDocumentDirectoryButton");
    // The second job starts only once the event loop has handled the end of the first.
    const fs::path claimed = databases / (prefix + "b.db");
    ASSERT_TRUE(fs::exists(claimed));
    const fs::path incoming = databases / (prefix + "incoming");
    std::ofstream(incoming, std::ios::binary) << "theirs";
    fs::rename(incoming, claimed);

    wait_for_queue();
    const QString p = QString::fromStdString(prefix);
    EXPECT_TRUE(output().contains("\nSuccessfully ingested: 2\nFailed: 0\n"))
        << output().toStdString();
    EXPECT_TRUE(output().contains("\n" + p + "b.txt -> " + p + "b_2.db  ["))
        << output().toStdString();
    EXPECT_EQ(test::read_file(claimed), "theirs");
    EXPECT_EQ(query_rows(databases / (prefix + "b_2.db"), "SELECT text FROM source_chunks"),
              (Rows{{"gamma"}}));
}

// Closing the window before a directory queue is through: the jobs that never started leave
// no empty name behind.
TEST_F(IngestWindowTest, ClosingTheWindowRemovesTheClaimsOfJobsNotStarted) {
    doc("a.txt", "alpha beta");
    doc("b.txt", "gamma");
    doc("c.txt", "delta");
    answer(dir.path() / "docs");
    click("ingestDocumentDirectoryButton");
    ASSERT_TRUE(fs::exists(databases / (prefix + "c.db")));
    window->close();
    window.reset();

    EXPECT_FALSE(fs::exists(databases / (prefix + "b.db")));
    EXPECT_FALSE(fs::exists(databases / (prefix + "c.db")));
    const fs::path first = databases / (prefix + "a.db");
    if (fs::exists(first)) {  // the first job may have finished before it was asked to stop
        EXPECT_EQ(query_rows(first, "SELECT text FROM source_chunks"), (Rows{{"alpha beta"}}));
    }
}

TEST_F(IngestWindowTest, DirectoryWhereEveryDocumentFails) {
    doc("one.txt", "\xC0");
    doc("two.txt", "\xFF");
    answer(dir.path() / "docs");
    click("ingestDocumentDirectoryButton");
    bar_states.clear();  // from here on, the job moves the bar
    wait_for_queue();
    EXPECT_TRUE(output().contains("\nSuccessfully ingested: 0\nFailed: 2\n"));
    EXPECT_TRUE(output().contains("\n\nCREATED DATABASES\n" + DASHES + "\n\nFAILED DOCUMENTS\n" +
                                  DASHES + "\n"));
    EXPECT_EQ(bar_text(), "Complete: 0 succeeded, 2 failed");
    EXPECT_EQ(status(), "Directory ingestion complete: 0 succeeded, 2 failed.");
    EXPECT_TRUE(dialogs->messages.empty());
    EXPECT_FALSE(window->current_db().has_value());
}

// The number of jobs decides, not the command: one document in a directory is a queue of one.
TEST_F(IngestWindowTest, DirectoryWithOneDocumentReportsLikeOneDocument) {
    const fs::path source = doc("solo.csv", "a,b");
    answer(dir.path() / "docs");
    click("ingestDocumentDirectoryButton");
    bar_states.clear();  // from here on, the job moves the bar
    const fs::path db = databases / (prefix + "solo.db");
    EXPECT_TRUE(output().startsWith("DOCUMENT INGESTION\n" + EQUALS +
                                    "\nSource: " + path_to_qstring(source) +
                                    "\nDestination: " + path_to_qstring(db)));
    wait_for_queue();
    EXPECT_TRUE(output().startsWith("DOCUMENT INGESTION COMPLETE\n"));
    EXPECT_EQ(bar_states, (std::vector<BarState>{{1000, "3 / 3 bytes  %p%"}}));
    EXPECT_EQ(window->current_db(), db);
}

TEST_F(IngestWindowTest, DirectoryWithoutDocumentsSaysSo) {
    dir.write("docs/notes.md", "not a document");
    dir.write("docs/sub/deeper.txt", "too deep");
    type_and_generate("unchanged");
    const QString before = output();
    answer(dir.path() / "docs");
    click("ingestDocumentDirectoryButton");
    bar_states.clear();  // from here on, the job moves the bar
    ASSERT_EQ(dialogs->messages.size(), 1U);
    EXPECT_EQ(dialogs->messages[0].kind, "information");
    EXPECT_EQ(dialogs->messages[0].title, "No Documents");
    EXPECT_EQ(dialogs->messages[0].text,
              "No PDF, TXT, or CSV files were found directly inside that directory.");
    EXPECT_EQ(output(), before);
    EXPECT_TRUE(bar()->isHidden());
    EXPECT_FALSE(window->job_running(Job::ingestion));
}

// ---- while a job runs
// -------------------------------------------------------------------------------

// A second queue is refused before any dialog: the buttons are off, and both menu entries say
// so; the running one is not touched.
TEST_F(IngestWindowTest, SecondQueueIsRefusedWhileOneRuns) {
    const fs::path db = dir.path() / "held.db";
    auto document = start_held_job(db);
    dialogs->requests.clear();
    EXPECT_FALSE(button("ingestDocumentButton")->isEnabled());
    EXPECT_FALSE(button("ingestDocumentDirectoryButton")->isEnabled());
    trigger("ingestDocumentAction");
    trigger("ingestDocumentDirectoryAction");
    EXPECT_TRUE(dialogs->requests.empty());
    ASSERT_EQ(dialogs->messages.size(), 2U);
    for (const auto& m : dialogs->messages) {
        EXPECT_EQ(m.kind, "information");
        EXPECT_EQ(m.title, "Ingestion Running");
        EXPECT_EQ(m.text, "A document ingestion is already running.");
    }

    document->release("tail");
    wait_for_queue();
    EXPECT_EQ(status(), "Ingestion complete: 1 document(s) created as entity databases.");
    EXPECT_EQ(query_rows(db, "SELECT value FROM metadata WHERE key = 'character_count'"),
              (Rows{{"1048580"}}));
}

// Two writers must never share a path: "Export Entity" refuses the database that the running
// job writes, whatever name leads there.
TEST_F(IngestWindowTest, ExportRefusesTheDatabaseBeingIngested) {
    const fs::path db = dir.path() / "held.db";
    auto document = start_held_job(db);
    fs::create_symlink(dir.path(), dir.path() / "alias");
    set_input("typed");
    answer(dir.path() / "alias" / "held.sqlite");  // becomes held.db, through a link
    click("exportEntityButton");

    ASSERT_EQ(dialogs->messages.size(), 1U);
    EXPECT_EQ(dialogs->messages[0].kind, "critical");
    EXPECT_EQ(dialogs->messages[0].title, "Save Error");
    EXPECT_EQ(dialogs->messages[0].text,
              "Could not create database.\n\nThe running document ingestion is writing to this "
              "file:\n" +
                  path_to_qstring(dir.path() / "alias" / "held.db"));

    // Another name is fine meanwhile.
    answer(dir.path() / "other.db");
    click("exportEntityButton");
    EXPECT_EQ(dialogs->messages.back().title, "Database Created");

    document->release();
    wait_for_queue();
    EXPECT_EQ(query_rows(db, "SELECT value FROM metadata WHERE key = 'source_name'"),
              (Rows{{prefix + "held.txt"}}));
}

// Byte positions past 2 GiB reach the bar intact.
TEST_F(IngestWindowTest, BarTakesPositionsBeyondTwoGibibytes) {
    auto document = start_held_job(dir.path() / "held.db");
    auto* worker = qobject_cast<DocumentIngestionWorker*>(
        test::MainWindowProbe::worker(*window, Job::ingestion));
    ASSERT_NE(worker, nullptr);
    Q_EMIT worker->progress(3'000'000'000LL, 4'000'000'000LL,
                            "3,000,000,000 / 4,000,000,000 bytes");
    EXPECT_EQ(bar()->value(), 750);
    EXPECT_EQ(bar_text(), "3,000,000,000 / 4,000,000,000 bytes  %p%");
    document->release();
    wait_for_queue();
}

// Closing the window mid-queue: the running job stops between two pieces and removes its
// database, the queued one never starts, and nothing crashes.
TEST_F(IngestWindowTest, ClosingTheWindowStopsTheQueue) {
    const fs::path running = dir.path() / "running.db";
    const fs::path queued = dir.path() / "queued.db";
    auto document = start_held_job(running);
    test::MainWindowProbe::queue_document(*window, doc("next.txt", "never read"), queued);
    ASSERT_TRUE(fs::exists(running));

    QThread* thread = test::job_thread(*window, Job::ingestion);
    ASSERT_NE(thread, nullptr);
    QPointer<QObject> worker = test::MainWindowProbe::worker(*window, Job::ingestion);
    // The rest of the document arrives only once the window has asked the thread to stop, so
    // the job is certainly between pieces when it looks.
    document->release_when([thread] { return thread->isInterruptionRequested(); }, "more text");
    window->close();
    window.reset();

    EXPECT_FALSE(fs::exists(running));
    EXPECT_FALSE(test::any_side_file(running));
    EXPECT_FALSE(fs::exists(queued));
    EXPECT_TRUE(worker.isNull());
}

}  // namespace
}  // namespace korvane
