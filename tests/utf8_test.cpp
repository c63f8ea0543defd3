/*
 * Checks that strict UTF-8 conversion round-trips valid text and throws FormatError, naming the
 * byte offset, for each ill-formed sequence in the table.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

#include "errors.hpp"

namespace korvane {
namespace {

TEST(Utf8, RoundTripsEveryPlane) {
    const std::u32string text = U"a\u00E9\u4E2D\U0001F600\U0010FFFD";
    EXPECT_EQ(to_utf8(text), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBD");
    EXPECT_EQ(from_utf8(to_utf8(text)), text);
}

class Utf8Invalid : public ::testing::TestWithParam<std::string> {};

TEST_P(Utf8Invalid, IsRefusedWithTheOffset) {
    // The two bytes of "ok" put the fault at offset 2, so an offset of zero would not pass.
    try {
        (void)from_utf8("ok" + GetParam());
        // Reached only if decoding returns normally; the test then fails.
        FAIL() << "accepted invalid UTF-8";
    } catch (const FormatError& e) {
        // Looks only for the offset, so the rest of the message may change.
        EXPECT_NE(std::string(e.what()).find("byte offset 2"), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8Invalid,
                         ::testing::Values(std::string("\xC0\xAF"),          // overlong
                                           std::string("\xED\xA0\x80"),      // encoded surrogate
                                           std::string("\xF4\x90\x80\x80"),  // above U+10FFFF
                                           std::string("\xE4\xB8"),          // truncated
                                           std::string("\x80"),              // stray continuation
                                           std::string("\xFF")));

}  // namespace
}  // namespace korvane
