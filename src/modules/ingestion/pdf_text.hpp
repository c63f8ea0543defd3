#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

// Grouping tolerances of the page text, in points: a character more than this far right of the
// previous one's right edge starts a new word, and a character whose top edge lies more than
// this far below the previous one's starts a new line.
inline constexpr double PDF_HORIZONTAL_TOLERANCE = 2.0;
inline constexpr double PDF_VERTICAL_TOLERANCE = 3.0;

// Said when a PDF is asked for in a build without the PDF library.
inline constexpr std::string_view PDF_SUPPORT_MISSING =
    "PDF support requires the PDF library (poppler), which this build lacks: "
    "please install the required packages (libpoppler-private-dev) and build KORVANE again";
// Said, with the reason after a colon, when this build's PDF library module (korvane_pdf.so,
// loaded by the first PDF) cannot be loaded.
inline constexpr std::string_view PDF_LIBRARY_NOT_LOADED =
    "cannot read PDF documents: the PDF library of this installation could not be loaded";

// The most characters (blanks not counted) that one page may hold. A dense printed page holds
// some 5,000 and the largest sheets of drawings, maps or tables some hundred thousand: a page
// past this limit is taken for a document made to exhaust the reader. The PDF library lays a
// page out, at some 130 to 350 bytes a character, before its characters can be counted: the
// limit keeps such a page from going further, not the library from laying it out.
inline constexpr std::size_t PDF_PAGE_CHARACTER_LIMIT = 4'194'304;

// One character on a page with its box, in points from the top left corner of the page.
struct PageChar {
    char32_t ch = 0;
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The text that a reader of the page sees, rebuilt from where its characters stand: blank
// characters are dropped; the rest are grouped into lines by their top edges (in ascending
// order) and each line is ordered by left edge, the given order kept on ties; a gap wider than
// the horizontal tolerance, or a step back to the left, separates words. A character that
// repeats the one before it within a quarter of its width and height (text drawn twice to look
// bold) is read once. Words are joined with one space, lines with one line feed. The Latin
// ligatures U+FB00..U+FB06 become their letters.
std::u32string build_page_text(std::span<const PageChar> chars);

// Whether this build reads PDF documents at all.
bool pdf_support_available();

// An open PDF document, read page by page. The file is opened once, when the document is
// made: what the path names later (another file renamed over it, nothing) changes nothing.
// Construction throws std::runtime_error with the system's message for a missing or unreadable
// file, FormatError when the library cannot open the document, std::runtime_error with
// PDF_SUPPORT_MISSING in a build without it, and std::runtime_error starting with
// PDF_LIBRARY_NOT_LOADED when the build's library module cannot be loaded. One document is read by
// one thread at a time.
class PdfDocument {
  public:
    explicit PdfDocument(const std::filesystem::path& path);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    [[nodiscard]] int page_count() const;
    // The rebuilt text of the page at index (from 0), from its characters where they stand in
    // the page's user space, whatever /Rotate turns the page for display. Text drawn in each of
    // the four quarter-turn directions is rebuilt in the frame where it reads left to right,
    // upright text first. Throws FormatError when the page cannot be read, and FormatError
    // "{path}: page {n} holds more than {max_chars} characters" when the library finds more
    // characters on it than max_chars, before any of them is rebuilt.
    [[nodiscard]] std::u32string page_text(int index,
                                           std::size_t max_chars = PDF_PAGE_CHARACTER_LIMIT) const;

    // A second reader of the very file that this document opened (the same bytes, whatever the
    // path names by now), for another thread; nullptr when this system cannot share the opened
    // file. Throws like the constructor when the library cannot open it again.
    [[nodiscard]] std::unique_ptr<PdfDocument> another_reader() const;

  private:
    struct Impl;
    explicit PdfDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane
