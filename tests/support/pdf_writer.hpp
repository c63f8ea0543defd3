#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::test {

// A minimal PDF writer: numbered objects, a correct cross-reference table and a trailer. Pages
// use the standard-14 fonts, whose metrics every reader has built in, so that glyph positions
// are exact without embedding anything.
class PdfWriter {
  public:
    // Reserves the next object number; its body is given later with set().
    int reserve() {
        bodies_.emplace_back();
        return static_cast<int>(bodies_.size());
    }

    void set(int number, std::string body) {
        bodies_[static_cast<std::size_t>(number - 1)] = std::move(body);
    }

    int add(std::string body) {
        const int n = reserve();
        set(n, std::move(body));
        return n;
    }

    int add_stream(std::string_view dictionary_entries, std::string_view data) {
        return add("<< " + std::string(dictionary_entries) + " /Length " +
                   std::to_string(data.size()) + " >>\nstream\n" + std::string(data) +
                   "\nendstream");
    }

    // The whole file, with the catalog object as the trailer's root.
    [[nodiscard]] std::string finish(int root) const {
        std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < bodies_.size(); ++i) {
            offsets.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
        }
        const std::size_t xref = out.size();
        out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
        for (const std::size_t offset : offsets) {
            char entry[24];
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
            out += entry;
        }
        out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " +
               std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

  private:
    std::vector<std::string> bodies_;
};

// Font resource names available to every page made by make_pdf().
//   /F1 Helvetica and /F2 Courier, WinAnsiEncoding;
//   /F3 Courier whose codes 1, 2 and 3 are glyphs of the usual width, with a ToUnicode map
//       that makes them U+1D400 (outside the BMP), U+FB01 and U+FB03 (ligatures).
// Each string in page_contents is one page's content stream (empty: a page without content).
inline std::string make_pdf(const std::vector<std::string>& page_contents) {
    PdfWriter pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int f1 = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int f2 =
        pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
        "3 beginbfchar\n<01> <D835DC00>\n<02> <FB01>\n<03> <FB03>\nendbfchar\n"
        "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
    const int to_unicode = pdf.add_stream("", cmap);
    const int f3 = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding << /Type /Encoding "
        "/BaseEncoding /WinAnsiEncoding /Differences [1 /A /B /C] >> /ToUnicode " +
        std::to_string(to_unicode) + " 0 R >>");
    const std::string resources = "<< /Font << /F1 " + std::to_string(f1) + " 0 R /F2 " +
                                  std::to_string(f2) + " 0 R /F3 " + std::to_string(f3) +
                                  " 0 R >> >>";
    std::string kids;
    for (const std::string& content : page_contents) {
        const int stream = pdf.add_stream("", content);
        const int page = pdf.add("<< /Type /Page /Parent " + std::to_string(pages) +
                                 " 0 R /MediaBox [0 0 612 792] /Resources " + resources +
                                 " /Contents " + std::to_string(stream) + " 0 R >>");
        kids += std::to_string(page) + " 0 R ";
    }
    pdf.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(page_contents.size()) + " >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return pdf.finish(catalog);
}

// A content-stream fragment that shows one string in a font at a position (points from the
// bottom left of the page). The string is written as a hexadecimal PDF string, so any byte is
// safe.
inline std::string show_text(std::string_view font, double size, double x, double y,
                             std::string_view bytes) {
    char head[96];
    std::snprintf(head, sizeof head, "BT /%.*s %g Tf %g %g Td <", static_cast<int>(font.size()),
                  font.data(), size, x, y);
    std::string out = head;
    for (const char c : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
        out += hex;
    }
    return out + "> Tj ET\n";
}

// Pages of the given size in points, each with one content stream from page_contents, and the
// one font resource /F2, Courier with WinAnsiEncoding (3 points a glyph at 5 points).
inline std::string make_sized_pdf(const std::vector<std::string>& page_contents, double width,
                                  double height) {
    PdfWriter pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int f2 =
        pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
    char box[64];
    std::snprintf(box, sizeof box, "[0 0 %g %g]", width, height);
    std::string kids;
    for (const std::string& content : page_contents) {
        const int stream = pdf.add_stream("", content);
        const int page =
            pdf.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox " + box +
                    " /Resources << /Font << /F2 " + std::to_string(f2) + " 0 R >> >> /Contents " +
                    std::to_string(stream) + " 0 R >>");
        kids += std::to_string(page) + " 0 R ";
    }
    pdf.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(page_contents.size()) + " >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return pdf.finish(catalog);
}

// A PDF of `page_count` pages that each draw `lines` lines of `per_line` letters without a
// space (one word a line) in Courier 5 pt, 6 points apart, on pages just large enough: many
// characters at little cost to the PDF library, which lays out such a page at some 130 bytes a
// character. Line n of a page starts with the n-th letter of a..z and runs on through the
// alphabet, over and over.
inline std::string make_dense_pdf(int page_count, int lines, int per_line) {
    std::string content = "BT /F2 5 Tf 6 TL 10 " + std::to_string(lines * 6 + 10) + " Td\n";
    for (int n = 0; n < lines; ++n) {
        content += '(';
        for (int i = 0; i < per_line; ++i) content += static_cast<char>('a' + (n + i) % 26);
        content += ") '\n";
    }
    content += "ET\n";
    return make_sized_pdf(std::vector<std::string>(static_cast<std::size_t>(page_count), content),
                          per_line * 3.0 + 20, lines * 6.0 + 20);
}

}  // namespace korvane::test
