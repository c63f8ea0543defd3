/*
 * Produces the entity report and the database import report. The first takes two steps:
 * analyze_entity_text gathers the figures from a text, and build_entity_report formats them
 * without counting again. The import report works from a DatabaseImport that has already been read
 * and opens no database itself. Both put symbols in code point order, and their optional sections
 * appear only when there is something to show.
 */
#include "reports/reports.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "reports/report_builder.hpp"
#include "text/sanitizer.hpp"
#include "text/symbol_counter.hpp"
#include "text/text_format.hpp"
#include "text/utf8.hpp"

namespace korvane {

EntityAnalysis analyze_entity_text(std::u32string text) {
    EntityAnalysis analysis;
    SymbolCounter counter;
    counter.add(text);
    // The variation is worked out from this map, so it must be filled first. The map's order has a
    // part in the last bits of the logarithm, which is why sorting is left to the report.
    analysis.counts = counter.to_count_map();
    analysis.variation = variation_info_from_counts(analysis.counts);
    StreamingWordTokenizer tokenizer;
    analysis.word_count = tokenizer.feed_count(text) + tokenizer.finish_count();
    analysis.line_count = line_count(text);
    analysis.structural = structural_counts(text);
    // Takes over the caller's buffer without copying the characters. It has to follow the last
    // reader, since a moved-from string has no dependable content.
    analysis.text = std::move(text);
    return analysis;
}

std::u32string build_entity_report(const EntityAnalysis& a) {
    std::u32string preview;
    if (a.text.size() <= ENTITY_REPORT_PREVIEW_LIMIT) {
        preview = a.text;
    } else {
        // Cuts after a fixed number of code points and adds the marker on a line of its own, so
        // the shown input is slightly longer than the limit.
        preview = a.text.substr(0, ENTITY_REPORT_PREVIEW_LIMIT);
        preview += U"\n[\u2026input preview truncated\u2026]";
    }

    ReportBuilder report;
    report.title(U"GENERATED ENTITY");
    report.line(U"Input: " + preview);
    report.line("Total characters: " + group_thousands(static_cast<std::uint64_t>(a.text.size())));
    report.line("Unique symbols: " + group_thousands(static_cast<std::uint64_t>(a.counts.size())));
    report.line("Unique variations: " + a.variation.display());
    report.line("Word count: " + group_thousands(static_cast<std::uint64_t>(a.word_count)));
    report.line("Line count: " + group_thousands(a.line_count));
    report.line(U"Case sensitive: YES");
    report.line(U"Spaces significant: YES");

    report.section(U"SYMBOL COUNTS");
    auto symbols = a.counts.entries();
    std::sort(symbols.begin(), symbols.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [symbol, count] : symbols) {
        report.line(pad_right(display_symbol(symbol), 12) + U" x " + widen(group_thousands(count)));
    }

    if (!a.structural.empty()) {
        report.section(U"STRUCTURAL / PUNCTUATION COUNTS");
        auto classes = a.structural.entries();
        std::sort(classes.begin(), classes.end(), [](const auto& x, const auto& y) {
            // Descending by count, then ascending by name: counts of 9, 4 and 4 put the 9 first
            // and leave the two 4s in alphabetical order.
            return x.second != y.second ? x.second > y.second : x.first < y.first;
        });
        for (const auto& [name, count] : classes) {
            report.line(pad_right(widen(name), 20) + U" x " + widen(group_thousands(count)));
        }
    }

    // Reached when no exact integer was built. The variations line above then shows a power of
    // ten, and this note explains why.
    if (!a.variation.is_exact()) {
        report.empty_line();
        report.line(U"Calculation mode: LOG-GAMMA MAGNITUDE");
        report.line(
            U"Exact integer construction skipped because the result exceeds the configured "
            U"display-safe size.");
    }
    return report.str();
}

namespace {

// A path's bytes as text; bytes that are not UTF-8 (possible only in names given on a command
// line) show as U+FFFD rather than failing the whole report.
std::u32string path_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    try {
        // The usual case: the whole name decodes in one go. Only when that throws does the slower
        // walk below start.
        return from_utf8(bytes);
    } catch (const std::exception&) {}
    std::u32string out;
    std::u32string one;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = 1;
        bool decoded = false;
        // Tries 1 to 4 bytes, the longest UTF-8 sequence, and stops at the first length that
        // decodes. For the bytes C3 A9, length 1 fails and length 2 gives one character. The
        // second condition keeps the slice inside the string.
        for (; length <= 4 && i + length <= bytes.size(); ++length) {
            try {
                from_utf8_into(std::string_view(bytes).substr(i, length), one);
                decoded = true;
                break;
            } catch (const std::exception&) {}
        }
        if (decoded) {
            out += one;
            i += length;
        } else {
            out.push_back(U'\uFFFD');
            // Steps over a single byte, so a valid character right after the bad one is still
            // found: 'a', FF, 'b' becomes 'a', U+FFFD, 'b'.
            ++i;
        }
    }
    return out;
}

std::string code_point_label(char32_t ch) {
    char buffer[16];
    // Pads to at least four hexadecimal digits and lets longer values grow: 0x41 gives U+0041 and
    // 0x1F600 gives U+1F600. Even eight digits with the prefix and terminator take 11 of the 16
    // bytes.
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(ch));
    return buffer;
}

}  // namespace

std::u32string build_import_report(const DatabaseImport& imported) {
    const EntitySummary& summary = imported.summary;
    ReportBuilder report;
    report.title(U"DATABASE IMPORT");
    report.line(U"File: " + path_text(summary.path));
    report.line(U"Mode: READ ONLY");
    report.line("Role: " + imported.role);
    report.line("Entity integrity: " +
                (summary.valid ? std::string(reader_message::PASS) : summary.validation_message));

    report.section(U"METADATA");
    for (const auto& [key, value] : summary.metadata) {
        // The key stays listed, so the reader sees that the source is stored, but its value, which
        // is a whole text, is kept out of the report.
        if (key == metadata_key::SOURCE_TEXT) {
            report.line(widen(key) + U": [legacy source omitted from report]");
        } else {
            report.line(widen(key) + U": " + widen(value));
        }
    }

    report.section(U"GENES / SYMBOLS");
    auto genes = summary.genes.entries();
    std::sort(genes.begin(), genes.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [symbol, quantity] : genes) {
        report.line(pad_right(display_symbol(symbol), 12) + U" x " +
                    pad_right(widen(group_thousands(quantity)), 8) + U" " +
                    widen(code_point_label(symbol)));
    }
    // Symbols of more or less than one code point have no code point to show.
    for (const auto& [symbol, quantity] : summary.malformed_genes) {
        report.line(pad_right(widen(symbol), 12) + U" x " + widen(group_thousands(quantity)));
    }

    if (!summary.preview.empty()) {
        report.section(U"SOURCE PREVIEW");
        report.line(summary.preview);
        // The length is in code points, the unit that has to match stored_characters for the
        // comparison to hold. It is converted to a signed type to avoid mixing signs.
        const auto shown = static_cast<std::int64_t>(summary.preview.size());
        // Written only when the preview is shorter than the stored text: 2,000 shown of 50,000
        // gets the note, 2,000 of 2,000 does not.
        if (imported.stored_characters > shown) {
            report.empty_line();
            report.line("[preview limited to " + group_thousands(shown) + " of " +
                        group_thousands(imported.stored_characters) + " characters]");
        }
    }

    // A restored source takes precedence. The large-entity note is for a valid entity that was not
    // restored, and an import that is neither ends without a closing note.
    if (imported.restored_source) {
        report.empty_line();
        report.line(U"Active entity restored to editor for manual operations.");
    } else if (imported.is_valid_entity()) {
        report.empty_line();
        report.line(U"Large entity retained as database-backed source.");
        report.line(U"The full source was intentionally NOT loaded into the Qt editor.");
    }
    return report.str();
}

}  // namespace korvane
