#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "batch/detail/flat_count_table.hpp"

namespace korvane {

// Keeps a batch within the memory the system has: each table asks before it grows, and a
// growth that would not fit ends the batch with a message that says how much it needed and
// how much there was, before the system's out-of-memory killer ends the process instead.
//
// Without a cap, what is available is the system's MemAvailable (lowered to what the cgroup
// still allows, where it sets a limit), less a margin for everything else. A cap, for tests,
// bounds the bytes this guard grants in all.
class MemoryGuard final : public GrowthGuard {
  public:
    explicit MemoryGuard(std::optional<std::uint64_t> cap = std::nullopt) : cap_(cap) {}

    // The cap named by KORVANE_BATCH_MEMORY_LIMIT (bytes), if set.
    static std::optional<std::uint64_t> cap_from_environment();

    // Raises std::runtime_error "Not enough memory for this batch: ..." unless `bytes` more,
    // with `ahead` bytes that are certain to follow, fit in what is available.
    void before_growing(std::size_t bytes, std::size_t ahead) override;

    // Bytes the system could still give this process: MemAvailable and the cgroup's limit
    // less its usage, whichever is smaller; nullopt when neither can be read.
    static std::optional<std::uint64_t> system_available();

  private:
    std::optional<std::uint64_t> cap_;
    std::atomic<std::uint64_t> granted_{0};
};

}  // namespace korvane
