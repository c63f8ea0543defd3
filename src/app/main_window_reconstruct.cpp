// "Reconstruct / Verify": the reconstruction job on the active entity and its report.
#include <memory>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "app_constants.hpp"
#include "job_runner.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"
#include "ranking/reconstruction.hpp"
#include "reconstruction_worker.hpp"
#include "reports/reconstruction_report.hpp"
#include "text/text_format.hpp"

namespace korvane {

void MainWindow::reconstruct_generated_entity() {
    if (last_generated_text_.empty()) {
        generate();
        if (last_generated_text_.empty()) return;
    }
    if (last_generated_text_.size() > MAX_RECONSTRUCTION_CHARACTERS) {
        dialogs_->information(this, QStringLiteral("Entity Too Large"),
                              to_qstring_utf8(reconstruction_limit_message()));
        return;
    }
    // A thread that has stopped but whose end the window has not handled yet still counts as
    // the running job: starting another now would let that late handler forget the new one.
    if (reconstruction_job_->running()) return;

    reconstruct_button_->setEnabled(false);
    statusBar()->showMessage(QStringLiteral("Reconstruction test running\u2026"));

    reconstruction_verifier_ = last_generated_text_;
    reconstruction_job_->start(
        std::make_unique<ReconstructionWorker>(last_generated_counts_, last_generated_text_),
        [this](const ReconstructionResult& result) { _reconstruction_finished(result); },
        [this](const QString& message) { _reconstruction_failed(message); });
}

void MainWindow::_reconstruction_finished(const ReconstructionResult& result) {
    const QString report = to_qstring(build_reconstruction_report(result));
    // The result names no text. If the entity was generated anew meanwhile, the report is
    // still shown, but the record is kept only for the text it was computed on, so that an
    // export never stores it beside another text.
    if (last_generated_text_ == reconstruction_verifier_) {
        last_reconstruction_ = reconstruction_record(result);
    }
    // The report goes below what the pane holds, and the view follows it: its first line at
    // the top, or all of it in view when it is shorter than the pane.
    const int report_start = output_->document()->blockCount() + 2;
    output_->appendPlainText(QStringLiteral("\n\n") + report);
    output_->moveCursor(QTextCursor::End);
    output_->ensureCursorVisible();
    QTextCursor start(output_->document()->findBlockByNumber(report_start));
    output_->setTextCursor(start);
    output_->ensureCursorVisible();
    statusBar()->showMessage(
        QStringLiteral("Reconstruction %1: PASS position %2.")
            .arg(result.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
                 to_qstring_utf8(group_digits(result.attempt.get_str()))));
}

void MainWindow::_reconstruction_failed(const QString& message) {
    dialogs_->critical(this, QStringLiteral("Reconstruction Error"), message);
    statusBar()->showMessage(QStringLiteral("Reconstruction failed."));
}

void MainWindow::_reconstruction_thread_finished() {
    reconstruct_button_->setEnabled(!last_generated_text_.empty() &&
                                    last_generated_text_.size() <= MAX_RECONSTRUCTION_CHARACTERS);
    reconstruction_verifier_.clear();
}

}  // namespace korvane
