#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

namespace korvane {

namespace detail {
// Blocks of this many bytes and more are mapped rather than taken from malloc, with their
// pages at once: faulting in sixteen pages one by one costs more than that on a virtual
// machine (the tables of words of a batch's databases, of this size, were recorded in 5.4 ms
// instead of 7.7).
inline constexpr std::size_t MAP_THRESHOLD = 64 * 1024;
inline constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;

// The system calls behind the mapped blocks, out of line (populated_allocator.cpp) so that
// <sys/mman.h> stays out of every header; each runs once per block of 64 KiB or more, never
// per element. All raise std::bad_alloc when the system refuses.
//
// `length` zeroed bytes: of HUGE_PAGE and more, advised to use huge pages (the length should
// be whole huge pages); below that, with every page faulted in at once.
void* map_zeroed(std::size_t length);
// Grows a block from map_zeroed to `new_length` bytes, moving its pages if it must, advised
// as map_zeroed advises a block of that length; the new bytes are zero. A block that grows
// from below HUGE_PAGE to HUGE_PAGE or more is copied to a fresh mapping instead.
void* remap_grown(void* p, std::size_t old_length, std::size_t new_length);
// Grows a block from map_zeroed to `new_length` bytes, moving its pages if it must, with the
// new pages left to fault in later (see FaultingAhead).
void* remap_unpopulated(void* p, std::size_t old_length, std::size_t new_length);
// Gives back the pages of a block from map_zeroed past `new_length` bytes (not 0); it stays in
// place. False, with the block whole, when the system refuses.
bool remap_shrunk(void* p, std::size_t old_length, std::size_t new_length) noexcept;
void unmap(void* p, std::size_t length) noexcept;

// Faults in a range of pages on a thread of its own, so that the thread that writes them later
// finds them there: on a virtual machine a fresh page costs far more to fault in and zero than
// to write. Only advice: where the system cannot do it, the pages fault in when first written.
// The range must stay mapped until finish() has returned, which the destructor calls.
class FaultingAhead {
  public:
    FaultingAhead() = default;
    FaultingAhead(void* p, std::size_t length);
    ~FaultingAhead() { finish(); }
    FaultingAhead(FaultingAhead&&) noexcept = default;
    FaultingAhead& operator=(FaultingAhead&& other) noexcept {
        finish();
        thread_ = std::move(other.thread_);
        return *this;
    }
    // Waits until the pages are in.
    void finish() noexcept {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::thread thread_;  // none where the system gave no thread
};
}  // namespace detail

// An allocator for large tables and buffers. On virtual machines a fresh 4 KiB page is
// expensive to fault in and then to write (tens of microseconds each, even when mapped ahead),
// while a 2 MiB transparent huge page is not: so blocks of 2 MiB and more are mapped in whole
// huge pages (the length rounded up to 2 MiB, which also lets the kernel align them), and
// medium blocks are mapped with every page at once (MAP_POPULATE) instead of one fault per page.
// Small blocks go through malloc as usual. Where huge pages are switched off the advice is
// ignored and this is an ordinary mapping.
template <class T>
class PopulatedAllocator {
  public:
    using value_type = T;
    static constexpr std::size_t MAP_THRESHOLD = detail::MAP_THRESHOLD;
    static constexpr std::size_t HUGE_PAGE = detail::HUGE_PAGE;

    PopulatedAllocator() noexcept = default;
    template <class U>
    PopulatedAllocator(const PopulatedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= MAP_THRESHOLD)
            return static_cast<T*>(detail::map_zeroed(mapped_length(bytes)));
        void* p = std::malloc(bytes == 0 ? 1 : bytes);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= MAP_THRESHOLD) {
            detail::unmap(p, mapped_length(bytes));
        } else {
            std::free(p);
        }
    }

    template <class U>
    friend bool operator==(const PopulatedAllocator&, const PopulatedAllocator<U>&) noexcept {
        return true;
    }

  private:
    static std::size_t mapped_length(std::size_t bytes) {
        return bytes >= HUGE_PAGE ? (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE : bytes;
    }
};

// A zero-filled array of plain values that can grow in place: a large one is mapped as
// PopulatedAllocator maps it (a medium one with its pages at once, a large one in huge pages),
// and grows by remapping its pages (moved, never copied), so a table that grows needs no second
// copy of itself on the way.
template <class T>
class GrowableArray {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    GrowableArray() = default;
    GrowableArray(const GrowableArray& other) {
        extend(other.size_);
        if (size_ != 0) std::memcpy(static_cast<void*>(data_), other.data_, size_ * sizeof(T));
    }
    GrowableArray(GrowableArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          mapped_(std::exchange(other.mapped_, 0)),
          ahead_(std::move(other.ahead_)) {}
    GrowableArray& operator=(GrowableArray other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(mapped_, other.mapped_);
        std::swap(ahead_, other.ahead_);
        return *this;
    }
    ~GrowableArray() { release(); }

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    // Grows to n elements; the old ones keep their values and the new ones are zero.
    void extend(std::size_t n) {
        if (n <= size_) return;
        const std::size_t bytes = n * sizeof(T);
        if (mapped_ != 0) {
            // Bytes past size_ within the mapping were never written, so they are still zero.
            if (bytes > mapped_) {
                ahead_.finish();
                const std::size_t length = mapped_length(bytes);
                data_ = static_cast<T*>(detail::remap_grown(data_, mapped_, length));
                mapped_ = length;
            }
        } else if (bytes >= MAP_THRESHOLD) {
            const std::size_t length = mapped_length(bytes);
            void* p = detail::map_zeroed(length);
            if (size_ != 0) std::memcpy(p, static_cast<const void*>(data_), size_ * sizeof(T));
            std::free(data_);
            data_ = static_cast<T*>(p);
            mapped_ = length;
        } else {
            void* p = std::realloc(static_cast<void*>(data_), bytes);
            if (!p) throw std::bad_alloc();
            data_ = static_cast<T*>(p);
            std::memset(static_cast<void*>(data_ + size_), 0, bytes - size_ * sizeof(T));
        }
        size_ = n;
    }

    // Maps room for n elements now, and has another thread fault its pages in while this one
    // goes on, so that growing to n later costs no faults. For a mapped array only (else
    // nothing happens); the room is kept until the array shrinks or goes.
    void fault_in_ahead(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (mapped_ == 0 || bytes <= mapped_) return;
        ahead_.finish();
        const std::size_t length = mapped_length(bytes);
        data_ = static_cast<T*>(detail::remap_unpopulated(data_, mapped_, length));
        ahead_ = detail::FaultingAhead(reinterpret_cast<char*>(data_) + mapped_, length - mapped_);
        mapped_ = length;
    }

    // Shrinks to n elements, giving the memory past them back to the system where it is whole
    // pages of a mapping.
    void shrink(std::size_t n) {
        if (n >= size_) return;
        const std::size_t bytes = n * sizeof(T);
        if (mapped_ != 0) {
            ahead_.finish();
            const std::size_t length = std::max(PAGE, mapped_length(bytes));
            if (length < mapped_ && detail::remap_shrunk(data_, mapped_, length)) mapped_ = length;
            // What lies past the elements within the mapping must read as zero for extend().
            std::memset(reinterpret_cast<char*>(data_) + bytes, 0, mapped_ - bytes);
        } else {
            void* p = std::realloc(static_cast<void*>(data_), bytes == 0 ? 1 : bytes);
            if (p) data_ = static_cast<T*>(p);  // else the larger block serves on
        }
        size_ = n;
    }

  private:
    static constexpr std::size_t MAP_THRESHOLD = PopulatedAllocator<T>::MAP_THRESHOLD;
    static constexpr std::size_t HUGE_PAGE = PopulatedAllocator<T>::HUGE_PAGE;
    static constexpr std::size_t PAGE = 4096;

    static std::size_t mapped_length(std::size_t bytes) {
        const std::size_t unit = bytes >= HUGE_PAGE ? HUGE_PAGE : PAGE;
        return (bytes + unit - 1) / unit * unit;
    }

    void release() noexcept {
        ahead_.finish();
        if (mapped_ != 0) {
            detail::unmap(data_, mapped_);
        } else {
            std::free(data_);
        }
        data_ = nullptr;
        size_ = 0;
        mapped_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;       // bytes mapped; 0 while the block comes from malloc
    detail::FaultingAhead ahead_;  // pages past size_ being faulted in
};

}  // namespace korvane
