#pragma once

// What the PDF library module (korvane_pdf.so) and the core say to each other. The module holds
// everything that needs poppler, so that poppler and the twenty libraries behind it are loaded
// only by a process that reads a PDF, not by every start of the window or the command line.
// Nothing but plain values and this interface crosses between them, and no exception does:
// failures come back as a Failure that the core raises as its own errors.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ingestion/pdf_text.hpp"

namespace korvane::pdf_library {

struct Failure {
    enum class Kind {
        None,
        System,  // the file could not be opened or read: raised as std::runtime_error
        Format,  // the library cannot read the document or a page: raised as FormatError
    };
    Kind kind = Kind::None;
    std::string message;
};

// Characters of one page by reading direction (see pdf_text.cpp): counts[d] characters of
// direction d, those of direction 0 first.
inline constexpr int DIRECTIONS = 4;
using DirectionCounts = std::array<std::size_t, DIRECTIONS>;

// One opened document. One thread at a time.
class Document {
  public:
    virtual ~Document() = default;

    [[nodiscard]] virtual int page_count() const = 0;
    // Lays out the page at `index` (from 0) in its unrotated user space and counts its
    // characters by direction into `counts`. When they are no more than max_chars, `chars`
    // receives them (resized to their number; those of direction d after those of the
    // directions before it), each in the frame in which its word reads left to right. More than
    // max_chars leaves `chars` as it was. False with `failure` set when the page cannot be read.
    virtual bool page_chars(int index, std::size_t max_chars, std::vector<PageChar>& chars,
                            DirectionCounts& counts, Failure& failure) = 0;
    // Another reader of the very file this one opened, for another thread; nullptr with no
    // failure when the file cannot be shared, nullptr with `failure` set when it cannot be read.
    [[nodiscard]] virtual std::unique_ptr<Document> another_reader(Failure& failure) const = 0;
};

// The one function the module exports, under OPEN_SYMBOL: opens the document at `path` and
// hands it to the caller, or returns nullptr with `failure` set. The symbol's name carries the
// interface's version, so that a module of another build is refused rather than misread.
using OpenFunction = Document* (*)(const std::filesystem::path& path, Failure& failure);
inline constexpr char OPEN_SYMBOL[] = "korvane_pdf_open_v1";

// The module's file name, looked for beside the executable and in ../lib/korvane from it.
inline constexpr char MODULE_FILE[] = "korvane_pdf.so";

}  // namespace korvane::pdf_library
