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
#include "text/text_format.hpp"

#if KORVANE_WITH_PDF
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>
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

// Whether c is the character before it drawn again a little aside: some producers embolden
// text by drawing it twice, a fraction of a point apart. A repeated letter set next to itself,
// however narrow, stands a whole width aside and counts.
bool _overprints(const PageChar& c, const PageChar& before) {
    return c.ch == before.ch && std::abs(c.left - before.left) < (before.right - before.left) / 4 &&
           std::abs(c.top - before.top) < (before.bottom - before.top) / 4;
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
    // Characters mostly come in the order they were drawn, which is mostly reading order, so
    // the sorts are mostly checks.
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
        const PageChar* previous = nullptr;
        for (auto it = first; it != last; ++it) {
            const PageChar& c = chars[it->index];
            if (previous != nullptr) {
                if (_overprints(c, *previous)) continue;
                if (c.left < previous->left ||
                    c.left - previous->right > PDF_HORIZONTAL_TOLERANCE) {
                    text.push_back(U' ');
                }
            }
            _append_char(text, c.ch);
            previous = &c;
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

void _keep_library_message(ErrorCategory /*category*/, Goffset /*position*/, const char* message) {
    if (t_library_message != nullptr) *t_library_message = message;
}

// The library's settings are one process-wide object that must exist before any document is
// opened; it is made once, with the callback that keeps the library quiet.
void _start_library() {
    static std::once_flag started;
    std::call_once(started, [] {
        globalParams = std::make_unique<GlobalParams>();
        setErrorCallback(_keep_library_message);
    });
}

class LibraryMessages {
  public:
    LibraryMessages() : previous_(t_library_message) {
        _start_library();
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

    // A new library document of the file; when the library cannot read it, the document says
    // why (isOk, getErrorCode) and the library's message is kept.
    [[nodiscard]] std::unique_ptr<PDFDoc> load() const {
        return std::make_unique<PDFDoc>(
            std::make_unique<GooString>(shareable() ? name_ : path_.string()));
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

// A character's box turned from the page's user space (top left origin, y down) into the frame
// in which its word reads left to right: the library gives every word one of four directions,
// a quarter turn apart (0: rightwards, 1: downwards, 2: leftwards upside down, 3: upwards). A
// quarter turn keeps every distance, so the tolerances hold in any of the frames.
void _turn_to_reading_frame(int direction, PageChar& c) {
    const double l = c.left;
    const double t = c.top;
    const double r = c.right;
    const double b = c.bottom;
    switch (direction) {
        case 1:
            c = PageChar{c.ch, t, -r, b, -l};
            break;
        case 2:
            c = PageChar{c.ch, -r, -b, -l, -t};
            break;
        case 3:
            c = PageChar{c.ch, -b, l, -t, r};
            break;
        default:
            break;
    }
}

// The library's word directions, as indexes of the reading frames.
constexpr int DIRECTIONS = 4;

int _direction(const TextWord& word) {
    const int rotation = word.getRotation();
    return rotation >= 0 && rotation < DIRECTIONS ? rotation : 0;
}

// The characters of the page as the library found them, one per code point and each with its
// own box, gathered by reading direction: those of direction d fill chars from starts[d] on. A
// value that is no code point (a lone surrogate, past U+10FFFF) keeps its place as U+FFFD.
void _collect_chars(TextWordList& words, const std::size_t (&starts)[DIRECTIONS],
                    std::vector<PageChar>& chars) {
    std::size_t next[DIRECTIONS];
    std::copy(std::begin(starts), std::end(starts), std::begin(next));
    const int word_count = words.getLength();
    for (int w = 0; w < word_count; ++w) {
        const TextWord& word = *words.get(w);
        const int direction = _direction(word);
        const int length = word.getLength();
        for (int i = 0; i < length; ++i) {
            PageChar& c = chars[next[direction]++];
            c.ch = *word.getChar(i);
            if ((c.ch >= 0xD800 && c.ch <= 0xDFFF) || c.ch > 0x10FFFF) c.ch = 0xFFFD;
            word.getCharBBox(i, &c.left, &c.top, &c.right, &c.bottom);
            _turn_to_reading_frame(direction, c);
        }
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
    std::unique_ptr<PDFDoc> document;
    std::vector<PageChar> chars;  // kept from page to page, so that its memory is reused

    void load() {
        LibraryMessages messages;
        document = file->load();
        if (document->isOk()) return;
        if (document->getErrorCode() == errEncrypted) {
            throw FormatError("cannot read PDF document " + file->path().string() +
                              ": it is protected by a password");
        }
        throw FormatError("cannot read PDF document " + file->path().string() +
                          file->user_message(messages.detail()));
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

int PdfDocument::page_count() const { return impl_->document->getNumPages(); }

std::u32string PdfDocument::page_text(int index, std::size_t max_chars) const {
    const std::filesystem::path& path = impl_->file->path();
    LibraryMessages messages;
    PDFDoc& document = *impl_->document;
    const int number = index + 1;
    if (index < 0 || index >= document.getNumPages() || document.getPage(number) == nullptr) {
        throw FormatError("cannot read page " + std::to_string(number) + " of PDF document " +
                          path.string() + impl_->file->user_message(messages.detail()));
    }
    std::vector<PageChar>& chars = impl_->chars;
    std::size_t counts[DIRECTIONS] = {};
    std::size_t count = 0;
    {
        // The page is laid out in its own user space: the turn that /Rotate gives it for display
        // is taken back, so that the page reads the same whichever way it is shown. Words are
        // kept as drawn (raw order): the library's reading order would merge touching words of
        // a line into one box and give each of their characters the height of the whole, while
        // our grouping needs every character where it stands. The library lays the whole page
        // out at once, with no asking it for less; what it found is counted before anything of
        // ours is built from it.
        TextOutputDev device(nullptr, false, 0, true, false);
        document.displayPage(&device, number, 72, 72, -document.getPageRotate(number), false, false,
                             false);
        const std::unique_ptr<TextWordList> words = device.makeWordList();
        const int word_count = words->getLength();
        for (int w = 0; w < word_count && count <= max_chars; ++w) {
            const TextWord& word = *words->get(w);
            const auto length = static_cast<std::size_t>(word.getLength());
            counts[_direction(word)] += length;
            count += length;
        }
        if (count <= max_chars) {
            std::size_t starts[DIRECTIONS] = {};
            for (int d = 1; d < DIRECTIONS; ++d) starts[d] = starts[d - 1] + counts[d - 1];
            chars.resize(count);
            _collect_chars(*words, starts, chars);
        }
    }  // the library's layout of the page is gone before the text is built
    if (count > max_chars) {
        _give_back_memory();
        throw FormatError(path.string() + ": page " + std::to_string(number) + " holds more than " +
                          group_thousands(std::uint64_t{max_chars}) + " characters");
    }
    // Text in each reading direction is rebuilt in its own frame: upright text first, then text
    // turned a quarter, half and three quarters (margin notes, stamps along the edge).
    std::u32string text;
    const PageChar* first = chars.data();
    for (const std::size_t n : counts) {
        if (n == 0) continue;
        std::u32string part = build_page_text(std::span<const PageChar>(first, n));
        first += n;
        if (part.empty()) continue;
        if (text.empty()) {
            text = std::move(part);
        } else {
            text += U'\n';
            text += part;
        }
    }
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
