#include "ingestion/pdf_text.hpp"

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
#include <dlfcn.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "ingestion/detail/pdf_library.hpp"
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

namespace fs = std::filesystem;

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

// The PDF library module, loaded by the first document and kept to the end of the process.
struct LoadedLibrary {
    pdf_library::OpenFunction open = nullptr;
    std::string failure;  // why it could not be loaded
};

LoadedLibrary _load_library() {
    LoadedLibrary loaded;
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        loaded.failure = "the folder of this program is unknown (" + error.message() + ")";
        return loaded;
    }
    const fs::path folder = executable.parent_path();
    const fs::path places[] = {folder / pdf_library::MODULE_FILE,
                               folder / ".." / "lib" / "korvane" / pdf_library::MODULE_FILE};
    for (const fs::path& place : places) {
        if (!fs::exists(place, error)) continue;
        void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* message = ::dlerror();
            loaded.failure = message != nullptr ? message : place.string() + " cannot be loaded";
            return loaded;
        }
        void* open = ::dlsym(module, pdf_library::OPEN_SYMBOL);
        if (open == nullptr) {
            loaded.failure = place.string() + " belongs to another version of KORVANE";
            ::dlclose(module);
            return loaded;
        }
        loaded.open = reinterpret_cast<pdf_library::OpenFunction>(open);
        return loaded;
    }
    loaded.failure = std::string(pdf_library::MODULE_FILE) + " is missing from " + folder.string() +
                     " and " + (folder / ".." / "lib" / "korvane").string();
    return loaded;
}

const LoadedLibrary& _library() {
    static const LoadedLibrary loaded = _load_library();
    return loaded;
}

[[noreturn]] void _raise(const pdf_library::Failure& failure) {
    if (failure.kind == pdf_library::Failure::Kind::Format) throw FormatError(failure.message);
    throw std::runtime_error(failure.message);
}

}  // namespace

struct PdfDocument::Impl {
    std::filesystem::path path;
    std::unique_ptr<pdf_library::Document> document;
    std::vector<PageChar> chars;  // kept from page to page, so that its memory is reused
};

bool pdf_support_available() { return true; }

PdfDocument::PdfDocument(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    const LoadedLibrary& library = _library();
    if (library.open == nullptr) {
        throw std::runtime_error(std::string(PDF_LIBRARY_NOT_LOADED) + ": " + library.failure);
    }
    pdf_library::Failure failure;
    impl_->document.reset(library.open(path, failure));
    if (!impl_->document) _raise(failure);
    impl_->path = path;
}

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::another_reader() const {
    pdf_library::Failure failure;
    std::unique_ptr<pdf_library::Document> reader = impl_->document->another_reader(failure);
    if (!reader) {
        if (failure.kind != pdf_library::Failure::Kind::None) _raise(failure);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->path = impl_->path;
    impl->document = std::move(reader);
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(impl)));
}

int PdfDocument::page_count() const { return impl_->document->page_count(); }

std::u32string PdfDocument::page_text(int index, std::size_t max_chars) const {
    std::vector<PageChar>& chars = impl_->chars;
    pdf_library::DirectionCounts counts{};
    pdf_library::Failure failure;
    if (!impl_->document->page_chars(index, max_chars, chars, counts, failure)) _raise(failure);
    std::size_t count = 0;
    for (const std::size_t n : counts) count += n;
    // The library's layout of the page is gone before the text is built.
    if (count > max_chars) {
        _give_back_memory();
        throw FormatError(impl_->path.string() + ": page " + std::to_string(index + 1) +
                          " holds more than " + group_thousands(std::uint64_t{max_chars}) +
                          " characters");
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
