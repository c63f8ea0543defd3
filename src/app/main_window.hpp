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
#include <QPointer>

#include "base/count_map.hpp"
#include "dialogs.hpp"
#include "ingestion/engine.hpp"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;

namespace korvane {

class ReconstructionWorker;
struct ReconstructionResult;
class BatchProcessingWorker;
class DocumentIngestionWorker;
struct BatchResult;

// A reconstruction result as the window keeps it: keys and values as text, in order.
using ReconstructionRecord = std::vector<std::pair<std::string, std::string>>;

// The one top-level window. Its state belongs to the GUI thread. The workflows are split by
// theme over main_window_*.cpp files; this class stays one class.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `dialogs` answers every file dialog and message box; the real Qt dialogs by default.
    explicit MainWindow(std::shared_ptr<Dialogs> dialogs = nullptr);
    ~MainWindow() override;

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

    // ---- reconstruction job handlers, connected to its worker and thread ----
    void _reconstruction_finished(const ReconstructionResult& result);
    void _reconstruction_failed(const QString& message);
    void _reconstruction_thread_finished();

    // ---- state (GUI thread only) ----
    std::optional<std::filesystem::path> current_db;
    std::u32string last_generated_text;
    SymbolCounts last_generated_counts;
    std::optional<ReconstructionRecord> last_reconstruction;

    QThread* reconstruction_thread = nullptr;
    ReconstructionWorker* reconstruction_worker = nullptr;
    std::u32string reconstruction_verifier;  // the text the running job verifies
    QThread* batch_thread = nullptr;
    BatchProcessingWorker* batch_worker = nullptr;
    QThread* ingestion_thread = nullptr;
    DocumentIngestionWorker* ingestion_worker = nullptr;

    std::deque<std::pair<std::filesystem::path, std::filesystem::path>> ingestion_queue;
    int ingestion_batch_total = 0;
    int ingestion_batch_done = 0;
    std::vector<IngestionResult> ingestion_batch_results;
    std::vector<std::pair<std::filesystem::path, std::string>> ingestion_batch_failures;

    // ---- widgets ----
    QLabel* db_label = nullptr;
    QPlainTextEdit* input_edit = nullptr;
    QPushButton* reconstruct_btn = nullptr;
    QPushButton* import_doc_btn = nullptr;
    QPushButton* import_doc_dir_btn = nullptr;
    QProgressBar* ingestion_progress = nullptr;
    QPushButton* batch_files_btn = nullptr;
    QPushButton* batch_dir_btn = nullptr;
    QPushButton* relationship_btn = nullptr;
    QPushButton* sentence_btn = nullptr;
    QPlainTextEdit* output = nullptr;

    // ---- batch analysis (result kept for word relationships and sentences) ----
    std::shared_ptr<const BatchResult> last_batch_result;

    [[nodiscard]] Dialogs& dialogs() const { return *dialogs_; }

private:
    void _build_menu();
    void _build_ui();
    void _load_qss();
    std::u32string _sanitized_input_text();

    // The database directory, or nothing after telling the user why it cannot be made.
    std::optional<std::filesystem::path> _database_dir_or_report();

    // Runs a workflow so that no exception ever leaves a Qt slot: a failure nobody expected
    // is shown in a critical box and the application carries on.
    template <class Handler>
    void _guarded(Handler&& handler);

    // Document ingestion queue (main_window_ingest.cpp).
    void _begin_ingestion_queue(std::vector<std::pair<std::filesystem::path, std::filesystem::path>> jobs);
    void _start_next_ingestion();
    void _ingestion_progress(qint64 current, qint64 total, const QString& label);
    void _ingestion_finished(const IngestionResult& result);
    void _ingestion_failed_for_source(const std::filesystem::path& source, const QString& message);
    void _ingestion_thread_finished();
    void _finish_ingestion_queue();
    // True when `target` names the database that the running or a queued ingestion writes.
    bool _ingestion_writes(const std::filesystem::path& target) const;
    void _stop_ingestion();
    std::filesystem::path ingestion_database_dir_;   // where a queue of several writes
    std::filesystem::path ingestion_destination_;    // the running job's database
    QPointer<DocumentIngestionWorker> ingestion_worker_alive_;  // null once the worker is gone


    // ---- batch analysis job ----
    void _start_batch_processing(const QStringList& paths);
    void _batch_finished(const std::shared_ptr<const BatchResult>& result);
    void _batch_failed(const QString& message);
    void _batch_thread_finished();

    std::shared_ptr<Dialogs> dialogs_;
    // The one pseudo-random source of the window, seeded unpredictably at start-up.
    std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace korvane
