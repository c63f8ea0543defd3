/*
 * Builds one derived structure, relationship listings or a continuation index, from a shared batch
 * result and hands it over by signal. run() fills only the part asked for, so the other pointer
 * stays null.
 */
#include "batch_preparation_worker.hpp"

#include <exception>
#include <utility>

#include <QThread>

#include "app_constants.hpp"

namespace korvane {

BatchPreparationWorker::BatchPreparationWorker(BatchResultPtr result, BatchPreparation part,
                                               QObject* parent)
    : QObject(parent), result_(std::move(result)), part_(part) {
    qRegisterMetaType<PreparedBatchDataPtr>("korvane::PreparedBatchDataPtr");
}

void BatchPreparationWorker::run() {
    try {
        auto prepared = std::make_shared<PreparedBatchData>();
        // Holding the result here keeps it alive with the part and lets a receiver tell which
        // result the part belongs to.
        prepared->result = result_;
        if (part_ == BatchPreparation::relationships) {
            prepared->relationships = std::make_shared<const RelationshipListings>(
                select_relationships(*result_, MAX_RELATIONSHIP_DISPLAY));
        } else {
            // The lambda asks whichever thread calls it, so a stop request is seen when the build
            // polls on the thread executing run().
            prepared->continuations =
                std::make_shared<const ContinuationIndex>(ContinuationIndex::build(
                    *result_, [] { return QThread::currentThread()->isInterruptionRequested(); }));
        }
        Q_EMIT finished(std::move(prepared));
    } catch (const std::exception& e) {
        Q_EMIT failed(QString::fromUtf8(e.what()));
    } catch (...) {
        Q_EMIT failed(QStringLiteral("The batch data could not be prepared."));
    }
}

}  // namespace korvane
