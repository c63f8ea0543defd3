#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stop_token.hpp"

namespace korvane {

// Characters (code points) in one piece of a TXT or CSV document; only the last piece of a
// document is shorter.
inline constexpr std::size_t TEXT_CHUNK_CHARS = 1'048'576;

// Bytes taken from a text file at a time. Together with one piece this bounds a text
// sequence's memory; the tests use it to place a sequence across a read boundary.
inline constexpr std::size_t TEXT_READ_BYTES = std::size_t{1} << 20;

// One piece of a document with its progress: byte counts of the file for TXT and CSV (the
// bytes taken from the file so far, at most the file's size, and the file's size at least 1),
// page number from 1 and page count for PDF.
struct DocumentPiece {
    std::u32string text;
    std::int64_t current = 0;
    std::int64_t total = 0;
};

// Where a DocumentPieces sequence takes its pieces from. next() returns nothing at the end and
// throws on failure; the owner never calls it again after either.
class PieceSource {
  public:
    virtual ~PieceSource() = default;
    virtual std::optional<DocumentPiece> next() = 0;
};

// A lazy, single-pass sequence of document pieces. Nothing is opened before the first piece is
// asked for; the document is closed when the sequence ends, when it fails (the exception
// reaches the caller and the sequence is over), or when the object is destroyed early.
//
//     auto pieces = iter_document(path);
//     while (auto piece = pieces.next()) { ... }
//
// or `for (DocumentPiece& piece : iter_document(path))`.
class DocumentPieces {
  public:
    explicit DocumentPieces(std::unique_ptr<PieceSource> source) : source_(std::move(source)) {}
    DocumentPieces(DocumentPieces&&) noexcept = default;
    DocumentPieces& operator=(DocumentPieces&&) noexcept = default;

    std::optional<DocumentPiece> next();

    class iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = DocumentPiece;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        DocumentPiece& operator*() const { return *piece_; }
        DocumentPiece* operator->() const { return &*piece_; }
        iterator& operator++() {
            piece_.reset();  // one piece in memory at a time
            piece_ = owner_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return !piece_.has_value(); }

      private:
        friend class DocumentPieces;
        explicit iterator(DocumentPieces* owner) : owner_(owner), piece_(owner->next()) {}
        DocumentPieces* owner_ = nullptr;
        mutable std::optional<DocumentPiece> piece_;
    };

    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

  private:
    std::unique_ptr<PieceSource> source_;
};

// "TXT", "CSV" or "PDF" from the Unicode-lower-cased suffix of the path's last component;
// anything else throws FormatError "unsupported document type: {suffix}" ("(none)" when the
// name has no suffix).
std::string document_type(const std::filesystem::path& path);

// The pieces of a document of any supported type; the type is decided when the first piece is
// asked for. `stop_requested` reaches the text reader (see Utf8TextPieces).
DocumentPieces iter_document(std::filesystem::path path, StopRequested stop_requested = {});

// A strict UTF-8 text file in pieces of chunk_chars characters; a byte-order mark at the very
// start is dropped, line ends are handed out unchanged. Ill-formed UTF-8 throws FormatError
// naming the file and the byte offset where the bad sequence starts; a missing or unreadable
// file throws std::runtime_error with the system's message. `stop_requested` is asked while
// the reader waits for a pipe or device (see Utf8TextPieces).
DocumentPieces iter_text_file(std::filesystem::path path,
                              std::size_t chunk_chars = TEXT_CHUNK_CHARS,
                              StopRequested stop_requested = {});

// One piece of a TXT or CSV document as the file's own bytes: well-formed UTF-8 holding
// `chars` characters. The view stays valid until the next piece is asked for.
struct Utf8DocumentPiece {
    std::string_view text;
    std::size_t chars = 0;
    std::int64_t current = 0;
    std::int64_t total = 0;
};

// The pieces of iter_text_file without decoding them: cut at the same characters, with the
// same positions and the same failures, but handed out as the validated bytes of the file.
// Ingestion stores UTF-8, so text that needs no cleaning goes to the database as it was read.
// Lazy like the other sequences: the file is opened when the first piece is asked for and
// closed when the sequence ends, fails or is destroyed.
//
// A pipe, FIFO or device may hold back its bytes for as long as its writer likes, so with a
// `stop_requested` the reader never sleeps in a read there: it waits for bytes a short while
// at a time, asks the predicate between waits, and raises OperationCancelled once it answers
// true. A FIFO is opened without waiting for its writer for the same reason. Regular files
// are read as before, without the predicate: their reads always return.
class Utf8TextPieces {
  public:
    explicit Utf8TextPieces(std::filesystem::path path, std::size_t chunk_chars = TEXT_CHUNK_CHARS,
                            StopRequested stop_requested = {});
    ~Utf8TextPieces();
    Utf8TextPieces(const Utf8TextPieces&) = delete;
    Utf8TextPieces& operator=(const Utf8TextPieces&) = delete;

    std::optional<Utf8DocumentPiece> next();

  private:
    void _open();
    void _close() noexcept;
    void _read_more();
    void _wait_readable();
    std::size_t _validate(std::size_t chars);

    std::filesystem::path path_;
    std::size_t chunk_chars_;
    StopRequested stop_requested_;
    bool waits_ = false;  // a descriptor whose reads may block for good: wait with the predicate
    int fd_ = -1;
    bool finished_ = false;
    bool eof_ = false;
    std::int64_t size_ = 1;
    std::int64_t expected_bytes_ = 0;  // a regular file's size when it was opened
    std::int64_t taken_ = 0;           // bytes read from the file so far
    // [begin_, scan_) is the piece being cut, [scan_, end_) read but not yet validated.
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t scan_ = 0;
    std::size_t end_ = 0;
};

// A PDF document, one piece per page, its text rebuilt from glyph positions; a non-empty page
// text ends in a line end. An unreadable document throws FormatError; a build without the PDF
// library throws std::runtime_error asking for it to be installed.
DocumentPieces iter_pdf_file(std::filesystem::path path);

}  // namespace korvane
