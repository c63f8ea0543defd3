#pragma once

// The batch of korvane-cli over several processes: the databases are dealt out by size, every
// process streams its own, and each word, pair and triple is counted by the one process that
// owns the hash of its spelling. Rank 0 prints what korvane-cli batch prints.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/word_filter.hpp"
#include "mpi_exchange.hpp"

namespace korvane::mpi {

struct DistributedBatchOptions {
    bool relationships = false;
    bool sentence = false;
    std::optional<std::uint64_t> seed;
    std::string csv_dir;
    std::uint64_t min_count = 1;  // rows of the CSV tables counted fewer times are left out
    WordFilter filter;
    bool unique_sources = false;  // each source counted once, from the first path given
    // Each source checked against its stored SHA-256 and character count while it streams; a
    // database whose source was altered is skipped.
    bool verify = false;
    bool stats = false;  // rank 0 prints each process's memory, time and bytes on stderr
};

// Runs the batch on every process of the run; each returns the same exit status.
int run_distributed_batch(Processes& processes, const std::vector<std::string>& path_args,
                          const DistributedBatchOptions& options);

// A process that is told to by KORVANE_MPI_TEST_ABORT_RANK (its rank) aborts once it has
// streamed its first database: how the tests make a process die in the middle of a run.
void abort_if_told(int rank);

}  // namespace korvane::mpi
