#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace korvane::test {

// A named pipe that poses as a text document. Its reader gets `head` at once and then waits,
// inside its read, until the test lets the rest through: a job can be held in the middle of
// its document for as long as a test needs, with no assumption about timing.
class BlockingDocument {
  public:
    BlockingDocument(std::filesystem::path path, std::string head) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo " + path_.string());
        // A reader that gives up early must fail the test, not kill it.
        std::signal(SIGPIPE, SIG_IGN);
        feeder_ = std::thread([this, head = std::move(head)] { _feed(head); });
    }
    ~BlockingDocument() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        wake_.notify_all();
        feeder_.join();
    }
    BlockingDocument(const BlockingDocument&) = delete;
    BlockingDocument& operator=(const BlockingDocument&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Once `condition` holds (asked from the feeding thread), the reader gets `tail` and then
    // the end of the document.
    void release_when(std::function<bool()> condition, std::string tail = "") {
        {
            std::lock_guard lock(mutex_);
            condition_ = std::move(condition);
            tail_ = std::move(tail);
            released_ = true;
        }
        wake_.notify_all();
    }
    void release(std::string tail = "") {
        release_when([] { return true; }, std::move(tail));
    }

  private:
    void _feed(const std::string& head) {
        // Opening for writing without a reader fails at once; keep trying until the job opens
        // the document or the test ends.
        int fd = -1;
        while (fd < 0 && !_cancelled()) {
            fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno != ENXIO) return;
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);
        _write_all(fd, head);

        std::function<bool()> condition;
        std::string tail;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return released_ || cancelled_; });
            condition = condition_;
            tail = tail_;
        }
        // The condition belongs to another thread's object (a QThread's interruption flag):
        // it is polled, not waited on.
        while (condition && !condition() && !_cancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        _write_all(fd, tail);
        ::close(fd);
    }

    static void _write_all(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the reader has gone
            done += static_cast<std::size_t>(n);
        }
    }

    bool _cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    std::filesystem::path path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<bool()> condition_;
    std::string tail_;
    bool released_ = false;
    bool cancelled_ = false;
    std::thread feeder_;
};

}  // namespace korvane::test
