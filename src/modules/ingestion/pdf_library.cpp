// The PDF library module, loaded by the core only when a PDF is read (see
// ingestion/detail/pdf_library.hpp): every use of poppler lives here.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>

#include "ingestion/detail/pdf_library.hpp"

namespace korvane::pdf_library {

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

int _direction(const TextWord& word) {
    const int rotation = word.getRotation();
    return rotation >= 0 && rotation < DIRECTIONS ? rotation : 0;
}

// The characters of the page as the library found them, one per code point and each with its
// own box, gathered by reading direction: those of direction d fill chars from starts[d] on. A
// value that is no code point (a lone surrogate, past U+10FFFF) keeps its place as U+FFFD.
void _collect_chars(TextWordList& words, const DirectionCounts& starts,
                    std::vector<PageChar>& chars) {
    DirectionCounts next = starts;
    const int word_count = words.getLength();
    for (int w = 0; w < word_count; ++w) {
        const TextWord& word = *words.get(w);
        const int direction = _direction(word);
        const int length = word.getLength();
        for (int i = 0; i < length; ++i) {
            PageChar& c = chars[next[static_cast<std::size_t>(direction)]++];
            c.ch = *word.getChar(i);
            if ((c.ch >= 0xD800 && c.ch <= 0xDFFF) || c.ch > 0x10FFFF) c.ch = 0xFFFD;
            word.getCharBBox(i, &c.left, &c.top, &c.right, &c.bottom);
            _turn_to_reading_frame(direction, c);
        }
    }
}

// A failure of the library to open or lay out what it was given.
struct FormatFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs `f`, turning what it throws into `failure`: nothing thrown here leaves the module.
template <class F>
bool guarded(Failure& failure, F&& f) noexcept {
    try {
        f();
        return true;
    } catch (const FormatFailure& e) {
        failure = {Failure::Kind::Format, e.what()};
    } catch (const std::exception& e) {
        failure = {Failure::Kind::System, e.what()};
    } catch (...) {
        failure = {Failure::Kind::System, "unknown failure in the PDF library"};
    }
    return false;
}

class LibraryDocument final : public Document {
  public:
    explicit LibraryDocument(std::shared_ptr<const OpenedFile> file) : file_(std::move(file)) {
        LibraryMessages messages;
        document_ = file_->load();
        if (document_->isOk()) return;
        if (document_->getErrorCode() == errEncrypted) {
            throw FormatFailure("cannot read PDF document " + file_->path().string() +
                                ": it is protected by a password");
        }
        throw FormatFailure("cannot read PDF document " + file_->path().string() +
                            file_->user_message(messages.detail()));
    }

    [[nodiscard]] int page_count() const override { return document_->getNumPages(); }

    bool page_chars(int index, std::size_t max_chars, std::vector<PageChar>& chars,
                    DirectionCounts& counts, Failure& failure) override {
        return guarded(failure, [&] {
            LibraryMessages messages;
            PDFDoc& document = *document_;
            const int number = index + 1;
            if (index < 0 || index >= document.getNumPages() ||
                document.getPage(number) == nullptr) {
                throw FormatFailure("cannot read page " + std::to_string(number) +
                                    " of PDF document " + file_->path().string() +
                                    file_->user_message(messages.detail()));
            }
            // The page is laid out in its own user space: the turn that /Rotate gives it for
            // display is taken back, so that the page reads the same whichever way it is shown.
            // Words are kept as drawn (raw order): the library's reading order would merge
            // touching words of a line into one box and give each of their characters the
            // height of the whole, while our grouping needs every character where it stands.
            // The library lays the whole page out at once, with no asking it for less; what it
            // found is counted before anything of ours is built from it.
            TextOutputDev device(nullptr, false, 0, true, false);
            document.displayPage(&device, number, 72, 72, -document.getPageRotate(number), false,
                                 false, false);
            const std::unique_ptr<TextWordList> words = device.makeWordList();
            const int word_count = words->getLength();
            counts = {};
            std::size_t count = 0;
            for (int w = 0; w < word_count && count <= max_chars; ++w) {
                const TextWord& word = *words->get(w);
                const auto length = static_cast<std::size_t>(word.getLength());
                counts[static_cast<std::size_t>(_direction(word))] += length;
                count += length;
            }
            if (count > max_chars) return;
            DirectionCounts starts{};
            for (std::size_t d = 1; d < starts.size(); ++d) {
                starts[d] = starts[d - 1] + counts[d - 1];
            }
            chars.resize(count);
            _collect_chars(*words, starts, chars);
        });
    }

    [[nodiscard]] std::unique_ptr<Document> another_reader(Failure& failure) const override {
        if (!file_->shareable()) return nullptr;
        std::unique_ptr<Document> reader;
        guarded(failure, [&] { reader = std::make_unique<LibraryDocument>(file_); });
        return reader;
    }

  private:
    std::shared_ptr<const OpenedFile> file_;  // shared with every other reader of the file
    std::unique_ptr<PDFDoc> document_;
};

}  // namespace

}  // namespace korvane::pdf_library

// The module's one entry point (see pdf_library.hpp); C linkage keeps its name plain. The
// caller owns the document returned.
extern "C" __attribute__((visibility("default"))) korvane::pdf_library::Document*
korvane_pdf_open_v1(const std::filesystem::path& path, korvane::pdf_library::Failure& failure) {
    namespace lib = korvane::pdf_library;
    std::unique_ptr<lib::Document> document;
    lib::guarded(failure, [&] {
        document =
            std::make_unique<lib::LibraryDocument>(std::make_shared<const lib::OpenedFile>(path));
    });
    return document.release();
}
