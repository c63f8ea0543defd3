#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>

#include "batch/batch_processing.hpp"

namespace korvane {

using BatchResultPtr = std::shared_ptr<const BatchResult>;

// Runs one batch analysis on its own thread and reports exactly once: `finished` with the
// result, or `failed` with a message. It stops between chunks when its thread is asked to
// (the window is closing).
class BatchProcessingWorker : public QObject {
    Q_OBJECT

  public:
    explicit BatchProcessingWorker(const QStringList& paths, QObject* parent = nullptr);

  public Q_SLOTS:
    void run();

  Q_SIGNALS:
    void finished(korvane::BatchResultPtr result);
    void failed(QString message);

  private:
    std::vector<std::filesystem::path> paths_;
};

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::BatchResultPtr)
