#include "entity_database.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "utf8.hpp"
#include "variation.hpp"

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

void remove_database_files(const fs::path& path) {
    unlink_entry(path);
    for (const std::string_view suffix : SIDE_FILE_SUFFIXES) unlink_entry(side_file(path, suffix));
}

// ---- EntityDatabaseWriter ----------------------------------------------------------------------

EntityDatabaseWriter::EntityDatabaseWriter(fs::path destination, std::string name, std::string type)
    : path(std::move(destination)), source_name(std::move(name)), source_type(std::move(type)) {}

EntityDatabaseWriter::~EntityDatabaseWriter() {
    if (!con) return;
    try {
        close(std::uncaught_exceptions() > uncaught_at_open_);
    } catch (...) {
        // A rollback that failed has closed the connection already; a destructor cannot report.
    }
}

EntityDatabaseWriter& EntityDatabaseWriter::open() {
    if (opened_) throw std::logic_error("an entity database writer is opened only once");
    opened_ = true;

    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) os_failure(ec.value(), parent);
    }
    remove_database_files(path);
    owns_path_ = true;

    try {
        con.emplace(path.string(), sqlite::OpenMode::ReadWriteCreate);
        // Each statement commits on its own, so the empty tables are in the file before the
        // one write transaction begins.
        std::string script = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n";
        for (const std::string_view ddl : SCHEMA_TABLE_DDL) {
            script.append(ddl);
            script += ";\n";
        }
        con->exec(script);
        con->exec("BEGIN IMMEDIATE");
        insert_chunk_.emplace(con->prepare(INSERT_SOURCE_CHUNK));
    } catch (...) {
        _release_connection();
        throw;
    }
    uncaught_at_open_ = std::uncaught_exceptions();
    return *this;
}

void EntityDatabaseWriter::add_removed(std::int64_t count) { removed_count += count; }

void EntityDatabaseWriter::write_chunk(std::u32string_view text) {
    if (text.empty()) return;
    // Once committed, a chunk would land outside the transaction and spoil a finished database.
    if (!con || _closed) not_open();

    utf8_.clear();
    append_utf8(utf8_, text);
    ++chunk_count;
    insert_chunk_->bind(1, chunk_count).bind_static(2, utf8_);
    insert_chunk_->run();
    sha256.update(utf8_);
    utf8_.clear();

    for (const char32_t ch : text) {
        counts.add(ch);
        // CR LF is one break, even when the CR ended the previous chunk.
        if (ch == U'\r') {
            ++line_breaks;
            previous_was_cr = true;
        } else {
            if (ch == U'\n' && !previous_was_cr) ++line_breaks;
            previous_was_cr = false;
        }
    }
    character_count += static_cast<std::int64_t>(text.size());
    has_text = true;
    word_count += static_cast<std::int64_t>(tokenizer.feed_count(text));
}

TextMap EntityDatabaseWriter::finalize(const std::optional<TextMap>& reconstruction,
                                       const std::optional<TextMap>& extra_meta) {
    if (!con || _closed) not_open();

    word_count += static_cast<std::int64_t>(tokenizer.finish_count());
    const std::int64_t line_count = has_text ? line_breaks + 1 : 0;

    // First-occurrence order: the logarithm's last bits depend on it.
    std::vector<std::int64_t> quantities;
    quantities.reserve(counts.distinct());
    for (const char32_t ch : counts.first_seen()) {
        quantities.push_back(static_cast<std::int64_t>(counts.get(ch)));
    }
    const VariationInfo variation =
        variation_info_from_counts(std::span<const std::int64_t>(quantities));

    TextMap metadata = {
        {std::string(metadata_key::PROJECT), std::string(PROJECT_NAME)},
        {std::string(metadata_key::PROJECT_VERSION), std::string(PROJECT_VERSION)},
        {std::string(metadata_key::SCHEMA_VERSION), std::to_string(SCHEMA_VERSION)},
        {std::string(metadata_key::DATABASE_ROLE), std::string(ROLE_GENERATED_ENTITY)},
        {std::string(metadata_key::SOURCE_STORAGE), std::string(SOURCE_STORAGE_CHUNKED)},
        {std::string(metadata_key::SOURCE_NAME), source_name},
        {std::string(metadata_key::SOURCE_TYPE), source_type},
        {std::string(metadata_key::SOURCE_SHA256), sha256.hex_digest()},
        {std::string(metadata_key::SOURCE_CHUNK_COUNT), std::to_string(chunk_count)},
        {std::string(metadata_key::CHARACTER_COUNT), std::to_string(character_count)},
        {std::string(metadata_key::UNIQUE_SYMBOL_COUNT), std::to_string(counts.distinct())},
        {std::string(metadata_key::VARIATION_MODE), variation.mode},
        {std::string(metadata_key::VARIATION_COUNT),
         variation.exact ? variation.exact->get_str() : std::string()},
        {std::string(metadata_key::VARIATION_LOG10), fixed_12(variation.log10)},
        {std::string(metadata_key::VARIATION_DIGITS), std::to_string(variation.digits)},
        {std::string(metadata_key::WORD_COUNT), std::to_string(word_count)},
        {std::string(metadata_key::LINE_COUNT), std::to_string(line_count)},
        {std::string(metadata_key::SANITIZER_VERSION), std::string(SANITIZER_VERSION)},
        {std::string(metadata_key::CASE_SENSITIVE), "true"},
        {std::string(metadata_key::SPACE_SIGNIFICANT), "true"},
        {std::string(metadata_key::UNSUPPORTED_CHARACTERS_REMOVED), std::to_string(removed_count)},
    };
    if (extra_meta) merge_into(metadata, *extra_meta);

    insert_pairs(*con, INSERT_METADATA, metadata);

    std::vector<char32_t> symbols = counts.first_seen();
    std::sort(symbols.begin(), symbols.end());
    sqlite::Statement insert_gene = con->prepare(INSERT_GENE);
    for (const char32_t ch : symbols) {
        const std::string symbol = encode_symbol(ch);
        insert_gene.bind_static(1, symbol)
            .bind(2, static_cast<std::int64_t>(counts.get(ch)))
            .bind(3, static_cast<std::int64_t>(ch))
            .bind_static(4, classify_symbol(ch));
        insert_gene.run();
    }

    if (reconstruction) insert_pairs(*con, INSERT_RECONSTRUCTION, *reconstruction);

    con->exec("COMMIT");
    _closed = true;
    return metadata;
}

void EntityDatabaseWriter::rollback() {
    std::exception_ptr failure;
    if (con && con->in_transaction()) {
        try {
            con->exec("ROLLBACK");
        } catch (...) {
            failure = std::current_exception();
        }
    }
    _closed = true;
    _release_connection();
    if (failure) std::rethrow_exception(failure);

    // Only what this writer created is deleted: before open, the path still belongs to
    // someone else.
    if (!owns_path_) return;
    try {
        remove_database_files(path);
    } catch (const std::exception&) {
        // A file that cannot be deleted stays; the failure that led here is what matters.
    }
}

void EntityDatabaseWriter::close(bool error_leaving) {
    if (!con) return;
    if (error_leaving || !_closed) {
        rollback();
        return;
    }
    _release_connection();
    owns_path_ = false;  // the finished database is the user's now
}

void EntityDatabaseWriter::_release_connection() noexcept {
    insert_chunk_.reset();
    con.reset();
}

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
        } catch (...) {
        }
        throw;
    }
}

}  // namespace korvane
