#include "ingestion/readers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "describe.hpp"
#include "ingestion/pdf_text.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

const std::string BOM = "\xEF\xBB\xBF";

std::vector<DocumentPiece> read_all(DocumentPieces pieces) {
    std::vector<DocumentPiece> out;
    for (DocumentPiece& piece : pieces) out.push_back(std::move(piece));
    return out;
}

std::vector<std::u32string> texts(const std::vector<DocumentPiece>& pieces) {
    std::vector<std::u32string> out;
    for (const DocumentPiece& piece : pieces) out.push_back(piece.text);
    return out;
}

// The progress of a text document: the size taken once, a position that never goes back,
// never passes the size and reaches it with the last piece.
void expect_byte_progress(const std::vector<DocumentPiece>& pieces, std::int64_t file_size) {
    std::int64_t previous = 0;
    for (const DocumentPiece& piece : pieces) {
        EXPECT_EQ(piece.total, std::max<std::int64_t>(file_size, 1));
        EXPECT_GE(piece.current, previous);
        EXPECT_LE(piece.current, piece.total);
        previous = piece.current;
    }
    if (!pieces.empty()) {
        EXPECT_EQ(pieces.back().current, file_size);
    }
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// --- document types ------------------------------------------------------------------------

struct TypeCase {
    const char* name;
    const char* type;    // nullptr: refused
    const char* suffix;  // as the refusal names it
};

void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << test::describe(std::string_view(c.name));
}

class DocumentType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DocumentType, FollowsTheLowerCasedSuffix) {
    const TypeCase& c = GetParam();
    if (c.type != nullptr) {
        EXPECT_EQ(document_type(c.name), c.type);
        return;
    }
    try {
        (void)document_type(c.name);
        FAIL() << "accepted " << c.name;
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("unsupported document type: ") + c.suffix);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DocumentType,
    ::testing::Values(
        TypeCase{"Notes.TXT", "TXT", ""}, TypeCase{"data.Csv", "CSV", ""},
        TypeCase{"scan.tar.pdf", "PDF", ""}, TypeCase{"report.tar.csv", "CSV", ""},
        TypeCase{"/some/dir.d/file.Pdf", "PDF", ""}, TypeCase{"README", nullptr, "(none)"},
        TypeCase{".txt", nullptr, "(none)"}, TypeCase{"notes.", nullptr, "(none)"},
        TypeCase{"archive.pdf/README", nullptr, "(none)"},
        TypeCase{"Report.DOCX", nullptr, ".docx"}, TypeCase{"data.txt.bak", nullptr, ".bak"},
        // Lower-cased as Unicode, not as ASCII.
        TypeCase{"Bericht.\xC3\x84RGER", nullptr, ".\xC3\xA4rger"},
        TypeCase{"scan.\xCE\xA0\xCE\x94\xCE\xA6", nullptr, ".\xCF\x80\xCE\xB4\xCF\x86"},
        // Bytes that are not UTF-8 stay as they are, and the letters around them still fold:
        // a stray byte, a sequence cut short by a letter, one cut short by the end.
        TypeCase{"scan.P\xFF"
                 "DF",
                 nullptr,
                 ".p\xFF"
                 "df"},
        TypeCase{"scan.T\xE4\xB8XT", nullptr, ".t\xE4\xB8xt"},
        TypeCase{"scan.TX\xC3", nullptr, ".tx\xC3"}));

// --- text pieces ---------------------------------------------------------------------------

struct TextCase {
    const char* label;
    std::string bytes;
    std::size_t chunk_chars;
    std::vector<std::u32string> pieces;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class TextPieces : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextPieces, CutsByCharacters) {
    const TextCase& c = GetParam();
    test::TempDir dir;
    const auto path = dir.write("doc.txt", c.bytes);
    const auto pieces = read_all(iter_text_file(path, c.chunk_chars));
    EXPECT_EQ(texts(pieces), c.pieces);
    expect_byte_progress(pieces, static_cast<std::int64_t>(c.bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextPieces,
    ::testing::Values(
        TextCase{"empty", "", 4, {}}, TextCase{"bom_only", BOM, 4, {}},
        TextCase{"bom_dropped_feff_elsewhere_kept", BOM + "ab" + BOM + "c", 4, {U"ab\uFEFFc"}},
        TextCase{"bom_then_one_full_piece", BOM + "abcd", 4, {U"abcd"}},
        TextCase{"last_piece_shorter", "abcdefghij", 4, {U"abcd", U"efgh", U"ij"}},
        TextCase{"crlf_straddles_pieces", "abc\r\ndef", 4, {U"abc\r", U"\ndef"}},
        TextCase{"line_ends_unchanged", "a\rb\nc\r\n\n", 64, {U"a\rb\nc\r\n\n"}},
        TextCase{"counts_code_points_not_bytes",
                 "a\xC3\xA9\xF0\x9F\x98\x80"
                 "b\xE4\xB8\xAD",
                 2,
                 {U"a\u00E9", U"\U0001F600b", U"\u4E2D"}},
        TextCase{"csv_is_plain_text",
                 "id,\"name, full\"\r\n1,\"a\"\"b\"\r\n",
                 1000,
                 {U"id,\"name, full\"\r\n1,\"a\"\"b\"\r\n"}},
        TextCase{
            "nul_is_a_character", std::string("a\0b", 3), 2, {std::u32string(U"a\0", 2), U"b"}}));

// A file of exactly one default piece, and one character more: counted in characters even
// where characters take several bytes, across several reads of the file.
TEST(TextReader, DefaultPieceIsExactlyTheChunkLength) {
    std::string body;
    for (std::size_t i = 0; i < TEXT_CHUNK_CHARS; ++i) body += (i % 3 == 0) ? "\xC3\xA9" : "x";
    test::TempDir dir;
    const auto exact = dir.write("exact.txt", body);
    const auto longer = dir.write("longer.txt", body + "\xF0\x9F\x98\x80");

    const auto one = read_all(iter_document(exact));
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].text.size(), TEXT_CHUNK_CHARS);
    expect_byte_progress(one, static_cast<std::int64_t>(body.size()));

    const auto two = read_all(iter_document(longer));
    ASSERT_EQ(two.size(), 2U);
    EXPECT_EQ(two[0].text, one[0].text);
    EXPECT_EQ(two[1].text, U"\U0001F600");
    expect_byte_progress(two, static_cast<std::int64_t>(body.size() + 4));
}

// A sequence cut by the end of one read is completed by the next.
TEST(TextReader, SequenceAcrossAReadBoundary) {
    const std::string head(TEXT_READ_BYTES - 2, 'a');
    test::TempDir dir;
    const auto path = dir.write("doc.txt", head + "\xF0\x9F\x98\x80" + "b");
    const auto pieces = read_all(iter_text_file(path));
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_EQ(pieces[0].text.size(), head.size() + 2);
    EXPECT_EQ(pieces[0].text.substr(head.size()), U"\U0001F600b");
}

// A piece of no characters would end the sequence at once and lose the whole document.
TEST(TextReader, RefusesAnEmptyPieceLength) {
    test::TempDir dir;
    EXPECT_THROW((void)iter_text_file(dir.write("doc.txt", "abc"), 0), std::invalid_argument);
}

// --- ill-formed UTF-8 ----------------------------------------------------------------------

struct BadCase {
    const char* label;
    bool bom;
    std::size_t good_chars;  // ASCII before the bad bytes
    std::string bad;
    std::size_t offset_in_bad;  // where the ill-formed sequence starts
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.label; }

class IllFormedText : public ::testing::TestWithParam<BadCase> {};

TEST_P(IllFormedText, FailsWhereItIsMet) {
    const BadCase& c = GetParam();
    constexpr std::size_t CHUNK = 4;
    test::TempDir dir;
    const auto path =
        dir.write("bad.csv", (c.bom ? BOM : "") + std::string(c.good_chars, 'g') + c.bad);
    auto pieces = iter_text_file(path, CHUNK);
    std::size_t handed_out = 0;
    try {
        while (auto piece = pieces.next()) {
            EXPECT_EQ(piece->text, std::u32string(CHUNK, U'g'));
            handed_out += piece->text.size();
        }
        FAIL() << "accepted ill-formed UTF-8";
    } catch (const FormatError& e) {
        const std::size_t offset = (c.bom ? 3 : 0) + c.good_chars + c.offset_in_bad;
        EXPECT_EQ(std::string(e.what()), path.string() +
                                             ": invalid UTF-8 byte sequence at byte offset " +
                                             std::to_string(offset));
    }
    // Every full piece before the bad bytes was handed out; the sequence is over.
    EXPECT_EQ(handed_out, c.good_chars - c.good_chars % CHUNK);
    EXPECT_FALSE(pieces.next().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Table, IllFormedText,
    ::testing::Values(BadCase{"overlong", false, 8, "\xC0\xAFzz", 0},
                      BadCase{"overlong_three_bytes", false, 8, "\xE0\x80\xAF", 0},
                      BadCase{"encoded_surrogate", false, 8, "\xED\xA0\x80", 0},
                      BadCase{"above_10FFFF", false, 8, "\xF4\x90\x80\x80", 0},
                      BadCase{"truncated_at_end", false, 8, "\xE4\xB8", 0},
                      BadCase{"truncated_before_ascii", false, 8, "\xE4\xB8z", 0},
                      BadCase{"stray_continuation", false, 8, "\x80", 0},
                      BadCase{"byte_ff", false, 8, "\xFF", 0},
                      BadCase{"after_a_good_sequence", false, 6, "\xC3\xA9\xFF", 2},
                      BadCase{"bom_counts_in_the_offset", true, 8, "\xFF", 0},
                      BadCase{"half_a_bom", false, 0, "\xEF\xBB", 0},
                      BadCase{"after_the_first_read", true, TEXT_READ_BYTES + 8, "\xC0\x80", 0},
                      BadCase{"truncated_across_a_read", false, TEXT_READ_BYTES - 1, "\xF0\x9F\x98",
                              0}));

// --- lifecycle -----------------------------------------------------------------------------

// A missing document of each kind fails only when its first piece is asked for, with the
// system's reason and the path, and is then at its end.
class MissingDocument : public ::testing::TestWithParam<const char*> {};

TEST_P(MissingDocument, FailsOnlyWhenFirstAskedWithTheSystemMessage) {
    const std::string name = std::string("absent") + GetParam();
    if (name.ends_with(".pdf") && !pdf_support_available()) GTEST_SKIP() << "no PDF library";
    test::TempDir dir;
    const auto path = dir.path() / name;
    auto pieces = iter_document(path);  // nothing happens yet
    try {
        (void)pieces.next();
        FAIL() << "read a missing file";
    } catch (const FormatError&) {
        FAIL() << "a missing file is no format error";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
    EXPECT_FALSE(pieces.next().has_value());
}

INSTANTIATE_TEST_SUITE_P(Kinds, MissingDocument, ::testing::Values(".txt", ".csv", ".pdf"),
                         [](const auto& kind) { return std::string(kind.param + 1); });

TEST(TextReader, DirectoryFailsWithTheSystemMessage) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder.txt");
    auto pieces = iter_document(dir.path() / "folder.txt");
    try {
        (void)pieces.next();
        FAIL() << "read a directory";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
    }
}

// The file is open only between the first piece and the end, a failure or abandonment.
TEST(TextReader, FileIsOpenOnlyWhileBeingRead) {
    test::TempDir dir;
    const auto good = dir.write("good.txt", "abcdefgh");
    const auto bad = dir.write("bad.txt", "abcd\xFF");
    const std::size_t baseline = open_descriptors();

    {
        auto pieces = iter_text_file(good, 4);
        EXPECT_EQ(open_descriptors(), baseline);
        ASSERT_TRUE(pieces.next().has_value());
        EXPECT_EQ(open_descriptors(), baseline + 1);
    }  // abandoned after one piece
    EXPECT_EQ(open_descriptors(), baseline);

    auto all = iter_text_file(good, 4);
    while (all.next()) {}
    EXPECT_EQ(open_descriptors(), baseline);

    auto failing = iter_text_file(bad, 4);
    ASSERT_TRUE(failing.next().has_value());
    EXPECT_THROW((void)failing.next(), FormatError);
    EXPECT_EQ(open_descriptors(), baseline);
}

// --- any document --------------------------------------------------------------------------

TEST(DocumentReader, DecidesTheTypeWhenFirstAsked) {
    test::TempDir dir;
    const auto docx = dir.write("Report.DOCX", "text");
    auto pieces = iter_document(docx);  // no failure before the first piece
    try {
        (void)pieces.next();
        FAIL() << "read an unsupported type";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "unsupported document type: .docx");
    }
    // The type is decided before anything is opened: a missing file of an unknown type is
    // refused for its type.
    EXPECT_THROW((void)iter_document(dir.path() / "absent").next(), FormatError);
}

TEST(DocumentReader, ReadsCsvAsText) {
    test::TempDir dir;
    const auto csv = dir.write("Data.CSV", BOM + "a,\"b\"\r\n");
    const auto pieces = read_all(iter_document(csv));
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_EQ(pieces[0].text, U"a,\"b\"\r\n");
    EXPECT_EQ(pieces[0].current, 10);
    EXPECT_EQ(pieces[0].total, 10);
}

}  // namespace
}  // namespace korvane
