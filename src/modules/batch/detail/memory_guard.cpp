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

// What the process's memory cgroup still allows: its limit less its usage, from cgroup v2
// (memory.max, memory.current) or v1 (memory.limit_in_bytes, memory.usage_in_bytes, where no
// limit reads as a huge number); nullopt without a limit.
std::optional<std::uint64_t> cgroup_left() {
    std::ifstream self("/proc/self/cgroup");
    std::string line;
    while (std::getline(self, line)) {
        // "hierarchy:controllers:path"; v2 has hierarchy 0 and no controllers.
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        std::string limit_file;
        std::string usage_file;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            limit_file = "/sys/fs/cgroup" + path + "/memory.max";
            usage_file = "/sys/fs/cgroup" + path + "/memory.current";
        } else if (controllers == "memory") {
            limit_file = "/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes";
            usage_file = "/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes";
        } else {
            continue;
        }
        const std::optional<std::uint64_t> limit = read_number(limit_file.c_str());
        const std::optional<std::uint64_t> used = read_number(usage_file.c_str());
        if (limit && used) return *limit > *used ? *limit - *used : 0;
    }
    return std::nullopt;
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
    // Under a cgroup limit (a container, a systemd slice) the limit may come first.
    if (const std::optional<std::uint64_t> left = cgroup_left()) {
        available = available ? std::min(*available, *left) : *left;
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
