#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace korvane {

// An allocator for large tables and buffers that asks the kernel to map every page at once
// (MAP_POPULATE) instead of taking one page fault per 4 KiB on first touch. On virtual machines
// where a fault is expensive this makes a large table's growth many times cheaper; elsewhere it
// costs nothing. Small blocks go through malloc as usual.
template <class T>
class PopulatedAllocator {
  public:
    using value_type = T;
    static constexpr std::size_t MAP_THRESHOLD = 256 * 1024;

    PopulatedAllocator() noexcept = default;
    template <class U>
    PopulatedAllocator(const PopulatedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= MAP_THRESHOLD) {
            void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        void* p = std::malloc(bytes == 0 ? 1 : bytes);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= MAP_THRESHOLD) {
            ::munmap(p, bytes);
        } else {
            std::free(p);
        }
    }

    template <class U>
    friend bool operator==(const PopulatedAllocator&, const PopulatedAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace korvane
