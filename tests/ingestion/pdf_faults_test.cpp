// Faults of the PDF reader that an adversarial tester found: a document replaced while it is
// being read, and pages made to exhaust memory.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "ingestion/engine.hpp"
#include "ingestion/pdf_text.hpp"
#include "ingestion/readers.hpp"
#include "pdf_writer.hpp"
#include "sqlite_rows.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

class PdfFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pdf_support_available()) GTEST_SKIP() << "built without the PDF library";
    }

    test::TempDir dir_;
};

// A document whose page n reads "{name} page{n}".
std::string named_pages(const std::string& name, int count) {
    std::vector<std::string> contents;
    for (int n = 1; n <= count; ++n) {
        contents.push_back(test::show_text("F1", 12, 72, 700, name + " page" + std::to_string(n)));
    }
    return test::make_pdf(contents);
}

std::u32string named_page(const std::u32string& name, int n) {
    return name + U" page" + std::u32string(1, static_cast<char32_t>(U'0' + n)) + U"\n";
}

// --- one document, however the path changes ------------------------------------------------

// Another document renamed over the path after the first page: every page still comes from the
// document that was opened, none from the one that now has its name. The file is opened once,
// when the first page is asked for, and every reader of the document reads that opened file, so
// the outcome does not depend on timing. A reader whose helper thread opened the path again
// (as soon as it started, while the first page was read) lost this race in about two rounds of
// three here: ten rounds catch it all but surely.
TEST_F(PdfFaults, FileReplacedAfterTheFirstPageStillGivesEveryPageOfTheFirst) {
    const fs::path path = dir_.path() / "report.pdf";
    const fs::path other = dir_.path() / "other.pdf";
    for (int round = 1; round <= 10; ++round) {
        dir_.write(path.filename().string(), named_pages("first", 7));
        dir_.write(other.filename().string(), named_pages("second", 7));
        std::vector<DocumentPiece> pieces;
        {
            auto reading = iter_pdf_file(path);
            pieces.push_back(*reading.next());
            fs::rename(other, path);  // the path now names the second document
            while (auto piece = reading.next()) pieces.push_back(std::move(*piece));
        }
        ASSERT_EQ(pieces.size(), 7U);
        for (int n = 1; n <= 7; ++n) {
            ASSERT_EQ(pieces[n - 1].text, named_page(U"first", n)) << "round " << round;
            EXPECT_EQ(pieces[n - 1].current, n);
            EXPECT_EQ(pieces[n - 1].total, 7);
        }
    }
}

// The path removed after the first page: the rest is read all the same.
TEST_F(PdfFaults, FileRemovedAfterTheFirstPageIsReadToTheEnd) {
    const fs::path path = dir_.write("report.pdf", named_pages("first", 4));
    auto reading = iter_pdf_file(path);
    std::vector<std::u32string> texts{reading.next()->text};
    fs::remove(path);
    while (auto piece = reading.next()) texts.push_back(piece->text);
    ASSERT_EQ(texts.size(), 4U);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(texts[n - 1], named_page(U"first", n));
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The one opened file is closed with the sequence: at its end, or when it is abandoned.
TEST_F(PdfFaults, FileIsClosedWhenTheSequenceEndsOrIsAbandoned) {
    const fs::path path = dir_.write("report.pdf", named_pages("first", 5));
    const std::size_t baseline = open_descriptors();
    {
        auto reading = iter_pdf_file(path);
        ASSERT_TRUE(reading.next().has_value());
        EXPECT_GT(open_descriptors(), baseline);
    }
    EXPECT_EQ(open_descriptors(), baseline);
    auto all = iter_pdf_file(path);
    while (all.next()) {}
    EXPECT_EQ(open_descriptors(), baseline);
}

// What the library says of a damaged document names the user's path, never the name by which
// the reader had the library open the file.
TEST_F(PdfFaults, MessagesNameTheUsersPath) {
    const fs::path path = dir_.write("broken.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog");
    ::testing::internal::CaptureStderr();
    try {
        (void)iter_pdf_file(path).next();
        ADD_FAILURE() << "read a damaged document";
    } catch (const FormatError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("cannot read PDF document " + path.string(), 0), 0U) << message;
        EXPECT_EQ(message.find("/proc/"), std::string::npos) << message;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Both readers of a document read the one file that was opened.
TEST_F(PdfFaults, AnotherReaderReadsTheFileThatWasOpened) {
    const fs::path path = dir_.write("report.pdf", named_pages("first", 3));
    const PdfDocument document(path);
    dir_.write("report.pdf.new", named_pages("second", 3));
    fs::rename(dir_.path() / "report.pdf.new", path);
    const std::unique_ptr<PdfDocument> second = document.another_reader();
    ASSERT_NE(second, nullptr) << "this system cannot share an opened file";
    EXPECT_EQ(second->page_count(), 3);
    EXPECT_EQ(second->page_text(1), U"first page2");
    EXPECT_EQ(document.page_text(2), U"first page3");
}

// --- pages too large to read ----------------------------------------------------------------

// A page holding more characters than the limit fails with the path and the page, before any
// of its text is built; a page holding exactly the limit is read.
TEST_F(PdfFaults, PageOverTheLimitFailsNamingThePathAndThePage) {
    const fs::path path = dir_.write("dense.pdf", test::make_dense_pdf(2, 3, 10));  // 30 a page
    const PdfDocument document(path);
    EXPECT_EQ(document.page_text(0, 30).size(), 32U);  // three words on three lines
    try {
        (void)document.page_text(1, 29);
        FAIL() << "read a page over the limit";
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()), path.string() + ": page 2 holds more than 29 characters");
    }
    // The document can still be read after the failure.
    EXPECT_EQ(document.page_text(1), document.page_text(0));
}

TEST_F(PdfFaults, LimitIsNumberedAsTheUserReadsIt) {
    const fs::path path = dir_.write("dense.pdf", test::make_dense_pdf(1, 2, 600));
    try {
        (void)PdfDocument(path).page_text(0, 1'199);
        FAIL() << "read a page over the limit";
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()),
                  path.string() + ": page 1 holds more than 1,199 characters");
    }
}

// Large pages are read one at a time, small ones two at a time: pages of both kinds, in any
// order, still come out whole and in order, and a sequence abandoned among large pages ends at
// once.
TEST_F(PdfFaults, LargeAndSmallPagesComeOutWholeAndInOrder) {
    // A large page: 24 lines of 3,000 times one letter, 72,000 letters; a small one: "p{n}".
    const auto large = [](char letter) {
        std::string content = "BT /F2 5 Tf 6 TL 10 160 Td\n";
        for (int n = 0; n < 24; ++n) content += "(" + std::string(3'000, letter) + ") '\n";
        return content + "ET\n";
    };
    const auto small = [](int n) {
        return "BT /F2 5 Tf 10 100 Td (p" + std::to_string(n) + ") Tj ET\n";
    };
    const std::string kinds = "sssLLsLss";
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        contents.push_back(kinds[i] == 'L' ? large(static_cast<char>('a' + i)) : small(n));
    }
    const fs::path path = dir_.write("mixed.pdf", test::make_sized_pdf(contents, 9'020, 170));

    auto reading = iter_pdf_file(path);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::optional<DocumentPiece> piece = reading.next();
        ASSERT_TRUE(piece.has_value()) << "page " << i + 1;
        EXPECT_EQ(piece->current, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(piece->total, static_cast<std::int64_t>(kinds.size()));
        if (kinds[i] == 'L') {
            std::u32string line(3'000, static_cast<char32_t>(U'a' + i));
            line += U'\n';
            std::u32string text;
            for (int n = 0; n < 24; ++n) text += line;
            EXPECT_TRUE(piece->text == text) << "page " << i + 1;
        } else {
            EXPECT_EQ(piece->text,
                      U"p" + std::u32string(1, static_cast<char32_t>(U'1' + i)) + U"\n");
        }
    }
    EXPECT_FALSE(reading.next().has_value());

    auto partial = iter_pdf_file(path);
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(partial.next()->current, n);
}  // destroyed with large and small pages left

// Through the ingestion engine: a page over the default limit fails the job with the message
// and leaves no database. The page is made just large enough (some 0.6 GB for the library).
TEST_F(PdfFaults, IngestingAPageOverTheLimitLeavesNoDatabase) {
    constexpr int PER_LINE = 4'096;
    constexpr int LINES = static_cast<int>(PDF_PAGE_CHARACTER_LIMIT / PER_LINE) + 1;
    const fs::path source = dir_.write("dense.pdf", test::make_dense_pdf(1, LINES, PER_LINE));
    const fs::path db = dir_.path() / "dense.db";
    try {
        (void)ingest_document(source, db);
        FAIL() << "ingested a page over the limit";
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()),
                  source.string() + ": page 1 holds more than 4,194,304 characters");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(db)));
    EXPECT_FALSE(test::any_side_file(db));
}

// A document that asks for a password fails the job with a message that says so, and leaves
// no database.
TEST_F(PdfFaults, IngestingAPasswordProtectedDocumentLeavesNoDatabase) {
    const test::PdfPasswords passwords{"secret", "owner"};
    const fs::path source =
        dir_.write("locked.pdf",
                   test::make_pdf({test::show_text("F1", 12, 72, 700, "hidden")}, {}, &passwords));
    const fs::path db = dir_.path() / "locked.db";
    ::testing::internal::CaptureStderr();
    try {
        (void)ingest_document(source, db);
        ADD_FAILURE() << "ingested a document protected by a password";
    } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read PDF document " + source.string() +
                                             ": it is protected by a password");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(db)));
    EXPECT_FALSE(test::any_side_file(db));
}

}  // namespace
}  // namespace korvane
