#pragma once

// Reading entity databases back, never changing them: their metadata, their source as a
// stream of pieces, and the check of the stored counts against that source.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/count_map.hpp"
#include "storage/entity_schema.hpp"
#include "storage/sqlite_db.hpp"

namespace korvane {

// Characters per piece when an older-layout source (one metadata value) is handed out.
inline constexpr std::size_t LEGACY_SOURCE_SLICE_CHARS = 1'048'576;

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
// errors (no such file, no metadata table) propagate as std::runtime_error, stored text that
// is not valid UTF-8 as CorruptDatabase.
MetadataMap read_metadata(const std::filesystem::path& path);
// The same through a connection already open.
MetadataMap read_metadata(sqlite::Connection& con);

// `database_role`, or "unknown" when it is absent.
std::string_view database_role(const MetadataMap& metadata);
// The seed marks: role "seed_read_only", or a `source_text` of exactly "SEED".
bool is_seed_database(const MetadataMap& metadata);

// The stored source of an entity, one piece at a time, in order; the pieces are never empty
// and together are the whole source. Nothing is opened before the first call to next, unless
// the reader is given a connection to read through; the connection is released when the
// pieces run out, when a call fails, on close, and at the latest when the reader goes. Every check
// is made before the first piece: the readers' messages raise FormatError, engine errors
// std::runtime_error, and stored text that is not valid UTF-8 CorruptDatabase (a
// std::runtime_error, never a FormatError). After a failure or the end, next keeps returning false.
class EntityChunkReader {
  public:
    explicit EntityChunkReader(std::filesystem::path path,
                               std::size_t fetch_chars = LEGACY_SOURCE_SLICE_CHARS);
    // Reads through `con`, a connection open_read_only() made to `path`, instead of a new one.
    EntityChunkReader(std::filesystem::path path, sqlite::Connection con,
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
    // The same, appended to `text` (a stored row is read straight onto its end, with no copy
    // between); on failure `text` is as it was.
    bool append_next_utf8(std::string& text);
    // From now on a stored row of more than `bytes` bytes (at least 4) comes in pieces of at
    // most that many, each ending where a character ends, so that the first of them comes
    // sooner and each takes less memory; 0, the default: whole rows. A failure names the
    // offset in the row, as for a whole row.
    void read_in_pieces_of(std::size_t bytes) { piece_limit_ = bytes; }
    // The consumer takes no more pieces: the connection goes now.
    void close() noexcept;
    // True while a connection is held (between the first piece, or a connection given, and
    // the end).
    [[nodiscard]] bool is_open() const;

  private:
    enum class State { NotStarted, Chunks, Legacy, Done };

    void _start();
    // How a row's text that has to be copied at all reaches the caller's buffer.
    enum class Into { Replace, Append };
    // The next piece as stored, not yet checked for valid UTF-8; false at the end.
    bool _next_utf8(std::string_view& bytes) {
        return _next_utf8(bytes, chunk_bytes_, Into::Replace);
    }
    // The same, a row's text read into `buffer` (or onto its end) where it has to be copied.
    bool _next_utf8(std::string_view& bytes, std::string& buffer, Into into);
    // The text of the current row of chunks_ when rows come as (rowid, type), read into
    // `buffer` (or onto its end).
    std::string_view _read_chunk_row(std::string& buffer, Into into);
    // The next piece of the row that blob_ reads in pieces, read into `buffer` (or onto its
    // end).
    std::string_view _read_row_piece(std::string& buffer, Into into);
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
    std::size_t piece_limit_ = 0;                 // see read_in_pieces_of
    // The row read in pieces: its length, how far it is handed out (the row is done when they
    // are equal), and where in it the last piece handed out starts.
    std::size_t row_bytes_ = 0;
    std::size_t row_done_ = 0;
    std::size_t piece_at_ = 0;
};

// The stored source of the entity at `path` as pieces; see EntityChunkReader.
EntityChunkReader iter_entity_chunks(const std::filesystem::path& path,
                                     std::size_t fetch_chars = LEGACY_SOURCE_SLICE_CHARS);

// The whole stored source. Failures are those of iter_entity_chunks.
std::u32string read_all_source(const std::filesystem::path& path);

// Metadata, genes and reconstruction rows, and whether a recount of the streamed source
// reproduces the genes, the character count and the stored digest. A seed database, a
// missing older-layout source and a mismatch are results (valid false); a file that is no
// entity database, an unsupported project, every engine error and a damaged database
// (CorruptDatabase: stored text that is not valid UTF-8, a gene quantity that is no integer)
// raise.
EntitySummary read_entity_summary(const std::filesystem::path& path);

}  // namespace korvane
