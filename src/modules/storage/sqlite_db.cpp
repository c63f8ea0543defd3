#include "storage/sqlite_db.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <sqlite3.h>

#include "base/fresh_pages.hpp"

namespace korvane::sqlite {

namespace {

int open_flags(OpenMode mode) {
    // A connection belongs to one thread at a time, so SQLite's own mutexes are not needed.
    switch (mode) {
        case OpenMode::ReadWriteCreate:
            return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        case OpenMode::ReadOnlyUri:
            return SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    }
    return 0;
}

// SQLite's message, and for a failed read or write the system's reason as well: "disk I/O
// error" alone does not tell a file-size limit or a failing disk from anything else. (SQLite
// keeps the system's error number reliably only for I/O errors; "database or disk is full"
// says enough by itself.)
std::string message_of(sqlite3* db, const char* message) {
    std::string text = message;
    if (db && (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_IOERR) {
        const int error = sqlite3_system_errno(db);
        if (error != 0) text.append(": ").append(std::generic_category().message(error));
    }
    return text;
}

// Why a database file cannot be created or opened for writing, asked of the file system
// directly: SQLite's own error number then names its last attempt (a read-only open of a file
// that does not exist), not the reason ("Permission denied" for a directory the user may not
// write to). Empty when the file system sees no obstacle.
std::string write_obstacle(const std::string& path) {
    const std::filesystem::path file(path);
    if (::access(file.c_str(), F_OK) == 0) {
        if (::access(file.c_str(), R_OK | W_OK) != 0) return std::generic_category().message(errno);
        return {};
    }
    const std::filesystem::path parent =
        file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    if (::access(parent.c_str(), W_OK | X_OK) != 0) return std::generic_category().message(errno);
    return {};
}

std::string message_of(sqlite3* db) { return message_of(db, sqlite3_errmsg(db)); }

}  // namespace

// ---- Connection ----------------------------------------------------------------------------

Connection::Connection(const std::string& name, OpenMode mode) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, open_flags(mode), nullptr);
    if (rc != SQLITE_OK) {
        // A handle comes back even on failure (unless memory ran out) and holds the message.
        std::string message = db ? message_of(db) : sqlite3_errstr(rc);
        if ((rc & 0xFF) == SQLITE_CANTOPEN && mode == OpenMode::ReadWriteCreate) {
            const std::string obstacle = write_obstacle(name);
            if (!obstacle.empty()) message.append(": ").append(obstacle);
        }
        sqlite3_close_v2(db);
        throw std::runtime_error(message);
    }
    db_ = db;
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void Connection::close() noexcept {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Connection::close_checked() {
    if (!db_) return;
    sqlite3* db = std::exchange(db_, nullptr);
    if (sqlite3_close(db) != SQLITE_OK) {
        const std::string message = message_of(db);
        sqlite3_close_v2(db);  // still busy: released once its last statement goes
        throw std::runtime_error(message);
    }
}

void Connection::fail() const {
    throw std::runtime_error(db_ ? message_of(db_) : "database connection is closed");
}

void Connection::exec(const std::string& sql) {
    if (!db_) fail();
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = message_of(db_, error ? error : sqlite3_errmsg(db_));
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

Statement Connection::prepare(std::string_view sql) {
    if (!db_) fail();
    return Statement(db_, sql);
}

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// ---- Statement -----------------------------------------------------------------------------

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) !=
        SQLITE_OK) {
        fail();
    }
    if (!stmt_) throw std::runtime_error("empty SQL statement");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

void Statement::fail() const { throw std::runtime_error(message_of(db_)); }

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value)) != SQLITE_OK) fail();
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
        fail();
    }
    return *this;
}

Statement& Statement::bind_static(int index, std::string_view text) {
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
        SQLITE_OK) {
        fail();
    }
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail();
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Take the message first: it belongs to the connection, and the reset makes the statement
    // usable again for whoever handles the failure.
    const std::string message = message_of(db_);
    sqlite3_reset(stmt_);
    throw std::runtime_error(message);
}

void Statement::run() {
    while (step()) {}
    reset();
}

void Statement::reset() noexcept {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

ColumnType Statement::column_type(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Float;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::int64_t Statement::column_int64(int column) const {
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

std::string_view Statement::column_text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!text) return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

// ---- Blob ------------------------------------------------------------------------------------

Blob::Blob(const Connection& con, const char* table, const char* column, std::int64_t rowid)
    : db_(con.handle()) {
    if (sqlite3_blob_open(db_, "main", table, column, static_cast<sqlite3_int64>(rowid), 0,
                          &blob_) != SQLITE_OK) {
        const std::string message = message_of(db_);
        sqlite3_blob_close(blob_);
        blob_ = nullptr;
        throw std::runtime_error(message);
    }
}

Blob::~Blob() { sqlite3_blob_close(blob_); }

Blob::Blob(Blob&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), blob_(std::exchange(other.blob_, nullptr)) {}

Blob& Blob::operator=(Blob&& other) noexcept {
    if (this != &other) {
        sqlite3_blob_close(blob_);
        db_ = std::exchange(other.db_, nullptr);
        blob_ = std::exchange(other.blob_, nullptr);
    }
    return *this;
}

void Blob::fail() const { throw std::runtime_error(message_of(db_)); }

void Blob::reopen(std::int64_t rowid) {
    if (sqlite3_blob_reopen(blob_, static_cast<sqlite3_int64>(rowid)) != SQLITE_OK) fail();
}

std::size_t Blob::size() const { return static_cast<std::size_t>(sqlite3_blob_bytes(blob_)); }

void Blob::read_into(std::string& out) { read_part_into(out, 0, size()); }

void Blob::read_part_into(std::string& out, std::size_t offset, std::size_t size) {
    if (out.capacity() < size) {
        // A fresh buffer, a little larger than asked, for the next blobs of about this size:
        // growing this one would copy bytes that are about to be overwritten.
        std::string fresh;
        fresh.reserve(size + size / 8);
        populate_pages(fresh.data(), fresh.capacity());
        out.swap(fresh);
    }
    out.resize(size);
    if (size > 0 && sqlite3_blob_read(blob_, out.data(), static_cast<int>(size),
                                      static_cast<int>(offset)) != SQLITE_OK)
        fail();
}

void Blob::append_to(std::string& out) { append_part_to(out, 0, size()); }

void Blob::append_part_to(std::string& out, std::size_t offset, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + n);
    if (n > 0 && sqlite3_blob_read(blob_, out.data() + at, static_cast<int>(n),
                                   static_cast<int>(offset)) != SQLITE_OK) {
        out.resize(at);
        fail();
    }
}

}  // namespace korvane::sqlite
