#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace korvane {

// Runs jobs one at a time, in the order they are posted, on a thread of its own, so that two
// stages of a stream overlap on two cores: the caller prepares the next piece while this
// thread works on the previous one. At most one job waits behind the running one.
//
// A failing job's exception is kept and thrown by every later wait_until_free or wait_all;
// jobs posted after a failure are dropped. The thread starts with the first post and stops when
// the worker is destroyed, after the running job.
class SerialWorker {
  public:
    SerialWorker() = default;
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Waits until no job is queued (one may still run). What a queued job reads must not be
    // touched before this returns.
    void wait_until_free();
    // Queues a job; call wait_until_free first. False when an earlier job has failed and
    // this one is dropped.
    bool post(std::function<void()> job);
    // Waits until every posted job has run.
    void wait_all();

  private:
    void _loop();
    void _rethrow_failure();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::function<void()>> queued_;
    bool running_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace korvane
