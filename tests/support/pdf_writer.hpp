#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::test {

// A minimal PDF writer: numbered objects, a correct cross-reference table and a trailer. Pages
// use the standard-14 fonts, whose metrics every reader has built in, so that glyph positions
// are exact without embedding anything.
class PdfWriter {
  public:
    // From now on, the data of every stream added is encrypted with the RC4 key of its object,
    // made from this 40-bit document key (the standard security handler, revision 2).
    void encrypt_streams(std::array<unsigned char, 5> document_key) {
        document_key_ = document_key;
        encrypted_ = true;
    }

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
        const int n = reserve();
        const std::string bytes = encrypted_ ? rc4(object_key(n), data) : std::string(data);
        set(n, "<< " + std::string(dictionary_entries) + " /Length " +
                   std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream");
        return n;
    }

    // The whole file, with the catalog object as the trailer's root and any further trailer
    // entries (an /Encrypt reference and the /ID).
    [[nodiscard]] std::string finish(int root, std::string_view trailer_entries = {}) const {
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
               std::to_string(root) + " 0 R" +
               (trailer_entries.empty() ? "" : " " + std::string(trailer_entries)) +
               " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

    // RC4, which the standard security handler of revision 2 uses. OpenSSL keeps it only in its
    // legacy provider; it is short enough to write out here.
    static std::string rc4(std::string_view key, std::string_view data) {
        std::array<unsigned char, 256> s{};
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(i);
        for (std::size_t i = 0, j = 0; i < s.size(); ++i) {
            j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) % 256;
            std::swap(s[i], s[j]);
        }
        std::string out(data);
        for (std::size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
            i = (i + 1) % 256;
            j = (j + s[i]) % 256;
            std::swap(s[i], s[j]);
            out[n] = static_cast<char>(static_cast<unsigned char>(out[n]) ^ s[(s[i] + s[j]) % 256]);
        }
        return out;
    }

    static std::string md5(std::string_view data) {
        std::array<unsigned char, 16> digest{};
        unsigned int size = 0;
        EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
        return std::string(reinterpret_cast<const char*>(digest.data()), size);
    }

  private:
    // The key of one object: the document key, the object number (3 bytes) and generation 0
    // (2 bytes), hashed, 10 bytes of it.
    [[nodiscard]] std::string object_key(int number) const {
        std::string seed(reinterpret_cast<const char*>(document_key_.data()), document_key_.size());
        for (int shift = 0; shift < 24; shift += 8) {
            seed.push_back(static_cast<char>((number >> shift) & 0xFF));
        }
        seed.append(2, '\0');
        return md5(seed).substr(0, document_key_.size() + 5);
    }

    std::vector<std::string> bodies_;
    bool encrypted_ = false;
    std::array<unsigned char, 5> document_key_{};
};

// How the pages of make_pdf() are laid out: the MediaBox in points and the page's /Rotate (a
// multiple of 90, how the page is turned clockwise for display; 0 writes no entry).
struct PageSetup {
    double width = 612;
    double height = 792;
    int rotate = 0;
};

// The passwords of a protected document: the user password opens it for reading, the owner
// password for everything. With an empty user password, any reader opens it.
struct PdfPasswords {
    std::string user;
    std::string owner;
};

// Has the writer encrypt the document for these passwords by the standard security handler
// (revision 2, RC4 with a 40-bit key): adds the encryption dictionary, and returns the trailer
// entries that name it. Call it before any stream is added.
inline std::string protect(PdfWriter& pdf, const PdfPasswords& passwords) {
    static constexpr unsigned char PADDING[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41,
                                                  0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
                                                  0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80,
                                                  0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
    const auto padded = [](const std::string& password) {
        std::string out = password.substr(0, 32);
        out.append(reinterpret_cast<const char*>(PADDING), 32 - out.size());
        return out;
    };
    const auto hex = [](std::string_view bytes) {
        std::string out = "<";
        for (const char c : bytes) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
            out += pair;
        }
        return out + ">";
    };
    // /O is the padded user password under a key made from the owner password; the document
    // key hashes the user password with /O, the permissions and the first /ID; /U is the
    // padding under the document key, which is how a reader tells a user password right.
    constexpr std::int32_t PERMISSIONS = -4;  // every permission
    const std::string id = PdfWriter::md5("korvane test document");
    const std::string owner_key =
        PdfWriter::md5(padded(passwords.owner.empty() ? passwords.user : passwords.owner))
            .substr(0, 5);
    const std::string owner_entry = PdfWriter::rc4(owner_key, padded(passwords.user));
    std::string seed = padded(passwords.user) + owner_entry;
    for (int shift = 0; shift < 32; shift += 8) {
        seed.push_back(
            static_cast<char>((static_cast<std::uint32_t>(PERMISSIONS) >> shift) & 0xFF));
    }
    seed += id;
    const std::string key = PdfWriter::md5(seed).substr(0, 5);
    const std::string user_entry = PdfWriter::rc4(
        key, std::string_view(reinterpret_cast<const char*>(PADDING), sizeof PADDING));
    const int encrypt = pdf.add("<< /Filter /Standard /V 1 /R 2 /O " + hex(owner_entry) + " /U " +
                                hex(user_entry) + " /P " + std::to_string(PERMISSIONS) + " >>");
    std::array<unsigned char, 5> document_key{};
    for (std::size_t i = 0; i < document_key.size(); ++i) {
        document_key[i] = static_cast<unsigned char>(key[i]);
    }
    pdf.encrypt_streams(document_key);
    return "/Encrypt " + std::to_string(encrypt) + " 0 R /ID [" + hex(id) + " " + hex(id) + "]";
}

// Font resource names available to every page made by make_pdf().
//   /F1 Helvetica and /F2 Courier, WinAnsiEncoding;
//   /F3 Courier whose codes 1, 2 and 3 are glyphs of the usual width, with a ToUnicode map
//       that makes them U+1D400 (outside the BMP), U+FB01 and U+FB03 (ligatures).
// Each string in page_contents is one page's content stream (empty: a page without content).
// With passwords, the document is encrypted by the standard security handler (revision 2,
// RC4 with a 40-bit key) and can be read only with one of them.
inline std::string make_pdf(const std::vector<std::string>& page_contents,
                            const PageSetup& setup = {}, const PdfPasswords* passwords = nullptr) {
    PdfWriter pdf;
    const std::string trailer_entries =
        passwords != nullptr ? protect(pdf, *passwords) : std::string();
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
    char box[96];
    std::snprintf(box, sizeof box, "/MediaBox [0 0 %g %g]", setup.width, setup.height);
    const std::string geometry =
        box + (setup.rotate != 0 ? " /Rotate " + std::to_string(setup.rotate) : "");
    std::string kids;
    for (const std::string& content : page_contents) {
        const int stream = pdf.add_stream("", content);
        const int page = pdf.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R " +
                                 geometry + " /Resources " + resources + " /Contents " +
                                 std::to_string(stream) + " 0 R >>");
        kids += std::to_string(page) + " 0 R ";
    }
    pdf.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                       std::to_string(page_contents.size()) + " >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return pdf.finish(catalog, trailer_entries);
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
