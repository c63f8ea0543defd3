// The PDF reader on mutated documents: whatever the bytes, it hands out one piece per page
// with its page number and the page count, each non-empty page text ending a line, or fails
// with a message. It never crashes, hangs or leaks.
//
// The PDF library itself is not instrumented, so coverage guides the fuzzer through our side
// of it only; the seeds (fuzz/corpus/pdf_reader) give it real pages to mutate.
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_support.hpp"
#include "ingestion/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto path = korvane::fuzz::scratch_path(".pdf");
    korvane::fuzz::write_bytes(path, data, size);
    std::int64_t expected_page = 1;
    std::int64_t total = -1;
    try {
        for (korvane::DocumentPiece& piece : korvane::iter_pdf_file(path)) {
            if (total < 0) total = piece.total;
            FUZZ_CHECK(piece.total == total, "the page count changed");
            FUZZ_CHECK(piece.current == expected_page, "pages out of order");
            FUZZ_CHECK(piece.current <= piece.total, "a page past the page count");
            FUZZ_CHECK(
                piece.text.empty() || piece.text.back() == U'\n' || piece.text.back() == U'\r',
                "a page text that does not end a line");
            ++expected_page;
        }
    } catch (const std::exception& e) {
        FUZZ_CHECK(e.what()[0] != '\0', "a failure without a message");
    }
    return 0;
}
