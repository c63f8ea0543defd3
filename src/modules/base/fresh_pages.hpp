#pragma once

#include <cstddef>

namespace korvane {

// Faults in the whole pages of [p, p + bytes) at once, as if written, without changing a
// byte. A buffer just allocated and about to be filled gets its pages in one system call
// instead of one fault each as it is first written: on a virtual machine a fault costs about
// ten microseconds, ten times what the same page costs this way. Only advice: where the
// system cannot do it, the pages fault in when written, as they would have.
void populate_pages(void* p, std::size_t bytes) noexcept;

}  // namespace korvane
