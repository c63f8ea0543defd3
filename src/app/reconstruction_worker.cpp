#include "reconstruction_worker.hpp"

#include <exception>
#include <utility>

namespace korvane {

ReconstructionWorker::ReconstructionWorker(SymbolCounts counts, std::u32string verifier,
                                           QObject* parent)
    : QObject(parent), counts_(std::move(counts)), verifier_(std::move(verifier)) {
    // The result crosses from the job's thread to the window's as a queued argument.
    qRegisterMetaType<ReconstructionResult>();
}

void ReconstructionWorker::run() {
    try {
        const ReconstructionResult result = reconstruct_and_verify(counts_, verifier_);
        Q_EMIT finished(result);
    } catch (const std::exception& e) {
        _fail(e.what());
    } catch (...) {
        _fail("Reconstruction stopped on an unknown failure.");
    }
}

void ReconstructionWorker::_fail(const char* message) {
    try {
        Q_EMIT failed(QString::fromUtf8(message));
    } catch (...) {
        // Nothing may leave the job's thread; with memory this short, silence is all that is
        // left.
    }
}

}  // namespace korvane
