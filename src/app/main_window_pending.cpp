// Workflows that later versions of the window provide. Each is connected already, and tells
// the user plainly that it is not there yet instead of doing nothing.
#include "main_window.hpp"

namespace korvane {

void MainWindow::import_document() { _not_available(QStringLiteral("Document ingestion")); }
void MainWindow::import_document_directory() { _not_available(QStringLiteral("Directory ingestion")); }

}  // namespace korvane
