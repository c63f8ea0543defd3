#include "main_window.hpp"

#include <exception>

#include <QAction>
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
#include <QThread>
#include <QVBoxLayout>

#include "app_constants.hpp"
#include "base/app_paths.hpp"
#include "qt_text.hpp"

namespace korvane {

template <class Handler>
void MainWindow::_guarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        dialogs_->critical(this, QStringLiteral("Unexpected Error"),
                           QStringLiteral("The action could not be completed.\n\n") +
                               QString::fromUtf8(e.what()));
    } catch (...) {
        dialogs_->critical(this, QStringLiteral("Unexpected Error"),
                           QStringLiteral("The action could not be completed."));
    }
}

MainWindow::MainWindow(std::shared_ptr<Dialogs> dialogs)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtDialogs>()) {
    setWindowTitle(QStringLiteral("%1 %2").arg(APP_NAME, APP_VERSION));
    resize(980, 760);
    const QString icon = path_to_qstring(resource_path(APP_ICON_ASSET));
    if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));
    _build_menu();
    _build_ui();
    setStatusBar(new QStatusBar(this));
    statusBar()->showMessage(
        QStringLiteral("Ready. Manual entities and streamed TXT/PDF/CSV ingestion are available."));
    _load_qss();
}

MainWindow::~MainWindow() {
    _stop_ingestion();
    // The job's thread is a child of the window and must not be destroyed while it runs. A
    // reconstruction is short (at most MAX_RECONSTRUCTION_CHARACTERS), so it is let finish.
    if (reconstruction_thread != nullptr) {
        reconstruction_thread->quit();
        reconstruction_thread->wait();
    }
    // The threads are children of the window: none may be destroyed while it runs. A batch
    // stops between chunks when asked; its worker goes with its thread's last deferred
    // deletions.
    if (batch_thread != nullptr) {
        batch_thread->requestInterruption();
        batch_thread->quit();
        batch_thread->wait();
    }
}

void MainWindow::_build_menu() {
    QMenu* file_menu = menuBar()->addMenu(QStringLiteral("File"));
    const auto add = [this, file_menu](const QString& text, void (MainWindow::*handler)()) {
        auto* action = new QAction(text, this);
        connect(action, &QAction::triggered, this, [this, handler] { _guarded([this, handler] { (this->*handler)(); }); });
        file_menu->addAction(action);
    };
    add(QStringLiteral("Import Database Read-Only\u2026"), &MainWindow::open_database);
    add(QStringLiteral("Ingest Document\u2026"), &MainWindow::import_document);
    add(QStringLiteral("Ingest Document Directory\u2026"), &MainWindow::import_document_directory);
    add(QStringLiteral("Export Generated Entity\u2026"), &MainWindow::save_generated_database);
    file_menu->addSeparator();
    add(QStringLiteral("Copy Open Source Database\u2026"), &MainWindow::export_database);
    file_menu->addSeparator();
    add(QStringLiteral("Batch Select Databases\u2026"), &MainWindow::select_batch_databases);
    add(QStringLiteral("Batch Select Database Directory\u2026"), &MainWindow::select_batch_directory);
    file_menu->addSeparator();
    auto* exit_action = new QAction(QStringLiteral("Exit"), this);
    connect(exit_action, &QAction::triggered, this, &QWidget::close);
    file_menu->addAction(exit_action);
}

void MainWindow::_build_ui() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    const auto button = [this](const QString& text, void (MainWindow::*handler)()) {
        auto* b = new QPushButton(text);
        connect(b, &QPushButton::clicked, this, [this, handler] { _guarded([this, handler] { (this->*handler)(); }); });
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
    db_label = new QLabel(QStringLiteral("Database: none selected"));
    db_label->setObjectName(QStringLiteral("dbLabel"));
    db_row->addWidget(db_label, 1);
    db_row->addWidget(button(QStringLiteral("Import Database"), &MainWindow::open_database));
    layout->addLayout(db_row);

    input_edit = new QPlainTextEdit();
    input_edit->setObjectName(QStringLiteral("entityInput"));
    input_edit->setPlaceholderText(QStringLiteral(
        "Enter a small/manual entity here. Large TXT/PDF/CSV sources should use document ingestion."));
    input_edit->setMaximumHeight(130);
    layout->addWidget(input_edit);

    auto* action_row = new QHBoxLayout();
    action_row->addWidget(button(QStringLiteral("Generate"), &MainWindow::generate));
    action_row->addWidget(button(QStringLiteral("Export Entity"), &MainWindow::save_generated_database));
    reconstruct_btn = button(QStringLiteral("Reconstruct / Verify"), &MainWindow::reconstruct_generated_entity);
    action_row->addWidget(reconstruct_btn);
    action_row->addWidget(button(QStringLiteral("Clear"), &MainWindow::clear_output));
    import_doc_btn = button(QStringLiteral("Ingest Document"), &MainWindow::import_document);
    import_doc_btn->setToolTip(QStringLiteral(
        "Stream a UTF-8 TXT, CSV, or PDF directly into a schema-6 entity database"));
    action_row->addWidget(import_doc_btn);
    import_doc_dir_btn = button(QStringLiteral("Ingest Document Directory"), &MainWindow::import_document_directory);
    import_doc_dir_btn->setToolTip(QStringLiteral(
        "Select a directory containing PDF, TXT, and CSV documents and ingest each as its own "
        "entity database"));
    action_row->addWidget(import_doc_dir_btn);
    action_row->addStretch(1);
    layout->addLayout(action_row);

    ingestion_progress = new QProgressBar();
    ingestion_progress->setVisible(false);
    ingestion_progress->setTextVisible(true);
    layout->addWidget(ingestion_progress);

    auto* batch_row = new QHBoxLayout();
    auto* batch_label = new QLabel(QStringLiteral("Batch Processing:"));
    batch_label->setObjectName(QStringLiteral("batchLabel"));
    batch_row->addWidget(batch_label);
    batch_files_btn = button(QStringLiteral("Select Databases"), &MainWindow::select_batch_databases);
    batch_row->addWidget(batch_files_btn);
    batch_dir_btn = button(QStringLiteral("Select Database Directory"), &MainWindow::select_batch_directory);
    batch_row->addWidget(batch_dir_btn);
    relationship_btn = button(QStringLiteral("Word Relationships"), &MainWindow::show_word_relationships);
    relationship_btn->setEnabled(false);
    batch_row->addWidget(relationship_btn);
    sentence_btn = button(QStringLiteral("Generate Sentence"), &MainWindow::generate_sentence_from_batch);
    sentence_btn->setEnabled(false);
    batch_row->addWidget(sentence_btn);
    batch_row->addStretch(1);
    layout->addLayout(batch_row);

    output = new QPlainTextEdit();
    output->setReadOnly(true);
    output->setPlaceholderText(QStringLiteral("KORVANE output will appear here."));
    layout->addWidget(output, 1);

    setCentralWidget(central);
}

void MainWindow::_load_qss() {
    // A style sheet that cannot be read, or is not UTF-8, is skipped: Qt's own look remains.
    QFile file(path_to_qstring(resource_path(STYLE_SHEET_ASSET)));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return;
    setStyleSheet(text);
}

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
