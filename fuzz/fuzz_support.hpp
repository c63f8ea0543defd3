#pragma once

// What every fuzz target shares: a scratch file per process for the readers that take a path,
// and a check that stops the run with a message (libFuzzer then keeps the input as a crash).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace korvane::fuzz {

#define FUZZ_CHECK(condition, what)                                                            \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n  %s\n", __FILE__, __LINE__, \
                         #condition, std::string(what).c_str());                               \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// A file in a memory-backed directory when there is one: each input is written out once per
// run, and a disk would make that the slowest part of the loop.
inline std::filesystem::path scratch_path(std::string_view suffix) {
    std::error_code ec;
    std::filesystem::path dir = "/dev/shm";
    if (!std::filesystem::is_directory(dir, ec) || ::access(dir.c_str(), W_OK) != 0) {
        dir = std::filesystem::temp_directory_path();
    }
    return dir / ("korvane-fuzz-" + std::to_string(::getpid()) + std::string(suffix));
}

inline void write_bytes(const std::filesystem::path& path, const std::uint8_t* data,
                        std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.good(), "cannot write the scratch file " + path.string());
}

// The database file and whatever side files SQLite left beside it, so that no input sees
// the journal of the one before.
inline void remove_database(const std::filesystem::path& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path p = path;
        p += suffix;
        std::filesystem::remove(p, ec);
    }
}

inline std::string hex(std::u32string_view text, std::size_t limit = 40) {
    std::string out;
    char buffer[16];
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        std::snprintf(buffer, sizeof buffer, "%X ", static_cast<unsigned>(text[i]));
        out += buffer;
    }
    if (text.size() > limit) out += "...";
    return out;
}

}  // namespace korvane::fuzz
