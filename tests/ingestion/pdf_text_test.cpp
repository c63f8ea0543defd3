#include "ingestion/pdf_text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "ingestion/readers.hpp"
#include "pdf_writer.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

// --- page text from character boxes --------------------------------------------------------

// Characters of one run, each `advance` wide, from `left` on a line whose top is `top`.
std::vector<PageChar> run(std::u32string_view text, double left, double top, double advance = 6) {
    std::vector<PageChar> out;
    for (const char32_t ch : text) {
        out.push_back(PageChar{ch, left, top, left + advance, top + 8});
        left += advance;
    }
    return out;
}

std::vector<PageChar> operator+(std::vector<PageChar> a, const std::vector<PageChar>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LayoutCase {
    const char* label;
    std::vector<PageChar> chars;
    std::u32string text;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class PageLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PageLayout, RebuildsWordsAndLines) {
    EXPECT_EQ(build_page_text(GetParam().chars), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageLayout,
    ::testing::Values(
        LayoutCase{"nothing", {}, U""},
        LayoutCase{"gap_1_5_joins", run(U"ab", 100, 10) + run(U"cd", 113.5, 10), U"abcd"},
        LayoutCase{"gap_2_0_joins", run(U"ab", 100, 10) + run(U"cd", 114, 10), U"abcd"},
        LayoutCase{"gap_2_5_separates", run(U"ab", 100, 10) + run(U"cd", 114.5, 10), U"ab cd"},
        LayoutCase{"overlap_joins", run(U"ab", 100, 10) + run(U"cd", 110, 10), U"abcd"},
        LayoutCase{"tops_2_apart_share_a_line", run(U"ab", 100, 10) + run(U"cd", 120, 12),
                   U"ab cd"},
        LayoutCase{"tops_3_apart_share_a_line", run(U"ab", 100, 10) + run(U"cd", 120, 13),
                   U"ab cd"},
        LayoutCase{"tops_4_apart_make_two_lines", run(U"ab", 100, 10) + run(U"cd", 120, 14),
                   U"ab\ncd"},
        LayoutCase{
            "position_not_stream_order",
            run(U"gh", 130, 40) + run(U"ef", 100, 40) + run(U"cd", 120, 20) + run(U"ab", 100, 20),
            U"ab cd\nef gh"},
        LayoutCase{"equal_left_keeps_given_order",
                   run(U"x", 100, 10) + run(U"y", 100, 10) + run(U"z", 100, 10), U"xyz"},
        LayoutCase{"blanks_dropped_gap_kept",
                   run(U"a \u00A0\tb", 100, 10) + run(U" ", 100, 30) + run(U"c", 100, 50),
                   U"a b\nc"},
        LayoutCase{"only_blanks", run(U" \u3000 ", 100, 10), U""},
        LayoutCase{"ligatures_become_letters",
                   run(U"\uFB01nd", 100, 10) + run(U"o\uFB03ce", 200, 10) +
                       run(U"\uFB00\uFB02\uFB04\uFB05\uFB06", 300, 10),
                   U"find office ffflffl\u017Ftst"},
        LayoutCase{"outside_the_bmp_is_one_character", run(U"\U0001D400b", 100, 10),
                   U"\U0001D400b"},
        LayoutCase{"drawn_again_a_little_aside_reads_once",
                   run(U"ab", 100, 10) + run(U"ab", 101.4, 11.9), U"ab"},
        LayoutCase{"drawn_again_a_quarter_aside_reads_twice",
                   run(U"a", 100, 10) + run(U"a", 101.5, 10), U"aa"},
        LayoutCase{"narrow_repeated_letters_read_twice", run(U"ee", 100, 10, 0.2), U"ee"}));

// --- PDF documents -------------------------------------------------------------------------

class PdfReader : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pdf_support_available()) GTEST_SKIP() << "built without the PDF library";
    }

    [[nodiscard]] std::filesystem::path write(std::string_view name,
                                              const std::string& bytes) const {
        return dir_.write(name, bytes);
    }

    // Every piece, with anything the library printed while they were read.
    static std::vector<DocumentPiece> read_quietly(DocumentPieces pieces) {
        ::testing::internal::CaptureStderr();
        std::vector<DocumentPiece> out;
        try {
            while (auto piece = pieces.next()) out.push_back(std::move(*piece));
        } catch (...) {
            (void)::testing::internal::GetCapturedStderr();
            throw;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        return out;
    }

    test::TempDir dir_;
};

// Words drawn as separate text objects with no space between them, in a shuffled stream
// order: the page reads as it is seen.
std::string layout_page() {
    std::string c;
    c += test::show_text("F2", 10, 100, 694, "ij");    // baseline 4 below "gh": a new line
    c += test::show_text("F2", 10, 128, 700, "ef");    // 2.5 points after "cd": a new word
    c += test::show_text("F2", 10, 100, 700, "ab");    // "ab" ends at 112
    c += test::show_text("F2", 10, 113.5, 700, "cd");  // 1.5 points after "ab": the same word
    c += test::show_text("F2", 10, 200, 698, "gh");    // baseline 2 below: the same line
    return c;
}

TEST_F(PdfReader, OnePiecePerPageWithThePageCount) {
    const auto path = write(
        "doc.pdf", test::make_pdf({layout_page(), "", test::show_text("F1", 12, 72, 72, "end")}));
    const auto pieces = read_quietly(iter_pdf_file(path));
    ASSERT_EQ(pieces.size(), 3U);
    EXPECT_EQ(pieces[0].text, U"abcd ef gh\nij\n");
    EXPECT_EQ(pieces[1].text, U"");  // a page without text still counts
    EXPECT_EQ(pieces[2].text, U"end\n");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].current, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(pieces[i].total, 3);
    }
}

// Characters mapped outside the BMP take two UTF-16 units but one character box, and a
// ligature glyph reads as its letters.
TEST_F(PdfReader, MapsMappedGlyphsToTheirBoxes) {
    std::string c;
    c += test::show_text("F3", 10, 100, 700,
                         "\x01"
                         "b");  // U+1D400 b, 100..112
    c += test::show_text("F2", 10, 114.5, 700, "c");
    c += test::show_text("F3", 10, 100, 680,
                         "\x02"
                         "nd o\x03"
                         "ce");
    const auto pieces = read_quietly(iter_document(write("Glyphs.PDF", test::make_pdf({c}))));
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_EQ(pieces[0].text, U"\U0001D400b c\nfind office\n");
}

// Odd pages are read ahead on a second thread: many pages still come out in order, and a
// sequence abandoned half way ends at once, without waiting for pages nobody asked for.
TEST_F(PdfReader, ManyPagesInOrderAndAbandonedHalfWay) {
    std::vector<std::string> contents;
    for (int i = 1; i <= 9; ++i) {
        contents.push_back(test::show_text("F1", 12, 72, 700, "page" + std::to_string(i)));
    }
    const auto path = write("nine.pdf", test::make_pdf(contents));
    const auto pieces = read_quietly(iter_pdf_file(path));
    ASSERT_EQ(pieces.size(), 9U);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].text, U"page" + std::u32string(1, U'1' + i) + U"\n");
        EXPECT_EQ(pieces[i].current, static_cast<std::int64_t>(i + 1));
    }

    ::testing::internal::CaptureStderr();
    {
        auto partial = iter_pdf_file(path);
        EXPECT_EQ(partial.next()->text, U"page1\n");
        EXPECT_EQ(partial.next()->text, U"page2\n");
    }  // destroyed with the helper reading ahead
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(PdfReader, DocumentWithoutPagesGivesNoPieces) {
    EXPECT_TRUE(read_quietly(iter_pdf_file(write("none.pdf", test::make_pdf({})))).empty());
}

TEST_F(PdfReader, RefusesWhatIsNoPdf) {
    const auto path = write("fake.pdf", "just some text, no PDF at all\n");
    try {
        (void)read_quietly(iter_pdf_file(path));
        FAIL() << "read a file that is no PDF";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
}

// A document whose reading needs no password is read, though it is encrypted; one that asks for
// a password is refused with a message that says so.
TEST_F(PdfReader, EncryptedDocumentReadsWhenItAsksNoPassword) {
    const test::PdfPasswords passwords{"", "owner"};
    const auto path =
        write("open.pdf",
              test::make_pdf({test::show_text("F1", 12, 72, 700, "open text")}, {}, &passwords));
    const auto pieces = read_quietly(iter_pdf_file(path));
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_EQ(pieces[0].text, U"open text\n");
}

TEST_F(PdfReader, PasswordProtectedDocumentIsRefusedSayingSo) {
    const test::PdfPasswords passwords{"secret", "owner"};
    const auto path =
        write("locked.pdf",
              test::make_pdf({test::show_text("F1", 12, 72, 700, "hidden")}, {}, &passwords));
    try {
        (void)read_quietly(iter_pdf_file(path));
        FAIL() << "read a document protected by a password";
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot read PDF document " + path.string() + ": it is protected by a password");
    }
}

// --- characters grouped where each one stands -------------------------------------------------

// One page's content stream and what the page reads. Courier (/F2) glyphs are 6 points wide at
// 10 points, so "base" drawn from x = 100 ends at 124.
struct PageCase {
    const char* label;
    std::string content;
    std::u32string text;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.label; }

class PdfPageText : public ::testing::TestWithParam<PageCase> {
  protected:
    void SetUp() override {
        if (!pdf_support_available()) GTEST_SKIP() << "built without the PDF library";
    }

    test::TempDir dir_;
};

TEST_P(PdfPageText, ReadsEveryCharacterWhereItStands) {
    const PdfDocument document(dir_.write("page.pdf", test::make_pdf({GetParam().content})));
    EXPECT_EQ(document.page_text(0), GetParam().text);
}

// "base" and then "up" drawn without a gap, `rise` points higher, in `size`-point Courier.
std::string base_then_up(double size, double rise, double gap = 0) {
    return test::show_text("F2", size, 100, 700, "base") +
           test::show_text("F2", size, 100 + 2.4 * size + gap, 700 + rise, "up");
}

// Three lines of two words, drawn from the last line up and each line's words right to left,
// with `top` the baseline of the first line.
std::string three_lines(double top) {
    std::string c;
    for (const int line : {2, 0, 1}) {
        const double y = top - 12.0 * line;
        const char* words[3][2] = {{"one", "two"}, {"three", "four"}, {"five", "six"}};
        c += test::show_text("F2", 10, 160, y, words[line][1]);
        c += test::show_text("F2", 10, 100, y, words[line][0]);
    }
    return c;
}

constexpr std::u32string_view THREE_LINES = U"one two\nthree four\nfive six";

INSTANTIATE_TEST_SUITE_P(
    Table, PdfPageText,
    ::testing::Values(
        PageCase{"raised_2_5_stays_on_the_line", base_then_up(10, 2.5), U"baseup"},
        PageCase{"raised_3_0_stays_on_the_line", base_then_up(10, 3.0), U"baseup"},
        PageCase{"raised_3_5_is_a_line_above", base_then_up(10, 3.5), U"up\nbase"},
        PageCase{"raised_9_5_in_20_point_type_is_a_line_above", base_then_up(20, 9.5), U"up\nbase"},
        PageCase{"raised_3_5_after_a_gap_is_a_line_above", base_then_up(10, 3.5, 6), U"up\nbase"},
        PageCase{
            "gap_2_0_joins",
            test::show_text("F2", 10, 100, 700, "ab") + test::show_text("F2", 10, 114, 700, "cd"),
            U"abcd"},
        PageCase{
            "gap_2_5_separates",
            test::show_text("F2", 10, 100, 700, "ab") + test::show_text("F2", 10, 114.5, 700, "cd"),
            U"ab cd"},
        PageCase{"kerned_2_0_within_one_string_joins",
                 "BT /F2 10 Tf 100 700 Td [(ab) -200 (cd)] TJ ET\n", U"abcd"},
        PageCase{"kerned_2_5_within_one_string_separates",
                 "BT /F2 10 Tf 100 700 Td [(ab) -250 (cd)] TJ ET\n", U"ab cd"},
        PageCase{"drawn_bottom_up_and_right_to_left", three_lines(700),
                 std::u32string(THREE_LINES)},
        PageCase{"margin_note_drawn_upwards",
                 three_lines(700) + "q 0 1 -1 0 40 300 cm " +
                     test::show_text("F2", 10, 0, 0, "note") + "Q\n",
                 std::u32string(THREE_LINES) + U"\nnote"},
        PageCase{"drawn_twice_to_look_bold_reads_once",
                 test::show_text("F1", 12, 72, 700, "Heading") +
                     test::show_text("F1", 12, 72.3, 700, "Heading"),
                 U"Heading"},
        PageCase{"squeezed_repeated_letters_read_twice",
                 "BT /F1 12 Tf 72 700 Td 3 Tz (squeezed) Tj ET\n", U"squeezed"},
        PageCase{"empty_page", "", U""},
        PageCase{"only_a_drawn_rectangle", "q 0.5 g 72 72 200 100 re f 0 G 72 300 200 100 re S Q\n",
                 U""}));

// --- pages turned for display -----------------------------------------------------------------

// A page's size and /Rotate, and a content stream that draws THREE_LINES so that they read
// upright where the page is displayed as it asks.
struct TurnCase {
    const char* label;
    test::PageSetup setup;
    std::string content;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.label; }

class PdfTurnedPage : public ::testing::TestWithParam<TurnCase> {
  protected:
    void SetUp() override {
        if (!pdf_support_available()) GTEST_SKIP() << "built without the PDF library";
    }

    test::TempDir dir_;
};

TEST_P(PdfTurnedPage, ReadsAsTheUprightPage) {
    const auto path =
        dir_.write("turned.pdf", test::make_pdf({GetParam().content}, GetParam().setup));
    EXPECT_EQ(PdfDocument(path).page_text(0), std::u32string(THREE_LINES));
}

// Text drawn as on an upright page reads the same however /Rotate turns the page; so does a
// landscape page, by its MediaBox or by content drawn turned a quarter against /Rotate (what
// makers of landscape pages in a portrait document write).
INSTANTIATE_TEST_SUITE_P(
    Table, PdfTurnedPage,
    ::testing::Values(TurnCase{"rotate_0", {612, 792, 0}, three_lines(500)},
                      TurnCase{"rotate_90", {612, 792, 90}, three_lines(500)},
                      TurnCase{"rotate_180", {612, 792, 180}, three_lines(500)},
                      TurnCase{"rotate_270", {612, 792, 270}, three_lines(500)},
                      TurnCase{"rotate_minus_90", {612, 792, -90}, three_lines(500)},
                      TurnCase{"landscape_media_box", {792, 612, 0}, three_lines(500)},
                      TurnCase{"rotate_90_content_turned_back",
                               {612, 792, 90},
                               "q 0 1 -1 0 612 0 cm\n" + three_lines(500) + "Q\n"},
                      TurnCase{"rotate_270_content_turned_back",
                               {612, 792, 270},
                               "q 0 -1 1 0 0 792 cm\n" + three_lines(500) + "Q\n"}));

TEST(PdfWithoutLibrary, AsksForTheLibrary) {
    if (pdf_support_available()) GTEST_SKIP() << "built with the PDF library";
    test::TempDir dir;
    const auto path = dir.write("doc.pdf", test::make_pdf({}));
    try {
        (void)iter_document(path).next();
        FAIL() << "read a PDF without the library";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), PDF_SUPPORT_MISSING);
    }
}

}  // namespace
}  // namespace korvane
