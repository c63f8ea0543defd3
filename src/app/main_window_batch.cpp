// Batch analysis of many entity databases, word relationships and trigram sentences.
#include <memory>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include "app_constants.hpp"
#include "batch_preparation_worker.hpp"
#include "batch_processing_worker.hpp"
#include "job_runner.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"
#include "reports/batch_reports.hpp"
#include "text/directory_listing.hpp"
#include "text/text_format.hpp"

namespace korvane {

namespace {

// Two choices separated by two semicolons. The second lets a database with another ending be
// picked by hand, while select_batch_directory takes files by DB_SUFFIXES alone.
const QString DATABASE_FILTER =
    QStringLiteral("SQLite Database (*.db *.sqlite *.sqlite3);;All Files (*)");

QString grouped(std::uint64_t n) { return to_qstring_utf8(group_thousands(n)); }

}  // namespace

// An empty list, as after a cancelled dialog, leaves the window as it was. Whether a batch already
// runs is checked only after the choice, in _start_batch_processing, where both ways of selecting
// meet.
void MainWindow::select_batch_databases() {
    const auto dir = _database_dir_or_report();
    if (!dir) return;
    const QStringList files =
        dialogs_->open_files(this, QStringLiteral("Select KORVANE Databases for Batch Processing"),
                             path_to_qstring(*dir), DATABASE_FILTER);
    if (!files.isEmpty()) _start_batch_processing(files);
}

void MainWindow::select_batch_directory() {
    const auto dir = _database_dir_or_report();
    if (!dir) return;
    const QString chosen = dialogs_->directory(
        this, QStringLiteral("Select KORVANE Database Directory"), path_to_qstring(*dir));
    // No directory chosen ends quietly; a chosen directory without databases is reported below,
    // because the user then expects a result.
    if (chosen.isEmpty()) return;
    QStringList paths;
    for (const auto& p : list_directory_files(qstring_to_path(chosen), DB_SUFFIXES))
        paths << path_to_qstring(p);
    if (paths.isEmpty()) {
        dialogs_->information(
            this, QStringLiteral("No Databases"),
            QStringLiteral(
                "No supported SQLite database files were found directly inside that directory."));
        return;
    }
    _start_batch_processing(paths);
}

void MainWindow::_start_batch_processing(const QStringList& paths) {
    // A batch is running until its thread-finished handler has run: a thread that has just
    // ended but whose handler is still queued would otherwise be forgotten, and its handler
    // would then clear the next batch's state.
    if (batch_job_->running()) {
        dialogs_->information(this, QStringLiteral("Batch Running"),
                              QStringLiteral("A batch analysis is already running."));
        return;
    }
    // Only the buttons are disabled. The File menu entries stay usable, which is one way to reach
    // the running check above during a batch.
    batch_files_button_->setEnabled(false);
    batch_dir_button_->setEnabled(false);
    statusBar()->showMessage(QStringLiteral("Streaming analysis of %1 database(s)\u2026")
                                 .arg(grouped(static_cast<std::uint64_t>(paths.size()))));

    batch_job_->start(
        std::make_unique<BatchProcessingWorker>(paths),
        [this](const BatchResultPtr& result) { _batch_finished(result); },
        [this](const QString& message) { _batch_failed(message); });
}

// The result must not be null. Replacing it and forgetting the preparations belong together:
// otherwise the new result could be shown with listings or an index made from the old one. A
// result without records still replaces the previous one and disables both commands.
void MainWindow::_batch_finished(const std::shared_ptr<const BatchResult>& result) {
    last_batch_result_ = result;
    _forget_batch_preparations();
    const bool any = !result->records.empty();
    relationship_button_->setEnabled(any);
    sentence_button_->setEnabled(any);
    output_->setPlainText(to_qstring(build_batch_report(*result, MAX_BATCH_DISPLAY_WORDS)));
    statusBar()->showMessage(QStringLiteral("Batch complete: %1 words across %2 database(s).")
                                 .arg(grouped(result->total_words()),
                                      grouped(static_cast<std::uint64_t>(result->records.size()))));
}

// The previous result and its preparations are left in place, so word relationships and sentences
// still work on the last batch that succeeded.
void MainWindow::_batch_failed(const QString& message) {
    dialogs_->critical(this, QStringLiteral("Batch Processing Error"), message);
    statusBar()->showMessage(QStringLiteral("Batch processing failed."));
}

// Runs after success and failure alike. The runner has already let go of the job, so a click on an
// enabled button can start the next batch at once.
void MainWindow::_batch_thread_finished() {
    batch_files_button_->setEnabled(true);
    batch_dir_button_->setEnabled(true);
}

void MainWindow::show_word_relationships() {
    if (!last_batch_result_ || last_batch_result_->records.empty()) {
        dialogs_->information(this, QStringLiteral("No Batch Data"),
                              QStringLiteral("Run Batch Processing first."));
        return;
    }
    if (batch_relationships_) {
        // The newest command wins. If a sentence was still waiting for its index, dropping that
        // request keeps the index, once ready, from replacing the listing shown now.
        batch_request_ = BatchRequest::none;
        _show_word_relationships();
        return;
    }
    // Recorded before _prepare_batch, which may start nothing because a job already runs; that
    // job's handlers then find the request here.
    batch_request_ = BatchRequest::relationships;
    statusBar()->showMessage(
        QStringLiteral("Selecting the most frequent word relationships\u2026"));
    _prepare_batch(BatchPreparation::relationships);
}

void MainWindow::generate_sentence_from_batch() {
    if (!last_batch_result_ || last_batch_result_->records.empty()) {
        dialogs_->information(this, QStringLiteral("No Batch Data"),
                              QStringLiteral("Run Batch Processing first."));
        return;
    }
    // The button is enabled by any record, but a sentence is built from triples, so a batch that
    // has records and no triples is turned away before a job starts.
    if (last_batch_result_->triple_counts.empty()) {
        dialogs_->information(
            this, QStringLiteral("Insufficient Relationship Data"),
            QStringLiteral("No word triples are available in the current batch."));
        return;
    }
    if (batch_continuations_) {
        batch_request_ = BatchRequest::none;
        _show_generated_sentence();
        return;
    }
    batch_request_ = BatchRequest::sentence;
    statusBar()->showMessage(QStringLiteral("Indexing word triples for sentences\u2026"));
    _prepare_batch(BatchPreparation::sentences);
}

// Needs both the result and its listings to be set; both callers check the listings first. The
// status line gives the number of entries in the two tables, not the sum of their counts.
void MainWindow::_show_word_relationships() {
    output_->setPlainText(
        to_qstring(build_relationships_report(*last_batch_result_, *batch_relationships_)));
    statusBar()->showMessage(QStringLiteral("Relationships retained: %1 pairs, %2 triples.")
                                 .arg(grouped(last_batch_result_->pair_counts.size()),
                                      grouped(last_batch_result_->triple_counts.size())));
}

void MainWindow::_show_generated_sentence() {
    // Each call advances random_, so repeated clicks can give different sentences from the same
    // index without preparing it again.
    const auto words = generate_trigram_sentence(*last_batch_result_, *batch_continuations_,
                                                 random_, MAX_SENTENCE_WORDS);
    output_->setPlainText(to_qstring(build_sentence_report(words, MAX_SENTENCE_WORDS)));
}

void MainWindow::_forget_batch_preparations() {
    // A job still preparing an earlier result is let run; what it brings is dropped.
    batch_relationships_.reset();
    batch_continuations_.reset();
    // A command given for the earlier batch is dropped too, so it is not answered with the new
    // batch's data.
    batch_request_ = BatchRequest::none;
}

void MainWindow::_prepare_batch(BatchPreparation part) {
    JobRunner& job =
        part == BatchPreparation::relationships ? *relationships_job_ : *continuations_job_;
    // A running job is this result's (its end answers the request) or an earlier one's (its
    // thread-finished handler starts this one).
    if (job.running()) return;
    // The two parts have separate runners and can be prepared at the same time. The result given
    // here comes back in prepared->result, by which _batch_prepared recognises an outdated answer.
    job.start(
        std::make_unique<BatchPreparationWorker>(last_batch_result_, part),
        [this](const PreparedBatchDataPtr& prepared) { _batch_prepared(prepared); },
        [this](const QString& message) { _batch_preparation_failed(message); });
}

void MainWindow::_batch_prepared(const std::shared_ptr<const PreparedBatchData>& prepared) {
    if (prepared->result != last_batch_result_) return;  // made for a batch since replaced
    // A part that is null in this answer leaves the stored one alone, so the two jobs can finish
    // in either order.
    if (prepared->relationships) batch_relationships_ = prepared->relationships;
    if (prepared->continuations) batch_continuations_ = prepared->continuations;
    _answer_batch_request();
}

// Shows something only when the part asked for last is ready. For example, if the listings arrive
// while a sentence is requested and its index is still null, neither branch runs: the listings are
// kept, and the request waits for the index.
void MainWindow::_answer_batch_request() {
    if (batch_request_ == BatchRequest::relationships && batch_relationships_) {
        batch_request_ = BatchRequest::none;
        _show_word_relationships();
    } else if (batch_request_ == BatchRequest::sentence && batch_continuations_) {
        batch_request_ = BatchRequest::none;
        _show_generated_sentence();
    }
}

void MainWindow::_batch_preparation_failed(const QString& message) {
    // Cleared before the job's thread-finished handler runs. That handler would otherwise see a
    // request still waiting and start the failed preparation again, over and over.
    batch_request_ = BatchRequest::none;
    dialogs_->critical(this, QStringLiteral("Unexpected Error"),
                       QStringLiteral("The action could not be completed.\n\n") + message);
    statusBar()->showMessage(QStringLiteral("Batch data could not be prepared."));
}

// Suppose batch A's listings are being prepared when batch B replaces A and the user asks for
// relationships. _prepare_batch starts nothing because the runner is busy, and A's answer is
// dropped on arrival. This handler then finds the request waiting with no listings and starts the
// job for B. After a job for the current batch succeeds, its part is already stored and nothing is
// started.
void MainWindow::_batch_preparation_thread_finished(BatchPreparation part) {
    // A request made while the job prepared an earlier batch's result is still waiting.
    const bool waiting =
        part == BatchPreparation::relationships
            ? batch_request_ == BatchRequest::relationships && !batch_relationships_
            : batch_request_ == BatchRequest::sentence && !batch_continuations_;
    if (waiting && last_batch_result_) _prepare_batch(part);
}

}  // namespace korvane
