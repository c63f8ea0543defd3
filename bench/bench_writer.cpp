// Throughput and memory of the entity database writer on a large text.
//   bench_writer FILE OUT.db   streams FILE (UTF-8) in 1,048,576-character pieces through
//                              sanitize and write_chunk into OUT.db, then finalizes;
//                              prints "total_seconds writer_seconds bytes characters chunks"
// The file is read in blocks, never whole, so the process's peak memory shows what the
// writer itself holds.
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "storage/entity_writer.hpp"
#include "text/sanitizer.hpp"
#include "text/utf8.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t PIECE = 1'048'576;
constexpr std::size_t BLOCK_BYTES = 1 << 18;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Length of the longest prefix of `bytes` that ends on a whole UTF-8 sequence.
std::size_t complete_prefix(const std::string& bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
        const std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
        return length <= back ? n : n - back;
    }
    return n;
}

int run(const char* source, const char* destination) {
    const auto start = Clock::now();
    double writer_seconds = 0.0;
    std::size_t total_bytes = 0;
    std::size_t characters = 0;
    std::size_t chunks = 0;

    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", source);
        return 1;
    }
    korvane::EntityDatabaseWriter writer(destination, "corpus.txt", "TXT");
    const auto timed = [&writer_seconds](auto&& action) {
        const auto t = Clock::now();
        action();
        writer_seconds += seconds_since(t);
    };
    const auto write_piece = [&](std::u32string_view piece) {
        auto [kept, removed] = korvane::sanitize_chunk(piece);
        writer.add_removed(static_cast<std::int64_t>(removed));
        characters += kept.size();
        chunks += kept.empty() ? 0 : 1;
        timed([&] { writer.write_chunk(kept); });
    };

    try {
        timed([&] { writer.open(); });
        std::string carry;
        std::u32string pending;
        std::vector<char> block(BLOCK_BYTES);
        while (in) {
            in.read(block.data(), static_cast<std::streamsize>(block.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0) break;
            total_bytes += got;
            carry.append(block.data(), got);
            const std::size_t whole = complete_prefix(carry);
            pending += korvane::from_utf8(std::string_view(carry).substr(0, whole));
            carry.erase(0, whole);
            std::size_t at = 0;
            for (; pending.size() - at >= PIECE; at += PIECE) {
                write_piece(std::u32string_view(pending).substr(at, PIECE));
            }
            pending.erase(0, at);
        }
        pending += korvane::from_utf8(carry);
        if (!pending.empty()) write_piece(pending);
        timed([&] {
            writer.finalize(std::nullopt, korvane::TextMap{{"ingestion_complete", "true"}});
            writer.close(false);
        });
    } catch (const std::exception& e) {
        writer.close(true);
        std::fprintf(stderr, "bench_writer: %s\n", e.what());
        return 1;
    }
    std::printf("%.4f %.4f %zu %zu %zu\n", seconds_since(start), writer_seconds, total_bytes,
                characters, chunks);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return run(argv[1], argv[2]);
    std::fprintf(stderr, "usage: bench_writer FILE OUT.db\n");
    return 2;
}
