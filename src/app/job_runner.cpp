#include "job_runner.hpp"

namespace korvane {

JobRunner::JobRunner(QWidget* window, Dialogs& dialogs, QString thread_name,
                     std::function<void()> on_thread_finished)
    : window_(window),
      dialogs_(&dialogs),
      thread_name_(std::move(thread_name)),
      on_thread_finished_(std::move(on_thread_finished)) {}

void JobRunner::_thread_finished(QThread* thread) {
    // Only the job that is held can end: a stopped one is forgotten together with its handlers.
    if (thread != thread_) return;
    // Let go first: the handler may start the next job. The thread deletes itself next.
    thread_ = nullptr;
    worker_.clear();
    run_guarded(window_, *dialogs_, on_thread_finished_);
}

void JobRunner::stop(Stop how) {
    if (thread_ == nullptr) return;
    if (how == Stop::interrupt) thread_->requestInterruption();
    thread_->quit();
    thread_->wait();
    // The worker's deleteLater may not have run once its thread has ended; the guard is read
    // only now that the thread that may have deleted the worker is gone.
    delete worker_.data();
    thread_ = nullptr;
    worker_.clear();
}

}  // namespace korvane
