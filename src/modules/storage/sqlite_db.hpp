#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace korvane::sqlite {

// How long a connection waits for another connection's lock before giving up.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

enum class OpenMode {
    ReadWriteCreate,  // creates the file when it is missing
    ReadOnlyUri,      // the name is a "file:" URI, such as one ending in "?mode=ro"
};

class Statement;

// The storage class of a column value in the current row.
enum class ColumnType { Integer, Float, Text, Blob, Null };

// One SQLite connection, closed when the object goes. Failures raise std::runtime_error with
// SQLite's own message, which is what the user reads.
class Connection {
  public:
    Connection(const std::string& name, OpenMode mode);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a script of statements without results. Only for fixed SQL of our own: values go
    // through Statement, never into this text.
    void exec(const std::string& sql);

    [[nodiscard]] Statement prepare(std::string_view sql);

    // True while an explicit transaction is open.
    [[nodiscard]] bool in_transaction() const;

    // Releases the connection now; statements prepared on it must be gone first.
    void close() noexcept;
    // The same, but a close that SQLite reports as failed (an I/O error while it tidies the
    // log away) raises std::runtime_error with SQLite's message. The connection is gone either
    // way.
    void close_checked();
    [[nodiscard]] bool is_open() const { return db_ != nullptr; }

    [[nodiscard]] sqlite3* handle() const { return db_; }

  private:
    [[noreturn]] void fail() const;

    sqlite3* db_ = nullptr;
};

// A prepared statement. Text bound with bind_static must outlive the next step or reset.
class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);         // copied by SQLite
    Statement& bind_static(int index, std::string_view text);  // used in place
    Statement& bind_null(int index);

    // Advances to the next row: true for a row, false when the statement is done.
    bool step();
    // Runs a statement that returns no rows, then makes it ready for the next bindings.
    void run();
    // Makes the statement ready to run again, with every parameter unbound.
    void reset() noexcept;

    // Columns of the current row, numbered from 0.
    [[nodiscard]] int column_count() const;
    [[nodiscard]] bool column_is_null(int column) const;
    [[nodiscard]] ColumnType column_type(int column) const;
    [[nodiscard]] std::int64_t column_int64(int column) const;
    [[nodiscard]] double column_double(int column) const;
    // Valid until the next step, reset or column call on the same column.
    [[nodiscard]] std::string_view column_text(int column) const;

  private:
    [[noreturn]] void fail() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Read access to one stored value at a time, by row id, straight into the caller's buffer:
// large values are not copied into a fresh allocation of SQLite's own for every row.
class Blob {
  public:
    Blob(const Connection& con, const char* table, const char* column, std::int64_t rowid);
    ~Blob();
    Blob(Blob&& other) noexcept;
    Blob& operator=(Blob&& other) noexcept;
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;

    // Moves to the same column of another row.
    void reopen(std::int64_t rowid);
    // The value's length in bytes.
    [[nodiscard]] std::size_t size() const;
    // Replaces `out` with the value's bytes, reusing its memory.
    void read_into(std::string& out);
    // Replaces `out` with `n` of the value's bytes from `offset` on, reusing its memory.
    void read_part_into(std::string& out, std::size_t offset, std::size_t n);
    // Appends the value's bytes to `out`; on failure `out` is as it was.
    void append_to(std::string& out);
    // Appends `n` of the value's bytes from `offset` on to `out`; on failure `out` is as it was.
    void append_part_to(std::string& out, std::size_t offset, std::size_t n);

  private:
    [[noreturn]] void fail() const;

    sqlite3* db_ = nullptr;
    sqlite3_blob* blob_ = nullptr;
};

}  // namespace korvane::sqlite
