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
#include "storage/database_import.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"
#include "reports/reports.hpp"

namespace korvane {

namespace {

// The database directory when it can be had, else the application's own directory: a start
// directory is a convenience, not a reason to stop.
std::filesystem::path import_start_dir() {
    try {
        const std::filesystem::path dir = user_database_dir();
        std::error_code ec;
        if (std::filesystem::is_directory(dir, ec)) return dir;
    } catch (const std::exception&) {
    }
    return external_base_dir();
}

QString failure_text(std::string_view first_line, const std::exception& e) {
    return to_qstring_utf8(first_line) + QStringLiteral("\n\n") + QString::fromUtf8(e.what());
}

}  // namespace

void MainWindow::open_database() {
    const QString chosen = dialogs().open_file(
        this, QStringLiteral("Import KORVANE Database Read-Only"),
        path_to_qstring(import_start_dir()),
        QStringLiteral("SQLite Database (*.db *.sqlite *.sqlite3);;All Files (*)"));
    if (chosen.isEmpty()) return;
    const std::filesystem::path path = qstring_to_path(chosen);

    DatabaseImport imported;
    try {
        imported = import_database(path);
    } catch (const std::exception& e) {
        dialogs().critical(this, QStringLiteral("Database Error"),
                           failure_text(IMPORT_ERROR_LINE, e));
        return;
    }

    const QString file_name = path_to_qstring(path.filename());
    current_db = path;
    db_label->setText(QStringLiteral("Database: ") + file_name + QStringLiteral("  [READ ONLY]"));

    // Whatever was held before belongs to another entity now.
    last_generated_text.clear();
    last_generated_counts = SymbolCounts();
    last_reconstruction.reset();
    reconstruct_btn->setEnabled(false);

    if (imported.is_valid_entity()) {
        last_generated_counts = imported.summary.genes;
        if (imported.restored_source) {
            last_generated_text = *imported.restored_source;
            if (!imported.summary.reconstruction.empty()) {
                last_reconstruction = imported.summary.reconstruction;
            }
            // The editor shows the entity as stored; nothing should react as if typed.
            input_edit->blockSignals(true);
            input_edit->setPlainText(to_qstring(last_generated_text));
            input_edit->blockSignals(false);
            reconstruct_btn->setEnabled(last_generated_text.size() <=
                                        MAX_RECONSTRUCTION_CHARACTERS);
        }
    }

    output->setPlainText(to_qstring(build_import_report(imported)));
    statusBar()->showMessage(QStringLiteral("Opened %1 read-only; integrity %2.")
                                 .arg(file_name, imported.summary.valid ? QStringLiteral("PASS")
                                                                        : QStringLiteral("FAIL")));
}

void MainWindow::export_database() {
    if (!current_db) {
        dialogs().information(this, QStringLiteral("No Database"),
                              QStringLiteral("Import/open a database first."));
        return;
    }
    const QString chosen =
        dialogs().save_file(this, QStringLiteral("Copy Open Source Database"),
                            path_to_qstring(external_base_dir() / current_db->filename()),
                            QStringLiteral("SQLite Database (*.db);;All Files (*)"));
    if (chosen.isEmpty()) return;

    try {
        copy_database_file(*current_db, qstring_to_path(chosen));
    } catch (const std::exception& e) {
        dialogs().critical(this, QStringLiteral("Export Error"), failure_text(COPY_ERROR_LINE, e));
        return;
    }
    statusBar()->showMessage(QStringLiteral("Copied open source database to ") + chosen);
}

}  // namespace korvane
