/*
 * Passes jobs from a caller to one thread through a single slot, queued_. The loop moves a job
 * out, which frees the slot, and runs it unlocked, so the caller can post the next one meanwhile.
 * mutex_ guards the slot, the flags and the failure, and changed_ serves waiters on both sides.
 */
#include "base/serial_worker.hpp"

#include <utility>

namespace korvane {

SerialWorker::~SerialWorker() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queued_.reset();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialWorker::wait_until_free() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !queued_; });
    _rethrow_failure();
}

bool SerialWorker::post(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        if (failure_) return false;
        // Replaces a job still waiting in the slot, hence the call to wait_until_free first.
        queued_.emplace(std::move(job));
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { _loop(); });
    changed_.notify_all();
    return true;
}

void SerialWorker::wait_all() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !queued_ && !running_; });
    _rethrow_failure();
}

void SerialWorker::_rethrow_failure() {
    if (failure_) std::rethrow_exception(failure_);
}

void SerialWorker::_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || queued_; });
        if (stopping_) return;
        std::function<void()> job = std::move(*queued_);
        queued_.reset();
        running_ = true;
        lock.unlock();
        changed_.notify_all();  // the slot is free
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        running_ = false;
        // Only the first failure is kept. A job already queued behind the failing one still runs.
        if (failure && !failure_) failure_ = failure;
        changed_.notify_all();
    }
}

}  // namespace korvane
