#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <QMainWindow>

#include "base/count_map.hpp"
#include "dialogs.hpp"
#include "ingestion/destinations.hpp"
#include "ingestion/engine.hpp"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace korvane {

class JobRunner;
struct ReconstructionResult;
struct BatchResult;
struct RelationshipListings;
class ContinuationIndex;
struct PreparedBatchData;
enum class BatchPreparation;

namespace test {
struct MainWindowProbe;
}

// A reconstruction result as the window keeps it: keys and values as text, in order.
using ReconstructionRecord = std::vector<std::pair<std::string, std::string>>;

// The window's background jobs, one of each kind at a time.
enum class Job { ingestion, reconstruction, batch };

// The one top-level window. Its state belongs to the GUI thread. Everything the user does goes
// through its buttons and the File menu, every widget and action named (objectName) so that a
// test can find it; what the window holds can be read, never set, from outside. The workflows
// are split by theme over main_window_*.cpp files; this class stays one class.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // `dialogs` answers every file dialog and message box; the real Qt dialogs by default.
    explicit MainWindow(std::shared_ptr<Dialogs> dialogs = nullptr);
    ~MainWindow() override;

    // From the start of a job of that kind until the window has handled the end of its thread;
    // a queue of documents counts as running until its last job has ended.
    [[nodiscard]] bool job_running(Job job) const;

    // ---- what the window holds (GUI thread only) ----
    [[nodiscard]] const std::optional<std::filesystem::path>& current_db() const {
        return current_db_;
    }
    [[nodiscard]] const std::u32string& last_generated_text() const { return last_generated_text_; }
    [[nodiscard]] const SymbolCounts& last_generated_counts() const {
        return last_generated_counts_;
    }
    [[nodiscard]] const std::optional<ReconstructionRecord>& last_reconstruction() const {
        return last_reconstruction_;
    }
    // The last batch analysis, kept for word relationships and sentences.
    [[nodiscard]] const std::shared_ptr<const BatchResult>& last_batch_result() const {
        return last_batch_result_;
    }

  protected:
    // Status tips (a menu entry under the pointer) would replace the status line, and an empty
    // one clears it; the line is the user's record of what last happened, so they are ignored.
    bool event(QEvent* event) override;

  private:
    // Tests reach through it what no user can: a result the core never gives, a job queued
    // behind a held one, a worker's own signal.
    friend struct test::MainWindowProbe;

    using IngestionJob = std::pair<std::filesystem::path, std::filesystem::path>;

    void _build_menu();
    void _build_ui();
    void _load_qss();
    // Runs a workflow from a click or a menu entry: nothing it throws leaves the slot.
    void _guarded(void (MainWindow::*workflow)());

    // ---- workflows, one per menu entry or button ----
    void generate();
    void open_database();
    void import_document();
    void import_document_directory();
    void save_generated_database();
    void export_database();
    void select_batch_databases();
    void select_batch_directory();
    void reconstruct_generated_entity();
    void clear_output();
    void show_word_relationships();
    void generate_sentence_from_batch();

    std::u32string _sanitized_input_text();
    // The database directory, or nothing after telling the user why it cannot be made.
    std::optional<std::filesystem::path> _database_dir_or_report();

    // ---- document ingestion queue (main_window_ingest.cpp) ----
    void _begin_ingestion_queue(std::vector<IngestionJob> jobs);
    void _start_next_ingestion();
    void _ingestion_progress(qint64 current, qint64 total, const QString& label);
    void _ingestion_finished(const IngestionResult& result);
    void _ingestion_failed_for_source(const std::filesystem::path& source, const QString& message);
    void _ingestion_thread_finished();
    void _finish_ingestion_queue();
    // True when `target` names the database that the running or a queued ingestion writes.
    [[nodiscard]] bool _ingestion_writes(const std::filesystem::path& target) const;

    // ---- reconstruction job (main_window_reconstruct.cpp) ----
    void _reconstruction_finished(const ReconstructionResult& result);
    void _reconstruction_failed(const QString& message);
    void _reconstruction_thread_finished();

    // ---- batch analysis job (main_window_batch.cpp) ----
    void _start_batch_processing(const QStringList& paths);
    void _batch_finished(const std::shared_ptr<const BatchResult>& result);
    void _batch_failed(const QString& message);
    void _batch_thread_finished();
    // What the batch row's commands need is prepared in a worker on first use, once per batch
    // result; the command asked for last is answered when its part is ready.
    void _forget_batch_preparations();
    void _prepare_batch(BatchPreparation part);
    void _batch_prepared(const std::shared_ptr<const PreparedBatchData>& prepared);
    void _batch_preparation_failed(const QString& message);
    void _batch_preparation_thread_finished(BatchPreparation part);
    void _answer_batch_request();
    void _show_word_relationships();
    void _show_generated_sentence();

    std::shared_ptr<Dialogs> dialogs_;

    // ---- the active entity and the open database ----
    std::optional<std::filesystem::path> current_db_;
    std::u32string last_generated_text_;
    SymbolCounts last_generated_counts_;
    std::optional<ReconstructionRecord> last_reconstruction_;
    std::shared_ptr<const BatchResult> last_batch_result_;
    // Prepared from last_batch_result_, null until then.
    std::shared_ptr<const RelationshipListings> batch_relationships_;
    std::shared_ptr<const ContinuationIndex> batch_continuations_;
    // The batch row command waiting for its part, if any.
    enum class BatchRequest { none, relationships, sentence };
    BatchRequest batch_request_ = BatchRequest::none;

    // ---- jobs ----
    std::unique_ptr<JobRunner> ingestion_job_;
    std::unique_ptr<JobRunner> reconstruction_job_;
    std::unique_ptr<JobRunner> batch_job_;
    std::unique_ptr<JobRunner> relationships_job_;
    std::unique_ptr<JobRunner> continuations_job_;
    std::u32string reconstruction_verifier_;  // the text the running reconstruction verifies

    std::deque<IngestionJob> ingestion_queue_;
    int ingestion_batch_total_ = 0;
    int ingestion_batch_done_ = 0;
    std::vector<IngestionResult> ingestion_batch_results_;
    std::vector<std::pair<std::filesystem::path, std::string>> ingestion_batch_failures_;
    std::filesystem::path ingestion_database_dir_;  // where a queue of several writes
    std::filesystem::path ingestion_destination_;   // the running job's database
    // The names a directory queue has claimed; the claims of jobs not started go with it.
    std::optional<DatabaseNameClaims> ingestion_claims_;

    // ---- widgets, owned by the window ----
    QLabel* db_label_ = nullptr;
    QPlainTextEdit* input_edit_ = nullptr;
    QPushButton* reconstruct_button_ = nullptr;
    QPushButton* import_doc_button_ = nullptr;
    QPushButton* import_doc_dir_button_ = nullptr;
    QProgressBar* ingestion_progress_ = nullptr;
    QPushButton* batch_files_button_ = nullptr;
    QPushButton* batch_dir_button_ = nullptr;
    QPushButton* relationship_button_ = nullptr;
    QPushButton* sentence_button_ = nullptr;
    QPlainTextEdit* output_ = nullptr;

    // The one pseudo-random source of the window, seeded unpredictably at start-up.
    std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace korvane
