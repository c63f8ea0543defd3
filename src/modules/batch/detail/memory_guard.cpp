#include "batch/detail/memory_guard.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "text/text_format.hpp"

namespace korvane {

namespace {

// Left for the rest of the system when the batch grows: an eighth of what was available,
// at least 256 MiB.
constexpr std::uint64_t MIN_MARGIN = std::uint64_t{256} << 20;

std::optional<std::uint64_t> read_number(const char* path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word == "max") return std::nullopt;
    try {
        return std::stoull(word);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An amount for the message: MiB from 10 MiB on, else KiB; rounded up when `up`.
std::string amount(std::uint64_t bytes, bool up) {
    const unsigned shift = bytes >= (std::uint64_t{10} << 20) ? 20 : 10;
    const std::uint64_t unit = std::uint64_t{1} << shift;
    const std::uint64_t n = up ? (bytes + unit - 1) >> shift : bytes >> shift;
    return group_thousands(n) + (shift == 20 ? " MiB" : " KiB");
}

}  // namespace

std::optional<std::uint64_t> MemoryGuard::cap_from_environment() {
    const char* value = std::getenv("KORVANE_BATCH_MEMORY_LIMIT");
    if (value == nullptr || *value == '\0') return std::nullopt;
    try {
        return std::stoull(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::uint64_t> MemoryGuard::system_available() {
    std::optional<std::uint64_t> available;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") {
            available = kib * 1024;
            break;
        }
    }
    // Under a cgroup v2 limit (a container, a systemd slice) the limit may come first.
    const std::optional<std::uint64_t> limit = read_number("/sys/fs/cgroup/memory.max");
    const std::optional<std::uint64_t> used = read_number("/sys/fs/cgroup/memory.current");
    if (limit && used) {
        const std::uint64_t left = *limit > *used ? *limit - *used : 0;
        available = available ? std::min(*available, left) : left;
    }
    return available;
}

void MemoryGuard::before_growing(std::size_t bytes, std::size_t ahead) {
    const std::uint64_t needed = std::uint64_t{bytes} + ahead;
    std::uint64_t available = 0;
    if (cap_) {
        const std::uint64_t granted = granted_.load(std::memory_order_relaxed);
        available = *cap_ > granted ? *cap_ - granted : 0;
    } else {
        const std::optional<std::uint64_t> system = system_available();
        if (!system) return;  // nothing to go by: the batch goes on as it would without a guard
        const std::uint64_t margin = std::max(MIN_MARGIN, *system / 8);
        available = *system > margin ? *system - margin : 0;
    }
    if (needed > available) {
        throw std::runtime_error(
            "Not enough memory for this batch: its word pairs and triples need " +
            amount(needed, true) + " more, and " + amount(available, false) +
            " are available. Analyse fewer databases at once.");
    }
    granted_.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace korvane
