#include "storage/entity_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/serial_worker.hpp"
#include "base/sha256.hpp"
#include "ranking/variation.hpp"
#include "storage/sqlite_db.hpp"
#include "text/detail/utf8_codec.hpp"
#include "text/sanitizer.hpp"
#include "text/symbol_counter.hpp"
#include "text/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view INSERT_METADATA = "INSERT INTO metadata(key, value) VALUES(?, ?)";
constexpr std::string_view INSERT_GENE =
    "INSERT INTO genes(symbol, quantity, codepoint, symbol_type) VALUES(?, ?, ?, ?)";
constexpr std::string_view INSERT_RECONSTRUCTION =
    "INSERT INTO reconstruction(key, value) VALUES(?, ?)";
constexpr std::string_view INSERT_SOURCE_CHUNK =
    "INSERT INTO source_chunks(sequence, text) VALUES(?, ?)";

constexpr std::array<std::string_view, 3> SIDE_FILE_SUFFIXES = {"-wal", "-shm", "-journal"};

[[noreturn]] void not_open() { throw std::runtime_error("writer is not open"); }

[[noreturn]] void os_failure(int error, const fs::path& path) {
    throw std::runtime_error(std::generic_category().message(error) + ": '" + path.string() + "'");
}

// Deletes one directory entry, but never a directory: a path that names one is not ours to
// replace.
void unlink_entry(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) os_failure(errno, path);
}

fs::path side_file(const fs::path& path, std::string_view suffix) {
    fs::path side = path;
    side += suffix;
    return side;
}

// Fixed-point with exactly 12 decimals, exactly rounded, whatever the process locale says
// about decimal points.
std::string fixed_12(double value) {
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 12);
    if (result.ec != std::errc()) throw std::runtime_error("cannot format the variation logarithm");
    return std::string(buffer.data(), result.ptr);
}

std::string encode_symbol(char32_t ch) {
    const char32_t one[1] = {ch};
    return to_utf8(std::u32string_view(one, 1));
}

// A key equal to an existing one takes its place; a new key comes last.
void merge_into(TextMap& metadata, const TextMap& extra) {
    for (const auto& extra_entry : extra) {
        // Not a structured binding: clang before 16 cannot capture one in a lambda.
        const std::string& key = extra_entry.first;
        const auto it = std::find_if(metadata.begin(), metadata.end(),
                                     [&key](const auto& entry) { return entry.first == key; });
        if (it != metadata.end()) {
            it->second = extra_entry.second;
        } else {
            metadata.emplace_back(key, extra_entry.second);
        }
    }
}

void insert_pairs(sqlite::Connection& con, std::string_view sql, const TextMap& rows) {
    sqlite::Statement insert = con.prepare(sql);
    for (const auto& [key, value] : rows) {
        insert.bind_static(1, key).bind_static(2, value);
        insert.run();
    }
}

}  // namespace

void refuse_own_source(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    if (fs::equivalent(source, destination, ec) && !ec) {
        throw std::runtime_error("the destination is the document itself: '" +
                                 destination.string() + "'");
    }
}

void remove_database_files(const fs::path& path) {
    unlink_entry(path);
    for (const std::string_view suffix : SIDE_FILE_SUFFIXES) unlink_entry(side_file(path, suffix));
}

namespace {

// An empty regular file with one name: what a claim on a database name leaves (see
// DatabaseNameClaims). It is written in place rather than deleted and made again, so that the
// name is never free for a moment in which another process could claim it too.
bool is_empty_placeholder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
           st.st_nlink == 1;
}

// Makes the entries of a directory durable, as SQLite does when it creates a file: a failure
// to open or sync the directory is ignored, as there (not every file system can sync one).
void sync_directory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// While it lives, syncs a growing file every few milliseconds once it has grown by a few
// megabytes since the last sync, so that the sync that follows a long run of writes finds
// nearly all of them on the disk already, and the disk does not idle while they are made.
// Asking the system only to start writing the pages back is not enough: a disk with a cache
// of its own (a virtual machine's disk, most of all) takes the data into that cache and
// writes it out only at the flush that a sync sends, so the last sync would still wait for
// everything. Syncing early is never less safe than syncing late. Only a help: a file that
// cannot be opened or a thread that cannot start leaves the writes and the sync as they were.
class BackgroundSync {
  public:
    explicit BackgroundSync(const fs::path& file)
        : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        try {
            thread_ = std::thread([this] { _run(); });
        } catch (const std::system_error&) {
            // No second thread: the sync at the end does all the writing, as it would anyway.
        }
    }
    ~BackgroundSync() {
        if (thread_.joinable()) {
            {
                const std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            stopped_.notify_all();
            thread_.join();
        }
        if (fd_ >= 0) ::close(fd_);
    }
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

  private:
    static constexpr std::chrono::milliseconds INTERVAL{4};
    // Growth that earns a sync: a disk that is slow to flush is not asked for one per tick.
    static constexpr off_t STEP_BYTES = 4 * 1024 * 1024;

    // A sync that finds the file grown again is followed by the next at once: the disk
    // should never wait for the writer while there is something to write.
    void _run() {
        off_t synced = 0;
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            struct stat st {};
            const bool grown = ::fstat(fd_, &st) == 0 && st.st_size >= synced + STEP_BYTES;
            if (grown) {
                synced = st.st_size;
                ::fdatasync(fd_);  // failure is harmless: the writer's own sync reports it
            }
            lock.lock();
            if (!grown) stopped_.wait_for(lock, INTERVAL, [this] { return stopping_; });
        }
    }

    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread thread_;  // last: it stops before the members it uses go
};

}  // namespace

// ---- EntityDatabaseWriter ----------------------------------------------------------------------

class EntityDatabaseWriter::Impl {
  public:
    Impl(fs::path destination, std::string name, std::string type)
        : path_(std::move(destination)),
          source_name_(std::move(name)),
          source_type_(std::move(type)) {}
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void open();
    void set_page_size(int bytes);
    void add_removed(std::int64_t count) { removed_count_ += count; }
    void write_chunk(std::u32string_view text);
    void write_chunk_utf8(std::string_view text);
    void _checkpoint_and_close();
    TextMap finalize(const std::optional<TextMap>& reconstruction,
                     const std::optional<TextMap>& extra_meta);
    void rollback();
    void close(bool error_leaving);
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    void _release_connection() noexcept;
    void _count(std::string_view text);
    void _insert_chunk(std::string_view text);

    // Chunks from this size on are digested and counted on a second core.
    static constexpr std::size_t BACKGROUND_COUNT_BYTES = 16 * 1024;
    // From this much stored text on, the log is synced while it grows, and the database while
    // the log is copied into it.
    static constexpr std::size_t SYNC_AHEAD_BYTES = 8 * 1024 * 1024;

    // ---- the entity ----
    fs::path path_;
    std::string source_name_;
    std::string source_type_;
    SymbolCounter counts_;
    std::int64_t character_count_ = 0;
    std::int64_t word_count_ = 0;
    std::int64_t line_breaks_ = 0;
    bool has_text_ = false;
    bool previous_was_cr_ = false;
    std::int64_t removed_count_ = 0;
    std::int64_t chunk_count_ = 0;
    StreamingWordCounter tokenizer_;  // the words of the stream, by the tokenizer's rules
    Sha256 sha256_;

    // ---- the database ----
    // Declared before the statement, so that the statement is finalized first.
    std::optional<sqlite::Connection> con_;
    std::optional<sqlite::Statement> insert_chunk_;
    bool closed_ = false;       // committed or discarded: no chunk may follow
    bool owns_path_ = false;    // whatever is at the path now is this writer's
    bool opened_ = false;       // a writer serves one database only
    int page_size_ = 0;         // 0: SQLite's default
    int uncaught_at_open_ = 0;  // to tell, when the scope ends, whether an error leaves
    std::size_t stored_bytes_ = 0;
    std::optional<BackgroundSync> wal_sync_;

    // ---- working buffers ----
    std::string utf8_;                       // one chunk's bytes, between encoding and insertion
    std::string chunk_copy_;                 // what the counting thread reads
    std::binary_semaphore chunk_copied_{0};  // released once it has taken its copy
    std::vector<std::pair<std::size_t, char32_t>> fresh_;  // a chunk's new symbols, by offset
    // Declared last so that it stops before the counts and buffers its jobs use are destroyed.
    SerialWorker tally_;
};

EntityDatabaseWriter::Impl::~Impl() {
    // After finalize the connection is gone, but the file is still ours until close.
    if (!con_ && !owns_path_) return;
    try {
        close(std::uncaught_exceptions() > uncaught_at_open_);
    } catch (...) {
        // A rollback that failed has closed the connection already; a destructor cannot report.
    }
}

void EntityDatabaseWriter::Impl::open() {
    if (opened_) throw std::logic_error("an entity database writer is opened only once");
    opened_ = true;

    const fs::path parent = path_.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) os_failure(ec.value(), parent);
    }
    if (is_empty_placeholder(path_)) {
        for (const std::string_view suffix : SIDE_FILE_SUFFIXES)
            unlink_entry(side_file(path_, suffix));
    } else {
        remove_database_files(path_);
    }
    owns_path_ = true;

    try {
        con_.emplace(path_.string(), sqlite::OpenMode::ReadWriteCreate);
        // Each statement commits on its own, so the empty tables are in the file before the
        // one write transaction begins. Nothing of the new file needs to reach the disk before
        // the end: until then it is no database of the user's, and the checkpoint syncs the
        // log before it copies the log into the database and the database after. So the
        // schema is written without syncs (six of them, each a wait for the disk), and the
        // one thing they made durable that the end does not, the file's name in its
        // directory, is synced once below.
        std::string script;
        if (page_size_ != 0) script = "PRAGMA page_size=" + std::to_string(page_size_) + ";\n";
        script += "PRAGMA synchronous=OFF;\nPRAGMA journal_mode=WAL;\n";
        for (const std::string_view ddl : SCHEMA_TABLE_DDL) {
            script.append(ddl);
            script += ";\n";
        }
        // The log is copied into the database once, by the checkpoint of _checkpoint_and_close,
        // which has the copy written back while it is made; the commit leaves it alone.
        script += "PRAGMA synchronous=NORMAL;\nPRAGMA wal_autocheckpoint=0;\n";
        con_->exec(script);
        sync_directory(parent.empty() ? fs::path(".") : parent);
        con_->exec("BEGIN IMMEDIATE");
        insert_chunk_.emplace(con_->prepare(INSERT_SOURCE_CHUNK));
    } catch (...) {
        _release_connection();
        throw;
    }
    uncaught_at_open_ = std::uncaught_exceptions();
}

void EntityDatabaseWriter::Impl::set_page_size(int bytes) {
    if (opened_) throw std::logic_error("the page size is chosen before the writer opens");
    const bool power_of_two = bytes >= 512 && bytes <= 65536 && (bytes & (bytes - 1)) == 0;
    if (!power_of_two) {
        throw std::invalid_argument("a page size is a power of two from 512 to 65536 bytes");
    }
    page_size_ = bytes;
}

void EntityDatabaseWriter::Impl::write_chunk(std::u32string_view text) {
    if (text.empty()) return;
    if (!con_ || closed_) not_open();
    utf8_.clear();
    append_utf8(utf8_, text);
    write_chunk_utf8(utf8_);
}

void EntityDatabaseWriter::Impl::write_chunk_utf8(std::string_view text) {
    if (text.empty()) return;
    // Once committed, a chunk would land outside the transaction and spoil a finished database.
    if (!con_ || closed_) not_open();

    ++chunk_count_;
    if (text.size() < BACKGROUND_COUNT_BYTES) {
        tally_.wait_all();  // digest and counts take the chunks in order
        sha256_.update(text);
        _count(text);
        _insert_chunk(text);
        return;
    }
    // Digest and counts of a large chunk run on a second core while SQLite stores it. The
    // job first copies the chunk, the one thing this call waits for before it returns, as
    // the caller's text is the caller's again after that. Jobs run one after the other, so
    // one copy buffer serves them all.
    tally_.wait_until_free();
    const bool posted = tally_.post([this, text] {
        struct Release {
            std::binary_semaphore& copied;
            ~Release() { copied.release(); }
        };
        {
            const Release release{chunk_copied_};
            chunk_copy_.assign(text);
        }
        sha256_.update(chunk_copy_);
        _count(chunk_copy_);
    });
    struct AwaitCopy {  // on every way out, an insert that fails included
        bool posted;
        std::binary_semaphore& copied;
        ~AwaitCopy() {
            if (posted) copied.acquire();
        }
    } await_copy{posted, chunk_copied_};
    if (!posted) tally_.wait_all();  // throws the failure that dropped the job
    _insert_chunk(text);
}

void EntityDatabaseWriter::Impl::_insert_chunk(std::string_view text) {
    insert_chunk_->bind(1, chunk_count_).bind_static(2, text);
    insert_chunk_->run();
    has_text_ = true;
    // The checkpoint syncs the log; a large source would then wait for all of it to reach
    // the disk at once. Having it synced while it grows lets the disk work while the text is
    // still being read and counted, and the syncing is done on another thread, off this one's
    // path. SQLite locks the database and the shared-memory file, never the log,
    // so the helper's descriptor of the log cannot disturb its locks.
    stored_bytes_ += text.size();
    if (!wal_sync_ && stored_bytes_ >= SYNC_AHEAD_BYTES) {
        wal_sync_.emplace(side_file(path_, "-wal"));
    }
}

namespace {

// Character classes for the counting pass: the word counter's bits and two for line ends.
constexpr std::uint8_t CLASS_CR = 4;
constexpr std::uint8_t CLASS_LF = 8;

const std::array<std::uint8_t, 0x80>& ascii_classes() {
    static const std::array<std::uint8_t, 0x80> classes = [] {
        std::array<std::uint8_t, 0x80> out{};
        const std::uint8_t* table = unicode::flag_table();
        for (char32_t ch = 0; ch < 0x80; ++ch) {
            out[ch] = StreamingWordCounter::class_of(ch, table);
        }
        out['\r'] |= CLASS_CR;
        out['\n'] |= CLASS_LF;
        return out;
    }();
    return classes;
}

// One bit a byte: bit `bit` of each of the eight bytes of x, byte j's at bit j.
inline unsigned byte_bits(std::uint64_t x, unsigned bit) {
    return static_cast<unsigned>((((x >> bit) & 0x0101010101010101ULL) * 0x0102040810204080ULL) >>
                                 56);
}

const std::array<std::uint8_t, 256>& bit_counts() {
    static const std::array<std::uint8_t, 256> counts = [] {
        std::array<std::uint8_t, 256> out{};
        for (unsigned i = 0; i < 256; ++i) out[i] = static_cast<std::uint8_t>(std::popcount(i));
        return out;
    }();
    return counts;
}

#if defined(__SSE2__)
// Whether the ASCII classes are the ones the sixteen-byte step of the counting pass computes
// with compares: word characters the letters and digits, marks the apostrophe and the hyphen.
bool ascii_classes_by_range() {
    static const bool by_range = [] {
        const std::array<std::uint8_t, 0x80>& classes = ascii_classes();
        for (char32_t ch = 0; ch < 0x80; ++ch) {
            const bool alnum = (ch >= U'0' && ch <= U'9') || (ch >= U'A' && ch <= U'Z') ||
                               (ch >= U'a' && ch <= U'z');
            const unsigned expected = alnum                       ? StreamingWordCounter::WORD_CHAR
                                      : ch == U'\'' || ch == U'-' ? StreamingWordCounter::MARK
                                                                  : StreamingWordCounter::OTHER;
            if ((classes[ch] & 3U) != expected) return false;
        }
        return true;
    }();
    return by_range;
}

// The four masks of sixteen ASCII bytes, byte j's at bit j.
struct Masks16 {
    unsigned word, mark, cr, lf;
};

inline Masks16 masks16(__m128i x) {
    // Signed compares: every byte here is below 0x80.
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
    const __m128i folded = _mm_or_si128(x, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    const __m128i mark =
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(x, _mm_set1_epi8('-')));
    return {static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter))),
            static_cast<unsigned>(_mm_movemask_epi8(mark)),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')))),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))))};
}
#endif

}  // namespace

// One pass over the chunk's bytes counts symbols, characters, line breaks and words. Runs of
// ASCII, nearly all of most text, go sixteen or eight bytes at a time: four masks of them
// (word character, mark, CR, LF) are drawn by compares where the classes allow it, or else
// from their classes looked up byte by byte and packed into one word. A word begins where the
// word mask has a bit that the masks shifted by one and two characters do not explain, and a
// line breaks at a CR or at an LF with no CR before it. The symbol counts go to four small
// tables in turn, so that repeated letters do not wait on each other. Any other character
// takes one step of the same rules. The order in which symbols first occur is settled at the
// end of the chunk.
void EntityDatabaseWriter::Impl::_count(std::string_view text) {
    const std::array<std::uint8_t, 0x80>& classes = ascii_classes();
    const std::array<std::uint8_t, 256>& ones = bit_counts();
    const std::uint8_t* const table = unicode::flag_table();
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();

    std::array<std::array<std::uint32_t, 0x80>, 4> ascii{};  // a chunk is far below 2^32 bytes
    fresh_.clear();
    std::int64_t continuation_bytes = 0;
    std::int64_t breaks = 0;
    std::int64_t words = 0;
    unsigned last = tokenizer_.last | (previous_was_cr_ ? CLASS_CR : 0);
    unsigned before_last = tokenizer_.before_last;
    std::size_t i = 0;
#if defined(__SSE2__)
    const bool by_range = ascii_classes_by_range();
#endif
    while (i < n) {
#if defined(__SSE2__)
        // Where the classes are letters, digits, apostrophe and hyphen, sixteen bytes at a
        // time, their masks drawn by compares rather than looked up.
        if (by_range && i + 16 <= n) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            if (_mm_movemask_epi8(x) == 0) {
                for (unsigned j = 0; j < 16; ++j) ++ascii[j & 3][s[i + j]];
                const Masks16 m = masks16(x);
                const unsigned word_1 = (m.word << 1) | (last & StreamingWordCounter::WORD_CHAR);
                const unsigned mark_1 = (m.mark << 1) | ((last >> 1) & 1);
                const unsigned word_2 =
                    (word_1 << 1) | (before_last & StreamingWordCounter::WORD_CHAR);
                const unsigned cr_1 = (m.cr << 1) | ((last >> 2) & 1);
                const unsigned begins = m.word & ~word_1 & ~(mark_1 & word_2);
                const unsigned ends = m.cr | (m.lf & ~cr_1);
                words += ones[begins & 0xFF] + ones[(begins >> 8) & 0xFF];
                breaks += ones[ends & 0xFF] + ones[(ends >> 8) & 0xFF];
                before_last = classes[s[i + 14]];
                last = classes[s[i + 15]];
                i += 16;
                continue;
            }
        }
#endif
        std::uint64_t bytes = 0;
        if (i + 8 <= n && (std::memcpy(&bytes, s + i, 8), (bytes & 0x8080808080808080ULL) == 0)) {
            std::uint64_t x = 0;  // the classes of the eight bytes, byte j's in bits 8j to 8j+7
            for (unsigned j = 0; j < 8; ++j) {
                const std::uint8_t byte = s[i + j];
                x |= std::uint64_t{classes[byte]} << (8 * j);
                ++ascii[j & 3][byte];
            }
            const unsigned word = byte_bits(x, 0);
            const unsigned mark = byte_bits(x, 1);
            const unsigned cr = byte_bits(x, 2);
            const unsigned lf = byte_bits(x, 3);
            const unsigned word_1 = (word << 1) | (last & StreamingWordCounter::WORD_CHAR);
            const unsigned mark_1 = (mark << 1) | ((last >> 1) & 1);
            const unsigned word_2 = (word_1 << 1) | (before_last & StreamingWordCounter::WORD_CHAR);
            const unsigned cr_1 = (cr << 1) | ((last >> 2) & 1);
            words += ones[word & ~word_1 & ~(mark_1 & word_2) & 0xFF];
            breaks += ones[(cr | (lf & ~cr_1)) & 0xFF];
            before_last = static_cast<unsigned>(x >> 48) & 0xFF;
            last = static_cast<unsigned>(x >> 56);
            i += 8;
            continue;
        }
        unsigned c = 0;
        const std::uint8_t lead = s[i];
        if (lead < 0x80) {
            c = classes[lead];
            ++ascii[0][lead];
            ++i;
        } else {
            const std::size_t at = i;
            const char32_t ch = detail::utf8_next_unchecked(s, i);
            continuation_bytes += static_cast<std::int64_t>(i - at - 1);
            if (counts_.add_unlisted(ch)) fresh_.emplace_back(at, ch);
            c = StreamingWordCounter::class_of(ch, table);
        }
        words += StreamingWordCounter::begins_word(c, last, before_last);
        breaks += ((c >> 2) | ((c >> 3) & ~(last >> 2))) & 1;  // CR, or LF not after CR
        before_last = last;
        last = c;
    }

    for (char32_t ch = 0; ch < 0x80; ++ch) {
        const std::uint64_t total =
            std::uint64_t{ascii[0][ch]} + ascii[1][ch] + ascii[2][ch] + ascii[3][ch];
        if (total != 0 && counts_.add_unlisted(ch, total)) {
            const void* first = std::memchr(s, static_cast<int>(ch), n);
            fresh_.emplace_back(static_cast<const std::uint8_t*>(first) - s, ch);
        }
    }
    std::sort(fresh_.begin(), fresh_.end());
    for (const auto& entry : fresh_) counts_.list(entry.second);

    previous_was_cr_ = (last & CLASS_CR) != 0;
    tokenizer_.last = static_cast<StreamingWordCounter::Class>(last & 3);
    tokenizer_.before_last = static_cast<StreamingWordCounter::Class>(before_last & 3);
    character_count_ += static_cast<std::int64_t>(n) - continuation_bytes;
    line_breaks_ += breaks;
    word_count_ += words;
}

TextMap EntityDatabaseWriter::Impl::finalize(const std::optional<TextMap>& reconstruction,
                                             const std::optional<TextMap>& extra_meta) {
    if (!con_ || closed_) not_open();

    tally_.wait_all();
    // Words are counted where they begin, so the last open word is counted already.
    const std::int64_t line_count = has_text_ ? line_breaks_ + 1 : 0;

    // First-occurrence order: the logarithm's last bits depend on it.
    std::vector<std::int64_t> quantities;
    quantities.reserve(counts_.distinct());
    for (const char32_t ch : counts_.first_seen()) {
        quantities.push_back(static_cast<std::int64_t>(counts_.get(ch)));
    }
    const VariationInfo variation =
        variation_info_from_counts(std::span<const std::int64_t>(quantities));

    TextMap metadata = {
        {std::string(metadata_key::PROJECT), std::string(PROJECT_NAME)},
        {std::string(metadata_key::PROJECT_VERSION), std::string(PROJECT_VERSION)},
        {std::string(metadata_key::SCHEMA_VERSION), std::to_string(SCHEMA_VERSION)},
        {std::string(metadata_key::DATABASE_ROLE), std::string(ROLE_GENERATED_ENTITY)},
        {std::string(metadata_key::SOURCE_STORAGE), std::string(SOURCE_STORAGE_CHUNKED)},
        {std::string(metadata_key::SOURCE_NAME), source_name_},
        {std::string(metadata_key::SOURCE_TYPE), source_type_},
        {std::string(metadata_key::SOURCE_SHA256), sha256_.hex_digest()},
        {std::string(metadata_key::SOURCE_CHUNK_COUNT), std::to_string(chunk_count_)},
        {std::string(metadata_key::CHARACTER_COUNT), std::to_string(character_count_)},
        {std::string(metadata_key::UNIQUE_SYMBOL_COUNT), std::to_string(counts_.distinct())},
        {std::string(metadata_key::VARIATION_MODE), variation.mode},
        {std::string(metadata_key::VARIATION_COUNT),
         variation.exact ? variation.exact->get_str() : std::string()},
        {std::string(metadata_key::VARIATION_LOG10), fixed_12(variation.log10)},
        {std::string(metadata_key::VARIATION_DIGITS), std::to_string(variation.digits)},
        {std::string(metadata_key::WORD_COUNT), std::to_string(word_count_)},
        {std::string(metadata_key::LINE_COUNT), std::to_string(line_count)},
        {std::string(metadata_key::SANITIZER_VERSION), std::string(SANITIZER_VERSION)},
        {std::string(metadata_key::CASE_SENSITIVE), "true"},
        {std::string(metadata_key::SPACE_SIGNIFICANT), "true"},
        {std::string(metadata_key::UNSUPPORTED_CHARACTERS_REMOVED), std::to_string(removed_count_)},
    };
    if (extra_meta) merge_into(metadata, *extra_meta);

    insert_pairs(*con_, INSERT_METADATA, metadata);

    std::vector<char32_t> symbols = counts_.first_seen();
    std::sort(symbols.begin(), symbols.end());
    sqlite::Statement insert_gene = con_->prepare(INSERT_GENE);
    for (const char32_t ch : symbols) {
        const std::string symbol = encode_symbol(ch);
        insert_gene.bind_static(1, symbol)
            .bind(2, static_cast<std::int64_t>(counts_.get(ch)))
            .bind(3, static_cast<std::int64_t>(ch))
            .bind_static(4, classify_symbol(ch));
        insert_gene.run();
    }

    if (reconstruction) insert_pairs(*con_, INSERT_RECONSTRUCTION, *reconstruction);

    con_->exec("COMMIT");
    closed_ = true;
    return metadata;
}

// The commit leaves the rows in the log; the database file is complete on its own only once
// they are copied into it. Closing would do that silently and drop a failure (a full disk), so
// it is done here and checked: a database that is not whole on its own is a failed write.
void EntityDatabaseWriter::Impl::_checkpoint_and_close() {
    wal_sync_.reset();  // the checkpoint syncs the log first thing
    try {
        {
            // A large copy is synced while it is made: the closing sync waits for its tail
            // only.
            std::optional<BackgroundSync> database_sync;
            if (stored_bytes_ >= SYNC_AHEAD_BYTES) database_sync.emplace(path_);
            sqlite::Statement checkpoint = con_->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
            if (!checkpoint.step() || checkpoint.column_int64(0) != 0) {
                throw std::runtime_error("database is locked: its log could not be copied into it");
            }
        }
        insert_chunk_.reset();
        con_->close_checked();
    } catch (...) {
        _release_connection();
        try {
            remove_database_files(path_);
        } catch (const std::exception&) {
            // A file that cannot be deleted stays; the failed write is what the user hears.
        }
        throw;
    }
    _release_connection();
}

void EntityDatabaseWriter::Impl::rollback() {
    std::exception_ptr failure;
    if (con_ && con_->in_transaction()) {
        try {
            con_->exec("ROLLBACK");
        } catch (...) {
            failure = std::current_exception();
        }
    }
    closed_ = true;
    _release_connection();
    if (failure) std::rethrow_exception(failure);

    // Only what this writer created is deleted: before open, the path still belongs to
    // someone else.
    if (!owns_path_) return;
    try {
        remove_database_files(path_);
    } catch (const std::exception&) {
        // A file that cannot be deleted stays; the failure that led here is what matters.
    }
}

void EntityDatabaseWriter::Impl::close(bool error_leaving) {
    // After finalize the connection is gone already; a failure leaving the scope still
    // removes what this writer made.
    if (error_leaving || !closed_) {
        rollback();
        return;
    }
    _release_connection();
    owns_path_ = false;  // the finished database is the user's now
}

void EntityDatabaseWriter::Impl::_release_connection() noexcept {
    insert_chunk_.reset();
    con_.reset();
    wal_sync_.reset();
}

// The public face: every call goes to the one Impl.

EntityDatabaseWriter::EntityDatabaseWriter(fs::path destination, std::string name, std::string type)
    : impl_(std::make_unique<Impl>(std::move(destination), std::move(name), std::move(type))) {}

EntityDatabaseWriter::~EntityDatabaseWriter() = default;

EntityDatabaseWriter& EntityDatabaseWriter::open() {
    impl_->open();
    return *this;
}

void EntityDatabaseWriter::set_page_size(int bytes) { impl_->set_page_size(bytes); }

void EntityDatabaseWriter::add_removed(std::int64_t count) { impl_->add_removed(count); }

void EntityDatabaseWriter::write_chunk(std::u32string_view text) { impl_->write_chunk(text); }

void EntityDatabaseWriter::write_chunk_utf8(std::string_view text) {
    impl_->write_chunk_utf8(text);
}

TextMap EntityDatabaseWriter::finalize(const std::optional<TextMap>& reconstruction,
                                       const std::optional<TextMap>& extra_meta) {
    TextMap metadata = impl_->finalize(reconstruction, extra_meta);
    // Once the statements of the commit are gone, so that the connection can close.
    impl_->_checkpoint_and_close();
    return metadata;
}

void EntityDatabaseWriter::rollback() { impl_->rollback(); }

void EntityDatabaseWriter::close(bool error_leaving) { impl_->close(error_leaving); }

const fs::path& EntityDatabaseWriter::database_path() const { return impl_->path(); }

// ---- create_entity_db ----------------------------------------------------------------------

TextMap create_entity_db(const fs::path& path, std::u32string_view source_text,
                         const std::optional<TextMap>& reconstruction) {
    EntityDatabaseWriter writer(path, std::string(MANUAL_INPUT_SOURCE_NAME),
                                std::string(DEFAULT_SOURCE_TYPE));
    try {
        writer.open();
        writer.write_chunk(source_text);
        TextMap metadata = writer.finalize(reconstruction);
        writer.close(false);
        return metadata;
    } catch (...) {
        // rollback rather than close(true): it also clears a file that a failed open left
        // half made. The original failure is the one the caller should read.
        try {
            writer.rollback();
        } catch (...) {}
        throw;
    }
}

}  // namespace korvane
