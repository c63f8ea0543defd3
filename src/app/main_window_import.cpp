// "Import Database Read-Only…" and "Copy Open Source Database…": an existing entity database
// read, validated and shown without ever being written, and copied unchanged.
#include <exception>
#include <filesystem>
#include <system_error>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include "app_constants.hpp"
#include "base/app_paths.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"
#include "reports/reports.hpp"
#include "storage/database_import.hpp"

namespace korvane {

namespace {

// The database directory when it can be had, else the application's own directory: a start
// directory is a convenience, not a reason to stop.
std::filesystem::path import_start_dir() {
    // A failure to get the directory arrives as an exception and is swallowed, while the
    // error_code overload makes an unreadable path count as no directory. Both cases fall through
    // to the application's own directory.
    try {
        const std::filesystem::path dir = user_database_dir();
        std::error_code ec;
        if (std::filesystem::is_directory(dir, ec)) return dir;
    } catch (const std::exception&) {}
    return external_base_dir();
}

QString failure_text(std::string_view first_line, const std::exception& e) {
    return to_qstring_utf8(first_line) + QStringLiteral("\n\n") + QString::fromUtf8(e.what());
}

}  // namespace

// Makes a chosen database the open one. The import goes into a local first, so a cancelled dialog
// or a failed read leaves the window's entity, label and open database unchanged. Once the read
// has succeeded, the old entity is dropped in full before anything of the new one is taken over.
void MainWindow::open_database() {
    const QString chosen = dialogs_->open_file(
        this, QStringLiteral("Import KORVANE Database Read-Only"),
        path_to_qstring(import_start_dir()),
        QStringLiteral("SQLite Database (*.db *.sqlite *.sqlite3);;All Files (*)"));
    if (chosen.isEmpty()) return;
    const std::filesystem::path path = qstring_to_path(chosen);

    DatabaseImport imported;
    try {
        imported = import_database(path);
    } catch (const std::exception& e) {
        dialogs_->critical(this, QStringLiteral("Database Error"),
                           failure_text(IMPORT_ERROR_LINE, e));
        return;
    }

    const QString file_name = path_to_qstring(path.filename());
    // export_database copies from this path, and save_generated_database checks its target against
    // it, so it changes only after a successful import.
    current_db_ = path;
    db_label_->setText(QStringLiteral("Database: ") + file_name + QStringLiteral("  [READ ONLY]"));

    // Whatever was held before belongs to another entity now.
    last_generated_text_.clear();
    last_generated_counts_ = SymbolCounts();
    last_reconstruction_.reset();
    reconstruct_button_->setEnabled(false);

    // A database that is no valid entity still becomes the open one and gets its report, but
    // leaves no active entity behind. A valid one without restored source text contributes its
    // counts alone: the text stays empty and the reconstruct button stays disabled.
    if (imported.is_valid_entity()) {
        last_generated_counts_ = imported.summary.genes;
        if (imported.restored_source) {
            last_generated_text_ = *imported.restored_source;
            // An empty record is left unset, so that a set optional means there are rows to
            // export.
            if (!imported.summary.reconstruction.empty()) {
                last_reconstruction_ = imported.summary.reconstruction;
            }
            // The editor shows the entity as stored; nothing should react as if typed.
            input_edit_->blockSignals(true);
            input_edit_->setPlainText(to_qstring(last_generated_text_));
            input_edit_->blockSignals(false);
            // Enabled again only here, where there is a text to verify against and it is within
            // the limit.
            reconstruct_button_->setEnabled(last_generated_text_.size() <=
                                            MAX_RECONSTRUCTION_CHARACTERS);
        }
    }

    output_->setPlainText(to_qstring(build_import_report(imported)));
    statusBar()->showMessage(QStringLiteral("Opened %1 read-only; integrity %2.")
                                 .arg(file_name, imported.summary.valid ? QStringLiteral("PASS")
                                                                        : QStringLiteral("FAIL")));
}

// Copies the file behind current_db_, not the entity held in memory: text generated since the
// import has no part in it. That path is set by open_database and also by each successful
// ingestion, so the copy may be of a database just ingested.
void MainWindow::export_database() {
    if (!current_db_) {
        dialogs_->information(this, QStringLiteral("No Database"),
                              QStringLiteral("Import/open a database first."));
        return;
    }
    const QString chosen =
        dialogs_->save_file(this, QStringLiteral("Copy Open Source Database"),
                            path_to_qstring(external_base_dir() / current_db_->filename()),
                            QStringLiteral("SQLite Database (*.db);;All Files (*)"));
    if (chosen.isEmpty()) return;

    // A failed copy is reported in a box and returns before the status line can announce success.
    try {
        copy_database_file(*current_db_, qstring_to_path(chosen));
    } catch (const std::exception& e) {
        dialogs_->critical(this, QStringLiteral("Export Error"), failure_text(COPY_ERROR_LINE, e));
        return;
    }
    statusBar()->showMessage(QStringLiteral("Copied open source database to ") + chosen);
}

}  // namespace korvane
