/*
 * Wraps MPI's collective calls over MPI_COMM_WORLD and decodes the byte messages they carry. Data
 * of varying length moves in two steps: lengths are shared first, then buffers are sized from them
 * and the bytes follow, placed by offsets that are running totals of the lengths. MPI matches
 * collective calls by their order, so the processes have to make the same sequence of calls, with
 * the same root where there is one; a process that leaves one out can keep the others waiting. The
 * sending methods add their payload to the shared counter bytes_sent_.
 */
#include "mpi_exchange.hpp"

#include <climits>
#include <stdexcept>

#include <mpi.h>

namespace korvane::mpi {

namespace {

// These MPI calls take counts and offsets as int, so 2,147,483,647 is the largest that passes; one
// more throws here instead of turning negative in the cast.
int as_count(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error("a message of more than 2 GiB between processes");
    return static_cast<int>(bytes);
}

// MPI's default error handler aborts before a failed call returns, so this throws only where the
// handler has been set to return codes.
void check(int code, const char* what) {
    if (code != MPI_SUCCESS) throw std::runtime_error(std::string("MPI ") + what + " failed");
}

}  // namespace

std::uint64_t ByteReader::number() {
    std::uint64_t value = 0;
    // Seven bits per byte, lowest group first: 0xAC 0x02 gives 44, then 2 << 7 = 256, together
    // 300. Shifts 0 to 63 allow ten bytes; a tenth byte that still has its continuation bit set
    // leads to the throw below.
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (at_ >= in_.size()) throw std::runtime_error("a message between processes ended early");
        const auto byte = static_cast<unsigned char>(in_[at_++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    throw std::runtime_error("a malformed number in a message between processes");
}

std::string_view ByteReader::text() {
    const std::uint64_t n = number();
    // Compares with what is left rather than testing at_ + n, which a huge n could wrap round. at_
    // never passes the end, so the subtraction cannot go below zero.
    if (n > in_.size() - at_) throw std::runtime_error("a message between processes ended early");
    // A view into the reader's input, not a copy: the buffer behind it has to outlive the result.
    const std::string_view bytes = in_.substr(at_, n);
    at_ += n;
    return bytes;
}

Processes::Processes() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
}

// `outgoing` needs an entry for each rank, since it is indexed up to size_ - 1; an empty string
// stands for nothing to send.
Processes::Received Processes::exchange(const std::vector<std::string>& outgoing) {
    const auto n = static_cast<std::size_t>(size_);
    std::vector<int> send_counts(n);
    std::vector<int> send_offsets(n);
    std::size_t sending = 0;
    for (const std::string& buffer : outgoing) sending += buffer.size();
    std::string send;
    send.reserve(sending);
    for (std::size_t to = 0; to < n; ++to) {
        // The offset is taken before the append: buffers of 3, 0 and 5 bytes get offsets 0, 3 and
        // 3.
        send_offsets[to] = as_count(send.size());
        send_counts[to] = as_count(outgoing[to].size());
        send += outgoing[to];
        // The process's own buffer goes through the exchange too but is not counted as sent.
        if (to != static_cast<std::size_t>(rank_)) bytes_sent_ += outgoing[to].size();
    }
    std::vector<int> receive_counts(n);
    // Each process learns how much every other will send it; without these counts it could not
    // size or divide its receive block.
    check(MPI_Alltoall(send_counts.data(), 1, MPI_INT, receive_counts.data(), 1, MPI_INT,
                       MPI_COMM_WORLD),
          "all-to-all");
    std::vector<int> receive_offsets(n);
    std::size_t total = 0;
    for (std::size_t from = 0; from < n; ++from) {
        receive_offsets[from] = as_count(total);
        total += static_cast<std::size_t>(receive_counts[from]);
    }
    Received received;
    received.bytes.assign(total, '\0');
    check(MPI_Alltoallv(send.data(), send_counts.data(), send_offsets.data(), MPI_BYTE,
                        received.bytes.data(), receive_counts.data(), receive_offsets.data(),
                        MPI_BYTE, MPI_COMM_WORLD),
          "all-to-all");
    const std::string_view all(received.bytes);
    // Pushed in rank order, empty buffers included, so that from[r] belongs to rank r.
    for (std::size_t from = 0; from < n; ++from) {
        received.from.push_back(all.substr(static_cast<std::size_t>(receive_offsets[from]),
                                           static_cast<std::size_t>(receive_counts[from])));
    }
    return received;
}

std::uint64_t Processes::sum(std::uint64_t value) {
    std::uint64_t total = 0;
    check(MPI_Allreduce(&value, &total, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD), "reduction");
    bytes_sent_ += sizeof value;
    return total;
}

bool Processes::any(bool value) {
    int mine = value ? 1 : 0;
    int result = 0;
    check(MPI_Allreduce(&mine, &result, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD), "reduction");
    bytes_sent_ += sizeof mine;
    return result != 0;
}

int Processes::rank_of_max(std::uint64_t value) {
    std::uint64_t greatest = 0;
    check(MPI_Allreduce(&value, &greatest, 1, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD), "reduction");
    // Processes without the greatest value offer size_, which is above every rank and so cannot
    // win the minimum. Values 4, 9, 9 on three processes offer 3, 1, 2, and all get rank 1.
    int mine = value == greatest ? rank_ : size_;
    int lowest = 0;
    check(MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD), "reduction");
    bytes_sent_ += sizeof value + sizeof mine;
    return lowest;
}

void Processes::broadcast(std::string& bytes, int root) {
    // The length goes first so that the receivers can make room; at the root the resize changes
    // nothing. As all processes then hold the same length, one too large for int throws on each of
    // them.
    std::uint64_t size = broadcast(static_cast<std::uint64_t>(bytes.size()), root);
    bytes.resize(size);
    check(MPI_Bcast(bytes.data(), as_count(bytes.size()), MPI_BYTE, root, MPI_COMM_WORLD),
          "broadcast");
    // Counted at the root as one copy per other process, however MPI routes it: 10 bytes among 4
    // processes add 30, besides 24 for the length.
    if (rank_ == root) bytes_sent_ += bytes.size() * static_cast<std::uint64_t>(size_ - 1);
}

std::uint64_t Processes::broadcast(std::uint64_t value, int root) {
    check(MPI_Bcast(&value, 1, MPI_UINT64_T, root, MPI_COMM_WORLD), "broadcast");
    if (rank_ == root) bytes_sent_ += sizeof value * static_cast<std::uint64_t>(size_ - 1);
    return value;
}

std::vector<std::string> Processes::gather(const std::string& bytes, int root) {
    const auto n = static_cast<std::size_t>(size_);
    int mine = as_count(bytes.size());
    std::vector<int> counts(n);
    // Only the root's counts are filled. Elsewhere they stay zero, and so do the offsets and total
    // derived from them, which MPI ignores there.
    check(MPI_Gather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, root, MPI_COMM_WORLD), "gather");
    std::vector<int> offsets(n);
    std::size_t total = 0;
    for (std::size_t from = 0; from < n; ++from) {
        offsets[from] = as_count(total);
        total += static_cast<std::size_t>(counts[from]);
    }
    std::string all(rank_ == root ? total : 0, '\0');
    check(MPI_Gatherv(bytes.data(), mine, MPI_BYTE, all.data(), counts.data(), offsets.data(),
                      MPI_BYTE, root, MPI_COMM_WORLD),
          "gather");
    if (rank_ != root) {
        bytes_sent_ += bytes.size();
        return {};
    }
    std::vector<std::string> parts(n);
    for (std::size_t from = 0; from < n; ++from) {
        parts[from] = all.substr(static_cast<std::size_t>(offsets[from]),
                                 static_cast<std::size_t>(counts[from]));
    }
    return parts;
}

}  // namespace korvane::mpi
