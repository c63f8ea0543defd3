#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/count_map.hpp"
#include "text/sanitizer.hpp"
#include "base/serial_worker.hpp"
#include "base/sha256.hpp"
#include "storage/sqlite_db.hpp"
#include "text/symbol_counter.hpp"

namespace korvane {

// ---- the schema-6 entity database format ----------------------------------------------------

inline constexpr int SCHEMA_VERSION = 6;
inline constexpr std::string_view PROJECT_NAME = "KORVANE";
inline constexpr std::string_view PROJECT_VERSION = "0.3.1";
// The `project` values readers accept, compared exactly.
inline constexpr std::array<std::string_view, 3> SUPPORTED_PROJECT_NAMES = {"Halvorn X", "KORVANE",
                                                                            "Halvorn_X"};

// Characters of a summary's preview, and the longest source put back into the editor.
inline constexpr std::size_t PREVIEW_LIMIT = 32'768;
inline constexpr std::size_t EDITOR_RESTORE_LIMIT = 2'097'152;

// Values of `database_role`. Only the first is ever stored by this system; the last two are
// inferred by readers.
inline constexpr std::string_view ROLE_GENERATED_ENTITY = "generated_entity";
inline constexpr std::string_view ROLE_SEED_READ_ONLY = "seed_read_only";
inline constexpr std::string_view ROLE_LEGACY_GENERATED_ENTITY = "legacy_generated_entity";
inline constexpr std::string_view ROLE_UNKNOWN = "unknown";
// A `source_text` of exactly this marks a seed database too.
inline constexpr std::string_view SEED_SOURCE_TEXT = "SEED";

inline constexpr std::string_view SOURCE_STORAGE_CHUNKED = "chunked";
inline constexpr std::string_view DEFAULT_SOURCE_TYPE = "TEXT";
inline constexpr std::string_view MANUAL_INPUT_SOURCE_NAME = "manual_input";

inline constexpr std::string_view TABLE_METADATA = "metadata";
inline constexpr std::string_view TABLE_GENES = "genes";
inline constexpr std::string_view TABLE_RECONSTRUCTION = "reconstruction";
inline constexpr std::string_view TABLE_SOURCE_CHUNKS = "source_chunks";

// The four tables, in the order they are created.
inline constexpr std::array<std::string_view, 4> SCHEMA_TABLE_DDL = {
    "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE genes (symbol TEXT PRIMARY KEY, quantity INTEGER NOT NULL CHECK(quantity > 0), "
    "codepoint INTEGER NOT NULL, symbol_type TEXT NOT NULL)",
    "CREATE TABLE reconstruction (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE source_chunks (sequence INTEGER PRIMARY KEY, text TEXT NOT NULL)",
};

namespace metadata_key {
inline constexpr std::string_view PROJECT = "project";
inline constexpr std::string_view PROJECT_VERSION = "project_version";
inline constexpr std::string_view SCHEMA_VERSION = "schema_version";
inline constexpr std::string_view DATABASE_ROLE = "database_role";
inline constexpr std::string_view SOURCE_STORAGE = "source_storage";
inline constexpr std::string_view SOURCE_NAME = "source_name";
inline constexpr std::string_view SOURCE_TYPE = "source_type";
inline constexpr std::string_view SOURCE_SHA256 = "source_sha256";
inline constexpr std::string_view SOURCE_CHUNK_COUNT = "source_chunk_count";
inline constexpr std::string_view CHARACTER_COUNT = "character_count";
inline constexpr std::string_view UNIQUE_SYMBOL_COUNT = "unique_symbol_count";
inline constexpr std::string_view VARIATION_MODE = "variation_mode";
inline constexpr std::string_view VARIATION_COUNT = "variation_count";
inline constexpr std::string_view VARIATION_LOG10 = "variation_log10";
inline constexpr std::string_view VARIATION_DIGITS = "variation_digits";
inline constexpr std::string_view WORD_COUNT = "word_count";
inline constexpr std::string_view LINE_COUNT = "line_count";
inline constexpr std::string_view SANITIZER_VERSION = "sanitizer_version";
inline constexpr std::string_view CASE_SENSITIVE = "case_sensitive";
inline constexpr std::string_view SPACE_SIGNIFICANT = "space_significant";
inline constexpr std::string_view UNSUPPORTED_CHARACTERS_REMOVED = "unsupported_characters_removed";
// Not written by the writer itself: the older layout's whole source, and the ingestion's mark.
inline constexpr std::string_view SOURCE_TEXT = "source_text";
inline constexpr std::string_view INGESTION_COMPLETE = "ingestion_complete";
}  // namespace metadata_key

// The keys every writer stores, in the order of their rows.
inline constexpr std::array<std::string_view, 21> WRITER_METADATA_KEYS = {
    metadata_key::PROJECT,
    metadata_key::PROJECT_VERSION,
    metadata_key::SCHEMA_VERSION,
    metadata_key::DATABASE_ROLE,
    metadata_key::SOURCE_STORAGE,
    metadata_key::SOURCE_NAME,
    metadata_key::SOURCE_TYPE,
    metadata_key::SOURCE_SHA256,
    metadata_key::SOURCE_CHUNK_COUNT,
    metadata_key::CHARACTER_COUNT,
    metadata_key::UNIQUE_SYMBOL_COUNT,
    metadata_key::VARIATION_MODE,
    metadata_key::VARIATION_COUNT,
    metadata_key::VARIATION_LOG10,
    metadata_key::VARIATION_DIGITS,
    metadata_key::WORD_COUNT,
    metadata_key::LINE_COUNT,
    metadata_key::SANITIZER_VERSION,
    metadata_key::CASE_SENSITIVE,
    metadata_key::SPACE_SIGNIFICANT,
    metadata_key::UNSUPPORTED_CHARACTERS_REMOVED,
};

// Text keys to text values in a meaningful order: metadata as stored, a reconstruction
// result, extra metadata for a writer.
using TextMap = std::vector<std::pair<std::string, std::string>>;

// ---- the writer --------------------------------------------------------------------------------

// Streams one entity into a new database file: each piece of cleaned text becomes the next
// source chunk, and only running counts are kept, so a source of any length is written in
// bounded memory. Every row goes into one transaction that only `finalize` commits.
//
// Use: open, then add_removed / write_chunk in any order, then finalize, then close(false).
// On an error path call close(true). A writer whose scope is left without close behaves as if
// close had been called, with error_leaving true when an exception is passing; the database is
// then discarded unless it was finalized and no exception passes.
class EntityDatabaseWriter {
  public:
    explicit EntityDatabaseWriter(std::filesystem::path destination, std::string name = "",
                                  std::string type = std::string(DEFAULT_SOURCE_TYPE));
    ~EntityDatabaseWriter();
    EntityDatabaseWriter(const EntityDatabaseWriter&) = delete;
    EntityDatabaseWriter& operator=(const EntityDatabaseWriter&) = delete;

    // Replaces whatever is at the path by a new database whose empty tables are committed,
    // then takes the write lock. A failure leaves the writer without a connection.
    EntityDatabaseWriter& open();

    // Chooses the database's page size in bytes, before open. Large sources are written with
    // far fewer system calls in large pages; small entities keep SQLite's default, which keeps
    // their files small.
    void set_page_size(int bytes);

    // Records characters that cleaning removed before the text reached the writer.
    void add_removed(std::int64_t count);

    // Stores non-empty text as the next source chunk and counts it. Raises "writer is not
    // open" without a connection, or once the database has been committed or discarded.
    void write_chunk(std::u32string_view text);
    // The same for text that is already well-formed UTF-8, which is stored as it is.
    void write_chunk_utf8(std::string_view text);

    // Writes metadata, genes and reconstruction rows and commits. Returns the metadata as
    // stored, in row order, extra entries included.
    TextMap finalize(const std::optional<TextMap>& reconstruction = std::nullopt,
                     const std::optional<TextMap>& extra_meta = std::nullopt);

    // Discards the database: rolls back, releases the connection and deletes the file with
    // its side files. A failure of the rollback itself propagates and leaves the file.
    void rollback();

    // Ends the writer's scope: discards the database when an error is leaving or the writer
    // was never finalized, otherwise just releases the connection.
    void close(bool error_leaving);

    [[nodiscard]] const std::filesystem::path& database_path() const { return path; }

  private:
    // ---- state ----
    std::filesystem::path path;
    std::string source_name;
    std::string source_type;
    std::optional<sqlite::Connection> con;
    SymbolCounter counts;
    std::int64_t character_count = 0;
    std::int64_t word_count = 0;
    std::int64_t line_breaks = 0;
    bool has_text = false;
    bool previous_was_cr = false;
    std::int64_t removed_count = 0;
    std::int64_t chunk_count = 0;
    StreamingWordCounter tokenizer;  // the words of the stream, by the tokenizer's rules
    Sha256 sha256;
    bool _closed = false;

    // ---- working parts ----
    void _release_connection() noexcept;
    void _count(std::string_view text);
    void _insert_chunk(std::string_view text);

    std::optional<sqlite::Statement> insert_chunk_;
    std::string utf8_;          // one chunk's bytes, between encoding and insertion
    bool owns_path_ = false;    // whatever is at the path now is this writer's
    bool opened_ = false;       // a writer serves one database only
    int page_size_ = 0;         // 0: SQLite's default
    int uncaught_at_open_ = 0;  // to tell, when the scope ends, whether an error leaves
    // Chunks from this size on are digested and counted on a second core.
    static constexpr std::size_t BACKGROUND_COUNT_BYTES = 16 * 1024;
    // The log's write-back is started every WRITE_BACK_BYTES of stored text.
    static constexpr std::size_t WRITE_BACK_BYTES = 8 * 1024 * 1024;
    int wal_fd_ = -1;
    std::size_t unsynced_bytes_ = 0;
    std::string chunk_copy_;                   // what the counting thread reads
    std::binary_semaphore chunk_copied_{0};    // released once it has taken its copy
    std::vector<std::pair<std::size_t, char32_t>> fresh_;  // a chunk's new symbols, by offset
    // Declared last so that it stops before the counts and buffers its jobs use are destroyed.
    SerialWorker tally_;
};

// Writes one text as a complete entity: one chunk, source name "manual_input", type "TEXT".
// On any failure nothing of the new database is left at the path and the failure propagates.
TextMap create_entity_db(const std::filesystem::path& path, std::u32string_view source_text,
                         const std::optional<TextMap>& reconstruction = std::nullopt);

// Deletes a database file together with the side files SQLite keeps beside it ("-wal",
// "-shm", "-journal"), so that a later database at the same path can never be paired with a
// stale journal. Missing files are fine; any other failure raises std::runtime_error.
void remove_database_files(const std::filesystem::path& path);

// ---- the readers ---------------------------------------------------------------------------

// Characters per piece when an older-layout source (one metadata value) is handed out.
inline constexpr std::size_t LEGACY_SOURCE_SLICE_CHARS = 1'048'576;

// Messages of the readers' own checks; they reach the user as they stand.
namespace reader_message {
inline constexpr std::string_view NOT_AN_ENTITY = "not a KORVANE/Halvorn X entity database";
inline constexpr std::string_view UNSUPPORTED_PROJECT = "unsupported entity project: ";
inline constexpr std::string_view SEED_DATABASE = "seed database";
inline constexpr std::string_view MISSING_SOURCE_TEXT = "missing source text";
inline constexpr std::string_view INTEGRITY_MISMATCH = "gene/source integrity mismatch";
inline constexpr std::string_view PASS = "PASS";
}  // namespace reader_message

// Stored metadata, key to value. Byte order of UTF-8 keys is their code-point order, so the
// map iterates as the import report lists them. A key stored twice keeps its last value.
using MetadataMap = std::map<std::string, std::string, std::less<>>;

// An entity database as read back and checked against its own source.
struct EntitySummary {
    std::filesystem::path path;  // as the caller gave it, not resolved
    MetadataMap metadata;        // an older layout's whole `source_text` included
    SymbolCounts genes;          // in row order
    TextMap reconstruction;      // in row order; empty without the table
    bool valid = false;
    std::string validation_message;
    std::u32string preview;  // at most PREVIEW_LIMIT characters of the source
    // Stored symbols that are not exactly one code point. Only databases made elsewhere hold
    // them; they can never match a recount, so their presence makes the summary invalid.
    std::vector<std::pair<std::string, std::int64_t>> malformed_genes;
};

// The `file` URI through which every reader opens a database: the absolute path with
// symbolic links resolved, every byte but ASCII letters, digits, "-._~/" percent-encoded,
// and "?mode=ro". Raises std::runtime_error when the path cannot be resolved.
std::string read_only_uri(const std::filesystem::path& path);

// A read-only connection to the database at `path` (never creates a file). Failures carry
// SQLite's message.
sqlite::Connection open_read_only(const std::filesystem::path& path);

// Every metadata row through one short read-only connection, without any check. Engine
// errors (no such file, no metadata table) propagate as std::runtime_error.
MetadataMap read_metadata(const std::filesystem::path& path);

// `database_role`, or "unknown" when it is absent.
std::string_view database_role(const MetadataMap& metadata);
// The seed marks: role "seed_read_only", or a `source_text` of exactly "SEED".
bool is_seed_database(const MetadataMap& metadata);

// The stored source of an entity, one piece at a time, in order; the pieces are never empty
// and together are the whole source. Nothing is opened before the first call to next; the
// connection is released when the pieces run out, when a call fails, on close, and at the
// latest when the reader goes. Every check is made before the first piece: the readers'
// messages raise FormatError, engine errors and text that is not valid UTF-8 raise
// std::runtime_error. After a failure or the end, next keeps returning false.
class EntityChunkReader {
  public:
    explicit EntityChunkReader(std::filesystem::path path,
                               std::size_t fetch_chars = LEGACY_SOURCE_SLICE_CHARS);
    ~EntityChunkReader();
    EntityChunkReader(EntityChunkReader&&) noexcept;
    EntityChunkReader& operator=(EntityChunkReader&&) noexcept;
    EntityChunkReader(const EntityChunkReader&) = delete;
    EntityChunkReader& operator=(const EntityChunkReader&) = delete;

    // Replaces `piece` with the next piece, reusing its memory; false when there is none.
    bool next(std::u32string& piece);
    // The same piece as its stored UTF-8, checked as strictly as next() decodes it.
    bool next_utf8(std::string& piece);
    // The consumer takes no more pieces: the connection goes now.
    void close() noexcept;
    // True while a connection is held (between the first piece and the end).
    [[nodiscard]] bool is_open() const;

  private:
    enum class State { NotStarted, Chunks, Legacy, Done };

    void _start();
    // The next piece as stored, not yet checked for valid UTF-8; false at the end.
    bool _next_utf8(std::string_view& bytes) { return _next_utf8(bytes, chunk_bytes_); }
    // The same, a row's text read into `buffer` where it has to be copied at all.
    bool _next_utf8(std::string_view& bytes, std::string& buffer);
    // The text of the current row of chunks_ when rows come as (rowid, type), read into
    // `buffer`.
    std::string_view _read_chunk_row(std::string& buffer);
    friend EntitySummary read_entity_summary(const std::filesystem::path& path);

    std::filesystem::path path_;
    std::size_t fetch_chars_;
    State state_ = State::NotStarted;
    // Declared after con_, so that they are finalized before it.
    std::optional<sqlite::Connection> con_;
    std::optional<sqlite::Statement> chunks_;     // the rows in order
    std::optional<sqlite::Blob> blob_;            // reads a row's text into chunk_bytes_
    std::optional<sqlite::Statement> one_chunk_;  // a row whose text is stored as a number
    bool by_blob_ = false;                        // rows come as (rowid, type), text by blob_
    std::string chunk_bytes_;                     // reused from piece to piece
    std::string legacy_source_;                   // the older layout's whole source
    std::size_t legacy_offset_ = 0;               // bytes handed out so far
};

// The stored source of the entity at `path` as pieces; see EntityChunkReader.
EntityChunkReader iter_entity_chunks(const std::filesystem::path& path,
                                     std::size_t fetch_chars = LEGACY_SOURCE_SLICE_CHARS);

// The whole stored source. Failures are those of iter_entity_chunks.
std::u32string read_all_source(const std::filesystem::path& path);

// Metadata, genes and reconstruction rows, and whether a recount of the streamed source
// reproduces the genes, the character count and the stored digest. A seed database, a
// missing older-layout source and a mismatch are results (valid false); a file that is no
// entity database, an unsupported project and every engine error raise.
EntitySummary read_entity_summary(const std::filesystem::path& path);

}  // namespace korvane
