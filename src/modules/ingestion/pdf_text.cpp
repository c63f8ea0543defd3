#include "ingestion/pdf_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include "base/errors.hpp"
#include "text/detail/utf8_codec.hpp"
#include "text/text_format.hpp"

#if KORVANE_WITH_PDF
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#endif

namespace korvane {

namespace {

// The letters of the Latin ligatures U+FB00..U+FB06 (their compatibility decompositions), so
// that a word set with a ligature counts as the word a reader sees.
constexpr std::u32string_view LIGATURE_LETTERS[] = {U"ff",  U"fi",      U"fl", U"ffi",
                                                    U"ffl", U"\u017Ft", U"st"};

void _append_char(std::u32string& out, char32_t ch) {
    if (ch >= 0xFB00 && ch <= 0xFB06) {
        out += LIGATURE_LETTERS[ch - 0xFB00];
    } else {
        out.push_back(ch);
    }
}

bool _is_blank(char32_t ch) {
    if (ch > U' ' && ch < 0x7F) return false;  // most characters, without a table lookup
    return u_isUWhiteSpace(static_cast<UChar32>(ch)) != 0;
}

}  // namespace

std::u32string build_page_text(std::span<const PageChar> chars) {
    // Characters are sorted as (coordinate, position) keys: small to move, and a tie falls back
    // to the given order. A NaN coordinate sorts as 0 so that the order stays an order.
    struct Key {
        double value;
        std::uint32_t index;
        bool operator<(const Key& other) const {
            return value < other.value || (value == other.value && index < other.index);
        }
    };
    const auto key = [](double v, std::size_t i) {
        return Key{std::isnan(v) ? 0.0 : v, static_cast<std::uint32_t>(i)};
    };
    std::vector<Key> keys;
    keys.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!_is_blank(chars[i].ch)) keys.push_back(key(chars[i].top, i));
    }
    // The library hands characters out in reading order, so the sorts are mostly checks.
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());

    std::u32string text;
    text.reserve(keys.size() + keys.size() / 4);
    std::size_t line_start = 0;
    for (std::size_t i = 1; i <= keys.size(); ++i) {
        if (i < keys.size() &&
            !(chars[keys[i].index].top - chars[keys[i - 1].index].top > PDF_VERTICAL_TOLERANCE)) {
            continue;
        }
        const auto first = keys.begin() + static_cast<std::ptrdiff_t>(line_start);
        const auto last = keys.begin() + static_cast<std::ptrdiff_t>(i);
        for (auto it = first; it != last; ++it) *it = key(chars[it->index].left, it->index);
        if (!std::is_sorted(first, last)) std::sort(first, last);
        if (line_start > 0) text.push_back(U'\n');
        for (auto it = first; it != last; ++it) {
            const PageChar& c = chars[it->index];
            if (it != first) {
                const PageChar& previous = chars[(it - 1)->index];
                if (c.left < previous.left || c.left - previous.right > PDF_HORIZONTAL_TOLERANCE) {
                    text.push_back(U' ');
                }
            }
            _append_char(text, c.ch);
        }
        line_start = i;
    }
    return text;
}

#if KORVANE_WITH_PDF

namespace {

// The library reports trouble through one process-wide callback and prints it to stderr by
// default. We keep it quiet and hand the last message of the current thread's operation to
// the failure that follows it.
thread_local std::string* t_library_message = nullptr;

void _keep_library_message(const std::string& message, void* /*closure*/) {
    if (t_library_message == nullptr) return;
    // Drop the "error: " or "error (offset): " lead that the library puts before its text.
    const std::size_t lead =
        message.rfind("error", 0) == 0 ? message.find(": ") : std::string::npos;
    *t_library_message = lead == std::string::npos ? message : message.substr(lead + 2);
}

class LibraryMessages {
  public:
    LibraryMessages() : previous_(t_library_message) {
        static std::once_flag installed;
        std::call_once(installed,
                       [] { poppler::set_debug_error_function(_keep_library_message, nullptr); });
        t_library_message = &last_;
    }
    ~LibraryMessages() { t_library_message = previous_; }
    LibraryMessages(const LibraryMessages&) = delete;
    LibraryMessages& operator=(const LibraryMessages&) = delete;

    // ": {message}" when the library said something, else "".
    [[nodiscard]] std::string detail() const { return last_.empty() ? "" : ": " + last_; }

  private:
    std::string last_;
    std::string* previous_;
};

std::string _system_message(int error) { return std::generic_category().message(error); }

// The file behind a document, opened once for every reader of it. The library opens files only
// by name; "/proc/self/fd/N" names the file that descriptor N has open, even once another file
// has been renamed over the path or the path is gone, so every reader loads that name and reads
// the same bytes. Opening fails with the system's message before the library gets a chance to
// call a missing file a damaged document.
class OpenedFile {
  public:
    explicit OpenedFile(std::filesystem::path path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw std::runtime_error("cannot open " + path_.string() + ": " +
                                     _system_message(errno));
        }
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            const int error = errno;
            ::close(fd_);
            throw std::runtime_error("cannot read " + path_.string() + ": " +
                                     _system_message(error));
        }
        if (S_ISDIR(info.st_mode)) {
            ::close(fd_);
            throw std::runtime_error("cannot read " + path_.string() + ": " +
                                     _system_message(EISDIR));
        }
        // Without /proc the name would open nothing, or another file: then the one reader
        // loads the path itself (and the file cannot be shared).
        const std::string name = "/proc/self/fd/" + std::to_string(fd_);
        const int again = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (again >= 0) {
            struct stat same {};
            if (::fstat(again, &same) == 0 && same.st_dev == info.st_dev &&
                same.st_ino == info.st_ino) {
                name_ = name;
            }
            ::close(again);
        }
    }
    ~OpenedFile() { ::close(fd_); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] bool shareable() const { return !name_.empty(); }

    // A new library document of the file: nullptr, with the library's message kept, when the
    // library cannot read it.
    [[nodiscard]] poppler::document* load() const {
        return poppler::document::load_from_file(shareable() ? name_ : path_.string());
    }

    // The library's message as the user reads it: with the user's path, never the
    // descriptor's name.
    [[nodiscard]] std::string user_message(std::string message) const {
        if (name_.empty()) return message;
        for (std::size_t at = message.find(name_); at != std::string::npos;
             at = message.find(name_, at + path_.native().size())) {
            message.replace(at, name_.size(), path_.native());
        }
        return message;
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::string name_;  // "/proc/self/fd/N" when it names the opened file, else empty
};

// One text box holds a word's text in UTF-16 and one box per character (code point).
void _collect_chars(const poppler::text_box& box, std::vector<PageChar>& chars) {
    const poppler::ustring units = box.text();
    std::size_t index = 0;
    for (std::size_t u = 0; u < units.size(); ++index) {
        // A lone surrogate is no character, but keeps its place as U+FFFD.
        const char32_t c = detail::utf16_next(units.data(), u, units.size());
        const poppler::rectf r = box.char_bbox(index);
        chars.push_back(PageChar{c, r.left(), r.top(), r.right(), r.bottom()});
    }
}

// Above this many characters a page is large: its character boxes are not kept for the next
// page, and the memory it took goes back to the system.
constexpr std::size_t KEPT_CHARS = std::size_t{1} << 16;

// Hands the memory that a large page left free back to the system. The allocator would keep
// it for later use by the thread that read the page (each thread allocates from its own
// arena), while the next large page may be read on the other thread, which would then hold as
// much again.
void _give_back_memory() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

}  // namespace

struct PdfDocument::Impl {
    std::shared_ptr<const OpenedFile> file;  // shared with every other reader of the file
    std::unique_ptr<poppler::document> document;
    std::vector<PageChar> chars;  // kept from page to page, so that its memory is reused

    void load() {
        LibraryMessages messages;
        document.reset(file->load());
        if (!document) {
            throw FormatError("cannot read PDF document " + file->path().string() +
                              file->user_message(messages.detail()));
        }
        if (document->is_locked()) {
            throw FormatError("cannot read PDF document " + file->path().string() +
                              ": it is protected by a password");
        }
    }
};

bool pdf_support_available() { return true; }

PdfDocument::PdfDocument(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    impl_->file = std::make_shared<const OpenedFile>(path);
    impl_->load();
}

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::another_reader() const {
    if (!impl_->file->shareable()) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->file = impl_->file;
    impl->load();
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(impl)));
}

int PdfDocument::page_count() const { return impl_->document->pages(); }

std::u32string PdfDocument::page_text(int index, std::size_t max_chars) const {
    const std::filesystem::path& path = impl_->file->path();
    LibraryMessages messages;
    const std::unique_ptr<poppler::page> page(impl_->document->create_page(index));
    if (!page) {
        throw FormatError("cannot read page " + std::to_string(index + 1) + " of PDF document " +
                          path.string() + impl_->file->user_message(messages.detail()));
    }
    // The library lays the whole page out and gives every word's box at once: there is no
    // asking it for less, nor stopping it part way. What it found is counted before anything
    // of ours is built from it.
    std::vector<poppler::text_box> boxes = page->text_list();
    std::size_t count = 0;
    for (const poppler::text_box& box : boxes) {
        const poppler::ustring units = box.text();
        for (std::size_t u = 0; u < units.size(); ++count) {
            (void)detail::utf16_next(units.data(), u, units.size());
        }
        if (count > max_chars) break;
    }
    if (count > max_chars) {
        boxes = std::vector<poppler::text_box>();
        _give_back_memory();
        throw FormatError(path.string() + ": page " + std::to_string(index + 1) +
                          " holds more than " + group_thousands(std::uint64_t{max_chars}) +
                          " characters");
    }
    std::vector<PageChar>& chars = impl_->chars;
    chars.clear();
    chars.reserve(count);
    for (poppler::text_box& box : boxes) {
        _collect_chars(box, chars);
        const poppler::text_box done = std::move(box);  // its memory goes now, not at the end
    }
    boxes = std::vector<poppler::text_box>();
    std::u32string text = build_page_text(chars);
    if (count > KEPT_CHARS) {
        chars = std::vector<PageChar>();
        _give_back_memory();
    }
    return text;
}

#else

struct PdfDocument::Impl {};

bool pdf_support_available() { return false; }

PdfDocument::PdfDocument(const std::filesystem::path& /*path*/) {
    throw std::runtime_error(std::string(PDF_SUPPORT_MISSING));
}

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PdfDocument::~PdfDocument() = default;

int PdfDocument::page_count() const { return 0; }

std::u32string PdfDocument::page_text(int /*index*/, std::size_t /*max_chars*/) const { return {}; }

std::unique_ptr<PdfDocument> PdfDocument::another_reader() const { return nullptr; }

#endif

}  // namespace korvane
