#pragma once

// A named pipe as a document that the test feeds by hand: the reader waits in the kernel for
// as long as the test likes, which puts an ingestion exactly in the middle of its document.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "temp_dir.hpp"

namespace korvane::test {

// Far longer than anything here takes on a loaded machine: the limit only turns a hang into a
// failure.
inline constexpr std::chrono::seconds PATIENCE{60};

// Waits, looking often, until `condition` holds; false when PATIENCE runs out first.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A named pipe "stream.txt" in `dir`, the document, beside the path "stream.db" for its
// database. Writing to a pipe whose reader has gone must fail, not end the test: SIGPIPE is
// ignored from here on.
struct PipeDocument {
    std::filesystem::path fifo;
    std::filesystem::path db;
    bool made = false;  // the pipe exists

    explicit PipeDocument(const TempDir& dir)
        : fifo(dir.path() / "stream.txt"), db(dir.path() / "stream.db") {
        made = ::mkfifo(fifo.c_str(), 0600) == 0;
        std::signal(SIGPIPE, SIG_IGN);
    }
};

// The writing end of a named pipe, kept open (the document stalls) until the object goes.
// Going, it lets a reader that is still waiting in the kernel see the end of the document (it
// opens the pipe first when it never had), so that a test that fails ends instead of hanging.
class StalledWriter {
  public:
    explicit StalledWriter(std::filesystem::path path) : path_(std::move(path)) {}
    ~StalledWriter() { release(); }
    StalledWriter(const StalledWriter&) = delete;
    StalledWriter& operator=(const StalledWriter&) = delete;

    // Opens the pipe once a reader has it open; false when `gave_up` turns true first.
    bool open(const std::function<bool()>& gave_up) {
        return eventually([&] {
                   fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                   return fd_ >= 0 || errno != ENXIO || gave_up();
               }) &&
               fd_ >= 0;
    }

    // Writes every byte, waiting while the pipe is full.
    bool write(const std::string& bytes) {
        ::fcntl(fd_, F_SETFL, 0);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // True once the reader has taken every byte written.
    bool drained() const {
        int waiting = -1;
        return ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting == 0;
    }

    void release() {
        if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace korvane::test
