#include "base/fresh_pages.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace korvane {

void populate_pages(void* p, std::size_t bytes) noexcept {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    // Only pages that lie wholly in the range: a page shared with other memory is left be.
    const std::uintptr_t first = (at + page - 1) / page * page;
    const std::uintptr_t end = (at + bytes) / page * page;
    if (end > first) {
        (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
}

}  // namespace korvane
