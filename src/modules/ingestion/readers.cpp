#include "readers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "errors.hpp"
#include "file_names.hpp"
#include "pdf_text.hpp"

namespace korvane {

std::optional<DocumentPiece> DocumentPieces::next() {
    if (!source_) return std::nullopt;
    try {
        std::optional<DocumentPiece> piece = source_->next();
        // Dropping the source closes the document as soon as the sequence is over.
        if (!piece) source_.reset();
        return piece;
    } catch (...) {
        source_.reset();
        throw;
    }
}

namespace {

std::string _system_message(int error) { return std::generic_category().message(error); }

// The suffix lower-cased code point by code point. Bytes that are not UTF-8 (file names are
// bytes) are kept as they are, so that the message still shows the name the user gave.
std::string _lower_case(std::string_view text) {
    std::string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t i = 0;
    while (i < length) {
        const std::int64_t at = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
            continue;
        }
        char buffer[U8_MAX_LENGTH];
        std::int32_t k = 0;
        U8_APPEND_UNSAFE(buffer, k, u_tolower(c));
        out.append(buffer, static_cast<std::size_t>(k));
    }
    return out;
}

// An open file descriptor, closed with its owner.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_ = -1;
};

class TextFileSource final : public PieceSource {
  public:
    TextFileSource(std::filesystem::path path, std::size_t chunk_chars)
        : path_(std::move(path)), chunk_chars_(chunk_chars) {}

    std::optional<DocumentPiece> next() override {
        if (!file_) _open();
        std::u32string text;
        // Each byte gives at most one character: unless the file grows while it is read, the
        // piece fits in this and is never copied to a larger block.
        const auto bytes_left =
            static_cast<std::uint64_t>(std::max<std::int64_t>(size_ - taken_, 0));
        text.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(chunk_chars_, end_ - begin_ + bytes_left)));
        std::size_t k = 0;
        while (k < chunk_chars_) {
            const std::size_t room = std::min(chunk_chars_ - k, end_ - begin_);
            if (text.size() < k + room) text.resize(k + room);
            k = _decode(text.data(), k, k + room);
            if (k == chunk_chars_) break;
            if (eof_) break;  // _decode has taken everything, or thrown
            _refill();
        }
        if (k == 0) return std::nullopt;
        text.resize(k);
        return DocumentPiece{std::move(text), std::min(taken_, size_), size_};
    }

  private:
    void _open() {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("cannot open " + path_.string() + ": " +
                                     _system_message(errno));
        }
        file_ = std::make_unique<FileHandle>(fd);
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            throw std::runtime_error("cannot read " + path_.string() + ": " +
                                     _system_message(errno));
        }
        size_ = std::max<std::int64_t>(info.st_size, 1);
        if (S_ISREG(info.st_mode)) expected_bytes_ = info.st_size;
        buffer_.resize(TEXT_READ_BYTES + U8_MAX_LENGTH);
        _refill();
        // The buffer is filled to the brim unless the file ends, so three bytes are there.
        if (end_ >= 3 && buffer_[0] == 0xEF && buffer_[1] == 0xBB && buffer_[2] == 0xBF) begin_ = 3;
    }

    // Keeps the undecoded tail (part of one sequence at most) and reads up to TEXT_READ_BYTES
    // more behind it; a read of nothing is the end of the file.
    void _refill() {
        const std::size_t tail = end_ - begin_;
        std::memmove(buffer_.data(), buffer_.data() + begin_, tail);
        begin_ = 0;
        end_ = tail;
        const std::size_t limit = tail + TEXT_READ_BYTES;
        while (end_ < limit) {
            const ssize_t n = ::read(file_->get(), buffer_.data() + end_, limit - end_);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error("cannot read " + path_.string() + ": " +
                                         _system_message(errno));
            }
            if (n == 0) {
                // A file cut short while it is read (truncated, rewritten in place) would
                // otherwise become an entity of part of a document, with nothing to show it.
                if (taken_ < expected_bytes_) {
                    throw std::runtime_error("cannot read " + path_.string() +
                                             ": the file became shorter while it was read (" +
                                             std::to_string(taken_) + " of " +
                                             std::to_string(expected_bytes_) + " bytes)");
                }
                eof_ = true;
                break;
            }
            end_ += static_cast<std::size_t>(n);
            taken_ += n;
        }
    }

    // Decodes buffered bytes into out[k, limit) and returns the new k. Stops early at a
    // sequence that the buffer holds only part of, unless the file has ended (then it is
    // truncated and fails like any ill-formed sequence).
    std::size_t _decode(char32_t* out, std::size_t k, const std::size_t limit) {
        const std::uint8_t* s = buffer_.data();
        std::size_t i = begin_;
        const std::size_t n = end_;
        while (k < limit) {
            // Most text is ASCII: eight bytes at a time while no high bit is set.
            while (k + 8 <= limit && i + 8 <= n) {
                std::uint64_t word = 0;
                std::memcpy(&word, s + i, 8);
                if ((word & 0x8080808080808080ULL) != 0) break;
                for (int j = 0; j < 8; ++j) out[k + j] = s[i + j];
                i += 8;
                k += 8;
            }
            if (k == limit || i == n) break;
            const std::uint8_t lead = s[i];
            if (lead < 0x80) {
                out[k++] = lead;
                ++i;
                continue;
            }
            const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (i + needed > n && !eof_) break;
            auto next = static_cast<std::int64_t>(i);
            UChar32 c = 0;
            U8_NEXT(s, next, static_cast<std::int64_t>(n), c);
            if (c < 0) {
                const std::int64_t offset = taken_ - static_cast<std::int64_t>(n - i);
                throw FormatError(path_.string() + ": invalid UTF-8 byte sequence at byte offset " +
                                  std::to_string(offset));
            }
            out[k++] = static_cast<char32_t>(c);
            i = static_cast<std::size_t>(next);
        }
        begin_ = i;
        return k;
    }

    std::filesystem::path path_;
    std::size_t chunk_chars_;
    std::unique_ptr<FileHandle> file_;
    std::int64_t size_ = 1;
    std::int64_t expected_bytes_ = 0;  // a regular file's size when it was opened
    std::int64_t taken_ = 0;           // bytes read from the file so far
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

class PdfFileSource final : public PieceSource {
  public:
    explicit PdfFileSource(std::filesystem::path path) : path_(std::move(path)) {}

    std::optional<DocumentPiece> next() override {
        if (!document_) {
            document_ = std::make_unique<PdfDocument>(path_);
            total_ = document_->page_count();
        }
        if (page_ >= total_) return std::nullopt;
        std::u32string text = document_->page_text(page_);
        ++page_;
        // Pages follow each other in one text: a page that does not end a line ends one here,
        // so that its last word does not run into the next page's first.
        if (!text.empty() && text.back() != U'\n' && text.back() != U'\r') text.push_back(U'\n');
        return DocumentPiece{std::move(text), page_, total_};
    }

  private:
    std::filesystem::path path_;
    std::unique_ptr<PdfDocument> document_;
    int total_ = 0;
    int page_ = 0;
};

class AnyDocumentSource final : public PieceSource {
  public:
    explicit AnyDocumentSource(std::filesystem::path path) : path_(std::move(path)) {}

    std::optional<DocumentPiece> next() override {
        if (!inner_) {
            inner_.emplace(document_type(path_) == "PDF" ? iter_pdf_file(path_)
                                                         : iter_text_file(path_));
        }
        return inner_->next();
    }

  private:
    std::filesystem::path path_;
    std::optional<DocumentPieces> inner_;
};

}  // namespace

std::string document_type(const std::filesystem::path& path) {
    const std::string suffix = _lower_case(file_suffix(path.filename().string()));
    if (suffix == ".txt") return "TXT";
    if (suffix == ".csv") return "CSV";
    if (suffix == ".pdf") return "PDF";
    throw FormatError("unsupported document type: " + (suffix.empty() ? "(none)" : suffix));
}

DocumentPieces iter_document(std::filesystem::path path) {
    return DocumentPieces(std::make_unique<AnyDocumentSource>(std::move(path)));
}

DocumentPieces iter_text_file(std::filesystem::path path, std::size_t chunk_chars) {
    if (chunk_chars == 0)
        throw std::invalid_argument("iter_text_file: chunk_chars must be positive");
    return DocumentPieces(std::make_unique<TextFileSource>(std::move(path), chunk_chars));
}

DocumentPieces iter_pdf_file(std::filesystem::path path) {
    return DocumentPieces(std::make_unique<PdfFileSource>(std::move(path)));
}

}  // namespace korvane
