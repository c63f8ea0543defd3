// Reading entity databases back, never changing them: the source as a stream of pieces, and
// the check that the stored genes, character count and digest match that source.
#include "storage/entity_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <sqlite3.h>
#include <unistd.h>

#include "base/errors.hpp"
#include "base/sha256.hpp"
#include "text/detail/utf8_codec.hpp"
#include "text/symbol_counter.hpp"
#include "text/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SELECT_TABLES = "SELECT name FROM sqlite_master WHERE type='table'";
constexpr std::string_view SELECT_METADATA = "SELECT key, value FROM metadata";
constexpr std::string_view SELECT_GENES = "SELECT symbol, quantity FROM genes";
constexpr std::string_view SELECT_RECONSTRUCTION = "SELECT key, value FROM reconstruction";
constexpr std::string_view SELECT_CHUNKS = "SELECT text FROM source_chunks ORDER BY sequence";
// The same rows without loading their text, which a blob handle then reads into one reused
// buffer: SQLite would otherwise allocate a fresh buffer of about a megabyte per row, and the
// heap of a long stream grows with those allocations.
constexpr std::string_view SELECT_CHUNK_ROWS =
    "SELECT rowid, typeof(text) FROM source_chunks ORDER BY sequence";
constexpr std::string_view SELECT_ONE_CHUNK = "SELECT text FROM source_chunks WHERE rowid = ?";

bool is_uri_safe(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '.' || b == '_' || b == '~' || b == '/';
}

struct Tables {
    bool metadata = false;
    bool genes = false;
    bool reconstruction = false;
    bool source_chunks = false;
};

Tables tables_of(sqlite::Connection& con) {
    Tables tables;
    sqlite::Statement select = con.prepare(SELECT_TABLES);
    while (select.step()) {
        const std::string_view name = select.column_text(0);
        if (name == TABLE_METADATA) tables.metadata = true;
        if (name == TABLE_GENES) tables.genes = true;
        if (name == TABLE_RECONSTRUCTION) tables.reconstruction = true;
        if (name == TABLE_SOURCE_CHUNKS) tables.source_chunks = true;
    }
    return tables;
}

// The checks of decode_stored without decoding.
// `bytes` start `offset` bytes into their row, which a failure names.
void validate_stored(std::string_view bytes, std::uint64_t offset = 0) {
    try {
        validate_utf8(bytes, offset);
    } catch (const FormatError& e) {
        throw CorruptDatabase(e.what());
    }
}

// Stored text that is not valid UTF-8 is a damaged database, whichever table holds it.
std::string_view checked_text(const sqlite::Statement& row, int column) {
    const std::string_view text = row.column_text(column);
    validate_stored(text);
    return text;
}

MetadataMap metadata_of(sqlite::Connection& con) {
    MetadataMap metadata;
    sqlite::Statement select = con.prepare(SELECT_METADATA);
    while (select.step()) {
        metadata.insert_or_assign(std::string(checked_text(select, 0)),
                                  std::string(checked_text(select, 1)));
    }
    return metadata;
}

bool is_supported_project(std::string_view project) {
    return project.empty() ||
           std::find(SUPPORTED_PROJECT_NAMES.begin(), SUPPORTED_PROJECT_NAMES.end(), project) !=
               SUPPORTED_PROJECT_NAMES.end();
}

// Checks 1 to 3, shared by every reader: the two tables, then the project.
MetadataMap checked_metadata(sqlite::Connection& con, const Tables& tables) {
    if (!tables.metadata || !tables.genes)
        throw FormatError(std::string(reader_message::NOT_AN_ENTITY));
    MetadataMap metadata = metadata_of(con);
    const auto project = metadata.find(metadata_key::PROJECT);
    if (project != metadata.end() && !is_supported_project(project->second)) {
        throw FormatError(std::string(reader_message::UNSUPPORTED_PROJECT) + project->second);
    }
    return metadata;
}

// A stored quantity as an integer: an INTEGER value, or text or a REAL holding one. Anything
// else is not a count, and no outcome of the check could be trusted with it.
std::int64_t quantity_of(const sqlite::Statement& row, std::string_view symbol) {
    switch (row.column_type(1)) {
        case sqlite::ColumnType::Integer:
            return row.column_int64(1);
        case sqlite::ColumnType::Float: {
            const double value = row.column_double(1);
            if (std::trunc(value) == value && std::fabs(value) < 9.0e18) {
                return static_cast<std::int64_t>(value);
            }
            break;
        }
        case sqlite::ColumnType::Text: {
            const std::string_view text = row.column_text(1);
            std::int64_t value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc() && end == text.data() + text.size() && !text.empty())
                return value;
            break;
        }
        default:
            break;
    }
    throw CorruptDatabase("invalid gene quantity for symbol '" + std::string(symbol) + "': '" +
                          std::string(row.column_text(1)) + "'");
}

// Strict decoding whose failure is a damaged database, not one of the readers' format
// errors: read_entity_summary must let it propagate.
// `bytes` start `offset` bytes into their row, which a failure names.
void decode_stored(std::string_view bytes, std::u32string& out, std::uint64_t offset = 0) {
    try {
        from_utf8_into(bytes, out, offset);
    } catch (const FormatError& e) {
        throw CorruptDatabase(e.what());
    }
}

// Bytes of `text` that hold its first `chars` code points (all of it if it is shorter).
// Cuts only before a byte that starts a sequence, so a sequence is never split.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!detail::utf8_is_trail(static_cast<std::uint8_t>(text[i])) && seen++ == chars) return i;
    }
    return text.size();
}

// The recount of a streamed source: symbol counts, length, digest and the preview. It reads
// the stored UTF-8 directly, validating as it counts, so that no piece is widened into a
// second copy just to be counted.
class SourceRecount {
  public:
    void feed(std::string_view bytes) {
        sha_.update(bytes);
        if (preview_.size() < PREVIEW_LIMIT) extend_preview(bytes);
        count(bytes);
    }

    [[nodiscard]] SymbolCounts counts() const {
        SymbolCounts map;
        for (char32_t ch = 0; ch < 0x80; ++ch) {
            const std::uint64_t n = ascii_[0][ch] + ascii_[1][ch] + ascii_[2][ch] + ascii_[3][ch];
            if (n != 0) map.add(ch, static_cast<std::int64_t>(n));
        }
        for (const char32_t ch : others_.first_seen()) {
            map.add(ch, static_cast<std::int64_t>(others_.get(ch)));
        }
        return map;
    }
    [[nodiscard]] std::uint64_t characters() const { return characters_; }
    [[nodiscard]] std::string hex_digest() const { return sha_.hex_digest(); }
    std::u32string take_preview() { return std::move(preview_); }

  private:
    void count(std::string_view bytes) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const std::size_t length = bytes.size();
        std::size_t i = 0;
        std::uint64_t characters = 0;
        while (i < length) {
            // Eight ASCII bytes at a time, over four tables, so that runs of one letter do not
            // wait on their own previous increment.
            if (i + 8 <= length) {
                std::uint64_t word = 0;
                std::memcpy(&word, data + i, 8);
                if ((word & 0x8080808080808080ULL) == 0) {
                    ++ascii_[0][data[i]];
                    ++ascii_[1][data[i + 1]];
                    ++ascii_[2][data[i + 2]];
                    ++ascii_[3][data[i + 3]];
                    ++ascii_[0][data[i + 4]];
                    ++ascii_[1][data[i + 5]];
                    ++ascii_[2][data[i + 6]];
                    ++ascii_[3][data[i + 7]];
                    i += 8;
                    characters += 8;
                    continue;
                }
            }
            if (data[i] < 0x80) {
                ++ascii_[0][data[i++]];
                ++characters;
                continue;
            }
            const std::size_t at = i;
            const char32_t c = detail::utf8_next(data, i, length);
            if (c == detail::UTF8_ILL_FORMED) {
                throw CorruptDatabase("invalid UTF-8 byte sequence at byte offset " +
                                      std::to_string(offset_ + at));
            }
            others_.add(c);
            ++characters;
        }
        characters_ += characters;
        offset_ += bytes.size();
    }

    void extend_preview(std::string_view bytes) {
        const std::size_t wanted = PREVIEW_LIMIT - preview_.size();
        // The counting pass right after reports a malformed sequence with its offset; the
        // preview only needs its own part decoded.
        const std::string_view head = bytes.substr(0, prefix_bytes(bytes, wanted));
        try {
            preview_ += from_utf8(head);
        } catch (const FormatError&) {}
    }

    std::array<std::array<std::uint64_t, 0x80>, 4> ascii_{};
    SymbolCounter others_;
    std::uint64_t characters_ = 0;
    std::uint64_t offset_ = 0;  // bytes of the source before the current piece
    Sha256 sha_;
    std::u32string preview_;
};

// The genes rows as symbol counts; a symbol stored twice keeps its last quantity, as a map
// read row by row would.
void read_genes(sqlite::Connection& con, EntitySummary& summary) {
    sqlite::Statement select = con.prepare(SELECT_GENES);
    std::u32string symbol;
    while (select.step()) {
        const std::string_view stored = select.column_text(0);
        const std::int64_t quantity = quantity_of(select, stored);
        decode_stored(stored, symbol);
        if (symbol.size() == 1) {
            // Set, not added: a database made elsewhere may store a symbol twice, and a
            // difference of two stored quantities can overflow.
            summary.genes.set(symbol[0], quantity);
            continue;
        }
        auto& odd = summary.malformed_genes;
        const auto it = std::find_if(odd.begin(), odd.end(),
                                     [stored](const auto& entry) { return entry.first == stored; });
        if (it != odd.end()) {
            it->second = quantity;
        } else {
            odd.emplace_back(std::string(stored), quantity);
        }
    }
}

TextMap read_reconstruction(sqlite::Connection& con) {
    TextMap rows;
    sqlite::Statement select = con.prepare(SELECT_RECONSTRUCTION);
    while (select.step()) {
        const std::string_view key = checked_text(select, 0);
        const std::string_view value = checked_text(select, 1);
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [key](const auto& entry) { return entry.first == key; });
        if (it != rows.end()) {
            it->second = std::string(value);
        } else {
            rows.emplace_back(std::string(key), std::string(value));
        }
    }
    return rows;
}

// Count maps are equal when every symbol has the same count, a missing symbol counting 0.
bool same_counts(const SymbolCounts& a, const SymbolCounts& b) {
    for (const auto& [symbol, count] : a) {
        if (b.get(symbol) != count) return false;
    }
    for (const auto& [symbol, count] : b) {
        if (a.get(symbol) != count) return false;
    }
    return true;
}

}  // namespace

// ---- opening --------------------------------------------------------------------------------

std::string read_only_uri(const fs::path& path) {
    const std::string resolved = fs::weakly_canonical(fs::absolute(path)).string();
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(uri.size() + resolved.size() * 3 + 8);
    for (const char ch : resolved) {
        const auto b = static_cast<unsigned char>(ch);
        if (is_uri_safe(b)) {
            uri.push_back(ch);
        } else {
            uri.push_back('%');
            uri.push_back(HEX[b >> 4]);
            uri.push_back(HEX[b & 0x0F]);
        }
    }
    uri += "?mode=ro";
    return uri;
}

sqlite::Connection open_read_only(const fs::path& path) {
    const std::string uri = read_only_uri(path);
    sqlite::Connection con(uri, sqlite::OpenMode::ReadOnlyUri);
    // A log-mode database needs its shared-memory side file even to be read, and cannot make
    // one in a folder nobody may write to (read-only media, someone else's folder). Nobody can
    // be writing such a database there either, so it is read as it stands on disk.
    const int rc = sqlite3_exec(con.handle(), "SELECT 1 FROM sqlite_master LIMIT 1", nullptr,
                                nullptr, nullptr);
    if ((rc & 0xFF) == SQLITE_CANTOPEN || (rc & 0xFF) == SQLITE_READONLY) {
        const fs::path folder = fs::absolute(path).parent_path();
        if (::access(folder.c_str(), W_OK) != 0) {
            return sqlite::Connection(uri + "&immutable=1", sqlite::OpenMode::ReadOnlyUri);
        }
    }
    return con;
}

MetadataMap read_metadata(const fs::path& path) {
    sqlite::Connection con = open_read_only(path);
    return metadata_of(con);
}

MetadataMap read_metadata(sqlite::Connection& con) { return metadata_of(con); }

std::string_view database_role(const MetadataMap& metadata) {
    const auto it = metadata.find(metadata_key::DATABASE_ROLE);
    return it == metadata.end() ? ROLE_UNKNOWN : std::string_view(it->second);
}

bool is_seed_database(const MetadataMap& metadata) {
    if (database_role(metadata) == ROLE_SEED_READ_ONLY) return true;
    const auto source = metadata.find(metadata_key::SOURCE_TEXT);
    return source != metadata.end() && source->second == SEED_SOURCE_TEXT;
}

// ---- EntityChunkReader -----------------------------------------------------------------------

EntityChunkReader::EntityChunkReader(fs::path path, std::size_t fetch_chars)
    : path_(std::move(path)), fetch_chars_(fetch_chars == 0 ? 1 : fetch_chars) {}

EntityChunkReader::EntityChunkReader(fs::path path, sqlite::Connection con, std::size_t fetch_chars)
    : EntityChunkReader(std::move(path), fetch_chars) {
    con_.emplace(std::move(con));
}

EntityChunkReader::~EntityChunkReader() { close(); }

EntityChunkReader::EntityChunkReader(EntityChunkReader&& other) noexcept
    : path_(std::move(other.path_)),
      fetch_chars_(other.fetch_chars_),
      state_(std::exchange(other.state_, State::Done)),
      con_(std::move(other.con_)),
      chunks_(std::move(other.chunks_)),
      blob_(std::move(other.blob_)),
      one_chunk_(std::move(other.one_chunk_)),
      by_blob_(other.by_blob_),
      chunk_bytes_(std::move(other.chunk_bytes_)),
      legacy_source_(std::move(other.legacy_source_)),
      legacy_offset_(other.legacy_offset_) {
    other.close();
}

EntityChunkReader& EntityChunkReader::operator=(EntityChunkReader&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fetch_chars_ = other.fetch_chars_;
        state_ = std::exchange(other.state_, State::Done);
        con_ = std::move(other.con_);
        chunks_ = std::move(other.chunks_);
        blob_ = std::move(other.blob_);
        one_chunk_ = std::move(other.one_chunk_);
        by_blob_ = other.by_blob_;
        chunk_bytes_ = std::move(other.chunk_bytes_);
        legacy_source_ = std::move(other.legacy_source_);
        legacy_offset_ = other.legacy_offset_;
        other.close();
    }
    return *this;
}

void EntityChunkReader::close() noexcept {
    state_ = State::Done;
    one_chunk_.reset();
    blob_.reset();
    chunks_.reset();
    con_.reset();
    chunk_bytes_ = std::string();
    legacy_source_ = std::string();
    legacy_offset_ = 0;
    row_bytes_ = row_done_ = piece_at_ = 0;
}

bool EntityChunkReader::is_open() const { return con_.has_value() && con_->is_open(); }

void EntityChunkReader::_start() {
    if (!con_) con_.emplace(open_read_only(path_));
    con_->exec("PRAGMA cache_size = -256");
    const Tables tables = tables_of(*con_);
    MetadataMap metadata = checked_metadata(*con_, tables);
    if (is_seed_database(metadata)) throw FormatError(std::string(reader_message::SEED_DATABASE));

    if (tables.source_chunks) {
        // A blob handle hands out the stored bytes as they are, so only a UTF-8 database can
        // be read that way; a table without row ids cannot be read that way at all.
        sqlite::Statement encoding = con_->prepare("PRAGMA encoding");
        by_blob_ = encoding.step() && encoding.column_text(0) == "UTF-8";
        if (by_blob_) {
            try {
                chunks_.emplace(con_->prepare(SELECT_CHUNK_ROWS));
            } catch (const std::runtime_error&) {
                by_blob_ = false;
            }
        }
        if (!by_blob_) chunks_.emplace(con_->prepare(SELECT_CHUNKS));
        state_ = State::Chunks;
        return;
    }
    const auto source = metadata.find(metadata_key::SOURCE_TEXT);
    if (source == metadata.end() || source->second.empty()) {
        throw FormatError(std::string(reader_message::MISSING_SOURCE_TEXT));
    }
    legacy_source_ = std::move(source->second);
    legacy_offset_ = 0;
    // The whole source is in memory now; the database has nothing more to give.
    con_.reset();
    state_ = State::Legacy;
}

bool EntityChunkReader::_next_utf8(std::string_view& bytes, std::string& buffer, Into into) {
    try {
        if (state_ == State::NotStarted) _start();
        if (state_ == State::Chunks) {
            if (row_done_ < row_bytes_) {
                bytes = _read_row_piece(buffer, into);
                return true;
            }
            piece_at_ = 0;
            while (chunks_->step()) {
                bytes = by_blob_ ? _read_chunk_row(buffer, into) : chunks_->column_text(0);
                if (!bytes.empty()) return true;
            }
        } else if (state_ == State::Legacy && legacy_offset_ < legacy_source_.size()) {
            const std::string_view rest = std::string_view(legacy_source_).substr(legacy_offset_);
            bytes = rest.substr(0, prefix_bytes(rest, fetch_chars_));
            legacy_offset_ += bytes.size();
            return true;
        }
    } catch (...) {
        close();
        throw;
    }
    close();
    return false;
}

std::string_view EntityChunkReader::_read_chunk_row(std::string& buffer, Into into) {
    const std::int64_t rowid = chunks_->column_int64(0);
    const std::string_view type = chunks_->column_text(1);
    const std::size_t at = into == Into::Append ? buffer.size() : 0;
    if (type == "text" || type == "blob") {
        if (blob_) {
            blob_->reopen(rowid);
        } else {
            blob_.emplace(*con_, "source_chunks", "text", rowid);
        }
        if (piece_limit_ != 0 && blob_->size() > piece_limit_) {
            row_bytes_ = blob_->size();
            row_done_ = 0;
            return _read_row_piece(buffer, into);
        }
        if (into == Into::Append) {
            blob_->append_to(buffer);
        } else {
            blob_->read_into(buffer);
        }
    } else if (type == "null") {
        buffer.resize(at);
    } else {
        // A number in a database made elsewhere: its text form, as the plain query gives it.
        if (!one_chunk_) one_chunk_.emplace(con_->prepare(SELECT_ONE_CHUNK));
        one_chunk_->bind(1, rowid);
        buffer.resize(at);
        buffer.append(one_chunk_->step() ? one_chunk_->column_text(0) : std::string_view());
        one_chunk_->reset();
    }
    return std::string_view(buffer).substr(at);
}

std::string_view EntityChunkReader::_read_row_piece(std::string& buffer, Into into) {
    const std::size_t at = into == Into::Append ? buffer.size() : 0;
    const auto read = [&](std::size_t n) {
        if (into == Into::Append) {
            blob_->append_part_to(buffer, row_done_, n);
        } else {
            blob_->read_part_into(buffer, row_done_, n);
        }
    };
    const std::size_t rest = row_bytes_ - row_done_;
    std::size_t length = rest;
    if (rest > piece_limit_) {
        // Up to three bytes past the limit too, to see where the character after it starts.
        read(std::min(rest, piece_limit_ + 3));
        const auto continues = [&buffer, at](std::size_t i) {
            return detail::utf8_is_trail(static_cast<std::uint8_t>(buffer[at + i]));
        };
        // Before the last character to start at most three bytes before the limit. Where none
        // starts there, the bytes cannot be well-formed: the piece ends at the limit, and the
        // checks of this piece or the next find the fault at the same place as in the whole.
        length = piece_limit_;
        for (std::size_t end = piece_limit_; end + 3 >= piece_limit_ && end > 0; --end) {
            if (!continues(end)) {
                length = end;
                break;
            }
        }
        buffer.resize(at + length);
    } else {
        read(rest);
    }
    piece_at_ = row_done_;
    row_done_ += length;
    if (row_done_ == row_bytes_) row_bytes_ = row_done_ = 0;
    return std::string_view(buffer).substr(at);
}

bool EntityChunkReader::next(std::u32string& piece) {
    std::string_view bytes;
    if (!_next_utf8(bytes)) return false;
    try {
        decode_stored(bytes, piece, piece_at_);
    } catch (...) {
        close();
        throw;
    }
    return true;
}

bool EntityChunkReader::next_utf8(std::string& piece) {
    // A stored row is read straight into the piece's memory; other pieces are copied there.
    std::string_view bytes;
    if (!_next_utf8(bytes, piece, Into::Replace)) return false;
    try {
        validate_stored(bytes, piece_at_);
    } catch (...) {
        close();
        throw;
    }
    if (bytes.data() != piece.data() || bytes.size() != piece.size()) piece.assign(bytes);
    return true;
}

bool EntityChunkReader::append_next_utf8(std::string& text) {
    const std::size_t at = text.size();
    std::string_view bytes;
    if (!_next_utf8(bytes, text, Into::Append)) return false;
    try {
        validate_stored(bytes, piece_at_);
    } catch (...) {
        text.resize(at);
        close();
        throw;
    }
    // A piece that was not read onto the end of the text is copied there.
    if (bytes.data() != text.data() + at || bytes.size() != text.size() - at) {
        text.resize(at);
        text.append(bytes);
    }
    return true;
}

EntityChunkReader iter_entity_chunks(const fs::path& path, std::size_t fetch_chars) {
    return EntityChunkReader(path, fetch_chars);
}

std::u32string read_all_source(const fs::path& path) {
    EntityChunkReader reader(path);
    std::u32string source;
    std::u32string piece;
    while (reader.next(piece)) source += piece;
    return source;
}

// ---- read_entity_summary ---------------------------------------------------------------------

EntitySummary read_entity_summary(const fs::path& path) {
    EntitySummary summary;
    summary.path = path;
    {
        sqlite::Connection con = open_read_only(path);
        const Tables tables = tables_of(con);
        summary.metadata = checked_metadata(con, tables);
        read_genes(con, summary);
        if (tables.reconstruction) summary.reconstruction = read_reconstruction(con);
    }

    if (is_seed_database(summary.metadata)) {
        summary.valid = false;
        summary.validation_message = reader_message::SEED_DATABASE;
        return summary;
    }

    SourceRecount recount;
    try {
        EntityChunkReader reader(path);
        std::string_view bytes;
        while (reader._next_utf8(bytes)) recount.feed(bytes);
    } catch (const FormatError& e) {
        summary.valid = false;
        summary.validation_message = e.what();
        return summary;
    }

    const auto stored_count = summary.metadata.find(metadata_key::CHARACTER_COUNT);
    bool valid = summary.malformed_genes.empty() && same_counts(recount.counts(), summary.genes) &&
                 stored_count != summary.metadata.end() &&
                 stored_count->second == std::to_string(recount.characters());
    const auto stored_digest = summary.metadata.find(metadata_key::SOURCE_SHA256);
    if (stored_digest != summary.metadata.end() && !stored_digest->second.empty()) {
        valid = valid && stored_digest->second == recount.hex_digest();
    }
    summary.valid = valid;
    summary.validation_message = valid ? reader_message::PASS : reader_message::INTEGRITY_MISMATCH;
    summary.preview = recount.take_preview();
    return summary;
}

}  // namespace korvane
