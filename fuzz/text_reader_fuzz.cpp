// The incremental UTF-8 text reader on arbitrary bytes. Whatever the bytes and the piece
// length, the reader must hand out exactly the text that a plain strict decoder finds in the
// file's valid prefix, cut into pieces of the asked length, and fail exactly when the file
// holds an ill-formed sequence, naming the byte offset where it starts.
//
// Input: byte 0 picks the piece length, byte 1 whether the rest is put behind an ASCII
// padding that ends just short of the reader's block size (so that sequences straddle two
// reads; one input in sixteen, as a megabyte per input is slow); the remaining bytes are the
// file.
#include <cstdint>
#include <optional>
#include <string>

#include "base/errors.hpp"
#include "fuzz_support.hpp"
#include "ingestion/readers.hpp"

namespace {

using korvane::fuzz::hex;

// The length of the well-formed sequence at s[i] (Unicode, table 3-7), 0 if there is none;
// the decoded character goes to `cp`.
std::size_t well_formed_at(const std::string& s, std::size_t i, char32_t& cp) {
    const auto at = [&s](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = at(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    char32_t value = b0 & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = at(i + k);
        const std::uint8_t lo = k == 1 ? low : 0x80;
        const std::uint8_t hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    cp = value;
    return length;
}

struct Reference {
    std::u32string text;               // the decoded valid prefix
    std::optional<std::size_t> error;  // byte offset of the first ill-formed sequence
};

Reference reference_decode(const std::string& file) {
    Reference r;
    std::size_t i = 0;
    if (file.size() >= 3 && file.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < file.size()) {
        char32_t cp = 0;
        const std::size_t n = well_formed_at(file, i, cp);
        if (n == 0) {
            r.error = i;
            break;
        }
        r.text.push_back(cp);
        i += n;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pick = data[0];
    const bool straddle = (data[1] & 0xF0) == 0xF0;
    std::size_t chunk_chars = 1 + (pick & 0x3F);
    if (pick & 0x40) chunk_chars = korvane::TEXT_CHUNK_CHARS;

    std::string file;
    if (straddle) {
        file.assign(korvane::TEXT_READ_BYTES - (data[1] & 0x0F), 'a');
        if (!(pick & 0x40)) chunk_chars += 4096;  // keep the number of pieces small
    }
    file.append(reinterpret_cast<const char*>(data + 2), size - 2);

    static const auto path = korvane::fuzz::scratch_path(".txt");
    korvane::fuzz::write_bytes(path, reinterpret_cast<const std::uint8_t*>(file.data()),
                               file.size());
    const Reference expected = reference_decode(file);
    const auto total = static_cast<std::int64_t>(std::max<std::size_t>(file.size(), 1));

    std::u32string got;
    std::optional<std::string> failure;
    std::size_t pieces = 0;
    std::int64_t last_current = 0;
    bool short_piece_seen = false;
    try {
        for (korvane::DocumentPiece& piece : korvane::iter_text_file(path, chunk_chars)) {
            ++pieces;
            FUZZ_CHECK(!piece.text.empty(), "empty piece");
            FUZZ_CHECK(!short_piece_seen, "a piece after a short one");
            FUZZ_CHECK(piece.text.size() <= chunk_chars, "piece longer than asked");
            if (piece.text.size() < chunk_chars) short_piece_seen = true;
            FUZZ_CHECK(piece.total == total, "total is not the file size");
            FUZZ_CHECK(piece.current >= last_current && piece.current <= piece.total,
                       "progress went back or past the total");
            last_current = piece.current;
            got += piece.text;
        }
    } catch (const korvane::FormatError& e) {
        failure = e.what();
    }

    if (expected.error) {
        FUZZ_CHECK(failure.has_value(),
                   "ill-formed input at byte " + std::to_string(*expected.error) + " was accepted");
        const std::string where = "at byte offset " + std::to_string(*expected.error);
        FUZZ_CHECK(failure->size() >= where.size() &&
                       failure->compare(failure->size() - where.size(), where.size(), where) == 0,
                   "message '" + *failure + "' does not end with '" + where + "'");
        // Only whole pieces come out before the failure: the piece that meets the bad
        // sequence is never handed out.
        const std::size_t whole = expected.text.size() / chunk_chars * chunk_chars;
        FUZZ_CHECK(got == expected.text.substr(0, whole), "pieces before the failure: got " +
                                                              hex(got) + " expected " +
                                                              hex(expected.text.substr(0, whole)));
    } else {
        FUZZ_CHECK(!failure.has_value(), "well-formed input failed: " + failure.value_or(""));
        FUZZ_CHECK(got == expected.text,
                   "text: got " + hex(got) + " expected " + hex(expected.text));
        FUZZ_CHECK(pieces == (got.size() + chunk_chars - 1) / chunk_chars, "number of pieces");
        if (pieces > 0) FUZZ_CHECK(last_current == total, "the last piece is not at the end");
    }
    return 0;
}
