#include "ingestion/pdf_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unicode/uchar.h>

#include "base/errors.hpp"
#include "text/detail/utf8_codec.hpp"

#if KORVANE_WITH_PDF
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

// Fails with the system's message when the file cannot be opened for reading, before the
// library gets a chance to call a missing file a damaged document.
void _check_readable(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path.string() + ": " + _system_message(errno));
    }
    struct stat info {};
    const int status = ::fstat(fd, &info);
    const int error = errno;
    ::close(fd);
    if (status != 0) {
        throw std::runtime_error("cannot read " + path.string() + ": " + _system_message(error));
    }
    if (S_ISDIR(info.st_mode)) {
        throw std::runtime_error("cannot read " + path.string() + ": " + _system_message(EISDIR));
    }
}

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

}  // namespace

struct PdfDocument::Impl {
    std::filesystem::path path;
    std::unique_ptr<poppler::document> document;
    std::vector<PageChar> chars;  // kept from page to page, so that its memory is reused
};

bool pdf_support_available() { return true; }

PdfDocument::PdfDocument(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    _check_readable(path);
    LibraryMessages messages;
    impl_->document.reset(poppler::document::load_from_file(path.string()));
    if (!impl_->document) {
        throw FormatError("cannot read PDF document " + path.string() + messages.detail());
    }
    if (impl_->document->is_locked()) {
        throw FormatError("cannot read PDF document " + path.string() +
                          ": it is protected by a password");
    }
}

PdfDocument::~PdfDocument() = default;

int PdfDocument::page_count() const { return impl_->document->pages(); }

std::u32string PdfDocument::page_text(int index) const {
    LibraryMessages messages;
    const std::unique_ptr<poppler::page> page(impl_->document->create_page(index));
    if (!page) {
        throw FormatError("cannot read page " + std::to_string(index + 1) + " of PDF document " +
                          impl_->path.string() + messages.detail());
    }
    impl_->chars.clear();
    for (const poppler::text_box& box : page->text_list()) _collect_chars(box, impl_->chars);
    return build_page_text(impl_->chars);
}

#else

struct PdfDocument::Impl {};

bool pdf_support_available() { return false; }

PdfDocument::PdfDocument(const std::filesystem::path& /*path*/) {
    throw std::runtime_error(std::string(PDF_SUPPORT_MISSING));
}

PdfDocument::~PdfDocument() = default;

int PdfDocument::page_count() const { return 0; }

std::u32string PdfDocument::page_text(int /*index*/) const { return {}; }

#endif

}  // namespace korvane
