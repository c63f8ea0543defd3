#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/entity_schema.hpp"

namespace korvane {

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

    [[nodiscard]] const std::filesystem::path& database_path() const;

  private:
    // The connection, the running counts and the second core that counts large chunks.
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes one text as a complete entity: one chunk, source name "manual_input", type "TEXT".
// On any failure nothing of the new database is left at the path and the failure propagates.
TextMap create_entity_db(const std::filesystem::path& path, std::u32string_view source_text,
                         const std::optional<TextMap>& reconstruction = std::nullopt);

// Deletes a database file together with the side files SQLite keeps beside it ("-wal",
// "-shm", "-journal"), so that a later database at the same path can never be paired with a
// stale journal. Missing files are fine; any other failure raises std::runtime_error.
void remove_database_files(const std::filesystem::path& path);

// Raises std::runtime_error "the destination is the document itself: '{destination}'" when
// both paths name one existing file (by device and inode, however they are spelled): writing
// the destination deletes it first, and with it the text it was to be made from.
void refuse_own_source(const std::filesystem::path& source,
                       const std::filesystem::path& destination);

}  // namespace korvane
