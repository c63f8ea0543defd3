// "Export Entity" and "Clear": the active entity to a schema-6 database, and a fresh start.
#include <exception>
#include <type_traits>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include "main_window.hpp"
#include "qt_text.hpp"
#include "storage/entity_writer.hpp"
#include "text/file_names.hpp"

namespace korvane {

static_assert(std::is_same_v<ReconstructionRecord, TextMap>,
              "the window stores its reconstruction record as the writer's rows");

namespace {

// The chosen name with ".db" as its extension: any other extension is replaced, a name
// without one gets it appended, and ".db" in any letter case is kept as chosen.
QString with_database_suffix(const QString& chosen) {
    const qsizetype slash = chosen.lastIndexOf(QLatin1Char('/'));
    const std::string name = chosen.mid(slash + 1).toStdString();
    if (lower_suffix(name) == ".db") return chosen;
    const auto suffix_length =
        static_cast<qsizetype>(QString::fromStdString(file_suffix(name)).size());
    return chosen.left(chosen.size() - suffix_length) + QStringLiteral(".db");
}

}  // namespace

void MainWindow::save_generated_database() {
    if (last_generated_text_.empty()) {
        generate();
        if (last_generated_text_.empty()) return;
    }
    const auto dir = _database_dir_or_report();
    if (!dir) return;

    const QString chosen = dialogs_->save_file(this, QStringLiteral("Save Derived Database"),
                                               path_to_qstring(*dir / "export.db"),
                                               QStringLiteral("SQLite Database (*.db)"));
    if (chosen.isEmpty()) return;
    const QString target = with_database_suffix(chosen);
    if (_ingestion_writes(qstring_to_path(target))) {
        dialogs_->critical(this, QStringLiteral("Save Error"),
                           QStringLiteral("Could not create database.\n\nThe running document "
                                          "ingestion is writing to this file:\n") +
                               target);
        return;
    }

    try {
        // The open database may be where the entity came from: replacing it would lose it.
        if (current_db_) refuse_own_source(*current_db_, qstring_to_path(target));
        create_entity_db(qstring_to_path(target), last_generated_text_, last_reconstruction_);
    } catch (const std::exception& e) {
        dialogs_->critical(
            this, QStringLiteral("Save Error"),
            QStringLiteral("Could not create database.\n\n") + QString::fromUtf8(e.what()));
        return;
    }
    statusBar()->showMessage(QStringLiteral("Created schema-6 entity database: ") +
                             path_to_qstring(qstring_to_path(target).filename()));
    dialogs_->information(this, QStringLiteral("Database Created"),
                          QStringLiteral("Created:\n") + target +
                              QStringLiteral("\n\nSource/seed databases were not modified."));
}

void MainWindow::clear_output() {
    input_edit_->clear();
    output_->clear();
    last_generated_text_.clear();
    last_generated_counts_ = SymbolCounts();
    last_reconstruction_.reset();
    last_batch_result_.reset();
    _forget_batch_preparations();
    relationship_button_->setEnabled(false);
    sentence_button_->setEnabled(false);
    reconstruct_button_->setEnabled(true);
    statusBar()->showMessage(QStringLiteral("Cleared."));
}

}  // namespace korvane
