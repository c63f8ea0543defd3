/*
 * Checks strict UTF-8 conversion and validation against fixed bytes. A table of ill-formed
 * sequences goes through both decoding and validation, and refusal() turns each outcome into a
 * string, so one comparison covers both the verdict and the exact message.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace korvane {
namespace {

TEST(Utf8, RoundTripsEveryPlane) {
    // One character of each encoded length from one to four bytes, then a second of four bytes
    // near the upper limit, U+10FFFF.
    const std::u32string text = U"a\u00E9\u4E2D\U0001F600\U0010FFFD";
    EXPECT_EQ(to_utf8(text), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBD");
    EXPECT_EQ(from_utf8(to_utf8(text)), text);
}

class Utf8Invalid : public ::testing::TestWithParam<std::string> {};

// Only FormatError counts as a refusal; another exception type escapes and fails the test.
std::string refusal(void (*check)(const std::string&), const std::string& bytes) {
    try {
        check(bytes);
    } catch (const FormatError& e) {
        return e.what();
    }
    return "accepted";
}

void decode(const std::string& bytes) { (void)from_utf8(bytes); }
// The 1000 is added to the reported offset: a fault after 7 letters is reported at 1007.
void validate(const std::string& bytes) { validate_utf8(bytes, 1000); }

TEST_P(Utf8Invalid, IsRefusedWithTheOffset) {
    EXPECT_EQ(refusal(decode, "ok" + GetParam()), "invalid UTF-8 byte sequence at byte offset 2");
    // Validation alone refuses the same bytes with the same message, past a run of ASCII
    // that it takes eight bytes at a time and with a valid sequence after the fault.
    for (const std::size_t lead : {0, 7, 8, 9, 23}) {
        const std::string bytes = std::string(lead, 'a') + GetParam() + "\u00E9tail";
        EXPECT_EQ(refusal(validate, bytes),
                  "invalid UTF-8 byte sequence at byte offset " + std::to_string(1000 + lead));
    }
}

TEST(Utf8, ValidationAcceptsWhatDecodes) {
    const std::string text = to_utf8(U"plain ascii text, then \u00E9\u4E2D\U0001F600\U0010FFFD.");
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const std::string head = text.substr(0, cut);
        // A cut before a trail byte would split a character, as between C3 and A9, so it is
        // skipped.
        if (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) continue;
        EXPECT_EQ(refusal(validate, head), "accepted") << cut;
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
