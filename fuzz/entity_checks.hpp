#pragma once

// The properties every entity database must keep under the readers, however it was made:
// checked by both entity fuzz targets.

#include <exception>
#include <optional>
#include <string>

#include "base/count_map.hpp"
#include "base/sha256.hpp"
#include "fuzz_support.hpp"
#include "reports/reports.hpp"
#include "storage/database_import.hpp"
#include "storage/entity_reader.hpp"
#include "text/utf8.hpp"

namespace korvane::fuzz {

// Reads the database every way there is. A summary that says PASS must be right: the whole
// source is readable, and its length, symbol counts and digest are the stored ones. The
// streamed pieces are never empty and make up that source. Returns the summary's verdict
// ("" when reading failed). Whatever the import makes of the database, its report can be built.
inline std::string check_entity_readers(const std::filesystem::path& path) {
    std::string verdict;
    bool valid = false;
    EntitySummary summary;
    try {
        summary = read_entity_summary(path);
        verdict = summary.validation_message;
        valid = summary.valid;
        FUZZ_CHECK(valid == (verdict == reader_message::PASS), "valid and its message disagree");
        FUZZ_CHECK(summary.preview.size() <= PREVIEW_LIMIT, "preview too long");
    } catch (const std::exception& e) {
        FUZZ_CHECK(e.what()[0] != '\0', "a failure without a message");
    }

    std::u32string streamed;
    bool stream_failed = false;
    try {
        EntityChunkReader reader = iter_entity_chunks(path);
        std::u32string piece;
        while (reader.next(piece)) {
            FUZZ_CHECK(!piece.empty(), "an empty piece");
            streamed += piece;
        }
        FUZZ_CHECK(!reader.is_open(), "the connection outlives the pieces");
    } catch (const std::exception& e) {
        stream_failed = true;
        FUZZ_CHECK(e.what()[0] != '\0', "a failure without a message");
    }

    std::optional<DatabaseImport> imported;
    try {
        imported = import_database(path);
    } catch (const std::exception& e) {
        FUZZ_CHECK(e.what()[0] != '\0', "a failure without a message");
    }
    if (imported) {
        try {
            FUZZ_CHECK(!build_import_report(*imported).empty(), "an empty import report");
        } catch (const std::exception& e) {
            FUZZ_CHECK(false, std::string("the import report failed: ") + e.what());
        }
    }

    if (!valid) return verdict;
    FUZZ_CHECK(!stream_failed, "a PASS database whose source cannot be streamed");
    std::u32string whole;
    try {
        whole = read_all_source(path);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, std::string("a PASS database whose source cannot be read: ") + e.what());
    }
    FUZZ_CHECK(whole == streamed, "read_all_source and the stream disagree");
    FUZZ_CHECK(summary.metadata.at(std::string(metadata_key::CHARACTER_COUNT)) ==
                   std::to_string(whole.size()),
               "PASS with a wrong character count");
    SymbolCounts recount;
    for (const char32_t ch : whole) recount.add(ch);
    FUZZ_CHECK(recount == summary.genes, "PASS with genes that are not the source's");
    const auto digest = summary.metadata.find(std::string(metadata_key::SOURCE_SHA256));
    if (digest != summary.metadata.end() && !digest->second.empty()) {
        FUZZ_CHECK(digest->second == sha256_hex(to_utf8(whole)), "PASS with a wrong digest");
    }
    FUZZ_CHECK(summary.preview == whole.substr(0, PREVIEW_LIMIT),
               "preview is not the source's start");
    return verdict;
}

}  // namespace korvane::fuzz
