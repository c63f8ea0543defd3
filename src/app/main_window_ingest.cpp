// "Ingest Document…" and "Ingest Document Directory…": a queue of documents, each streamed
// into a new entity database by a DocumentIngestionWorker in a thread of its own, one after
// another.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include "base/app_paths.hpp"
#include "document_ingestion_worker.hpp"
#include "ingestion/destinations.hpp"
#include "job_runner.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"
#include "reports/ingestion_reports.hpp"
#include "text/directory_listing.hpp"
#include "text/text_format.hpp"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// The bar counts in thousandths, finer than the whole percents its text shows: a value of 255 is
// 25.5% of the way.
constexpr int PROGRESS_MAXIMUM = 1000;

QString grouped(std::int64_t value) { return to_qstring_utf8(group_thousands(value)); }

QString file_name_of(const fs::path& path) { return to_qstring(display_path(path.filename())); }

}  // namespace

// Builds a queue of one document. Both dialogs come before any queue field is touched, so
// cancelling either leaves the last run's results in place. No claim is made for the destination:
// ingestion_claims_ stays unset, and _start_next_ingestion then uses the chosen path directly.
void MainWindow::import_document() {
    // A job still present (even one whose thread has just ended) belongs to a queue that has
    // not closed yet; a second queue now would take over its fields.
    if (ingestion_job_->running()) {
        dialogs_->information(this, QStringLiteral("Ingestion Running"),
                              QStringLiteral("A document ingestion is already running."));
        return;
    }
    const QString chosen_source = dialogs_->open_file(
        this, QStringLiteral("Ingest Document"), path_to_qstring(external_base_dir()),
        QStringLiteral("Supported Documents (*.txt *.pdf *.csv);;Text Documents (*.txt);;PDF "
                       "Documents (*.pdf);;CSV Documents (*.csv)"));
    if (chosen_source.isEmpty()) return;
    const fs::path source = qstring_to_path(chosen_source);

    const auto dir = _database_dir_or_report();
    if (!dir) return;
    const QString chosen_destination =
        dialogs_->save_file(this, QStringLiteral("Create KORVANE Entity Database"),
                            path_to_qstring(suggested_database_path(source, *dir)),
                            QStringLiteral("SQLite Database (*.db)"));
    if (chosen_destination.isEmpty()) return;

    std::vector<IngestionJob> jobs;
    jobs.emplace_back(source, with_database_suffix(qstring_to_path(chosen_destination)));
    _begin_ingestion_queue(std::move(jobs));
}

// Builds one job for each supported document found in the chosen directory. Unlike the single
// import, it asks for no destination names: they come from the claims made in the database
// directory.
void MainWindow::import_document_directory() {
    if (ingestion_job_->running()) {
        dialogs_->information(this, QStringLiteral("Ingestion Running"),
                              QStringLiteral("A document ingestion is already running."));
        return;
    }
    const QString chosen =
        dialogs_->directory(this, QStringLiteral("Select Directory Containing Documents"),
                            path_to_qstring(external_base_dir()));
    if (chosen.isEmpty()) return;

    const std::vector<fs::path> sources =
        list_directory_files(qstring_to_path(chosen), DOCUMENT_SUFFIXES);
    if (sources.empty()) {
        dialogs_->information(
            this, QStringLiteral("No Documents"),
            QStringLiteral("No PDF, TXT, or CSV files were found directly inside that directory."));
        return;
    }
    const auto dir = _database_dir_or_report();
    if (!dir) return;
    // Claimed on disk now, so that no other run or export takes a name while the queue waits.
    ingestion_claims_.emplace(sources, *dir);
    const std::vector<fs::path>& destinations = ingestion_claims_->paths();

    std::vector<IngestionJob> jobs;
    jobs.reserve(sources.size());
    // Source and destination are paired by index, so paths() must keep the order and the length of
    // sources.
    for (std::size_t i = 0; i < sources.size(); ++i) jobs.emplace_back(sources[i], destinations[i]);
    // Set before the queue begins, because _begin_ingestion_queue derives a directory from the
    // first destination when this is empty.
    ingestion_database_dir_ = *dir;
    _begin_ingestion_queue(std::move(jobs));
}

// Resets the counters and results of the previous queue, then starts the first job. Callers make
// sure that no ingestion is running, since everything here is overwritten without a check.
void MainWindow::_begin_ingestion_queue(std::vector<IngestionJob> jobs) {
    if (jobs.empty()) return;
    if (jobs.size() > 1 && ingestion_database_dir_.empty()) {
        ingestion_database_dir_ = jobs.front().second.parent_path();
    }
    ingestion_queue_.assign(jobs.begin(), jobs.end());
    // The total stays fixed while the queue shrinks. Later steps also use it to tell a single
    // document, reported by itself, from a directory run with one closing report.
    ingestion_batch_total_ = static_cast<int>(jobs.size());
    ingestion_batch_done_ = 0;
    ingestion_batch_results_.clear();
    ingestion_batch_failures_.clear();

    import_doc_button_->setEnabled(false);
    import_doc_dir_button_->setEnabled(false);

    ingestion_progress_->setVisible(true);
    ingestion_progress_->setRange(0, PROGRESS_MAXIMUM);
    ingestion_progress_->setValue(0);

    // The queue was filled by copying, so jobs still holds its entries for the start report.
    output_->setPlainText(to_qstring(
        jobs.size() == 1 ? build_ingestion_start_report(jobs.front().first, jobs.front().second)
                         : build_directory_ingestion_start_report(
                               static_cast<std::int64_t>(jobs.size()), ingestion_database_dir_)));
    _start_next_ingestion();
}

// Takes one job off the queue and starts it. The end of its thread leads through
// _ingestion_thread_finished back to here, whether the job succeeded or failed, so one bad
// document does not stop the rest. The call that finds the queue empty closes it.
void MainWindow::_start_next_ingestion() {
    if (ingestion_queue_.empty()) {
        _finish_ingestion_queue();
        return;
    }
    // Bound to a copy of the front entry, since pop_front destroys the original.
    const auto [source, queued_destination] = ingestion_queue_.front();
    ingestion_queue_.pop_front();
    // The path returned by take(), not the queued one, is what the worker writes to and what a
    // failure later releases.
    const fs::path destination =
        ingestion_claims_ ? ingestion_claims_->take(queued_destination) : queued_destination;
    // The done count covers finished jobs only, so the first document, with 0 done, is shown as 1.
    const QString ordinal = grouped(ingestion_batch_done_ + 1);
    const QString total = grouped(ingestion_batch_total_);

    ingestion_progress_->setFormat(
        QStringLiteral("Document %1 / %2: preparing\u2026").arg(ordinal, total));
    ingestion_progress_->setValue(0);
    statusBar()->showMessage(
        QStringLiteral("Ingesting document %1 / %2: %3").arg(ordinal, total, file_name_of(source)));

    // This job has left the queue, so _ingestion_writes can recognise its file only through this
    // field.
    ingestion_destination_ = destination;
    // The failure handler carries its own copy of the source, because the local one ends with this
    // function while the job goes on.
    ingestion_job_->start(
        std::make_unique<DocumentIngestionWorker>(path_to_qstring(source),
                                                  path_to_qstring(destination)),
        [this](const IngestionResult& result) { _ingestion_finished(result); },
        [this, source = source](const QString& message) {
            _ingestion_failed_for_source(source, message);
        },
        [this](qint64 position, qint64 length, const QString& label) {
            _ingestion_progress(position, length, label);
        });
}

// Turns a position into thousandths: 512 of 2048 gives 250, shown as 25%. An unknown or zero total
// leaves the bar at 0 and avoids a division by zero.
void MainWindow::_ingestion_progress(qint64 current, qint64 total, const QString& label) {
    int value = 0;
    if (total > 0) {
        // Computed in double, as integer division would give 0 until the very end. The clamp keeps
        // a position beyond the total at 1000.
        const double share = static_cast<double>(current) / static_cast<double>(total) * 1000.0;
        value = static_cast<int>(std::clamp(share, 0.0, static_cast<double>(PROGRESS_MAXIMUM)));
    }
    // The text first, so that whoever watches the value sees the text that belongs to it.
    if (ingestion_batch_total_ > 1) {
        // arg() fills only numbered places, so %p is left for the progress bar to replace with its
        // percentage. Passing all three texts in one call keeps a "%1" inside a label from being
        // filled in by a later one.
        ingestion_progress_->setFormat(
            QStringLiteral("Document %1 / %2: %3  %p%")
                .arg(grouped(ingestion_batch_done_ + 1), grouped(ingestion_batch_total_), label));
    } else {
        ingestion_progress_->setFormat(label + QStringLiteral("  %p%"));
    }
    // After the last piece the database is still being committed, which takes seconds for a
    // large one: the status line says so while the bar stands at 100%.
    if (total > 0 && current >= total) {
        statusBar()->showMessage(QStringLiteral("Document %1 / %2 read; writing %3\u2026")
                                     .arg(grouped(ingestion_batch_done_ + 1),
                                          grouped(ingestion_batch_total_),
                                          file_name_of(ingestion_destination_)));
    }
    ingestion_progress_->setValue(value);
}

// Records a success and makes the new database the open one, so after a directory run the last
// document that succeeded remains open. The active entity in memory is not changed. A directory
// run shows no report here; that waits for _finish_ingestion_queue.
void MainWindow::_ingestion_finished(const IngestionResult& result) {
    ingestion_batch_results_.push_back(result);
    ++ingestion_batch_done_;
    current_db_ = result.database;
    db_label_->setText(QStringLiteral("Database: %1  [READ ONLY AFTER INGESTION]")
                           .arg(file_name_of(result.database)));
    if (ingestion_batch_total_ == 1) {
        output_->setPlainText(to_qstring(build_ingestion_complete_report(result)));
    }
}

void MainWindow::_ingestion_failed_for_source(const fs::path& source, const QString& message) {
    // Needs ingestion_destination_ to be still that of the failed job, so it must run before
    // _ingestion_thread_finished clears it.
    if (ingestion_claims_) ingestion_claims_->release(ingestion_destination_);
    // Failure and count are recorded before the box below opens, because the queue may close while
    // it is open and counts its failures from this list.
    ingestion_batch_failures_.emplace_back(source, message.toStdString());
    ++ingestion_batch_done_;
    if (ingestion_batch_total_ == 1) {
        // While this box is open the job's thread finishes and the queue closes; the bar's
        // last word is said when the user has read the message.
        dialogs_->critical(this, QStringLiteral("Document Ingestion Error"), message);
        ingestion_progress_->setFormat(QStringLiteral("Ingestion failed"));
    }
}

// Moves the queue on once a job's thread has ended. The destination is cleared first, so that a
// finished file no longer counts as being written.
void MainWindow::_ingestion_thread_finished() {
    ingestion_destination_.clear();
    _start_next_ingestion();
}

// Closes the queue: the buttons come back, the outcome is shown, and the fields of this run are
// emptied. The reports read the results and the directory, so the clearing has to stay last.
void MainWindow::_finish_ingestion_queue() {
    import_doc_button_->setEnabled(true);
    import_doc_dir_button_->setEnabled(true);
    const auto succeeded = static_cast<std::int64_t>(ingestion_batch_results_.size());
    const auto failed = static_cast<std::int64_t>(ingestion_batch_failures_.size());

    if (ingestion_batch_total_ > 1) {
        output_->setPlainText(to_qstring(
            build_directory_ingestion_report(ingestion_batch_total_, ingestion_batch_results_,
                                             ingestion_batch_failures_, ingestion_database_dir_)));
    }
    // With a failure the bar keeps the value it last had and only its text changes; a full bar is
    // set for a run without failures.
    if (failed > 0) {
        ingestion_progress_->setFormat(
            QStringLiteral("Complete: %1 succeeded, %2 failed")
                .arg(QString::number(succeeded), QString::number(failed)));
        statusBar()->showMessage(
            QStringLiteral("Directory ingestion complete: %1 succeeded, %2 failed.")
                .arg(grouped(succeeded), grouped(failed)));
    } else {
        ingestion_progress_->setValue(PROGRESS_MAXIMUM);
        ingestion_progress_->setFormat(QStringLiteral("Ingestion complete"));
        statusBar()->showMessage(
            QStringLiteral("Ingestion complete: %1 document(s) created as entity databases.")
                .arg(grouped(succeeded)));
    }
    ingestion_queue_.clear();
    // A claims object left over would be asked by the next single import for a path it never
    // claimed. The directory is emptied for a like reason: the next queue must not report the old
    // one.
    ingestion_claims_.reset();
    ingestion_database_dir_.clear();
}

// Tells whether a running queue is writing the target or will write it later.
// save_generated_database asks this before it creates a file there.
bool MainWindow::_ingestion_writes(const fs::path& target) const {
    if (!ingestion_job_->running()) return false;
    std::error_code ec;
    // weakly_canonical also accepts a path whose last parts do not exist yet, as a new target may
    // not. It makes different spellings equal: /a/b/../x.db and /a/x.db name one file.
    const fs::path resolved = fs::weakly_canonical(target, ec);
    const auto same = [&](const fs::path& destination) {
        std::error_code dec;
        const fs::path other = fs::weakly_canonical(destination, dec);
        // If either path cannot be resolved, the two are compared as written.
        return !ec && !dec ? resolved == other : target == destination;
    };
    // The current job is no longer in the queue, so it is tested apart from the waiting ones.
    if (!ingestion_destination_.empty() && same(ingestion_destination_)) return true;
    for (const auto& job : ingestion_queue_) {
        if (same(job.second)) return true;
    }
    return false;
}

}  // namespace korvane
