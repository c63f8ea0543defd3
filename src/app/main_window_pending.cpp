// Workflows that later versions of the window provide. Each is connected already, and tells
// the user plainly that it is not there yet instead of doing nothing.
#include "main_window.hpp"

namespace korvane {

void MainWindow::open_database() { _not_available(QStringLiteral("Importing a database")); }
void MainWindow::export_database() { _not_available(QStringLiteral("Copying a database")); }
void MainWindow::select_batch_databases() { _not_available(QStringLiteral("Batch analysis")); }
void MainWindow::select_batch_directory() { _not_available(QStringLiteral("Batch analysis")); }
void MainWindow::reconstruct_generated_entity() { _not_available(QStringLiteral("Reconstruction")); }
void MainWindow::show_word_relationships() { _not_available(QStringLiteral("Word relationships")); }
void MainWindow::generate_sentence_from_batch() { _not_available(QStringLiteral("Sentence generation")); }

}  // namespace korvane
