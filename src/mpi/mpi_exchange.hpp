#pragma once

// The processes of a distributed batch and the few ways they talk: all-to-all exchanges of
// byte buffers, reductions, broadcasts and gathers over MPI_COMM_WORLD. Everything that
// crosses a process is bytes written by ByteWriter and read back by ByteReader.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::mpi {

// Appends numbers (LEB128) and strings (length first) to a buffer.
class ByteWriter {
  public:
    explicit ByteWriter(std::string& out) : out_(out) {}
    void number(std::uint64_t value) {
        while (value >= 0x80) {
            out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        out_.push_back(static_cast<char>(value));
    }
    void text(std::string_view bytes) {
        number(bytes.size());
        out_.append(bytes);
    }

  private:
    std::string& out_;
};

// Reads what ByteWriter wrote, in the same order; a buffer that ends too soon raises
// std::runtime_error.
class ByteReader {
  public:
    explicit ByteReader(std::string_view in) : in_(in) {}
    [[nodiscard]] bool done() const { return at_ == in_.size(); }
    std::uint64_t number();
    std::string_view text();

  private:
    std::string_view in_;
    std::size_t at_ = 0;
};

// This process among all of them. MPI must be initialised for as long as it lives.
class Processes {
  public:
    Processes();

    [[nodiscard]] int rank() const { return rank_; }
    [[nodiscard]] int size() const { return size_; }

    // What an exchange brought: the buffers of every sender, by rank, as views of one block.
    struct Received {
        std::string bytes;
        std::vector<std::string_view> from;
    };
    // Each process hands one buffer per process (its own included) and receives the buffers
    // meant for it. Every process must call it the same number of times.
    Received exchange(const std::vector<std::string>& outgoing);
    std::uint64_t sum(std::uint64_t value);
    bool any(bool value);
    // The rank holding the greatest value (the lowest such rank on a tie).
    int rank_of_max(std::uint64_t value);
    void broadcast(std::string& bytes, int root);
    std::uint64_t broadcast(std::uint64_t value, int root);
    // Every process's bytes, by rank, at `root`; empty elsewhere.
    std::vector<std::string> gather(const std::string& bytes, int root);

    // Bytes this process has sent to the others so far.
    [[nodiscard]] std::uint64_t bytes_sent() const { return bytes_sent_; }

  private:
    int rank_ = 0;
    int size_ = 1;
    std::uint64_t bytes_sent_ = 0;
};

}  // namespace korvane::mpi
