/*
 * Runs one document ingestion and turns its progress callback, its result and its exceptions into
 * signals. The paths are converted in the constructor, so run() works from its own copies.
 */
#include "document_ingestion_worker.hpp"

#include <exception>
#include <string>

#include <QThread>

#include "qt_text.hpp"

namespace korvane {

DocumentIngestionWorker::DocumentIngestionWorker(const QString& source, const QString& destination,
                                                 QObject* parent)
    : QObject(parent),
      source_(qstring_to_path(source)),
      destination_(qstring_to_path(destination)) {
    // Results cross from the worker's thread to the window's through queued connections.
    qRegisterMetaType<korvane::IngestionResult>();
}

void DocumentIngestionWorker::run() {
    try {
        const IngestionResult result = ingest_document(
            source_, destination_,
            [this](std::int64_t current, std::int64_t total, const std::string& label) {
                // Emitted from inside ingest_document, so a directly connected slot would hold up
                // the ingestion until it returns.
                Q_EMIT progress(current, total, to_qstring_utf8(label));
            },
            [] { return QThread::currentThread()->isInterruptionRequested(); });
        // A queued receiver gets its own copy, so the local result may go out of scope right after
        // the emit.
        Q_EMIT finished(result);
    } catch (const std::exception& e) {
        Q_EMIT failed(QString::fromUtf8(e.what()));
    } catch (...) {
        Q_EMIT failed(QStringLiteral("document ingestion failed for an unknown reason"));
    }
}

}  // namespace korvane
