#include "ingestion/engine.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/errors.hpp"
#include "ingestion/readers.hpp"
#include "storage/entity_writer.hpp"
#include "text/sanitizer.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;

namespace {

const std::string& _metadata_value(const TextMap& metadata, std::string_view key) {
    const auto it = std::find_if(metadata.begin(), metadata.end(),
                                 [key](const auto& entry) { return entry.first == key; });
    if (it == metadata.end()) {
        throw std::runtime_error("the new database has no metadata '" + std::string(key) + "'");
    }
    return it->second;
}

std::int64_t _metadata_integer(const TextMap& metadata, std::string_view key) {
    const std::string& text = _metadata_value(metadata, key);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        throw std::runtime_error("the new database's metadata '" + std::string(key) +
                                 "' is not an integer: " + text);
    }
    return value;
}

}  // namespace

std::string ingestion_progress_label(std::string_view document_type, std::int64_t current,
                                     std::int64_t total) {
    if (document_type == "PDF") {
        return "page " + group_thousands(current) + " / " + group_thousands(total);
    }
    return group_thousands(current) + " / " + group_thousands(total) + " bytes";
}

IngestionResult ingestion_result_from_metadata(const fs::path& source, const fs::path& destination,
                                               const std::string& document_type,
                                               const TextMap& metadata) {
    IngestionResult result;
    result.source = source;
    result.database = destination;
    result.document_type = document_type;
    result.character_count = _metadata_integer(metadata, metadata_key::CHARACTER_COUNT);
    result.word_count = _metadata_integer(metadata, metadata_key::WORD_COUNT);
    result.line_count = _metadata_integer(metadata, metadata_key::LINE_COUNT);
    result.unique_symbol_count = _metadata_integer(metadata, metadata_key::UNIQUE_SYMBOL_COUNT);
    result.chunk_count = _metadata_integer(metadata, metadata_key::SOURCE_CHUNK_COUNT);
    result.removed_count =
        _metadata_integer(metadata, metadata_key::UNSUPPORTED_CHARACTERS_REMOVED);
    result.variation_mode = _metadata_value(metadata, metadata_key::VARIATION_MODE);
    result.variation_count = _metadata_value(metadata, metadata_key::VARIATION_COUNT);
    result.variation_log10 = _metadata_value(metadata, metadata_key::VARIATION_LOG10);
    result.variation_digits = _metadata_value(metadata, metadata_key::VARIATION_DIGITS);
    return result;
}

int document_page_size(std::uintmax_t document_bytes) {
    return document_bytes >= LARGE_DOCUMENT_BYTES ? LARGE_DOCUMENT_PAGE_SIZE : 0;
}

IngestionResult ingest_document(const fs::path& source, const fs::path& destination,
                                const IngestionProgress& progress,
                                const StopRequested& stop_requested) {
    refuse_own_source(source, destination);
    const auto stop_if_asked = [&stop_requested] {
        if (stop_requested && stop_requested()) {
            throw OperationCancelled("document ingestion was stopped");
        }
    };

    std::optional<EntityDatabaseWriter> writer;
    try {
        const std::string kind = document_type(source);
        // The stored name is UTF-8 like every text of the format, whatever bytes the file system
        // gave: a name that is not would make a database that no reader accepts.
        writer.emplace(destination, to_valid_utf8(source.filename().string()), kind);
        std::error_code size_error;
        const std::uintmax_t size = fs::file_size(source, size_error);
        if (const int page_size = document_page_size(size_error ? 0 : size); page_size != 0) {
            writer->set_page_size(page_size);
        }
        writer->open();

        const auto report = [&](std::int64_t current, std::int64_t total) {
            if (progress) progress(current, total, ingestion_progress_label(kind, current, total));
        };
        if (kind == "PDF") {
            DocumentPieces pieces = iter_document(source, stop_requested);
            std::u32string clean;  // reused: fresh memory costs more to touch than to clean into
            for (;;) {
                stop_if_asked();
                std::optional<DocumentPiece> piece = pieces.next();
                if (!piece) break;
                const std::size_t removed = sanitize_chunk_into(piece->text, clean);
                writer->add_removed(static_cast<std::int64_t>(removed));
                writer->write_chunk(clean);
                report(piece->current, piece->total);
            }
        } else {
            // Text documents stay UTF-8 from the file to the database: the same pieces as
            // iter_document's, validated but never decoded. The reader asks the stop too: a
            // pipe may stall in the middle of a piece, long before the next question here.
            Utf8TextPieces pieces(source, TEXT_CHUNK_CHARS, stop_requested);
            std::string scratch;  // reused: fresh memory costs more to touch than to clean into
            for (;;) {
                stop_if_asked();
                std::optional<Utf8DocumentPiece> piece = pieces.next();
                if (!piece) break;
                std::string_view clean;
                const std::size_t removed = sanitize_utf8(piece->text, scratch, clean);
                writer->add_removed(static_cast<std::int64_t>(removed));
                writer->write_chunk_utf8(clean);
                report(piece->current, piece->total);
            }
        }
        // The last chance to stop: after the commit the database is the user's.
        stop_if_asked();

        const TextMap metadata = writer->finalize(
            std::nullopt, TextMap{{std::string(metadata_key::INGESTION_COMPLETE), "true"}});
        writer->close(false);
        return ingestion_result_from_metadata(source, destination, kind, metadata);
    } catch (...) {
        if (writer) {
            try {
                writer->rollback();
            } catch (...) {
                // The deletion below is what matters; the first failure is the one to report.
            }
        }
        try {
            remove_database_files(destination);
        } catch (...) {
            // A file that cannot be deleted stays; that is not what went wrong.
        }
        throw;
    }
}

}  // namespace korvane
