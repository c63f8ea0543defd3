#include "base/fresh_pages.hpp"

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Faulting pages in must never change what they hold: the buffers it is used on may already
// hold bytes, in part of a page or (for a buffer reused) in all of it. Ranges that start and
// end inside a page, span one, and hold none whole.
TEST(FreshPages, PopulatingKeepsEveryByte) {
    std::vector<unsigned char> buffer(1 << 20);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<unsigned char>(i * 7 + 1);
    const std::vector<unsigned char> before = buffer;
    const struct {
        std::size_t from, bytes;
    } cases[] = {{0, buffer.size()}, {1, buffer.size() - 1}, {4095, 4098}, {100, 50}, {0, 0}};
    for (const auto& c : cases) {
        populate_pages(buffer.data() + c.from, c.bytes);
        EXPECT_EQ(buffer, before) << "from " << c.from << ", " << c.bytes << " bytes";
    }
}

}  // namespace
}  // namespace korvane
