/*
 * Analyses a fixed list of databases and emits the outcome as one shared, read-only object, so
 * receivers need no copy of the tables. Failures become a message instead.
 */
#include "batch_processing_worker.hpp"

#include <exception>

#include <QThread>

#include "qt_text.hpp"

namespace korvane {

BatchProcessingWorker::BatchProcessingWorker(const QStringList& paths, QObject* parent)
    : QObject(parent) {
    qRegisterMetaType<BatchResultPtr>("korvane::BatchResultPtr");
    paths_.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& p : paths) paths_.push_back(qstring_to_path(p));
}

void BatchProcessingWorker::run() {
    try {
        auto result = std::make_shared<const BatchResult>(analyze_databases(
            paths_, [] { return QThread::currentThread()->isInterruptionRequested(); }));
        Q_EMIT finished(std::move(result));
    } catch (const std::exception& e) {
        Q_EMIT failed(QString::fromUtf8(e.what()));
    } catch (...) {
        // Reached by a throw not derived from std::exception; Qt does not support exceptions
        // escaping a slot it invokes.
        Q_EMIT failed(QStringLiteral("Batch processing stopped on an unknown error."));
    }
}

}  // namespace korvane
