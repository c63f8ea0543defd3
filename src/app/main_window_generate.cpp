// "Generate": typed text to the active entity and its report.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include "app_constants.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"
#include "reports/reports.hpp"
#include "text/sanitizer.hpp"
#include "text/text_format.hpp"

namespace korvane {

// Returns the editor's text as sanitize_text leaves it. The editor is rewritten only when
// something was removed, because setPlainText also resets the cursor and the undo history.
std::u32string MainWindow::_sanitized_input_text() {
    SanitizedText sanitized = sanitize_text(to_u32(input_edit_->toPlainText()));
    if (sanitized.removed_count() > 0) {
        // Show exactly the text the entity is made of, without firing change notifications.
        input_edit_->blockSignals(true);
        input_edit_->setPlainText(to_qstring(sanitized.text));
        input_edit_->blockSignals(false);
        statusBar()->showMessage(
            QStringLiteral("Sanitizer removed %1 unsupported control character(s).")
                .arg(to_qstring_utf8(
                    group_thousands(static_cast<std::uint64_t>(sanitized.removed_count())))));
    }
    // The move is spelled out because a member of a local object is not moved implicitly on
    // return.
    return std::move(sanitized.text);
}

// With no text left after sanitizing, the previous entity stays as it was. Callers that need an
// entity therefore test last_generated_text_ again after this call.
void MainWindow::generate() {
    std::u32string text = _sanitized_input_text();
    if (text.empty()) {
        dialogs_->information(this, QStringLiteral("No Input"),
                              QStringLiteral("Enter some text to generate an entity."));
        return;
    }
    const EntityAnalysis analysis = analyze_entity_text(std::move(text));
    last_generated_text_ = analysis.text;
    last_generated_counts_ = analysis.counts;
    // The old record was computed on the previous text, and an export would store it beside the
    // new one.
    last_reconstruction_.reset();
    // The limit is inclusive, the same test reconstruct_generated_entity makes before it starts a
    // job.
    reconstruct_button_->setEnabled(analysis.text.size() <= MAX_RECONSTRUCTION_CHARACTERS);
    output_->setPlainText(to_qstring(build_entity_report(analysis)));
    statusBar()->showMessage(
        QStringLiteral("Entity generated in memory. Export it to create a schema-6 database."));
}

}  // namespace korvane
