#include "batch/detail/populated_allocator.hpp"

#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include <sys/mman.h>

#include "base/fresh_pages.hpp"

namespace korvane::detail {

void* map_zeroed(std::size_t length) {
    // A huge block is left to fault in by huge pages; a medium one is faulted in whole now.
    const int populate = length >= HUGE_PAGE ? 0 : MAP_POPULATE;
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (length >= HUGE_PAGE) (void)::madvise(p, length, MADV_HUGEPAGE);
    return p;
}

void* remap_grown(void* p, std::size_t old_length, std::size_t new_length) {
    if (old_length < HUGE_PAGE && new_length >= HUGE_PAGE) {
        // A block that leaves the medium sizes is copied to a mapping of its own: remapped, its
        // small pages would stay, and the rest of the huge page they stand in could then only
        // fault in a small page at a time (the rest of a 2 MiB block, 256 faults, where one
        // would do). The copy is of less than 2 MiB.
        void* fresh = map_zeroed(new_length);
        std::memcpy(fresh, p, old_length);
        unmap(p, old_length);
        return fresh;
    }
    void* moved = remap_unpopulated(p, old_length, new_length);
    if (new_length < HUGE_PAGE) {
        // The new pages at once, as a medium block is mapped.
        populate_pages(static_cast<char*>(moved) + old_length, new_length - old_length);
    }
    return moved;
}

void* remap_unpopulated(void* p, std::size_t old_length, std::size_t new_length) {
    void* moved = ::mremap(p, old_length, new_length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    if (new_length >= HUGE_PAGE) (void)::madvise(moved, new_length, MADV_HUGEPAGE);
    return moved;
}

FaultingAhead::FaultingAhead(void* p, std::size_t length) {
    try {
        thread_ = std::thread([p, length] { populate_pages(p, length); });
    } catch (const std::system_error&) {
        // No thread: the pages fault in when first written, as they would have.
    }
}

bool remap_shrunk(void* p, std::size_t old_length, std::size_t new_length) noexcept {
    // Without MREMAP_MAYMOVE: shrinking never moves a mapping.
    return ::mremap(p, old_length, new_length, 0) != MAP_FAILED;
}

void unmap(void* p, std::size_t length) noexcept { (void)::munmap(p, length); }

}  // namespace korvane::detail
