#pragma once

#include <cstdint>
#include <string>

#include <QMetaType>
#include <QObject>
#include <QString>

#include "base/count_map.hpp"
#include "ranking/reconstruction.hpp"

namespace korvane {

// Runs one reconstruction on its own thread: it holds its own copies of the counts and the
// verifier, and reports through exactly one `finished` or `failed`.
class ReconstructionWorker : public QObject {
    Q_OBJECT

  public:
    // Spaces of up to this many orderings are enumerated, larger ones ranked.
    static constexpr std::int64_t EXHAUSTIVE_LIMIT = korvane::EXHAUSTIVE_LIMIT;

    ReconstructionWorker(SymbolCounts counts, std::u32string verifier, QObject* parent = nullptr);

  public Q_SLOTS:
    void run();

  Q_SIGNALS:
    void finished(const korvane::ReconstructionResult& result);
    void failed(const QString& message);

  private:
    void _fail(const char* message);

    SymbolCounts counts_;
    std::u32string verifier_;
};

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::ReconstructionResult)
