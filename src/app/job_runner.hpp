#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

#include "dialogs.hpp"
#include "guarded.hpp"

namespace korvane {

// One kind of background job of the window, one job at a time, each on a new thread that is a
// child of the window. A worker holds copies of its inputs, has a `run` slot and emits exactly
// one `finished(result)` or `failed(message)`; a worker may also emit `progress`.
//
// The wiring is the same for every job, and its order is what the window relies on: the
// job's result or failure handler always runs before its thread-finished handler, and the
// runner has let go of the job by the time that handler runs, so the handler may start the
// next one. Every handler runs guarded: no exception leaves a slot.
class JobRunner {
  public:
    // How a job that still runs ends when the window goes.
    enum class Stop {
        interrupt,   // asked to stop between two pieces of work, then waited for
        let_finish,  // waited for: the job is short
    };

    // `thread_name` names each job's thread among the window's children. `on_thread_finished`
    // runs once a job's thread has ended, after its result or failure handler.
    JobRunner(QWidget* window, Dialogs& dialogs, QString thread_name,
              std::function<void()> on_thread_finished);
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // From the start of a job until its thread-finished handler has run. A thread that has
    // ended but whose end has not been handled still counts: a job started then would be
    // forgotten by that late handler.
    [[nodiscard]] bool running() const { return thread_ != nullptr; }

    // The running job's worker; null once it has been deleted or let go.
    [[nodiscard]] QObject* worker() const { return worker_.data(); }

    // Starts `worker` on a new thread. `on_progress`, when given, receives the worker's
    // progress signal.
    template <class Worker, class OnFinished, class OnFailed, class OnProgress = std::nullptr_t>
    void start(std::unique_ptr<Worker> worker, OnFinished on_finished, OnFailed on_failed,
               OnProgress on_progress = nullptr);

    // Ends a running job as `how` says and lets go of it, for the window's destructor: the job's
    // thread is a child of the window and must not be destroyed running. What the job still had
    // to tell the window is dropped with the window.
    void stop(Stop how);

  private:
    void _thread_finished(QThread* thread);

    template <class Handler>
    auto _guarded(Handler handler) const {
        return [window = window_, dialogs = dialogs_,
                handler = std::move(handler)](const auto&... args) {
            run_guarded(window, *dialogs, [&] { handler(args...); });
        };
    }

    QWidget* window_;
    Dialogs* dialogs_;
    QString thread_name_;
    std::function<void()> on_thread_finished_;
    QThread* thread_ = nullptr;
    // Cleared by Qt when the worker is deleted, in whichever thread that happens.
    QPointer<QObject> worker_;
};

template <class Worker, class OnFinished, class OnFailed, class OnProgress>
void JobRunner::start(std::unique_ptr<Worker> owned, OnFinished on_finished, OnFailed on_failed,
                      OnProgress on_progress) {
    auto* thread = new QThread(window_);
    thread->setObjectName(thread_name_);
    // From here on the thread owns the worker: it is deleted once the thread has finished.
    Worker* worker = owned.release();
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &Worker::run);
    if constexpr (!std::is_null_pointer_v<OnProgress>) {
        QObject::connect(worker, &Worker::progress, window_, _guarded(std::move(on_progress)));
    }
    QObject::connect(worker, &Worker::finished, window_, _guarded(std::move(on_finished)));
    QObject::connect(worker, &Worker::failed, window_, _guarded(std::move(on_failed)));
    QObject::connect(worker, &Worker::finished, thread, &QThread::quit);
    QObject::connect(worker, &Worker::failed, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, window_,
                     [this, thread] { _thread_finished(thread); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread_ = thread;
    worker_ = worker;
    thread->start();
}

}  // namespace korvane
