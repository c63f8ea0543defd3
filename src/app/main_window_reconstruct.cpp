// "Reconstruct / Verify": the reconstruction job on the active entity and its report.
#include <exception>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>

#include "app_constants.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"
#include "ranking/reconstruction.hpp"
#include "reconstruction_worker.hpp"
#include "text/text_format.hpp"

namespace korvane {

namespace {

// The job's handlers are called by Qt: a failure nobody expected is shown, never thrown on.
template <class Handler>
void guarded(MainWindow* window, Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        window->dialogs().critical(
            window, QStringLiteral("Unexpected Error"),
            QStringLiteral("The action could not be completed.\n\n") + QString::fromUtf8(e.what()));
    } catch (...) {
        window->dialogs().critical(window, QStringLiteral("Unexpected Error"),
                                   QStringLiteral("The action could not be completed."));
    }
}

}  // namespace

void MainWindow::reconstruct_generated_entity() {
    if (last_generated_text.empty()) {
        generate();
        if (last_generated_text.empty()) return;
    }
    if (last_generated_text.size() > MAX_RECONSTRUCTION_CHARACTERS) {
        dialogs().information(this, QStringLiteral("Entity Too Large"),
                              to_qstring_utf8(reconstruction_limit_message()));
        return;
    }
    // A thread that has stopped but whose end the window has not handled yet still counts as
    // the running job: starting another now would let that late handler forget the new one.
    if (reconstruction_thread != nullptr) return;

    reconstruct_btn->setEnabled(false);
    statusBar()->showMessage(QStringLiteral("Reconstruction test running\u2026"));

    auto* thread = new QThread(this);
    auto* worker = new ReconstructionWorker(last_generated_counts, last_generated_text);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &ReconstructionWorker::run);
    connect(worker, &ReconstructionWorker::finished, this, &MainWindow::_reconstruction_finished);
    connect(worker, &ReconstructionWorker::failed, this, &MainWindow::_reconstruction_failed);
    connect(worker, &ReconstructionWorker::finished, thread, &QThread::quit);
    connect(worker, &ReconstructionWorker::failed, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &MainWindow::_reconstruction_thread_finished);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    reconstruction_thread = thread;
    reconstruction_worker = worker;
    reconstruction_verifier = last_generated_text;
    thread->start();
}

void MainWindow::_reconstruction_finished(const ReconstructionResult& result) {
    guarded(this, [this, &result] {
        const QString report = to_qstring(build_reconstruction_report(result));
        // The result names no text. If the entity was generated anew meanwhile, the report is
        // still shown, but the record is kept only for the text it was computed on, so that an
        // export never stores it beside another text.
        if (last_generated_text == reconstruction_verifier) {
            last_reconstruction = reconstruction_record(result);
        }
        output->appendPlainText(QStringLiteral("\n\n") + report);
        statusBar()->showMessage(
            QStringLiteral("Reconstruction %1: PASS position %2.")
                .arg(result.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
                     to_qstring_utf8(group_digits(result.attempt.get_str()))));
    });
}

void MainWindow::_reconstruction_failed(const QString& message) {
    guarded(this, [this, &message] {
        dialogs().critical(this, QStringLiteral("Reconstruction Error"), message);
        statusBar()->showMessage(QStringLiteral("Reconstruction failed."));
    });
}

void MainWindow::_reconstruction_thread_finished() {
    guarded(this, [this] {
        reconstruct_btn->setEnabled(!last_generated_text.empty() &&
                                    last_generated_text.size() <= MAX_RECONSTRUCTION_CHARACTERS);
        reconstruction_thread = nullptr;
        reconstruction_worker = nullptr;
        reconstruction_verifier.clear();
    });
}

}  // namespace korvane
