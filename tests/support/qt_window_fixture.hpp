#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QThread>

#include "job_runner.hpp"
#include "main_window.hpp"
#include "qt_scripted_dialogs.hpp"
#include "qt_text.hpp"
#include "temp_dir.hpp"

namespace korvane::test {

// What no user can do to the window, for the few cases that need it: a result the core never
// gives, a queue that a held job cannot be put into by hand, a worker speaking for itself, and
// the batch-row commands while their buttons are off. Everything else goes through the window's
// widgets and menu.
struct MainWindowProbe {
    // An active entity whose counts are not those of its text.
    static void hold_entity(MainWindow& window, std::u32string text, SymbolCounts counts) {
        window.last_generated_text_ = std::move(text);
        window.last_generated_counts_ = std::move(counts);
    }

    // A failure as the reconstruction job reports it.
    static void reconstruction_failed(MainWindow& window, const QString& message) {
        window._reconstruction_failed(message);
    }

    // The worker of the running job of that kind, null when there is none.
    static QObject* worker(const MainWindow& window, Job job) {
        switch (job) {
            case Job::ingestion:
                return window.ingestion_job_->worker();
            case Job::reconstruction:
                return window.reconstruction_job_->worker();
            case Job::batch:
                return window.batch_job_->worker();
        }
        return nullptr;
    }

    // One more document behind the running one, as a directory would have queued it.
    static void queue_document(MainWindow& window, std::filesystem::path source,
                               std::filesystem::path destination) {
        window.ingestion_queue_.emplace_back(std::move(source), std::move(destination));
        ++window.ingestion_batch_total_;
    }

    // The results of the current or last queue, in the order the jobs finished.
    static const std::vector<IngestionResult>& ingestion_results(const MainWindow& window) {
        return window.ingestion_batch_results_;
    }

    // The commands behind "Word Relationships" and "Generate Sentence", as a click runs them.
    static void show_word_relationships(MainWindow& window) {
        window._guarded(&MainWindow::show_word_relationships);
    }
    static void generate_sentence_from_batch(MainWindow& window) {
        window._guarded(&MainWindow::generate_sentence_from_batch);
    }
};

// The window's child of that type and object name; a test failure when there is none.
template <class T>
T* find_named(const QObject& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromUtf8(name));
    if (found == nullptr) ADD_FAILURE() << "the window has no " << name;
    return found;
}

// The thread of the window's latest job of that kind, running or not, while the window has not
// deleted it; null before the first job.
inline QThread* job_thread(const QObject& window, Job job) {
    const char* name = job == Job::ingestion        ? "ingestionThread"
                       : job == Job::reconstruction ? "reconstructionThread"
                                                    : "batchThread";
    const QList<QThread*> threads =
        window.findChildren<QThread*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
    return threads.isEmpty() ? nullptr : threads.back();
}

// A user in front of a window with scripted dialogs, and a temporary directory for the files
// of the test. The window goes before the directory does.
class WindowTest : public ::testing::Test {
  protected:
    template <class T>
    T* find(const char* name) const {
        return find_named<T>(*window, name);
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    QPlainTextEdit* input() const { return find<QPlainTextEdit>("entityInput"); }
    QPlainTextEdit* output_view() const { return find<QPlainTextEdit>("output"); }
    QString output() const { return output_view()->toPlainText(); }
    QString status() const { return window->statusBar()->currentMessage(); }
    QString db_label() const { return find<QLabel>("dbLabel")->text(); }

    // A click on a button, which does nothing while the button is disabled.
    void click(const char* name) const {
        if (QPushButton* b = button(name)) QTest::mouseClick(b, Qt::LeftButton);
    }
    // A File menu entry chosen.
    void trigger(const char* name) const {
        if (auto* action = find<QAction>(name)) action->trigger();
    }
    // The editor's whole text replaced, as a paste over a selection would.
    void set_input(const QString& text) const { input()->setPlainText(text); }
    void type_and_generate(const QString& text) const {
        set_input(text);
        click("generateButton");
    }

    // What the next file or directory dialog answers.
    void answer(const std::filesystem::path& path) const {
        dialogs->file_answers.push_back(path_to_qstring(path));
    }

    // Waits, with the event loop running, until the window has handled the end of the job.
    [[nodiscard]] bool wait_for_job(Job job, int timeout_ms = 120'000) const {
        return QTest::qWaitFor([this, job] { return !window->job_running(job); }, timeout_ms);
    }

    TempDir dir;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(dialogs);
};

}  // namespace korvane::test
