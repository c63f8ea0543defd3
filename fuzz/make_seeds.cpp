// Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/: small inputs made by
// the code under test and the test helpers, so that the fuzzers start from real documents
// and databases. Run by `fuzz/run.sh --seeds`; the output is committed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "pdf_writer.hpp"
#include "storage/entity_writer.hpp"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& dir, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A database from SQL, with small pages so that the seed stays small.
std::string sql_database(const fs::path& scratch, const std::string& sql) {
    korvane::remove_database_files(scratch);
    sqlite3* db = nullptr;
    sqlite3_open(scratch.c_str(), &db);
    sqlite3_exec(db, ("PRAGMA page_size=512;" + sql).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::string bytes = slurp(scratch);
    korvane::remove_database_files(scratch);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path scratch = fs::temp_directory_path() / "korvane-make-seeds.db";

    // text_reader: piece length byte, padding byte, then the file.
    const fs::path text = corpus / "text_reader";
    put(text, "ascii", std::string("\x03\x00", 2) + "one two\r\nthree\n");
    put(text, "bom_multibyte",
        std::string("\x05\x00", 2) + "\xEF\xBB\xBFna\xC3\xAFve \xE2\x82\xAC \xF0\x9F\x98\x80\r");
    put(text, "ill_formed", std::string("\x02\x00", 2) + "ok \xED\xA0\x80 \xC0\xAF");
    put(text, "straddle", std::string("\x07\xF3", 2) + "\xE2\x82\xAC\xF0\x9F\x98\x80");

    // pdf_reader: documents with text, an empty page and the special glyphs.
    const fs::path pdf = corpus / "pdf_reader";
    using korvane::test::make_pdf;
    using korvane::test::show_text;
    put(pdf, "two_pages.pdf",
        make_pdf(
            {show_text("F1", 12, 72, 700, "first page") + show_text("F1", 12, 150, 700, "word"),
             ""}));
    put(pdf, "glyphs.pdf",
        make_pdf({show_text("F3", 10, 72, 700, "\x01\x02\x03") +
                  show_text("F2", 10, 72, 680, "line two")}));
    put(pdf, "turned.pdf",
        make_pdf({show_text("F1", 12, 72, 700, "turned page") + "q 0 1 -1 0 40 300 cm " +
                  show_text("F2", 10, 0, 0, "margin") + "Q\n"},
                 {612, 792, 90}));

    // page_text: 9-byte records (character, left, top, right, bottom).
    const fs::path page = corpus / "page_text";
    const auto record = [](std::uint8_t ch, int l, int t, int r, int b) {
        std::string out(1, static_cast<char>(ch));
        for (const int v : {l, t, r, b}) {
            out += static_cast<char>((v >> 8) & 0xFF);
            out += static_cast<char>(v & 0xFF);
        }
        return out;
    };
    put(page, "one_line",
        record(5, 0, 0, 20, 40) + record(6, 24, 0, 44, 40) + record(0, 44, 0, 60, 40) +
            record(7, 80, 0, 100, 40));
    put(page, "two_lines",
        record(5, 0, 100, 20, 140) + record(14, 0, 0, 20, 40) + record(20, 30, 2, 50, 42));

    // entity_file: a schema-6 entity, an older single-field entity and a seed database.
    const fs::path entity = corpus / "entity_file";
    korvane::create_entity_db(scratch, U"ab\r\nb words-with marks\u00E9 \U0001F600");
    put(entity, "entity.db", slurp(scratch));
    korvane::remove_database_files(scratch);
    put(entity, "legacy.db",
        sql_database(scratch,
                     "CREATE TABLE metadata(key TEXT PRIMARY KEY, value TEXT);"
                     "CREATE TABLE genes(symbol TEXT PRIMARY KEY, quantity INTEGER);"
                     "INSERT INTO metadata VALUES('source_text','aba'),('character_count','3');"
                     "INSERT INTO genes VALUES('a',2),('b',1);"));
    put(entity, "seed.db",
        sql_database(scratch,
                     "CREATE TABLE metadata(key TEXT PRIMARY KEY, value TEXT);"
                     "CREATE TABLE genes(symbol TEXT PRIMARY KEY, quantity INTEGER);"
                     "INSERT INTO metadata VALUES('database_role','seed_read_only');"));

    // entity_rows: a layout byte, then choices; any bytes make some database.
    const fs::path rows = corpus / "entity_rows";
    put(rows, "writer_untouched", std::string("\x01\x02\x10\x03\x00\x04\x01\x01", 8));
    put(rows, "writer_edited",
        std::string("\x01\x01\x08\x03\x05\x00\x03\x01\x02\x05\x41\x02\x01\x02\x00", 15));
    put(rows, "legacy",
        std::string("\x0C\x04\x00\x01\x02\x00\x02\x05"
                    "ab\x00\x01\x02\x05"
                    "\x61\x00\x02",
                    18));
    put(rows, "chunks_utf16",
        std::string("\x3E\x06\x02\x00\x05\x02\x01\x02\x02\x04\x02\x05\x09", 13));

    // tokenizer: a cut seed, then characters by table index (0xFF: a raw value follows).
    const fs::path words = corpus / "tokenizer";
    put(words, "marks",
        std::string("\x01\x00\x09\x01\x10\x00\x0A\x0A\x01\x0B\x18\x00\x0C\x01", 14));
    put(words, "mixed",
        std::string("\x07\x00\x1A\x01\x12\x13\x06\x1D\x00\x1F\x22\xFF\x11\x00\x00\x02", 16));
    return 0;
}
