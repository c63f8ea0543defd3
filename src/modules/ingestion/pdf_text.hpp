#pragma once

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
    "PDF support requires the PDF text extractor (poppler-cpp), which this build lacks: "
    "please install the required packages (libpoppler-cpp-dev) and build KORVANE again";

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
// the horizontal tolerance, or a step back to the left, separates words. Words are joined with
// one space, lines with one line feed. The Latin ligatures U+FB00..U+FB06 become their letters.
std::u32string build_page_text(std::span<const PageChar> chars);

// Whether this build reads PDF documents at all.
bool pdf_support_available();

// An open PDF document, read page by page. Construction throws std::runtime_error with the
// system's message for a missing or unreadable file, FormatError when the library cannot open
// the document, and std::runtime_error with PDF_SUPPORT_MISSING in a build without it.
class PdfDocument {
  public:
    explicit PdfDocument(const std::filesystem::path& path);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    [[nodiscard]] int page_count() const;
    // The rebuilt text of the page at index (from 0); throws FormatError when the page cannot
    // be read.
    [[nodiscard]] std::u32string page_text(int index) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane
