#include "ingestion/readers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "ingestion/pdf_text.hpp"
#include "text/detail/utf8_codec.hpp"
#include "text/directory_listing.hpp"
#include "text/file_names.hpp"
#include "text/utf8.hpp"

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
std::string _lower_case(std::string_view text) { return to_utf8_escaped(lower_case_name(text)); }

class TextFileSource final : public PieceSource {
  public:
    TextFileSource(std::filesystem::path path, std::size_t chunk_chars,
                   StopRequested stop_requested)
        : bytes_(std::move(path), chunk_chars, std::move(stop_requested)) {}

    std::optional<DocumentPiece> next() override {
        const std::optional<Utf8DocumentPiece> piece = bytes_.next();
        if (!piece) return std::nullopt;
        std::u32string text;
        from_utf8_into(piece->text, text);  // already validated: this cannot fail
        return DocumentPiece{std::move(text), piece->current, piece->total};
    }

  private:
    Utf8TextPieces bytes_;
};

// Pages are read on two cores: this source reads the even pages (from 0) itself while a
// helper thread, with a second reader of the same opened file, reads the odd ones at most two
// pages ahead. Pieces still come out in page order, and a page's failure reaches the caller when
// that page is due, after every page before it.
//
// The library lays a whole page out at once, at a hundred bytes and more a character, so two
// pages are read at the same time only while the pages are small: the helper starts once the
// first page has been handed out, and from the first page of more than LARGE_PAGE_CHARS
// characters on, one page is read at a time, each once the page before it has been handed
// out, with no page read ahead beside it.
class PdfFileSource final : public PieceSource {
  public:
    explicit PdfFileSource(std::filesystem::path path) : path_(std::move(path)) {}
    ~PdfFileSource() override { _stop_helper(); }

    std::optional<DocumentPiece> next() override {
        if (!document_) {
            document_ = std::make_unique<PdfDocument>(path_);
            total_ = document_->page_count();
            // Without a second reader of the opened file, this source reads every page itself.
            if (total_ > 1) second_ = document_->another_reader();
            if (second_) helper_ = std::thread([this] { _read_odd_pages(); });
        }
        if (page_ >= total_) {
            _stop_helper();
            return std::nullopt;
        }
        std::u32string text = page_ % 2 == 1 && second_ ? _take_odd_page(page_) : _read_page();
        ++page_;
        {
            const std::lock_guard lock(mutex_);
            handed_out_ = page_;
        }
        changed_.notify_all();
        // Pages follow each other in one text: a page that does not end a line ends one here,
        // so that its last word does not run into the next page's first.
        if (!text.empty() && text.back() != U'\n' && text.back() != U'\r') text.push_back(U'\n');
        return DocumentPiece{std::move(text), page_, total_};
    }

  private:
    static constexpr std::size_t PAGES_AHEAD = 2;
    // Some ten times a dense printed page.
    static constexpr std::size_t LARGE_PAGE_CHARS = std::size_t{1} << 16;

    struct OddPage {
        int index = 0;
        std::u32string text;
        std::exception_ptr failure;
    };

    // Reads the page that is due on this thread, once no other page is being read when a page
    // was large.
    std::u32string _read_page() {
        if (second_) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !large_ || !helper_reading_; });
        }
        std::u32string text = document_->page_text(page_);
        if (second_ && text.size() > LARGE_PAGE_CHARS) {
            const std::lock_guard lock(mutex_);
            large_ = true;
        }
        return text;
    }

    void _read_odd_pages() {
        for (int index = 1; index < total_; index += 2) {
            {
                // The first page tells whether pages are large; after a large one, every page
                // waits for the page before it to be handed out.
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this, index] {
                    return stopping_ || handed_out_ >= index || (index > 1 && !large_);
                });
                if (stopping_) return;
                helper_reading_ = true;
            }
            OddPage page{index, {}, nullptr};
            try {
                page.text = second_->page_text(index);
            } catch (...) {
                page.failure = std::current_exception();
            }
            std::unique_lock lock(mutex_);
            helper_reading_ = false;
            if (page.text.size() > LARGE_PAGE_CHARS) large_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return stopping_ || ready_.size() < PAGES_AHEAD; });
            if (stopping_) return;
            const bool failed = page.failure != nullptr;
            ready_.push_back(std::move(page));
            changed_.notify_all();
            if (failed) return;
        }
    }

    std::u32string _take_odd_page(int index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty(); });
        OddPage page = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        lock.unlock();
        if (page.index != index) throw std::logic_error("PDF pages out of order");
        if (page.failure) std::rethrow_exception(page.failure);
        return std::move(page.text);
    }

    void _stop_helper() noexcept {
        if (!helper_.joinable()) return;
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        helper_.join();  // after the page it may be reading
    }

    std::filesystem::path path_;
    std::unique_ptr<PdfDocument> document_;
    std::unique_ptr<PdfDocument> second_;  // the helper's reader of the same opened file
    int total_ = 0;
    int page_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<OddPage> ready_;
    int handed_out_ = 0;           // pages handed out to the caller
    bool large_ = false;           // a page read so far was large
    bool helper_reading_ = false;  // the helper is reading a page
    bool stopping_ = false;
    std::thread helper_;  // last: it stops before the members it uses go
};

class AnyDocumentSource final : public PieceSource {
  public:
    AnyDocumentSource(std::filesystem::path path, StopRequested stop_requested)
        : path_(std::move(path)), stop_requested_(std::move(stop_requested)) {}

    std::optional<DocumentPiece> next() override {
        if (!inner_) {
            inner_.emplace(document_type(path_) == "PDF"
                               ? iter_pdf_file(path_)
                               : iter_text_file(path_, TEXT_CHUNK_CHARS, stop_requested_));
        }
        return inner_->next();
    }

  private:
    std::filesystem::path path_;
    StopRequested stop_requested_;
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

DocumentPieces iter_document(std::filesystem::path path, StopRequested stop_requested) {
    return DocumentPieces(
        std::make_unique<AnyDocumentSource>(std::move(path), std::move(stop_requested)));
}

DocumentPieces iter_text_file(std::filesystem::path path, std::size_t chunk_chars,
                              StopRequested stop_requested) {
    if (chunk_chars == 0)
        throw std::invalid_argument("iter_text_file: chunk_chars must be positive");
    return DocumentPieces(
        std::make_unique<TextFileSource>(std::move(path), chunk_chars, std::move(stop_requested)));
}

DocumentPieces iter_pdf_file(std::filesystem::path path) {
    return DocumentPieces(std::make_unique<PdfFileSource>(std::move(path)));
}

// ---- Utf8TextPieces ----------------------------------------------------------------------------

Utf8TextPieces::Utf8TextPieces(std::filesystem::path path, std::size_t chunk_chars,
                               StopRequested stop_requested)
    : path_(std::move(path)),
      chunk_chars_(chunk_chars),
      stop_requested_(std::move(stop_requested)) {
    if (chunk_chars == 0) {
        throw std::invalid_argument("iter_text_file: chunk_chars must be positive");
    }
}

Utf8TextPieces::~Utf8TextPieces() { _close(); }

void Utf8TextPieces::_close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<Utf8DocumentPiece> Utf8TextPieces::next() {
    if (finished_) return std::nullopt;
    try {
        if (fd_ < 0) _open();
        begin_ = scan_;
        std::size_t chars = 0;
        for (;;) {
            chars = _validate(chars);
            if (chars == chunk_chars_ || eof_) break;  // at the end _validate took everything
            _read_more();
        }
        if (chars == 0) {
            finished_ = true;
            _close();
            return std::nullopt;
        }
        const std::string_view text(reinterpret_cast<const char*>(buffer_.data() + begin_),
                                    scan_ - begin_);
        return Utf8DocumentPiece{text, chars, std::min(taken_, size_), size_};
    } catch (...) {
        finished_ = true;
        _close();
        throw;
    }
}

void Utf8TextPieces::_open() {
    int flags = O_RDONLY | O_CLOEXEC;
    // Opening a FIFO waits in the kernel until a writer comes, where no stop can reach it. Not
    // waiting there leaves the wait to _wait_readable: before any writer has come the FIFO is
    // neither readable nor hung up.
    struct stat named {};
    if (stop_requested_ && ::stat(path_.c_str(), &named) == 0 && S_ISFIFO(named.st_mode)) {
        flags |= O_NONBLOCK;
    }
    fd_ = ::open(path_.c_str(), flags);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + path_.string() + ": " + _system_message(errno));
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        throw std::runtime_error("cannot read " + path_.string() + ": " + _system_message(errno));
    }
    size_ = std::max<std::int64_t>(info.st_size, 1);
    if (S_ISREG(info.st_mode)) expected_bytes_ = info.st_size;
    waits_ = stop_requested_ && !S_ISREG(info.st_mode);
    _read_more();
    // The first read fills the buffer to the brim unless the file ends, so three bytes are there.
    if (end_ >= 3 && buffer_[0] == 0xEF && buffer_[1] == 0xBB && buffer_[2] == 0xBF) {
        begin_ = scan_ = 3;
    }
}

// Moves the piece under construction and the unvalidated rest to the front of the buffer and
// reads up to TEXT_READ_BYTES more behind them; a read of nothing is the end of the file. The
// buffer grows only while one piece needs it: at most four bytes a character plus one read.
void Utf8TextPieces::_read_more() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        scan_ -= begin_;
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t limit = end_ + TEXT_READ_BYTES;
    if (buffer_.size() < limit) buffer_.resize(limit);
    while (end_ < limit) {
        if (waits_) _wait_readable();
        const ssize_t n = ::read(fd_, buffer_.data() + end_, limit - end_);
        if (n < 0) {
            // A FIFO opened without waiting stays non-blocking: bytes announced to poll may
            // have gone to another reader.
            if (errno == EINTR || (waits_ && errno == EAGAIN)) continue;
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

// Returns once a read will not block (bytes, the writer's end, or an error for the read to
// report). The writer decides how long that takes, so the wait is cut into short ones with the
// stop predicate asked before each; a signal ends a wait early, so that a stop it asks for is
// seen at once.
void Utf8TextPieces::_wait_readable() {
    constexpr int WAIT_MILLISECONDS = 100;
    for (;;) {
        if (stop_requested_())
            throw OperationCancelled("reading " + path_.string() + " was stopped");
        pollfd ready{fd_, POLLIN, 0};
        const int n = ::poll(&ready, 1, WAIT_MILLISECONDS);
        if (n > 0) return;
        if (n < 0 && errno != EINTR) {
            throw std::runtime_error("cannot read " + path_.string() + ": " +
                                     _system_message(errno));
        }
    }
}

// Validates buffered bytes from scan_ until the piece holds chunk_chars characters, and
// returns the piece's new character count. Stops early at a sequence that the buffer holds
// only part of, unless the file has ended (then it is truncated and fails like any ill-formed
// sequence).
std::size_t Utf8TextPieces::_validate(std::size_t chars) {
    const std::uint8_t* s = buffer_.data();
    std::size_t i = scan_;
    const std::size_t n = end_;
    const std::size_t limit = chunk_chars_;
    while (chars < limit && i < n) {
        // Most text is ASCII: eight bytes at a time while no high bit is set.
        while (chars + 8 <= limit && i + 8 <= n) {
            std::uint64_t word = 0;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
            chars += 8;
        }
        if (chars == limit || i == n) break;
        const std::uint8_t lead = s[i];
        if (lead < 0x80) {
            ++i;
            ++chars;
            continue;
        }
        if (i + detail::utf8_sequence_length(lead) > n && !eof_) break;
        std::size_t next = i;
        if (detail::utf8_next(s, next, n) == detail::UTF8_ILL_FORMED) {
            const std::int64_t offset = taken_ - static_cast<std::int64_t>(n - i);
            throw FormatError(path_.string() + ": invalid UTF-8 byte sequence at byte offset " +
                              std::to_string(offset));
        }
        ++chars;
        i = next;
    }
    scan_ = i;
    return chars;
}

}  // namespace korvane
