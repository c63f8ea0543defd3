/*
 * Writes the texts shown when document ingestion starts and when it ends, for a single document
 * and for a directory. Each builder is a pure function of its arguments: it chains lines on a
 * local ReportBuilder and returns the joined text. Paths, messages and stored strings pass through
 * display_text, which replaces malformed bytes, so one odd file name does not stop a report. The
 * variation figures arrive as decimal strings and are grouped as text, which leaves their size
 * unlimited by any integer type.
 */
#include "reports/ingestion_reports.hpp"

#include <cstdint>

#include "reports/report_builder.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// A stored decimal text grouped, or unchanged when it is not one.
std::string _grouped_if_integer(std::string_view text) {
    std::string_view digits = text;
    // The sign is set aside for the check only; the grouping below receives the whole text.
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    // Catches both an empty text and a lone "-", which would otherwise pass the digit loop without
    // a single digit being tested.
    if (digits.empty()) return std::string(text);
    for (const char c : digits) {
        // One foreign character is enough to return the text as it was stored: "12a4" or "1.5"
        // comes back unchanged.
        if (c < '0' || c > '9') return std::string(text);
    }
    return group_digits(text);
}

std::u32string _u32(std::string_view ascii_or_utf8) { return display_text(ascii_or_utf8); }

}  // namespace

std::u32string display_text(std::string_view bytes) { return from_utf8_replacing(bytes); }

std::u32string ingestion_variation_text(const IngestionResult& result) {
    // The exact form needs both the mode and a stored count. An "exact" result whose count is
    // empty falls through to the magnitude form.
    if (result.variation_mode == "exact" && !result.variation_count.empty()) {
        return _u32(_grouped_if_integer(result.variation_count));
    }
    const std::string& log10 = result.variation_log10;
    // Keeps what stands before the point, cutting and not rounding: "5120.97" gives "5120".
    // Without a point, find returns npos and substr takes the whole string.
    const std::string integer_part = log10.substr(0, log10.find('.'));
    return _u32("~10^" + _grouped_if_integer(integer_part) + " (" +
                _grouped_if_integer(result.variation_digits) + " digits)");
}

std::u32string build_ingestion_start_report(const fs::path& source, const fs::path& destination) {
    ReportBuilder report;
    // Each call returns the builder by reference, so the chain appends to one report in the order
    // written.
    report.title(U"DOCUMENT INGESTION")
        .line(U"Source: " + display_path(source))
        .line(U"Destination: " + display_path(destination))
        .line(U"Mode: STREAMING")
        .line(U"Status: INGESTING\u2026");
    return report.str();
}

std::u32string build_directory_ingestion_start_report(std::int64_t jobs,
                                                      const fs::path& database_dir) {
    ReportBuilder report;
    report.title(U"DOCUMENT DIRECTORY INGESTION")
        .line("Documents queued: " + group_thousands(jobs))
        .line(U"Database directory: " + display_path(database_dir))
        .line(U"Supported formats: PDF, TXT, CSV")
        .line(U"Mode: SEQUENTIAL STREAMING")
        .line(U"Status: INGESTING\u2026");
    return report.str();
}

std::u32string build_ingestion_complete_report(const IngestionResult& result) {
    ReportBuilder report;
    // The source and database are shown as full paths here, whereas the directory report lists
    // file names only.
    report.title(U"DOCUMENT INGESTION COMPLETE")
        .line(U"Source: " + display_path(result.source))
        .line(U"Type: " + _u32(result.document_type))
        .line(U"Database: " + display_path(result.database))
        .line(U"Schema: 6 / chunked source")
        .empty_line()
        .line("Characters retained: " + group_thousands(result.character_count))
        .line("Words detected: " + group_thousands(result.word_count))
        .line("Lines detected: " + group_thousands(result.line_count))
        .line("Unique symbols: " + group_thousands(result.unique_symbol_count))
        .line("Stored source chunks: " + group_thousands(result.chunk_count))
        .line("Unsupported characters removed: " + group_thousands(result.removed_count))
        .line(U"Unique variation space: " + ingestion_variation_text(result))
        .empty_line()
        .line(U"Status: COMPLETE")
        .line(
            U"The source was streamed directly to SQLite and was not loaded wholesale into "
            U"the editor.");
    return report.str();
}

std::u32string build_directory_ingestion_report(std::int64_t jobs,
                                                const std::vector<IngestionResult>& results,
                                                const std::vector<IngestionFailure>& failures,
                                                const fs::path& database_dir) {
    ReportBuilder report;
    // `jobs` is printed as the caller gives it and is not derived from the two lists, so the three
    // figures add up only if every job ended in exactly one of them.
    report.title(U"DOCUMENT DIRECTORY INGESTION COMPLETE")
        .line("Documents discovered: " + group_thousands(jobs))
        .line("Successfully ingested: " +
              group_thousands(static_cast<std::int64_t>(results.size())))
        .line("Failed: " + group_thousands(static_cast<std::int64_t>(failures.size())))
        .line(U"Database directory: " + display_path(database_dir))
        .section(U"CREATED DATABASES");
    // One row per success, in the order of the vector. The heading above is written even when
    // there are none, while the failure section appears only when it has rows.
    for (const IngestionResult& result : results) {
        report.line(display_path(result.source.filename()) + U" -> " +
                    display_path(result.database.filename()) + U"  [" +
                    _u32(group_thousands(result.word_count)) + U" words / " +
                    _u32(group_thousands(result.character_count)) + U" chars]");
    }
    if (!failures.empty()) {
        report.section(U"FAILED DOCUMENTS");
        for (const auto& [source, message] : failures) {
            // The message is decoded with replacement like the file name, because it too may hold
            // bytes that are not UTF-8.
            report.line(display_path(source.filename()) + U": " + display_text(message));
        }
    }
    return report.str();
}

}  // namespace korvane
