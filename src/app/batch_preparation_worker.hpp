#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "batch_processing_worker.hpp"
#include "reports/batch_reports.hpp"

namespace korvane {

// What the batch row's commands prepare from a batch result, once per result: each takes a
// pass over the whole pair or triple table, too long for the GUI thread on a large batch.
enum class BatchPreparation {
    relationships,  // the listings of the Word Relationships report
    sentences,      // the continuation index of Generate Sentence
};

// One preparation's outcome: the part that was asked for, and the result it was made from.
struct PreparedBatchData {
    BatchResultPtr result;
    std::shared_ptr<const RelationshipListings> relationships;
    std::shared_ptr<const ContinuationIndex> continuations;
};
using PreparedBatchDataPtr = std::shared_ptr<const PreparedBatchData>;

// Prepares one part for a batch result on its own thread and reports exactly once: `finished`
// with it, or `failed` with a message. The index stops between pieces when its thread is asked
// to (the window is closing).
class BatchPreparationWorker : public QObject {
    Q_OBJECT

  public:
    BatchPreparationWorker(BatchResultPtr result, BatchPreparation part, QObject* parent = nullptr);

  public Q_SLOTS:
    void run();

  Q_SIGNALS:
    void finished(korvane::PreparedBatchDataPtr prepared);
    void failed(QString message);

  private:
    BatchResultPtr result_;
    BatchPreparation part_;
};

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::PreparedBatchDataPtr)
