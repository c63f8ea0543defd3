#pragma once

#include <filesystem>

#include <QMetaType>
#include <QObject>
#include <QString>

#include "ingestion/engine.hpp"

namespace korvane {

// Turns one document into one entity database in the thread it has been moved to. It copies
// its inputs at construction and shares nothing with the window while it runs: everything it
// has to say leaves through its signals.
class DocumentIngestionWorker : public QObject {
    Q_OBJECT

  public:
    DocumentIngestionWorker(const QString& source, const QString& destination,
                            QObject* parent = nullptr);

    [[nodiscard]] const std::filesystem::path& source() const { return source_; }
    [[nodiscard]] const std::filesystem::path& destination() const { return destination_; }

  Q_SIGNALS:
    // 64-bit positions: byte offsets of documents past 2 GiB do not fit in an int.
    void progress(qint64 current, qint64 total, const QString& label);
    void finished(const korvane::IngestionResult& result);
    void failed(const QString& message);

  public Q_SLOTS:
    // Does the whole job once and emits exactly one of finished or failed; nothing escapes.
    // When the thread is asked to stop (the application is closing), the job ends between two
    // pieces, leaves no database and reports failed.
    void run();

  private:
    const std::filesystem::path source_;
    const std::filesystem::path destination_;
};

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::IngestionResult)
