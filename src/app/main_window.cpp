/*
 * Builds the window with its File menu and widgets, and ends its background jobs when it goes. A
 * click or a menu entry passes through _guarded to one workflow member, so an exception thrown
 * there becomes a message box. Long work goes to JobRunner objects, one per kind of job, whose
 * handlers call back into this class on the GUI thread. The constructor makes the runners before
 * the buttons that can reach them, and the destructor stops them before the widgets and members
 * are destroyed.
 */
#include "main_window.hpp"

#include <exception>
#include <utility>

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStringDecoder>
#include <QVBoxLayout>

#include "app_constants.hpp"
#include "base/app_paths.hpp"
#include "batch_preparation_worker.hpp"
#include "guarded.hpp"
#include "job_runner.hpp"
#include "qt_text.hpp"

namespace korvane {

// A null dialogs falls back to the real Qt dialogs. The runners keep a pointer to *dialogs_, so
// dialogs_ must stay declared before them in the class: members are initialised in declaration
// order. The lambdas capture the window while it is still being built, which works because a
// runner calls them only after a job's thread has ended. The two preparation runners share one
// handler and tell it which part has ended.
MainWindow::MainWindow(std::shared_ptr<Dialogs> dialogs)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtDialogs>()),
      ingestion_job_(std::make_unique<JobRunner>(this, *dialogs_, QStringLiteral("ingestionThread"),
                                                 [this] { _ingestion_thread_finished(); })),
      reconstruction_job_(
          std::make_unique<JobRunner>(this, *dialogs_, QStringLiteral("reconstructionThread"),
                                      [this] { _reconstruction_thread_finished(); })),
      batch_job_(std::make_unique<JobRunner>(this, *dialogs_, QStringLiteral("batchThread"),
                                             [this] { _batch_thread_finished(); })),
      relationships_job_(std::make_unique<JobRunner>(
          this, *dialogs_, QStringLiteral("relationshipsThread"),
          [this] { _batch_preparation_thread_finished(BatchPreparation::relationships); })),
      continuations_job_(std::make_unique<JobRunner>(
          this, *dialogs_, QStringLiteral("sentenceIndexThread"),
          [this] { _batch_preparation_thread_finished(BatchPreparation::sentences); })) {
    // The version is read by its length, so nothing depends on a null character at its end.
    setWindowTitle(QStringLiteral("%1 %2").arg(
        APP_NAME,
        QString::fromUtf8(APP_VERSION.data(), static_cast<qsizetype>(APP_VERSION.size()))));
    resize(980, 760);
    const QString icon = path_to_qstring(resource_path(APP_ICON_ASSET));
    if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));
    _build_menu();
    _build_ui();
    // Installed before the first statusBar() call, which would otherwise create a bar of its own
    // without this object name.
    auto* status_bar = new QStatusBar(this);
    status_bar->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(status_bar);
    // No timeout is given, so a message stays until the next showMessage; event() keeps status
    // tips from replacing it.
    statusBar()->showMessage(
        QStringLiteral("Ready. Manual entities and streamed TXT/PDF/CSV ingestion are available."));
    // A style sheet set on the window also reaches children that already exist, so it can come
    // last.
    _load_qss();
}

// Each stop blocks the GUI thread until that job's thread has ended, and returns at once when no
// job is held. The stops run in turn, so closing takes the sum of the waits. No event loop runs
// meanwhile, so no job handler touches the window during these calls. All five runners must be
// stopped here: their threads are children of the window, and Qt aborts the program when a running
// QThread is destroyed.
MainWindow::~MainWindow() {
    // The window is going: no queued document starts, and the running one ends between two
    // pieces and removes its database.
    ingestion_queue_.clear();
    ingestion_job_->stop(JobRunner::Stop::interrupt);
    // A reconstruction is short (at most MAX_RECONSTRUCTION_CHARACTERS): it is let finish.
    reconstruction_job_->stop(JobRunner::Stop::let_finish);
    // A batch stops between chunks when asked, and so does a sentence index between pieces of
    // its sort; a selection of relationships is one pass over the tables.
    batch_job_->stop(JobRunner::Stop::interrupt);
    continuations_job_->stop(JobRunner::Stop::interrupt);
    relationships_job_->stop(JobRunner::Stop::let_finish);
}

// Returning true ends the handling here, before QMainWindow can write the tip into the status bar.
// Tool tips, such as those of the ingestion buttons, are a different event type and still appear.
bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) return true;
    return QMainWindow::event(event);
}

// Covers the three kinds in Job only. The preparation of relationships or of the sentence index is
// not reported, so Job::batch can be false while one of those still runs.
bool MainWindow::job_running(Job job) const {
    switch (job) {
        case Job::ingestion:
            return ingestion_job_->running();
        case Job::reconstruction:
            return reconstruction_job_->running();
        case Job::batch:
            return batch_job_->running();
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind is left out.
    return false;
}

// The guard covers the workflow call itself, which runs on the GUI thread. What happens later in a
// job's handlers is guarded by JobRunner.
void MainWindow::_guarded(void (MainWindow::*workflow)()) {
    run_guarded(this, *dialogs_, [this, workflow] { (this->*workflow)(); });
}

void MainWindow::_build_menu() {
    menuBar()->setObjectName(QStringLiteral("menuBar"));
    QMenu* file_menu = menuBar()->addMenu(QStringLiteral("File"));
    file_menu->setObjectName(QStringLiteral("fileMenu"));
    const auto add = [this, file_menu](const QString& name, const QString& text,
                                       void (MainWindow::*workflow)()) {
        // The window is the parent because adding an action to a menu does not make the menu its
        // owner.
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        // The workflow pointer is captured by value, since the parameters of add are gone by the
        // time the entry is used. The lambda ignores the checked flag that the signal carries.
        connect(action, &QAction::triggered, this, [this, workflow] { _guarded(workflow); });
        file_menu->addAction(action);
    };
    add(QStringLiteral("importDatabaseAction"), QStringLiteral("Import Database Read-Only\u2026"),
        &MainWindow::open_database);
    add(QStringLiteral("ingestDocumentAction"), QStringLiteral("Ingest Document\u2026"),
        &MainWindow::import_document);
    add(QStringLiteral("ingestDocumentDirectoryAction"),
        QStringLiteral("Ingest Document Directory\u2026"), &MainWindow::import_document_directory);
    add(QStringLiteral("exportEntityAction"), QStringLiteral("Export Generated Entity\u2026"),
        &MainWindow::save_generated_database);
    file_menu->addSeparator();
    add(QStringLiteral("copyDatabaseAction"), QStringLiteral("Copy Open Source Database\u2026"),
        &MainWindow::export_database);
    file_menu->addSeparator();
    add(QStringLiteral("batchDatabasesAction"), QStringLiteral("Batch Select Databases\u2026"),
        &MainWindow::select_batch_databases);
    add(QStringLiteral("batchDirectoryAction"),
        QStringLiteral("Batch Select Database Directory\u2026"),
        &MainWindow::select_batch_directory);
    file_menu->addSeparator();
    // Wired without add because close returns bool and does not fit the workflow type. Closing the
    // last window ends QApplication::exec by default; main then destroys the window, and its
    // destructor stops the jobs.
    auto* exit_action = new QAction(QStringLiteral("Exit"), this);
    exit_action->setObjectName(QStringLiteral("exitAction"));
    connect(exit_action, &QAction::triggered, this, &QWidget::close);
    file_menu->addAction(exit_action);
}

// Most widgets and rows are made without a parent. Adding a row to the main layout, which is
// already installed on the central widget, gives that widget ownership of everything in the row. A
// widget left out of the layouts would have no owner.
void MainWindow::_build_ui() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* layout = new QVBoxLayout(central);

    // Returns a button that has no parent yet, so the caller must place it in a layout. Its click
    // takes the same guarded path as a menu entry.
    const auto button = [this](const QString& name, const QString& text,
                               void (MainWindow::*workflow)()) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [this, workflow] { _guarded(workflow); });
        return b;
    };

    auto* title = new QLabel(QStringLiteral("KORVANE"));
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    auto* subtitle =
        new QLabel(QStringLiteral("Quendral Analysis | Corpus-Derived Statistical System"));
    subtitle->setObjectName(QStringLiteral("subtitle"));
    layout->addWidget(subtitle);

    auto* db_row = new QHBoxLayout();
    db_label_ = new QLabel(QStringLiteral("Database: none selected"));
    db_label_->setObjectName(QStringLiteral("dbLabel"));
    // Stretch 1 gives the label the spare width and keeps the button at the right edge at its own
    // size.
    db_row->addWidget(db_label_, 1);
    db_row->addWidget(button(QStringLiteral("importDatabaseButton"),
                             QStringLiteral("Import Database"), &MainWindow::open_database));
    layout->addLayout(db_row);

    input_edit_ = new QPlainTextEdit();
    input_edit_->setObjectName(QStringLiteral("entityInput"));
    input_edit_->setPlaceholderText(
        QStringLiteral("Enter a small/manual entity here. Large TXT/PDF/CSV sources should use "
                       "document ingestion."));
    // Caps the input's height so that extra window height goes to the output, the one item in the
    // main layout with a stretch factor.
    input_edit_->setMaximumHeight(130);
    layout->addWidget(input_edit_);

    auto* action_row = new QHBoxLayout();
    action_row->addWidget(button(QStringLiteral("generateButton"), QStringLiteral("Generate"),
                                 &MainWindow::generate));
    action_row->addWidget(button(QStringLiteral("exportEntityButton"),
                                 QStringLiteral("Export Entity"),
                                 &MainWindow::save_generated_database));
    reconstruct_button_ =
        button(QStringLiteral("reconstructButton"), QStringLiteral("Reconstruct / Verify"),
               &MainWindow::reconstruct_generated_entity);
    action_row->addWidget(reconstruct_button_);
    action_row->addWidget(
        button(QStringLiteral("clearButton"), QStringLiteral("Clear"), &MainWindow::clear_output));
    import_doc_button_ = button(QStringLiteral("ingestDocumentButton"),
                                QStringLiteral("Ingest Document"), &MainWindow::import_document);
    import_doc_button_->setToolTip(
        QStringLiteral("Stream a UTF-8 TXT, CSV, or PDF directly into a schema-6 entity database"));
    action_row->addWidget(import_doc_button_);
    import_doc_dir_button_ =
        button(QStringLiteral("ingestDocumentDirectoryButton"),
               QStringLiteral("Ingest Document Directory"), &MainWindow::import_document_directory);
    import_doc_dir_button_->setToolTip(QStringLiteral(
        "Select a directory containing PDF, TXT, and CSV documents and ingest each as its own "
        "entity database"));
    action_row->addWidget(import_doc_dir_button_);
    // The empty stretch takes the spare width, so the buttons stay together on the left.
    action_row->addStretch(1);
    layout->addLayout(action_row);

    ingestion_progress_ = new QProgressBar();
    ingestion_progress_->setObjectName(QStringLiteral("ingestionProgress"));
    // A hidden widget takes no room in the layout, so the rows below move up until the bar is
    // shown.
    ingestion_progress_->setVisible(false);
    ingestion_progress_->setTextVisible(true);
    layout->addWidget(ingestion_progress_);

    auto* batch_row = new QHBoxLayout();
    auto* batch_label = new QLabel(QStringLiteral("Batch Processing:"));
    batch_label->setObjectName(QStringLiteral("batchLabel"));
    batch_row->addWidget(batch_label);
    // Both batch selection buttons are kept in members because _start_batch_processing disables
    // them and _batch_thread_finished enables them again.
    batch_files_button_ =
        button(QStringLiteral("batchDatabasesButton"), QStringLiteral("Select Databases"),
               &MainWindow::select_batch_databases);
    batch_row->addWidget(batch_files_button_);
    batch_dir_button_ =
        button(QStringLiteral("batchDirectoryButton"), QStringLiteral("Select Database Directory"),
               &MainWindow::select_batch_directory);
    batch_row->addWidget(batch_dir_button_);
    relationship_button_ =
        button(QStringLiteral("relationshipsButton"), QStringLiteral("Word Relationships"),
               &MainWindow::show_word_relationships);
    // This and the sentence button stay disabled until _batch_finished receives a result with at
    // least one record.
    relationship_button_->setEnabled(false);
    batch_row->addWidget(relationship_button_);
    sentence_button_ = button(QStringLiteral("sentenceButton"), QStringLiteral("Generate Sentence"),
                              &MainWindow::generate_sentence_from_batch);
    sentence_button_->setEnabled(false);
    batch_row->addWidget(sentence_button_);
    batch_row->addStretch(1);
    layout->addLayout(batch_row);

    output_ = new QPlainTextEdit();
    output_->setObjectName(QStringLiteral("output"));
    output_->setReadOnly(true);
    output_->setPlaceholderText(QStringLiteral("KORVANE output will appear here."));
    layout->addWidget(output_, 1);

    setCentralWidget(central);
}

void MainWindow::_load_qss() {
    // A style sheet that cannot be read, or is not UTF-8, is skipped: Qt's own look remains.
    QFile file(path_to_qstring(resource_path(STYLE_SHEET_ASSET)));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own and returns the bytes it got before an error.
    // Without this check a sheet cut short could be applied.
    if (file.error() != QFileDevice::NoError) return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The type must be QString, not auto: decode returns a deferred object, and the bytes are
    // decoded only when it is converted. Before that, hasError has nothing to report.
    const QString text = decoder.decode(bytes);
    // Bad bytes do not stop the decoding; they become replacement characters and set this flag. A
    // single 0xFF byte anywhere is enough to have the whole sheet skipped.
    if (decoder.hasError()) return;
    setStyleSheet(text);
}

// Catches the failure here, rather than leaving it to _guarded, so that the box can name the
// directory as the cause. A caller that gets nullopt just returns, since the user has already been
// told. An exception not derived from std::exception still goes on to the caller's guard.
std::optional<std::filesystem::path> MainWindow::_database_dir_or_report() {
    try {
        return user_database_dir();
    } catch (const std::exception& e) {
        dialogs_->critical(this, QStringLiteral("Database Directory Error"),
                           QStringLiteral("The database directory could not be created.\n\n") +
                               QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

}  // namespace korvane
