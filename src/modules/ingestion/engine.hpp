#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/stop_token.hpp"
#include "storage/entity_schema.hpp"

namespace korvane {

// Lower-cased suffixes of the documents that ingestion reads, in the order the directory
// listing is asked for them.
inline constexpr std::array<std::string_view, 3> DOCUMENT_SUFFIXES = {".csv", ".pdf", ".txt"};

// What one ingestion made: the document, the new database and the database's counts. The
// integers are parsed from the stored metadata; the four variation texts are kept as stored.
struct IngestionResult {
    std::filesystem::path source;
    std::filesystem::path database;
    std::string document_type;
    std::int64_t character_count = 0;
    std::int64_t word_count = 0;
    std::int64_t line_count = 0;
    std::int64_t unique_symbol_count = 0;
    std::int64_t chunk_count = 0;
    std::int64_t removed_count = 0;
    std::string variation_mode;
    std::string variation_count;
    std::string variation_log10;
    std::string variation_digits;
};

// Called after every piece, in piece order: the piece's progress position and total (bytes of
// a text file, pages of a PDF) and the label the user reads.
using IngestionProgress =
    std::function<void(std::int64_t current, std::int64_t total, const std::string& label)>;
// "{current} / {total} bytes" for TXT and CSV, "page {current} / {total}" for PDF, grouped.
std::string ingestion_progress_label(std::string_view document_type, std::int64_t current,
                                     std::int64_t total);

// The result record from the metadata that the writer's finalize returned. A key that is
// missing, or an integer that does not parse, raises std::runtime_error.
IngestionResult ingestion_result_from_metadata(const std::filesystem::path& source,
                                               const std::filesystem::path& destination,
                                               const std::string& document_type,
                                               const TextMap& metadata);

// Large documents are written in 64 KiB pages: SQLite then writes them with a sixteenth of the
// system calls. Smaller ones keep SQLite's default page, so that a short note makes a file of
// a few pages instead of half a megabyte. A pipe or a device, whose size is not known, counts
// as small.
inline constexpr std::uintmax_t LARGE_DOCUMENT_BYTES = 1024 * 1024;
inline constexpr int LARGE_DOCUMENT_PAGE_SIZE = 65536;
// The page size for a document of this many bytes; 0 for SQLite's default.
int document_page_size(std::uintmax_t document_bytes);

// Streams one document into a new entity database at `destination`, piece by piece, with
// bounded memory, and returns what it made. The metadata carries ingestion_complete = "true".
//
// On any failure nothing is left at the destination: a file that was there before is gone
// too (its side files included), and the failure propagates with the user's message. When
// `stop_requested` answers true between pieces, the same clean-up happens and
// OperationCancelled is raised. A destination that is the document itself is refused before
// anything is touched.
IngestionResult ingest_document(const std::filesystem::path& source,
                                const std::filesystem::path& destination,
                                const IngestionProgress& progress = {},
                                const StopRequested& stop_requested = {});

}  // namespace korvane
